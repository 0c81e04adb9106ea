/*
 * Drives one automation node through user edits, slot and MIDI binding calls, state trees and host
 * gestures, and checks its parameters, flags, announced changes and calls to the host. The host is
 * stood in for by an atomic value, which the node reads and writes directly, and a recorder, which
 * logs begin, set and end calls. Host tests bind both first, then edit, then deliver the queued
 * requests, and compare the log last. The log is reached through a static function and grows
 * across deliveries, so tests with several phases clear it in between.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/control/HostParameterCallRecorder.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/control/AutomationProcessor.h"
#include "serialization/ModuleRoles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Host::HostAutomationSourceProcessor;
using Processors::AutomationProcessor;
using Testing::ChangeRecorder;
using Call = Testing::HostParameterCallRecorder::Call;
using Recorder = Testing::HostParameterCallRecorder;

namespace
{

// NaN compares unequal even to itself, so a NaN result is checked with std::isnan and not with
// EXPECT_EQ.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Made anew for each test, so slots, bindings and gestures do not carry over through the node.
struct AutomationSourceTest : ::testing::Test
{
    void SetUp() override
    {
        // The static cast checks no type, so the assertion below catches a failed creation but not
        // a node of another class. A fatal failure here keeps the test body from running.
        source = std::static_pointer_cast<AutomationProcessor>(createProcessorByType(&graph, "AutomationProcessor"));
        ASSERT_NE(source, nullptr);
    }

    // Passes the user reason, which matters beyond the stored value: with a slot assigned it makes
    // the host sync pending, and with a host parameter bound an edit of "value" queues a request.
    void setFloat(const char* id, float v) { source->setParameterFloat(source->parameters.find(id), v, ParameterChangeUser); }

    // What the message thread would run next.
    void deliverHostRequests() { source->handleUpdateNowIfNeeded(); }

    // Binds a host value and parameter as the host-automation runtime build does.
    void bindHost(float rawValue)
    {
        // Stored before the pointer is handed over, so the source cannot read a value left from an
        // earlier binding. The value is a position in the range, not a value within it, and is not
        // clamped here, so tests can pass 1.5 or NaN.
        hostValue.store(rawValue);
        source->setHostValuePointer(&hostValue);
        source->setHostParameter(recorder.parameter());
    }

    // Declared ahead of the graph and the source: members are destroyed in reverse order, so the
    // recorder outlives the fixture's hold on both.
    Recorder recorder;
    Graph graph;
    std::shared_ptr<AutomationProcessor> source;
    std::atomic<float> hostValue { 0.0f };
};

TEST_F(AutomationSourceTest, IsAFreshAutomationNodeWithItsParametersAndOneParameterOutput)
{
    EXPECT_EQ(source->getTypeName(), "AutomationProcessor");
    EXPECT_EQ(source->getTitle(), "Automation");
    EXPECT_EQ(source->automationName, "Automation");
    // Compared as a whole, not by mask, so a fresh node must also have the slot-bound bit clear.
    EXPECT_EQ(source->statusFlags, StatusHostAutomationSource);
    EXPECT_EQ(source->capabilityFlags(), 0);
    ASSERT_EQ(source->outputPins.size(), 1u);
    EXPECT_EQ(source->outputPins.begin()->second.kind, PinKindParameter);
    EXPECT_TRUE(source->inputPins.empty()) << "no parameter has an input pin";

    const std::vector<std::string> expected { "automationname", "automationIndex", "midiChannel", "midiBindingType",
                                              "midiController", "min", "max", "value", "step" };
    // The order counts as well as the names: moving a parameter fails this test.
    EXPECT_EQ(source->parameters.parameterOrder, expected);
    EXPECT_EQ(source->getValueParameter()->label, "Fallback");
    EXPECT_EQ(source->getValueParameter()->minimum, 0.0f);
    EXPECT_EQ(source->getValueParameter()->maximum, 1.0f);
    EXPECT_EQ(source->parameters.find("midiBindingType")->enumName, "MidiBindingType");

    EXPECT_TRUE(Serialization::isHostAutomationSourceModule(*source));
    EXPECT_TRUE(Serialization::isSteppableModule(*source));
}

TEST_F(AutomationSourceTest, RangeIsOrderedAndNeverEmptyWhileMinAndMaxKeepWhatWasEntered)
{
    struct Case
    {
        float min, max, lo, hi;
    };
    // Equal ends are widened by one: 3 and 3 give 3 to 4. At 16777216 a float cannot hold the next
    // integer, so the lower end moves down to 16777215 instead. Reversed ends are swapped, and
    // ends of a billion either way are cut to 16777216.
    const Case cases[] = { { 3.0f, 3.0f, 3.0f, 4.0f },
                           { 16777216.0f, 16777216.0f, 16777215.0f, 16777216.0f },
                           { 5.0f, 2.0f, 2.0f, 5.0f },
                           { -1.0e9f, 1.0e9f, -16777216.0f, 16777216.0f } };
    // One module through every case: the range must not depend on the edits that came before.
    for (const auto& c : cases)
    {
        // Between the two edits the new min stands against the previous case's max, for example
        // 16777216 against 3 in the second case. That passing range must leave no trace in the
        // final one.
        setFloat("min", c.min);
        setFloat("max", c.max);
        EXPECT_EQ(source->getMinimum(), c.lo) << c.min << " " << c.max;
        EXPECT_EQ(source->getMaximum(), c.hi) << c.min << " " << c.max;
        EXPECT_EQ(source->getValueParameter()->minimum, c.lo);
        EXPECT_EQ(source->getValueParameter()->maximum, c.hi);
    }
    // Ordering applies to the derived range alone. The two parameters still read 5 and 2, though
    // the range runs from 2 to 5.
    setFloat("min", 5.0f);
    setFloat("max", 2.0f);
    EXPECT_EQ(source->parameters.find("min")->value, 5.0f);
    EXPECT_EQ(source->parameters.find("max")->value, 2.0f);
}

TEST_F(AutomationSourceTest, NarrowingTheRangeClampsTheValueWithoutNotifyingIt)
{
    // Raised first because 8 lies outside the fresh range of 0 to 1.
    setFloat("max", 10.0f);
    setFloat("value", 8.0f);
    // Created after the setup edits, so the count below covers the narrowing alone.
    ChangeRecorder changes(graph);
    setFloat("max", 4.0f);
    EXPECT_EQ(source->getLocalValue(), 4.0f);
    EXPECT_EQ(source->getValueParameter()->value, 4.0f);
    EXPECT_EQ(changes.count(GraphChange::AutomationBinding), 1);
    // The clamped value sits at the top of the range: 4 out of 0 to 4 is 1.
    EXPECT_EQ(source->getNormalisedValue(), 1.0f);
}

TEST_F(AutomationSourceTest, SlotsAreNumberedFromOneAndClampedToTheSixtyFour)
{
    struct Case
    {
        std::optional<int> assigned;
        int stored;
        std::optional<int> readBack;
    };
    // Callers count slots from zero, while the stored number is one higher and keeps 0 for no
    // slot. So 5 is stored as 6, 70 is cut to 64 and reads back as 63, and -5 is raised to 1 and
    // reads back as 0. The empty case comes last, after bound ones, to show that the bound flag is
    // cleared again.
    const Case cases[] = { { 5, 6, 5 }, { 70, 64, 63 }, { -5, 1, 0 }, { std::nullopt, 0, std::nullopt } };
    for (const auto& c : cases)
    {
        source->setAutomationSlotIndex(c.assigned);
        EXPECT_EQ(source->slotIndex.load(), c.stored);
        EXPECT_EQ(source->parameters.find("automationIndex")->intValue, c.stored);
        EXPECT_EQ(source->getAutomationSlotIndex(), c.readBack);
        EXPECT_EQ((source->statusFlags & StatusBoundToHostSlot) != 0, c.stored > 0);
        EXPECT_NE(source->statusFlags & StatusHostAutomationSource, 0u);
    }
}

TEST_F(AutomationSourceTest, OnlyAUserAssignmentAsksForAHostSync)
{
    ChangeRecorder changes(graph);
    // Restoring a slot announces the binding change like an assignment, but leaves both the
    // pending state and the request unset.
    source->restoreAutomationSlotIndex(3);
    EXPECT_FALSE(source->isHostSyncPending());
    EXPECT_FALSE(source->takeHostSyncRequest());
    EXPECT_GE(changes.count(GraphChange::AutomationBinding), 1);

    // Sets two separate marks: a request that can be taken once, and a pending state that outlasts
    // the taking.
    source->setAutomationSlotIndex(4);
    EXPECT_TRUE(source->isHostSyncPending());
    EXPECT_TRUE(source->takeHostSyncRequest());
    EXPECT_FALSE(source->takeHostSyncRequest()) << "taking the request clears it";
    EXPECT_TRUE(source->isHostSyncPending()) << "pending until host automation delivers";

    // The reason passed is what ends the waiting, not the value: the same call with the user
    // reason starts it again below.
    source->setParameterFloat(source->getValueParameter(), 0.5f, ParameterChangeHostAutomation);
    EXPECT_FALSE(source->isHostSyncPending());

    source->setParameterFloat(source->getValueParameter(), 0.7f, ParameterChangeUser);
    EXPECT_TRUE(source->isHostSyncPending()) << "a user edit with a slot assigned waits for the host again";
}

TEST_F(AutomationSourceTest, EffectiveValueFollowsTheClampedHostValueOutsideItsOwnGesture)
{
    // The range is 8 wide from -2, so a host value of 0.25 maps to -2 + 0.25 * 8 = 0. Host values
    // outside 0 to 1 are clamped before mapping: 1.5 gives 6 and -0.2 gives -2.
    setFloat("min", -2.0f);
    setFloat("max", 6.0f);
    setFloat("value", 1.0f);
    EXPECT_EQ(source->getEffectiveValue(), 1.0f) << "no host value bound";

    struct Case
    {
        float host, effective;
    };
    const Case cases[] = { { 0.25f, 0.0f }, { 1.5f, 6.0f }, { -0.2f, -2.0f } };
    for (const auto& c : cases)
    {
        bindHost(c.host);
        EXPECT_EQ(source->getEffectiveValue(), c.effective) << c.host;
    }
    // NaN passes through to the result and is not turned into an end of the range.
    bindHost(nan);
    EXPECT_TRUE(std::isnan(source->getEffectiveValue()));

    // A host value of 1 would map to 6. The expected 1 is the local value set above, which wins
    // while the gesture is active.
    bindHost(1.0f);
    source->beginHostGesture();
    EXPECT_EQ(source->getEffectiveValue(), 1.0f) << "a drag is not fought by the host";
}

TEST_F(AutomationSourceTest, StepSizeIsOnlyAFinitePositiveStep)
{
    struct Case
    {
        float step;
        std::optional<float> size;
    };
    // Zero, negative and non-finite steps all read as no step, so callers get either a usable size
    // or an empty optional.
    const Case cases[] = { { 2.5f, 2.5f }, { 0.0f, std::nullopt }, { -1.0f, std::nullopt },
                           { infinity, std::nullopt }, { nan, std::nullopt } };
    for (const auto& c : cases)
    {
        // Written straight into the parameter: the setter would clamp the odd values away.
        source->getStepParameter()->value = c.step;
        EXPECT_EQ(source->getStepSize(), c.size) << c.step;
    }
}

TEST_F(AutomationSourceTest, MidiBindingIsSanitisedStoredAndAnnouncedOnce)
{
    ChangeRecorder changes(graph);
    // All three arguments are out of range. The type 9 falls back to 0 and not to the highest
    // type, while channel 20 and controller 300 are cut to 16 and 127. Three fields change, but a
    // single binding change is announced.
    source->setMidiBinding(9, 20, 300, ParameterChangeStateApplied);
    EXPECT_EQ(source->midiBindingType.load(), 0);
    EXPECT_EQ(source->midiChannel.load(), 16);
    EXPECT_EQ(source->midiController.load(), 127);
    EXPECT_EQ(source->parameters.find("midiChannel")->intValue, 16);
    EXPECT_EQ(source->parameters.find("midiController")->intValue, 127);
    EXPECT_EQ(changes.count(GraphChange::AutomationBinding), 1);
}

TEST_F(AutomationSourceTest, BindingTreeRoundTripsAndOnlyTheFourBindingKeysAreKeptApart)
{
    source->setMidiBinding(Host::MidiBindingHighResControlChange, 3, 7, ParameterChangeStateApplied);
    const auto tree = source->saveBindingState();
    ASSERT_TRUE(tree.hasType("midiParameterBindingInstance"));
    // The count and the positions are both fixed, so an added or reordered property fails here.
    ASSERT_EQ(tree.getNumProperties(), 4);
    EXPECT_EQ(tree.getPropertyName(0).toString(), "version");
    EXPECT_EQ(tree.getPropertyName(1).toString(), "type");
    EXPECT_EQ(tree.getPropertyName(2).toString(), "channel");
    EXPECT_EQ(tree.getPropertyName(3).toString(), "controller");
    EXPECT_EQ(static_cast<int>(tree["version"]), 2);

    // Loads into a second node and saves again, so a field lost on either side shows up as a
    // difference between the trees.
    auto copy = std::static_pointer_cast<AutomationProcessor>(createProcessorByType(&graph, "AutomationProcessor"));
    copy->loadBindingState(tree);
    EXPECT_EQ(copy->midiBindingType.load(), Host::MidiBindingHighResControlChange);
    EXPECT_EQ(copy->midiChannel.load(), 3);
    EXPECT_EQ(copy->midiController.load(), 7);
    EXPECT_TRUE(copy->saveBindingState().isEquivalentTo(tree));

    // The channel and controller are still given, yet the type alone decides that no valid tree is
    // saved.
    source->setMidiBinding(Host::MidiBindingOff, 3, 7, ParameterChangeStateApplied);
    EXPECT_FALSE(source->saveBindingState().isValid()) << "nothing to store while unbound";

    // The slot index counts as a binding key although the saved MIDI tree does not hold it.
    for (const char* key : { "automationIndex", "midiChannel", "midiBindingType", "midiController" })
        EXPECT_TRUE(source->isBindingStateKey(key)) << key;
    for (const char* key : { "value", "min", "max", "step", "automationname" })
        EXPECT_FALSE(source->isBindingStateKey(key)) << key;
}

TEST_F(AutomationSourceTest, DamagedOrForeignBindingTreesNeverBindOutOfRange)
{
    source->setAutomationSlotIndex(9);
    juce::ValueTree damaged("midiParameterBindingInstance");
    // Far beyond the range of int, where a plain cast from double would be undefined. The type
    // ends at 0, and the equally large negative controller is raised to 0.
    damaged.setProperty("type", 1.0e12, nullptr);
    // A number stored as text is still read, giving channel 12.
    damaged.setProperty("channel", "12", nullptr);
    damaged.setProperty("controller", -1.0e12, nullptr);
    source->loadBindingState(damaged);
    EXPECT_EQ(source->midiBindingType.load(), 0);
    EXPECT_EQ(source->midiChannel.load(), 12);
    EXPECT_EQ(source->midiController.load(), 0);

    // A valid binding is set first so that the reset is visible: a tree of another type clears the
    // binding to zeros and does not leave 2 and 5 in place.
    source->setMidiBinding(Host::MidiBindingControlChange, 2, 5, ParameterChangeStateApplied);
    source->loadBindingState(juce::ValueTree("randomParameterGeneratorInstance"));
    EXPECT_EQ(source->midiBindingType.load(), 0);
    EXPECT_EQ(source->midiChannel.load(), 0);
    EXPECT_EQ(source->midiController.load(), 0);
    EXPECT_EQ(source->getAutomationSlotIndex(), 9) << "the slot is not part of the MIDI binding";
}

TEST_F(AutomationSourceTest, CloneStartsBoundLikeTheOriginal)
{
    source->setAutomationSlotIndex(12);
    source->setMidiBinding(Host::MidiBindingPitchBend, 4, 0, ParameterChangeStateApplied);
    // The range is set before the value, since 2 lies outside the fresh range of 0 to 1.
    setFloat("min", -3.0f);
    setFloat("max", 9.0f);
    setFloat("value", 2.0f);
    setFloat("step", 0.5f);
    source->muted = true;

    ChangeRecorder changes(graph);
    auto copy = std::static_pointer_cast<AutomationProcessor>(source->clone());
    ASSERT_NE(copy, nullptr);
    // The copy shares the slot and MIDI binding but needs its own identity.
    EXPECT_NE(copy->uuid, source->uuid);
    EXPECT_EQ(copy->getAutomationSlotIndex(), 12);
    EXPECT_NE(copy->statusFlags & StatusBoundToHostSlot, 0u);
    EXPECT_EQ(copy->midiBindingType.load(), Host::MidiBindingPitchBend);
    EXPECT_EQ(copy->midiChannel.load(), 4);
    EXPECT_EQ(copy->getMinimum(), -3.0f);
    EXPECT_EQ(copy->getMaximum(), 9.0f);
    EXPECT_EQ(copy->getValueParameter()->value, 2.0f);
    EXPECT_EQ(copy->getStepSize(), 0.5f);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
}

TEST_F(AutomationSourceTest, RenamingTheSourceRenamesItsTitle)
{
    auto* name = source->parameters.find("automationname");
    // The text is put into the parameter directly, so the node is told of the change by a separate
    // call before the title is checked.
    name->setTextValue("Cutoff");
    source->notifyParameterChanged(name, ParameterChangeUser);
    EXPECT_EQ(source->getTitle(), "Cutoff");
    EXPECT_EQ(std::static_pointer_cast<AutomationProcessor>(source->clone())->getTitle(), "Cutoff");
}

// ---- host gestures -----------------------------------------------------------------------------------------

TEST_F(AutomationSourceTest, AUserEditReachesTheHostValueAtOnceAndTheHostOnTheMessageThread)
{
    // With the default range of 0 to 1 the value and its host position are the same number, so
    // 0.25 is expected unscaled.
    bindHost(0.0f);
    setFloat("value", 0.25f);
    EXPECT_EQ(hostValue.load(), 0.25f);
    EXPECT_TRUE(Recorder::calls().empty()) << "the host is called from the message thread's update only";
    deliverHostRequests();
    // An edit outside a gesture sends a lone set, with no begin or end around it.
    EXPECT_EQ(Recorder::calls(), (std::vector<Call> { { Recorder::Set, recorder.parameter(), 0.25f } }));
}

TEST_F(AutomationSourceTest, RepeatedBeginsOpenOneHostGestureAndAnEndWithoutOneOnlyEndsTheLocalGesture)
{
    bindHost(0.0f);
    source->queueHostRequest(Host::HostRequest::BeginGesture, 0.0f);
    source->queueHostRequest(Host::HostRequest::BeginGesture, 0.0f);
    // Lies above the host's range and arrives as 1.
    source->queueHostRequest(Host::HostRequest::SetValue, 1.7f);
    source->queueHostRequest(Host::HostRequest::EndGesture, 0.0f);
    deliverHostRequests();
    const auto p = recorder.parameter();
    EXPECT_EQ(Recorder::calls(), (std::vector<Call> { { Recorder::Begin, p, 0.0f }, { Recorder::Set, p, 1.0f },
                                                      { Recorder::End, p, 0.0f } }));

    Recorder::calls().clear();
    // Set by hand, without a begin, to get a local gesture that has no open counterpart at the
    // host. The end must then clear the flag and call nothing.
    source->localGestureActive = true;
    source->queueHostRequest(Host::HostRequest::EndGesture, 0.0f);
    deliverHostRequests();
    EXPECT_TRUE(Recorder::calls().empty());
    EXPECT_FALSE(source->localGestureActive.load());
}

TEST_F(AutomationSourceTest, ADragIsOneGestureAndEndsLocallyEvenWithoutAHostParameter)
{
    // With no host parameter there is no delivery to wait for, so the end takes effect inside the
    // call.
    source->beginHostGesture();
    EXPECT_TRUE(source->localGestureActive.load());
    source->endHostGesture();
    EXPECT_FALSE(source->localGestureActive.load()) << "nothing bound: the drag ends at once";

    bindHost(0.0f);
    source->beginHostGesture();
    setFloat("value", 0.5f);
    source->endHostGesture();
    EXPECT_TRUE(source->localGestureActive.load()) << "until the end has reached the host";
    deliverHostRequests();
    EXPECT_FALSE(source->localGestureActive.load());
    const auto p = recorder.parameter();
    // The edit accounts for one set, and the same value is sent once more before the end.
    EXPECT_EQ(Recorder::calls(), (std::vector<Call> { { Recorder::Begin, p, 0.0f }, { Recorder::Set, p, 0.5f },
                                                      { Recorder::Set, p, 0.5f }, { Recorder::End, p, 0.0f } }));
}

TEST_F(AutomationSourceTest, PushingTheValueSendsOneCompleteGesture)
{
    // Edited before binding, so this queues nothing and the host value still reads 0 afterwards.
    // The push has to write the 0.75 itself.
    setFloat("value", 0.75f);
    bindHost(0.0f);
    source->pushValueToHost();
    EXPECT_EQ(hostValue.load(), 0.75f);
    deliverHostRequests();
    const auto p = recorder.parameter();
    EXPECT_EQ(Recorder::calls(), (std::vector<Call> { { Recorder::Begin, p, 0.0f }, { Recorder::Set, p, 0.75f },
                                                      { Recorder::Set, p, 0.75f }, { Recorder::End, p, 0.0f } }));
}

TEST_F(AutomationSourceTest, UnbindingDropsQueuedRequestsAndClosesAnOpenGestureOnTheMessageThread)
{
    bindHost(0.0f);
    source->beginHostGesture();
    // Delivered now so that the gesture is really open at the host. A begin that was merely queued
    // would need no closing end.
    deliverHostRequests();
    ASSERT_TRUE(source->hostGestureOpen.load());
    Recorder::calls().clear();

    // Queued but not delivered: dropped by the unbinding.
    setFloat("value", 0.5f);
    // Unbinds from a thread other than the one that delivers. The join makes its effects visible
    // to the checks below.
    std::thread worker([this] { source->clearCompiledHostAutomationValue(); });
    worker.join();
    EXPECT_EQ(source->getHostValuePointer(), nullptr);
    EXPECT_EQ(source->getHostParameter(), nullptr);
    EXPECT_FALSE(source->localGestureActive.load());
    EXPECT_TRUE(Recorder::calls().empty()) << "never called from the worker";

    deliverHostRequests();
    // The end goes to the parameter that was bound, although the getter already returns null, so
    // the source must remember it until this delivery. The queued 0.5 does not appear.
    EXPECT_EQ(Recorder::calls(), (std::vector<Call> { { Recorder::End, recorder.parameter(), 0.0f } }));

    // On the message thread the gesture closes at once.
    bindHost(0.0f);
    source->beginHostGesture();
    deliverHostRequests();
    Recorder::calls().clear();
    // No delivery follows: on this thread the end is sent before the call returns.
    source->clearCompiledHostAutomationValue();
    EXPECT_EQ(Recorder::calls(), (std::vector<Call> { { Recorder::End, recorder.parameter(), 0.0f } }));
}

TEST_F(AutomationSourceTest, RequestsFoundAfterTheParameterWasUnboundAreDropped)
{
    bindHost(0.0f);
    source->beginHostGesture();
    // Removes the parameter while the begin is still queued. The host never saw that begin, so no
    // end is owed either.
    source->setHostParameter(nullptr);
    deliverHostRequests();
    EXPECT_TRUE(Recorder::calls().empty());
    source->queueHostRequest(Host::HostRequest::SetValue, 0.5f);
    EXPECT_FALSE(source->isUpdatePending()) << "nothing is queued while unbound";
}

} // namespace
