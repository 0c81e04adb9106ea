#include "InputSwitchProcessor.h"

#include "SwitchSupport.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string inputSwitchProcessorTypeId { "InputSwitchProcessor" };

InputSwitchProcessor::InputSwitchProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string InputSwitchProcessor::getDisplayName() const { return "InputSwitch"; }

std::string InputSwitchProcessor::getTypeName() const { return inputSwitchProcessorTypeId; }

void InputSwitchProcessor::build()
{
    using GraphCore::PinKindAudio;
    inputsGroup = createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 2, 1024);
    selectGroup = createInputPinGroup("select", "Select", false, GraphCore::PinKindParameter, 0, -1);
    outputsGroup = createOutputPinGroup("outputs", "Outputs", false, PinKindAudio, 1, 1);
    addOutputPin(PinKindAudio, outputsGroup);
    selectParameter = SwitchSupport::registerSelectParameter(*this, selectGroup);
    definePinFamily(
        SwitchSupport::memberFamily("inputs", "Inputs", "in", GraphCore::PinDirectionInput, "in", inputsGroup));
}

void InputSwitchProcessor::applySelection() { SwitchSupport::applySelection(*this, selectParameter, selection); }

void InputSwitchProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter != nullptr && parameter == selectParameter)
        applySelection();
}

void InputSwitchProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    selection.fadeLength.store(SwitchSelection::fadeLengthFor(AudioMath::graphSampleRate(graph)),
                               std::memory_order_relaxed);
    applySelection();
}

void InputSwitchProcessor::reset()
{
    NodeProcessor::reset();
    SwitchSupport::jumpToSelection(selectParameter, selection);
}

void InputSwitchProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != "inputs")
        return;
    SwitchSupport::followFamilySize(selectParameter, selection, getInputsFamilySize());
    applySelection();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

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
    auto copy = std::static_pointer_cast<InputSwitchProcessor>(makeInputSwitchProcessor(graph));
    copy->initialiseNode();
    copy->setPinFamilySize("inputs", getInputsFamilySize());
    if (selectParameter != nullptr && copy->selectParameter != nullptr)
        copy->selectParameter->setIntValue(selectParameter->intValue);
    copy->reset();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeInputSwitchProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<InputSwitchProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
