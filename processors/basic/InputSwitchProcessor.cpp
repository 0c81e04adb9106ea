#include "InputSwitchProcessor.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string inputSwitchProcessorTypeId { "InputSwitchProcessor" };

InputSwitchProcessor::InputSwitchProcessor(GraphCore::Graph* owner)
    : SwitchProcessorBase(owner, SwitchedSide::Inputs)
{
}

std::string InputSwitchProcessor::getDisplayName() const { return "InputSwitch"; }

std::string InputSwitchProcessor::getTypeName() const { return inputSwitchProcessorTypeId; }

void InputSwitchProcessor::processSample()
{
    selection.takeRequest();
    // After the family grows, a member can be selected before the next binding gives it an input: the
    // last bound input stands in for it, never memory past the bound ones.
    const std::size_t bound = audioInputs.size();
    const auto input = [this, bound](std::uint64_t member) {
        return bound == 0 ? 0.0f : audioInputs[static_cast<std::size_t>(std::min<std::uint64_t>(member, bound - 1))];
    };

    float output = 0.0f;
    if (selection.fadeRemaining == 0)
        output = input(selection.currentIndex);
    else
    {
        const float x = selection.outgoingWeight();
        output = (1.0f - x) * input(selection.targetIndex) + x * input(selection.currentIndex);
        selection.advance();
    }
    if (! audioOutputs.empty())
        audioOutputs[0] = output;
}

std::shared_ptr<GraphCore::NodeProcessor> InputSwitchProcessor::clone() const
{
    return completeClone(std::static_pointer_cast<InputSwitchProcessor>(makeInputSwitchProcessor(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makeInputSwitchProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<InputSwitchProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
