/*
 * Feeds one value into the graph from a numbered host automation slot, with a local fallback
 * value, a min/max range and a MIDI binding beside it. Parameter edits arrive in parameterChanged,
 * which copies them into atomic fields that the getters read without a lock. A user's edit of the
 * value also goes out twice: at once into the bound host value, and as a queued request that
 * handleAsyncUpdate later passes to the host parameter on the message thread. Gestures travel
 * through the same queue, so the host sees begin, value and end in the order they were queued.
 * Unbinding may happen on another thread, so an open gesture is tracked by atomic exchanges that
 * let one side close it.
 */
#include "HostAutomationSourceProcessor.h"

#include "graphcore/VarConversion.h"
#include "host/HostParameterCalls.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vostrelle::Quillmere::Host
{
namespace
{
const juce::Identifier bindingTreeType { "midiParameterBindingInstance" };
const juce::Identifier versionProperty { "version" };
const juce::Identifier typeProperty { "type" };
const juce::Identifier channelProperty { "channel" };
const juce::Identifier controllerProperty { "controller" };
constexpr int bindingTreeVersion = 2;

float clampToValueLimit(float x)
{
    // A NaN bound would poison every comparison of the range; it counts as 0.
    if (std::isnan(x))
        return 0.0f;
    return std::clamp(x, -HostAutomationSourceProcessor::valueLimit, HostAutomationSourceProcessor::valueLimit);
}

// NaN and negative steps become 0, and larger ones stop at stepLimit. NaN needs its own test
// because std::clamp would hand it back unchanged.
float clampStep(float x)
{
    if (std::isnan(x))
        return 0.0f;
    return std::clamp(x, 0.0f, HostAutomationSourceProcessor::stepLimit);
}

// An unknown type becomes Off instead of being clamped, since clamping a stored 9 to 4 would
// switch on a mode nobody chose. A new mode numbered above 4 needs this check widened, or it is
// turned into Off wherever it is set or loaded.
int sanitiseBindingType(int type) { return type >= 0 && type <= 4 ? type : MidiBindingOff; }
int clampChannel(int channel) { return std::clamp(channel, 0, 16); }
int clampController(int controller) { return std::clamp(controller, 0, 127); }

// A stored binding may come from a damaged or hand-edited file: any property reads as a whole number, a
// missing or unreadable one as 0, and nothing out of int's range reaches a conversion.
int readIntProperty(const juce::ValueTree& tree, const juce::Identifier& id)
{
    const double x = GraphCore::storedVarToDouble(tree.getProperty(id));
    return std::isfinite(x) ? GraphCore::saturatingDoubleToInt(x) : 0;
}

std::vector<GraphCore::ChoiceOption> bindingTypeChoices()
{
    return { { MidiBindingOff, "Off" },
             { MidiBindingControlChange, "CC" },
             { MidiBindingHighResControlChange, "High Res CC" },
             { MidiBindingPitchBend, "Pitch Bend" },
             { MidiBindingChannelPressure, "Channel Pressure" } };
}
} // namespace

HostAutomationSourceProcessor::HostAutomationSourceProcessor(GraphCore::Graph* owner) : NodeProcessor(owner)
{
    const auto before = statusFlags;
    statusFlags |= GraphCore::StatusHostAutomationSource;
    if (statusFlags != before && onStatusChanged)
        onStatusChanged();
}

HostAutomationSourceProcessor::~HostAutomationSourceProcessor()
{
    // The callback is cancelled before the queue is emptied, so no delivery is left scheduled for
    // a module that is going away.
    cancelPendingUpdate();
    {
        const juce::ScopedLock lock(requestLock);
        requests.clear();
    }
    // A module that goes with a gesture open on the host (its end still queued, or a close the unbinding
    // left for the message thread) ends it now, or the host keeps that slot in a gesture for good. The
    // processor that owns the parameter outlives its modules, but not necessarily a message posted to it.
    auto* const parameter = hostParameter.load();
    auto* const closing = pendingGestureClose.exchange(nullptr);
    // The exchange clears the open flag even when this parameter is the one already waiting in
    // `closing`; the comparison then yields null, so one parameter is not ended twice. With
    // nothing bound the result is null too, and the loop skips it.
    auto* const open = hostGestureOpen.exchange(false) && parameter != closing ? parameter : nullptr;
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    for (auto* ending : { closing, open })
    {
        if (ending == nullptr)
            continue;
        if (onMessageThread)
            endHostParameterGesture(*ending);
        else
            endHostParameterGestureLater(*ending);
    }
}

// ---- slot ----------------------------------------------------------------------------------------------

std::optional<int> HostAutomationSourceProcessor::getAutomationSlotIndex() const
{
    // The stored number is one above the slot index, with 0 for no slot: a stored 5 is slot 4.
    const int n = std::clamp(slotIndex.load(), 0, slotNumberLimit);
    if (n == 0)
        return std::nullopt;
    return n - 1;
}

void HostAutomationSourceProcessor::restoreAutomationSlotIndex(std::optional<int> slot)
{
    assignSlot(slot, GraphCore::ParameterChangeStateApplied);
}

void HostAutomationSourceProcessor::setAutomationSlotIndex(std::optional<int> slot)
{
    assignSlot(slot, GraphCore::ParameterChangeUser);
}

// Shared by the user's choice of a slot and by a restore. Only a user's choice of a real slot asks
// for a host sync; a restore or an unassignment clears both sync flags, so a request left from an
// earlier slot does not carry over.
void HostAutomationSourceProcessor::assignSlot(std::optional<int> slot, int source)
{
    // An index out of range is pulled to the nearest slot, not treated as unassigned: -3 gives
    // slot 0, stored as 1. Only an empty optional gives 0.
    const int n = slot.has_value() ? std::clamp(*slot, 0, slotNumberLimit - 1) + 1 : 0;
    if (automationIndexParameter != nullptr && automationIndexParameter->setIntValue(n))
        notifyParameterChanged(automationIndexParameter, source);
    // Stored here as well as in parameterChanged, because the parameter may not be declared yet or
    // may already hold this number, and then no change is announced.
    slotIndex.store(n);
    const bool requested = source == GraphCore::ParameterChangeUser && n > 0;
    hostSyncRequested.store(requested);
    hostSyncPending.store(requested);
    setBoundStatus(n > 0);
    notifyBindingChanged();
}

void HostAutomationSourceProcessor::setBoundStatus(bool bound)
{
    const auto before = statusFlags;
    if (bound)
        statusFlags |= GraphCore::StatusBoundToHostSlot;
    else
        statusFlags &= ~static_cast<std::uint32_t>(GraphCore::StatusBoundToHostSlot);
    // The view is told only when the flag really flips, so moving from one slot to another does
    // not call the hook.
    if (statusFlags != before && onStatusChanged)
        onStatusChanged();
}

void HostAutomationSourceProcessor::notifyBindingChanged()
{
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::AutomationBinding });
}

// ---- host pointers and values ----------------------------------------------------------------------------

void HostAutomationSourceProcessor::setHostValuePointer(std::atomic<float>* pointer)
{
    // The release here pairs with the acquire loads in storeHostValue and getEffectiveValue, so a
    // thread that sees the pointer also sees what was written before it was published.
    hostValue.store(pointer, std::memory_order_release);
}

void HostAutomationSourceProcessor::setHostParameter(juce::AudioProcessorParameter* parameter)
{
    hostParameter.store(parameter);
}

void HostAutomationSourceProcessor::storeHostValue(float normalised)
{
    // The bound value is on the normalised scale, not in min/max units, so callers pass the result
    // of getNormalisedValue. Without a binding this does nothing.
    if (auto* target = hostValue.load(std::memory_order_acquire))
        target->store(normalised, std::memory_order_release);
}

float HostAutomationSourceProcessor::normaliseValue(float x) const
{
    return normaliseToRange(x, minimum.load(std::memory_order_relaxed), maximum.load(std::memory_order_relaxed));
}

float HostAutomationSourceProcessor::getEffectiveValue() const
{
    // Reads the current fields and the bound host value on each call and keeps no result. The
    // pointer is null while unbound, and the gesture flag tells the helper that the user is moving
    // the control here.
    return effectiveHostAutomationValue(value.load(std::memory_order_relaxed), minimum.load(std::memory_order_relaxed),
                                        maximum.load(std::memory_order_relaxed),
                                        hostValue.load(std::memory_order_acquire), localGestureActive.load());
}

float HostAutomationSourceProcessor::getMinimum() const { return minimum.load(std::memory_order_relaxed); }

float HostAutomationSourceProcessor::getLocalValue() const { return value.load(std::memory_order_relaxed); }

float HostAutomationSourceProcessor::getNormalisedValue() const
{
    // Works from the local value even while a host value is bound, because this is what gets sent
    // to the host.
    return normaliseValue(value.load(std::memory_order_relaxed));
}

bool HostAutomationSourceProcessor::isHostSyncPending() const { return hostSyncPending.load(); }

// Reading the request also clears it, so one slot choice is answered once. The separate pending
// flag stays set until a value change arrives with the host automation source or the slot is
// assigned anew.
bool HostAutomationSourceProcessor::takeHostSyncRequest() { return hostSyncRequested.exchange(false); }

GraphCore::Parameter* HostAutomationSourceProcessor::getValueParameter() { return valueParameter; }

GraphCore::Parameter* HostAutomationSourceProcessor::getStepParameter() { return stepParameter; }

const GraphCore::Parameter* HostAutomationSourceProcessor::getStepParameter() const { return stepParameter; }

// ---- gestures ------------------------------------------------------------------------------------------

void HostAutomationSourceProcessor::queueHostRequest(int kind, float requestValue)
{
    // Without a host parameter the request is dropped, not kept for a later binding. Callers that
    // raised localGestureActive must therefore lower it themselves, as endHostGesture does.
    if (hostParameter.load() == nullptr)
        return;
    {
        const juce::ScopedLock lock(requestLock);
        requests.push_back({ kind, std::clamp(requestValue, 0.0f, 1.0f) });
    }
    // Triggers that arrive before the callback has run are merged into one, so handleAsyncUpdate
    // must work through the whole queue and not just one request.
    triggerAsyncUpdate();
}

void HostAutomationSourceProcessor::beginHostGesture()
{
    // Raised at once, before the host hears of the gesture, and raised even with no host parameter
    // bound. Each call needs a matching endHostGesture to lower it.
    localGestureActive.store(true);
    queueHostRequest(HostRequest::BeginGesture, 0.0f);
}

void HostAutomationSourceProcessor::endHostGesture()
{
    const float v = getNormalisedValue();
    storeHostValue(v);
    if (hostParameter.load() == nullptr)
    {
        // No request will reach the message thread to lower the flag, so it is lowered here.
        localGestureActive.store(false);
        return;
    }
    {
        // Both requests go in under one lock, so no other request gets between the final value and
        // the end. localGestureActive stays up until the end is handled, after the host has been
        // given that value.
        const juce::ScopedLock lock(requestLock);
        requests.push_back({ HostRequest::SetValue, v });
        requests.push_back({ HostRequest::EndGesture, 0.0f });
    }
    triggerAsyncUpdate();
}

void HostAutomationSourceProcessor::pushValueToHost()
{
    // Wraps a single value in a complete gesture for changes made without a drag. The end is left
    // to endHostGesture, which also lowers the flag when nothing is bound.
    localGestureActive.store(true);
    queueHostRequest(HostRequest::BeginGesture, 0.0f);
    const float v = getNormalisedValue();
    storeHostValue(v);
    queueHostRequest(HostRequest::SetValue, v);
    endHostGesture();
}

void HostAutomationSourceProcessor::handleAsyncUpdate()
{
    // A gesture left over from an earlier unbinding is closed before the new batch, so its end
    // comes ahead of any begin queued since.
    if (auto* closing = pendingGestureClose.exchange(nullptr))
        endHostParameterGesture(*closing);

    std::vector<HostRequest> batch;
    {
        // Swapping the queue out keeps the lock short: the host calls below run without it, and
        // requests they cause can be queued for the next callback.
        const juce::ScopedLock lock(requestLock);
        batch.swap(requests);
    }

    auto* const parameter = hostParameter.load();
    bool unbound = parameter == nullptr;
    for (const auto& request : batch)
    {
        // Requests queued for a parameter that has since been unbound are dropped; only the end of the
        // module's own gesture still counts.
        unbound = unbound || hostParameter.load() != parameter;
        if (unbound)
        {
            if (request.kind == HostRequest::EndGesture)
                localGestureActive.store(false);
            continue;
        }
        switch (request.kind)
        {
            case HostRequest::BeginGesture:
                // The flag keeps begin and end paired on the host when local gestures overlap:
                // begin, begin, end, end reaches it as one begin and one end, the end being sent
                // at the first of the two.
                if (! hostGestureOpen.exchange(true))
                    beginHostParameterGesture(*parameter);
                break;
            case HostRequest::SetValue:
                setHostParameterValue(*parameter, std::clamp(request.value, 0.0f, 1.0f));
                break;
            case HostRequest::EndGesture:
                if (hostGestureOpen.exchange(false))
                    endHostParameterGesture(*parameter);
                localGestureActive.store(false);
                break;
            default:
                break;
        }
    }

    // The worker may have unbound the parameter while this ran, before the gesture opened here was visible
    // to it; then nobody else will close it.
    if (parameter != nullptr && hostParameter.load() != parameter && hostGestureOpen.exchange(false))
        endHostParameterGesture(*parameter);
}

void HostAutomationSourceProcessor::clearCompiledHostAutomationValue()
{
    cancelPendingUpdate();
    {
        const juce::ScopedLock lock(requestLock);
        requests.clear();
    }
    // The pointer must be cleared before the gesture flag is taken. handleAsyncUpdate raises the
    // flag first and checks the pointer last, so either this thread sees the open gesture or that
    // one sees the changed pointer. The exchange lets just one of them close it.
    auto* const parameter = hostParameter.exchange(nullptr);
    hostValue.store(nullptr, std::memory_order_release);
    const bool wasOpen = hostGestureOpen.exchange(false);
    // The queue was emptied above, perhaps with the end request that would have lowered this flag,
    // so it is lowered here.
    localGestureActive.store(false);

    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    if (wasOpen && parameter != nullptr)
    {
        // Off the message thread the host is not called. The parameter is parked in
        // pendingGestureClose, and the update triggered below ends its gesture.
        if (onMessageThread)
            endHostParameterGesture(*parameter);
        else
            pendingGestureClose.store(parameter);
    }
    // The cancel above must not lose a close that an earlier unbinding left for the message thread.
    if (pendingGestureClose.load() != nullptr)
    {
        if (onMessageThread)
        {
            if (auto* closing = pendingGestureClose.exchange(nullptr))
                endHostParameterGesture(*closing);
        }
        else
            triggerAsyncUpdate();
    }
}

// ---- MIDI binding ----------------------------------------------------------------------------------------

void HostAutomationSourceProcessor::setMidiBinding(int type, int channel, int controller, int source)
{
    type = sanitiseBindingType(type);
    channel = clampChannel(channel);
    controller = clampController(controller);
    // The atomics are set before the parameters are touched, so a listener told of the first
    // parameter already finds the complete new binding in them.
    midiBindingType.store(type);
    midiChannel.store(channel);
    midiController.store(controller);

    // While the flag is up, parameterChanged stores the MIDI fields but holds back its binding
    // notice, so three changed parameters give one notice at the end. Restoring the earlier value
    // instead of false keeps a nested call quiet until the outermost one finishes.
    const bool wasUpdating = bindingUpdateInProgress;
    bindingUpdateInProgress = true;
    if (midiChannelParameter != nullptr && midiChannelParameter->setIntValue(channel))
        notifyParameterChanged(midiChannelParameter, source);
    if (midiBindingTypeParameter != nullptr && midiBindingTypeParameter->setIntValue(type))
        notifyParameterChanged(midiBindingTypeParameter, source);
    if (midiControllerParameter != nullptr && midiControllerParameter->setIntValue(controller))
        notifyParameterChanged(midiControllerParameter, source);
    bindingUpdateInProgress = wasUpdating;
    if (! wasUpdating)
        notifyBindingChanged();
}

void HostAutomationSourceProcessor::clearBinding()
{
    midiChannel.store(0);
    midiBindingType.store(MidiBindingOff);
    midiController.store(0);

    const bool wasUpdating = bindingUpdateInProgress;
    bindingUpdateInProgress = true;
    for (auto* parameter : { midiChannelParameter, midiBindingTypeParameter, midiControllerParameter })
        if (parameter != nullptr && parameter->setIntValue(0))
            parameterChanged(parameter, GraphCore::ParameterChangeStateApplied);
    bindingUpdateInProgress = wasUpdating;
    if (! wasUpdating)
        notifyBindingChanged();
}

bool HostAutomationSourceProcessor::isBindingStateKey(std::string_view key) const
{
    // These keys must match the ids given to the parameters in declareParameters; renaming one
    // there needs the same change here.
    return key == "automationIndex" || key == "midiChannel" || key == "midiBindingType" || key == "midiController";
}

juce::ValueTree HostAutomationSourceProcessor::saveBindingState() const
{
    const int type = midiBindingType.load();
    // Off is saved as an invalid tree, which loadBindingState takes as a request to clear. The
    // channel and controller of a switched-off binding are therefore not kept and come back as 0.
    if (type == MidiBindingOff)
        return {};
    juce::ValueTree tree(bindingTreeType);
    tree.setProperty(versionProperty, bindingTreeVersion, nullptr);
    tree.setProperty(typeProperty, type, nullptr);
    tree.setProperty(channelProperty, midiChannel.load(), nullptr);
    tree.setProperty(controllerProperty, midiController.load(), nullptr);
    return tree;
}

void HostAutomationSourceProcessor::loadBindingState(const juce::ValueTree& state)
{
    if (! state.isValid() || ! state.hasType(bindingTreeType))
    {
        clearBinding();
        return;
    }
    // Damaged values are brought into range one by one: controller -3 becomes 0, channel 40
    // becomes 16 and type 9 becomes Off. A missing channel reads as 0, which is omni.
    const int controller = clampController(readIntProperty(state, controllerProperty));
    const int channel = clampChannel(readIntProperty(state, channelProperty));
    const int type = sanitiseBindingType(readIntProperty(state, typeProperty));
    setMidiBinding(type, channel, controller, GraphCore::ParameterChangeStateApplied);
}

void HostAutomationSourceProcessor::copyAutomationSourceTo(HostAutomationSourceProcessor& target) const
{
    // Copies the plain fields and leaves the target's parameters alone. declareParameters takes
    // its starting values from these fields, so the copy has to come before the target declares
    // its parameters if they are to show it.
    target.automationName = automationName;
    target.slotIndex.store(slotIndex.load());
    target.minimum.store(minimum.load());
    target.maximum.store(maximum.load());
    target.value.store(value.load());
    target.step.store(step.load());
    target.midiChannel.store(midiChannel.load());
    target.midiBindingType.store(midiBindingType.load());
    target.midiController.store(midiController.load());
}

// ---- parameters ------------------------------------------------------------------------------------------

std::string HostAutomationSourceProcessor::getKindLabel() const { return "Automation"; }

std::string HostAutomationSourceProcessor::getTitle() const
{
    return automationName.empty() ? getDisplayName() : automationName;
}

void HostAutomationSourceProcessor::declareParameters()
{
    // The fields may already hold copied values, so they are brought into range first and then
    // serve as the parameters' starting values.
    if (automationName.empty())
        automationName = getKindLabel();
    slotIndex.store(std::clamp(slotIndex.load(), 0, slotNumberLimit));
    float lo = clampToValueLimit(minimum.load());
    float hi = clampToValueLimit(maximum.load());
    // An empty range is widened upwards by 1. With both ends at valueLimit there is no room above
    // and they stay equal here; applyRangeRule then lowers the bottom end.
    if (lo == hi)
        hi = std::min(lo + 1.0f, valueLimit);
    minimum.store(lo);
    maximum.store(hi);
    value.store(GraphCore::clampParameterValue(value.load(), lo, hi));
    step.store(clampStep(step.load()));
    midiChannel.store(clampChannel(midiChannel.load()));
    midiBindingType.store(sanitiseBindingType(midiBindingType.load()));
    midiController.store(clampController(midiController.load()));

    automationNameParameter = registerParameter(
        GraphCore::makeTextParameterSpec("automationname", "Automation Name", automationName));
    automationIndexParameter = addIntParameterWithoutPin("automationIndex", "Automation Index", 0, slotNumberLimit,
                                                         slotIndex.load());
    midiChannelParameter = addIntParameterWithoutPin("midiChannel", "MIDI Channel (0 = Omni)", 0, 16,
                                                     midiChannel.load());
    midiBindingTypeParameter = addChoiceParameterWithPinOption("midiBindingType", "MIDI Mode", bindingTypeChoices(),
                                                               midiBindingType.load(), "MidiBindingType", false);
    midiControllerParameter = addIntParameterWithoutPin("midiController", "MIDI CC #", 0, 127,
                                                        midiController.load());
    minimumParameter = addFloatParameterWithoutPin("min", "Min", -valueLimit, valueLimit, "", minimum.load());
    maximumParameter = addFloatParameterWithoutPin("max", "Max", -valueLimit, valueLimit, "", maximum.load());
    valueParameter = addFloatParameterWithoutPin("value", "Fallback", -valueLimit, valueLimit, "", value.load());
    // Runs once the value parameter exists, because that parameter is declared with the full
    // limits and is narrowed here to the actual min/max.
    applyRangeRule();
    stepParameter = addFloatParameterWithoutPin("step", "Step", 0.0f, stepLimit, "", step.load());

    setBoundStatus(slotIndex.load() > 0);
}

// Orders the two ends and keeps them apart: 10 and 2 give 2 to 10, and 3 and 3 give 3 to 4. The
// min and max parameters keep what was entered. If the max of that first pair is then edited to
// 20, the range becomes 10 to 20, not 2 to 20.
void HostAutomationSourceProcessor::applyRangeRule()
{
    const float lo = clampToValueLimit(minimum.load());
    const float hi = clampToValueLimit(maximum.load());
    float a = std::min(lo, hi);
    float b = std::max(lo, hi);
    if (a == b)
    {
        if (a < valueLimit)
            b = std::min(a + 1.0f, valueLimit);
        else
        {
            a = valueLimit - 1.0f;
            b = valueLimit;
        }
    }
    minimum.store(a);
    maximum.store(b);
    if (valueParameter != nullptr)
    {
        valueParameter->minimum = a;
        valueParameter->maximum = b;
        // Setting the parameter to its own value again passes it through the new bounds, and the
        // field then takes whatever the parameter holds afterwards, so the two agree.
        valueParameter->setFloatValue(valueParameter->value);
        value.store(valueParameter->value);
    }
}

void HostAutomationSourceProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    if (parameter == nullptr)
        return;

    if (parameter == automationIndexParameter)
    {
        const int n = std::clamp(parameter->intValue.load(), 0, slotNumberLimit);
        slotIndex.store(n);
        setBoundStatus(n > 0);
        if (source == GraphCore::ParameterChangeUser)
        {
            // Only a user's choice touches the sync flags. Choosing 0 clears them, since there is
            // no slot left to sync with.
            hostSyncRequested.store(n > 0);
            hostSyncPending.store(n > 0);
        }
        notifyBindingChanged();
    }
    else if (parameter == minimumParameter || parameter == maximumParameter)
    {
        // Both ends come from what was entered: the fields hold the ordered range, so taking the other end
        // from its field would make the range depend on the order of earlier edits.
        if (minimumParameter != nullptr)
            minimum.store(clampToValueLimit(minimumParameter->value));
        if (maximumParameter != nullptr)
            maximum.store(clampToValueLimit(maximumParameter->value));
        applyRangeRule();
        notifyBindingChanged();
    }
    else if (parameter == valueParameter)
    {
        // Stored first, because getNormalisedValue below reads this field and would otherwise send
        // the previous value.
        value.store(parameter->value, std::memory_order_relaxed);
        // Only a user's edit is sent to the host. A change that came from the host just ends the
        // wait for a sync, as sending it back would echo the host's own automation; a restored
        // value does neither.
        if (source == GraphCore::ParameterChangeUser)
        {
            if (slotIndex.load() > 0)
                hostSyncPending.store(true);
            const float v = getNormalisedValue();
            storeHostValue(v);
            queueHostRequest(HostRequest::SetValue, v);
        }
        else if (source == GraphCore::ParameterChangeHostAutomation)
            hostSyncPending.store(false);
    }
    else if (parameter == stepParameter)
    {
        step.store(clampStep(parameter->value));
        notifyBindingChanged();
    }
    else if (parameter == midiChannelParameter || parameter == midiBindingTypeParameter
             || parameter == midiControllerParameter)
    {
        // The parameter's number is bounded again before it is stored, so the atomics stay in
        // range whatever the source of the change.
        if (parameter == midiChannelParameter)
            midiChannel.store(clampChannel(parameter->intValue));
        else if (parameter == midiBindingTypeParameter)
            midiBindingType.store(sanitiseBindingType(parameter->intValue));
        else
            midiController.store(clampController(parameter->intValue));
        if (! bindingUpdateInProgress)
            notifyBindingChanged();
    }
    else if (parameter == automationNameParameter)
    {
        // A renamed source shows and copies its new name; an emptied one falls back to its kind.
        automationName = parameter->textValue.empty() ? getKindLabel() : parameter->textValue;
    }
}

} // namespace Vostrelle::Quillmere::Host
