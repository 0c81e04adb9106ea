#pragma once

#include "MacroKnobProcessorBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string macroKnobProcessorTypeId;

// The front-panel macro knob: a host-automatable, MIDI-bindable value in a user-set range that drives the
// parameters wired to its output, directly or through a linear ramp of "smoothing" milliseconds.
struct MacroKnobProcessor : MacroKnobProcessorBase
{
    explicit MacroKnobProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::string getKindLabel() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMacroKnobProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
