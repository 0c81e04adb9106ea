#pragma once

#include "graphcore/NodeProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

// Pin sets shared by the single-channel modules. The pins carry no id or label: they are addressed by
// their uuid and their position in the built-in groups.

// One audio input, then one audio output.
void declareMonoAudioPins(GraphCore::NodeProcessor& module);

// One audio input, then one Modulation input, both in the built-in group, then one audio output. Returns the
// Modulation pin, whose value the module finds first in its control inputs.
uuids::uuid declareModulatedMonoAudioPins(GraphCore::NodeProcessor& module);

// One audio output and nothing else (sources such as the host input node).
void declareAudioOutputPin(GraphCore::NodeProcessor& module);

// One audio input and nothing else (sinks such as the host output node).
void declareAudioInputPin(GraphCore::NodeProcessor& module);

} // namespace Vostrelle::Quillmere::Processors
