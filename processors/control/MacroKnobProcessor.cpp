/*
 * Supplies the macro knob's names and its construction; the range, host, MIDI and ramp behaviour
 * all come from the base classes.
 */
#include "MacroKnobProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string macroKnobProcessorTypeId { "MacroKnobProcessor" };

MacroKnobProcessor::MacroKnobProcessor(GraphCore::Graph* owner) : MacroKnobProcessorBase(owner) {}

std::string MacroKnobProcessor::getDisplayName() const { return "MacroKnob"; }

std::string MacroKnobProcessor::getTypeName() const { return macroKnobProcessorTypeId; }

std::string MacroKnobProcessor::getKindLabel() const { return "Macro"; }

// The fresh copy goes to finishClone() uninitialised, since the automation state must be in it
// before initialiseNode().
std::shared_ptr<GraphCore::NodeProcessor> MacroKnobProcessor::clone() const
{
    return finishClone(std::static_pointer_cast<MacroKnobProcessor>(makeMacroKnobProcessor(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makeMacroKnobProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MacroKnobProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
