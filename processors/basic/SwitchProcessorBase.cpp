/*
 * Holds what a switch needs apart from moving samples: pins, the "select" parameter, and the way a
 * selection reaches the fade. A change of "select", a resize of the member family or a new audio
 * binding ends in applySelection, which posts a request that the audio thread takes up later. A
 * reset instead jumps straight to the selected member. The chosen side decides which group carries
 * the family and which gets a single fixed pin.
 */
#include "SwitchProcessorBase.h"

#include "SwitchSupport.h"

namespace Vostrelle::Quillmere::Processors
{

namespace
{
// The switched side's group holds the family's members; the other side's holds its one pin.
constexpr int groupMinimum(bool switched) noexcept { return switched ? SwitchSupport::minimumMembers : 1; }
constexpr int groupMaximum(bool switched) noexcept { return switched ? SwitchSupport::maximumMembers : 1; }
} // namespace

SwitchProcessorBase::SwitchProcessorBase(GraphCore::Graph* owner, SwitchedSide switchedSide)
    : NodeProcessor(owner), side(switchedSide)
{
}

const char* SwitchProcessorBase::memberFamilyName() const noexcept
{
    // These names must equal the ones build gives the family, since resizing and cloning address
    // it by name.
    return side == SwitchedSide::Inputs ? "inputs" : "outputs";
}

int SwitchProcessorBase::memberCount() const
{
    return side == SwitchedSide::Inputs ? getInputsFamilySize() : getOutputsFamilySize();
}

void SwitchProcessorBase::build()
{
    using GraphCore::PinKindAudio;
    const bool inputs = side == SwitchedSide::Inputs;
    inputsGroup =
        createInputPinGroup("inputs", "Inputs", false, PinKindAudio, groupMinimum(inputs), groupMaximum(inputs));
    selectGroup = createInputPinGroup("select", "Select", false, GraphCore::PinKindParameter, 0, -1);
    outputsGroup =
        createOutputPinGroup("outputs", "Outputs", false, PinKindAudio, groupMinimum(! inputs), groupMaximum(! inputs));
    // The side that is not switched gets its one pin here; the members' pins are described by the
    // family's template.
    if (inputs)
        addOutputPin(PinKindAudio, outputsGroup);
    else
        addInputPin(PinKindAudio, inputsGroup);
    selectParameter = SwitchSupport::registerSelectParameter(*this, selectGroup);
    definePinFamily(inputs ? SwitchSupport::memberFamily("inputs", "Inputs", "in", GraphCore::PinDirectionInput, "in",
                                                         inputsGroup)
                           : SwitchSupport::memberFamily("outputs", "Outputs", "out", GraphCore::PinDirectionOutput,
                                                         "out", outputsGroup));
}

void SwitchProcessorBase::applySelection() { SwitchSupport::applySelection(*this, selectParameter, selection); }

void SwitchProcessorBase::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter != nullptr && parameter == selectParameter)
        applySelection();
}

void SwitchProcessorBase::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // Stored here as well because a request that names no member leaves the length untouched. At
    // 48000 Hz it is 960 samples.
    selection.fadeLength.store(SwitchSelection::fadeLengthFor(AudioMath::graphSampleRate(graph)),
                               std::memory_order_relaxed);
    applySelection();
}

void SwitchProcessorBase::reset()
{
    NodeProcessor::reset();
    SwitchSupport::jumpToSelection(selectParameter, selection);
}

void SwitchProcessorBase::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != memberFamilyName())
        return;
    // The count goes first: a request for an index at or above the stored count is dropped, so
    // after growing from 2 to 4 members, index 3 would be refused against the old count.
    SwitchSupport::followFamilySize(selectParameter, selection, memberCount());
    applySelection();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

std::shared_ptr<GraphCore::NodeProcessor>
SwitchProcessorBase::completeClone(std::shared_ptr<SwitchProcessorBase> copy) const
{
    copy->initialiseNode();
    // The size precedes the value because a resize sets the upper limit of "select": with eight
    // members it is 7.
    copy->setPinFamilySize(memberFamilyName(), memberCount());
    if (selectParameter != nullptr && copy->selectParameter != nullptr)
        copy->selectParameter->setIntValue(selectParameter->intValue);
    // Makes the copy start on its selected member, without a fade from member 0.
    copy->reset();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

} // namespace Vostrelle::Quillmere::Processors
