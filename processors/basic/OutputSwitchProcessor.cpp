/*
 * Routes one audio input to the selected output and, while a fade remains, splits it between the
 * current and the target output. Each sample takes a pending selection request first, then
 * silences all outputs, writes the routed signal and lastly advances the fade.
 */
#include "OutputSwitchProcessor.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string outputSwitchProcessorTypeId { "OutputSwitchProcessor" };

OutputSwitchProcessor::OutputSwitchProcessor(GraphCore::Graph* owner)
    : SwitchProcessorBase(owner, SwitchedSide::Outputs)
{
}

std::string OutputSwitchProcessor::getDisplayName() const { return "OutputSwitch"; }

std::string OutputSwitchProcessor::getTypeName() const { return outputSwitchProcessorTypeId; }

void OutputSwitchProcessor::processSample()
{
    selection.takeRequest();
    std::fill(audioOutputs.begin(), audioOutputs.end(), 0.0f);
    // Has to come before the size() - 1 below, which would wrap to a huge index if there were no
    // outputs.
    if (audioOutputs.empty())
        return;

    // A member selected before the next binding gives it an output goes to the last bound one.
    const std::uint64_t last = audioOutputs.size() - 1;
    const auto c = static_cast<std::size_t>(std::min(selection.currentIndex, last));
    const auto t = static_cast<std::size_t>(std::min(selection.targetIndex, last));
    const float input = audioInputs.empty() ? 0.0f : audioInputs[0];
    if (selection.fadeRemaining == 0)
    {
        audioOutputs[c] = input;
        return;
    }
    const float x = selection.outgoingWeight();
    // Added rather than assigned, because both indices may be limited to the same output: with x =
    // 0.25 the parts 0.25 and 0.75 then sum to the whole input.
    audioOutputs[c] += x * input;
    audioOutputs[t] += (1.0f - x) * input;
    selection.advance();
}

std::shared_ptr<GraphCore::NodeProcessor> OutputSwitchProcessor::clone() const
{
    return completeClone(std::static_pointer_cast<OutputSwitchProcessor>(makeOutputSwitchProcessor(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makeOutputSwitchProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<OutputSwitchProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
