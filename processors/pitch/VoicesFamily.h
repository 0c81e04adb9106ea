#pragma once

#include "graphcore/PinFamily.h"

namespace Vostrelle::Quillmere::Processors
{

// The pin family "voices" of the multi-voice modules (label "Voices", members "v1", "v2", … in patch
// files), from 1 to `maximum` members, `count` at first; each module adds its own member templates.
inline GraphCore::PinFamilyDefinition makeVoicesFamily(int maximum, int count)
{
    GraphCore::PinFamilyDefinition family;
    family.name = "voices";
    family.label = "Voices";
    family.prefix = "v";
    family.minimum = 1;
    family.maximum = maximum;
    family.count = count;
    family.step = 1;
    return family;
}

} // namespace Vostrelle::Quillmere::Processors
