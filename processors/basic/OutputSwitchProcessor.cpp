#include "OutputSwitchProcessor.h"

#include "SwitchSupport.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string outputSwitchProcessorTypeId { "OutputSwitchProcessor" };

OutputSwitchProcessor::OutputSwitchProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string OutputSwitchProcessor::getDisplayName() const { return "OutputSwitch"; }

std::string OutputSwitchProcessor::getTypeName() const { return outputSwitchProcessorTypeId; }

void OutputSwitchProcessor::build()
{
    using GraphCore::PinKindAudio;
    inputsGroup = createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 1, 1);
    selectGroup = createInputPinGroup("select", "Select", false, GraphCore::PinKindParameter, 0, -1);
    outputsGroup = createOutputPinGroup("outputs", "Outputs", false, PinKindAudio, 2, 1024);
    addInputPin(PinKindAudio, inputsGroup);
    selectParameter = SwitchSupport::registerSelectParameter(*this, selectGroup);
    definePinFamily(
        SwitchSupport::memberFamily("outputs", "Outputs", "out", GraphCore::PinDirectionOutput, "out", outputsGroup));
}

void OutputSwitchProcessor::applySelection() { SwitchSupport::applySelection(*this, selectParameter, selection); }

void OutputSwitchProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter != nullptr && parameter == selectParameter)
        applySelection();
}

void OutputSwitchProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    selection.fadeLength.store(SwitchSelection::fadeLengthFor(AudioMath::graphSampleRate(graph)),
                               std::memory_order_relaxed);
    applySelection();
}

void OutputSwitchProcessor::reset()
{
    NodeProcessor::reset();
    SwitchSupport::jumpToSelection(selectParameter, selection);
}

void OutputSwitchProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != "outputs")
        return;
    SwitchSupport::followFamilySize(selectParameter, selection, getOutputsFamilySize());
    applySelection();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

void OutputSwitchProcessor::processSample()
{
    selection.takeRequest();
    std::fill(audioOutputs.begin(), audioOutputs.end(), 0.0f);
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
    audioOutputs[c] += x * input;
    audioOutputs[t] += (1.0f - x) * input;
    selection.advance();
}

std::shared_ptr<GraphCore::NodeProcessor> OutputSwitchProcessor::clone() const
{
    auto copy = std::static_pointer_cast<OutputSwitchProcessor>(makeOutputSwitchProcessor(graph));
    copy->initialiseNode();
    copy->setPinFamilySize("outputs", getOutputsFamilySize());
    if (selectParameter != nullptr && copy->selectParameter != nullptr)
        copy->selectParameter->setIntValue(selectParameter->intValue);
    copy->reset();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeOutputSwitchProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<OutputSwitchProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
