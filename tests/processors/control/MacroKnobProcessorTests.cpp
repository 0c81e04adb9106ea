/*
 * Tests the percent, switch and macro knobs, mostly against recorders standing in for a control
 * runtime. A value set on a parameter is held to its range, mapped to an output and, without
 * smoothing, posted at once; with smoothing it asks for activation and posts only as
 * stepCompiledControl is called. The recorders write to file-level lists and a counter, so a test
 * must clear them before the action it measures. The last test drives a knob through a real
 * control runtime and checks that its ramp allocates nothing.
 */
#include "processors/ModuleSampleDriver.h"

#include "engine/ChainTestSupport.h"
#include "engine/CompiledControlRuntime.h"
#include "graphcore/ModuleRegistry.h"
#include "graphcore/ParameterChangeBatch.h"
#include "processors/basic/GainProcessor.h"
#include "processors/control/MacroKnobProcessor.h"
#include "processors/control/PercentKnobProcessor.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "serialization/ModuleRoles.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::MacroKnobProcessor;
using Processors::MacroKnobProcessorBase;
using Processors::PercentKnobProcessor;
using Processors::SwitchKnobProcessor;
using Testing::ChangeRecorder;

namespace
{

// NaN compares unequal even to itself, so the tests feed it in but compare only the finite number
// the knob turns it into.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// These live at file scope because the bound slots take plain function pointers, which cannot
// capture a fixture. The two lists grow together, so the same index in both describes one post.
std::vector<float> posted;
std::vector<std::int32_t> postedSources;
int activations = 0;

// The runtime and the index are dropped, so posts of all bound knobs land in one list. A test that
// binds several knobs has to clear the lists between cases to know whose post it sees.
void recordPost(Engine::CompiledControlRuntime*, std::int32_t, float value, std::int32_t source)
{
    posted.push_back(value);
    postedSources.push_back(source);
}

void recordActivation(Engine::CompiledControlRuntime*, std::int32_t) { ++activations; }

// Stands in for a runtime: only its address is handed around.
std::uint64_t runtimeStorage = 0;
// The address points at eight bytes of storage, not at a runtime, so it must not be dereferenced.
// Both recorders ignore it.
Engine::CompiledControlRuntime* fakeRuntime() { return reinterpret_cast<Engine::CompiledControlRuntime*>(&runtimeStorage); }

// Returns null, with a failure recorded, when the registry yields nothing or a different type. A
// function that returns a value cannot use the ASSERT macros, so the caller has to stop the test
// itself, as SetUp does.
template <typename Knob>
std::shared_ptr<Knob> makeKnob(Graph& graph, const std::string& typeId)
{
    auto knob = std::dynamic_pointer_cast<Knob>(createProcessorByType(&graph, typeId));
    EXPECT_NE(knob, nullptr) << typeId;
    return knob;
}

// A knob whose output and activation are bound to recorders, as a control runtime build would bind them.
struct MacroKnobTest : ::testing::Test
{
    // The recorders outlive each fixture and would otherwise carry posts from one test into the
    // next. The knobs are created for the graph but not added to it; tests that draw cables add
    // them first.
    void SetUp() override
    {
        posted.clear();
        postedSources.clear();
        activations = 0;
        percent = makeKnob<PercentKnobProcessor>(graph, "PercentKnobProcessor");
        switchKnob = makeKnob<SwitchKnobProcessor>(graph, "SwitchKnobProcessor");
        macro = makeKnob<MacroKnobProcessor>(graph, "MacroKnobProcessor");
        ASSERT_NE(percent, nullptr);
        ASSERT_NE(switchKnob, nullptr);
        ASSERT_NE(macro, nullptr);
    }

    // Binding a knob that smooths counts as an activation in itself, so tests that count
    // activations reset the counter right before the step they measure.
    static void bind(MacroKnobProcessorBase& knob)
    {
        knob.bindCompiledOutput(knob.outputPin->uuid, { fakeRuntime(), &recordPost, nullptr, 0, 1 });
        knob.bindCompiledActivation({ fakeRuntime(), &recordActivation, 0, 1 });
    }

    // Goes through setParameterFloat, so range limits and the knob's reaction to the change apply,
    // unlike a direct write to the value. The id must name a declared parameter, since the result
    // of find is not checked.
    static void set(MacroKnobProcessorBase& knob, const char* id, float v, int source = ParameterChangeUser)
    {
        knob.setParameterFloat(knob.parameters.find(id), v, source);
    }

    // Declared before the knobs so that it is destroyed after them; they were created with a
    // pointer to it.
    Graph graph;
    std::shared_ptr<PercentKnobProcessor> percent;
    std::shared_ptr<SwitchKnobProcessor> switchKnob;
    std::shared_ptr<MacroKnobProcessor> macro;
};

TEST_F(MacroKnobTest, TheKnobsDeclareTheirRangesOnTopOfTheAutomationSource)
{
    struct Case
    {
        MacroKnobProcessorBase* knob;
        const char* typeId;
        const char* displayName;
        const char* kind;
        NodeSize size;
        float maximum;
        float step;
        const char* valueLabel;
        const char* valueUnit;
    };
    const Case cases[] = {
        { percent.get(), "PercentKnobProcessor", "PercentKnob", "Percent", { 150, 150 }, 100.0f, 0.0f, "Fallback", "%" },
        { switchKnob.get(), "SwitchKnobProcessor", "SwitchKnob", "Switch", { 150, 100 }, 1.0f, 1.0f, "State", "" },
        { macro.get(), "MacroKnobProcessor", "MacroKnob", "Macro", { 150, 150 }, 1.0f, 0.0f, "Fallback", "" },
    };
    // Compared as a whole for all three knobs, so adding, removing or moving a parameter in what
    // they share fails here for each of them.
    const std::vector<std::string> order { "automationname", "automationIndex", "midiChannel", "midiBindingType",
                                           "midiController", "min", "max", "value", "step", "smoothing" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typeId);
        auto& knob = *c.knob;
        EXPECT_EQ(knob.getTypeName(), c.typeId);
        EXPECT_EQ(knob.getDisplayName(), c.displayName);
        EXPECT_EQ(knob.getKindLabel(), c.kind);
        // The automation name starts out as the kind label, and the title is read from it; the
        // macro clone test renames it and sees the title follow.
        EXPECT_EQ(knob.automationName, c.kind);
        EXPECT_EQ(knob.getTitle(), c.kind) << "a source's title is its automation name";
        EXPECT_EQ(knob.preferredNodeSize(), std::optional<NodeSize>(c.size));
        EXPECT_EQ(knob.parameters.parameterOrder, order);
        EXPECT_EQ(knob.getMinimum(), 0.0f);
        EXPECT_EQ(knob.getMaximum(), c.maximum);
        EXPECT_EQ(knob.getValueParameter()->maximum, c.maximum);
        EXPECT_EQ(knob.getStepSizeOrZero(), c.step);
        EXPECT_EQ(knob.getValueParameter()->label, c.valueLabel);
        EXPECT_EQ(knob.getValueParameter()->unit, c.valueUnit);
        const auto* smoothing = knob.parameters.find("smoothing");
        ASSERT_NE(smoothing, nullptr);
        EXPECT_EQ(smoothing->label, "Smoothing");
        EXPECT_EQ(smoothing->unit, "ms");
        EXPECT_EQ(smoothing->maximum, 10000.0f);
        EXPECT_FALSE(smoothing->hasPin);
        ASSERT_EQ(knob.outputPins.size(), 1u);
        EXPECT_EQ(knob.outputPin->kind, PinKindParameter);
        EXPECT_TRUE(knob.inputPins.empty());
        // Smoothing starts at 0, so the knob is not yet a control source. The flag appears once
        // smoothing is above 0, while the wish for an activation slot is there from the start
        // because smoothing can be turned on later.
        EXPECT_EQ(knob.capabilityFlags(), 0);
        EXPECT_TRUE(knob.wantsCompiledActivation());
        EXPECT_TRUE(Serialization::isHostAutomationSourceModule(knob));
        EXPECT_TRUE(Serialization::isSteppableModule(knob));
        EXPECT_EQ(knob.statusFlags, StatusHostAutomationSource);
        EXPECT_EQ(knob.formatValueText(0.125f), "0.125");
    }
}

TEST_F(MacroKnobTest, ValuesMapOntoTheOutputAndArePostedAtOnceWithoutSmoothing)
{
    bind(*percent);
    bind(*switchKnob);
    struct Case
    {
        MacroKnobProcessorBase* knob;
        // What is set, what the parameter keeps after range and step are applied, and what leaves
        // the output. For the percent knob 250 is kept as 100 and leaves as 1; for the switch 0.49
        // rounds to 0 and 0.5 to 1.
        float entered, stored, output;
    };
    // The order matters: each row must change the value the row before it left, because exactly
    // one post is expected. The percent knob goes 0, 100, 37.5, 100, 0 and the switch 0, 1, 0, 1,
    // 0; two neighbouring rows of one knob with the same stored value would break the count.
    const Case cases[] = {
        { percent.get(), 100.0f, 100.0f, 1.0f },    { percent.get(), 37.5f, 37.5f, 0.375f },
        { percent.get(), 250.0f, 100.0f, 1.0f },    { percent.get(), -3.0f, 0.0f, 0.0f },
        { switchKnob.get(), 0.7f, 1.0f, 1.0f },     { switchKnob.get(), 0.49f, 0.0f, 0.0f },
        { switchKnob.get(), 0.5f, 1.0f, 1.0f },     { switchKnob.get(), nan, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.knob->getTypeName() + " " + std::to_string(c.entered));
        posted.clear();
        postedSources.clear();
        set(*c.knob, "value", c.entered);
        EXPECT_EQ(c.knob->getValueParameter()->value, c.stored);
        EXPECT_EQ(c.knob->getLocalValue(), c.stored);
        EXPECT_FLOAT_EQ(c.knob->getOutputValue(), c.output);
        const auto output = c.knob->getCompiledOutputValue(c.knob->outputPin->uuid);
        ASSERT_TRUE(output.has_value());
        EXPECT_FLOAT_EQ(*output, c.output);
        ASSERT_EQ(posted.size(), 1u) << "every case changes the value";
        EXPECT_EQ(posted.back(), *output);
        // The value was entered as the user's, yet the knob posts it as driven. The plain knob's
        // tests expect the user's source instead.
        EXPECT_EQ(postedSources.back(), ParameterChangeDriven);
    }
    EXPECT_EQ(switchKnob->isOn(), false);
    set(*switchKnob, "value", 1.0f);
    EXPECT_TRUE(switchKnob->isOn());
    EXPECT_EQ(percent->getCompiledOutputValue(switchKnob->outputPin->uuid), std::nullopt) << "a foreign pin";
}

TEST_F(MacroKnobTest, AValueSetOnTheDrivenParameterComesBackAsTheKnobsOwnValue)
{
    auto gain = createProcessorByType(&graph, "GainProcessor");
    graph.addNode(gain);
    graph.addNode(percent);
    graph.addNode(switchKnob);
    // Both knobs are cabled into this one parameter, so a single user edit travels back along two
    // cables and each knob converts it to its own range: 0.3 becomes 30 on the percent knob and
    // off on the switch, 0.7 becomes 70 and on.
    auto& gainParameter = *gain->parameters.find("gain");
    ASSERT_TRUE(graph.connect(percent->outputPin->uuid, gainParameter.pinUuid).has_value());
    ASSERT_TRUE(graph.connect(switchKnob->outputPin->uuid, gainParameter.pinUuid).has_value());

    gain->setParameterFloat(&gainParameter, 0.3f, ParameterChangeUser);
    EXPECT_FLOAT_EQ(percent->getValueParameter()->value, 30.0f);
    EXPECT_FLOAT_EQ(percent->getLocalValue(), 30.0f);
    EXPECT_EQ(switchKnob->getValueParameter()->value, 0.0f);

    gain->setParameterFloat(&gainParameter, 0.7f, ParameterChangeUser);
    EXPECT_EQ(switchKnob->getValueParameter()->value, 1.0f);
    EXPECT_FLOAT_EQ(percent->getValueParameter()->value, 70.0f);

    // Only the knob's own output pin counts.
    percent->onLinkedParameterValue(gainParameter.pinUuid, 0.1f);
    // Had the gain's pin been accepted as the knob's own, 0.1 would have made this 10.
    EXPECT_FLOAT_EQ(percent->getValueParameter()->value, 70.0f);
}

TEST_F(MacroKnobTest, ASwitchKeepsItsTwoStatesAsItsRangeWhateverSetsItsMinOrMax)
{
    struct Case
    {
        const char* id;
        float entered;
        int source;
        // Used twice: the switch is put into this state before the bound is written, and must
        // still be in it afterwards.
        float state;
    };
    const Case cases[] = {
        { "min", 0.5f, ParameterChangeStateApplied, 0.0f }, // off would be held at 0.5, which reads back as on
        { "max", 0.25f, ParameterChangeUser, 1.0f },        // on would be held at 0.25, which puts out off
        { "min", -4.0f, ParameterChangeUser, 1.0f },
        { "max", 8.0f, ParameterChangeStateApplied, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.entered));
        switchKnob->setState(c.state == 1.0f);
        set(*switchKnob, c.id, c.entered, c.source);
        // The refused bound has to be undone everywhere it is kept: in the min and max parameters,
        // in the knob's own range and in the limits of the value parameter. One left behind would
        // hold a later on or off at the wrong number.
        EXPECT_EQ(switchKnob->parameters.find("min")->value, 0.0f);
        EXPECT_EQ(switchKnob->parameters.find("max")->value, 1.0f);
        EXPECT_EQ(switchKnob->getMinimum(), 0.0f);
        EXPECT_EQ(switchKnob->getMaximum(), 1.0f);
        EXPECT_EQ(switchKnob->getValueParameter()->minimum, 0.0f);
        EXPECT_EQ(switchKnob->getValueParameter()->maximum, 1.0f);
        EXPECT_EQ(switchKnob->getValueParameter()->value, c.state);
        EXPECT_EQ(switchKnob->getLocalValue(), c.state);
    }
}

// Steps the knob until it stops asking to be stepped; every call's post is recorded.
int stepUntilSettled(MacroKnobProcessorBase& knob, std::uint32_t divider, float sampleRate, int bound = 100000)
{
    // The call that returns false is counted too. The last step of a ramp posts the target and
    // returns false at once, so a ramp of 1200 steps gives 1200, and a jump gives 1. The bound
    // ends the loop if a knob never settles, and the returned count then misses the expected one.
    int calls = 0;
    while (calls < bound)
    {
        ++calls;
        if (! knob.stepCompiledControl(divider, sampleRate))
            break;
    }
    return calls;
}

TEST_F(MacroKnobTest, ASmoothedKnobRampsLinearlyAndEndsExactlyOnItsTarget)
{
    bind(*percent);
    set(*percent, "smoothing", 100.0f);
    EXPECT_EQ(percent->capabilityFlags(), CapabilityControlSource);
    // Cleared after smoothing is set, so that only the request made by the value change below is
    // counted.
    activations = 0;
    posted.clear();

    // 100 ms at 48000 Hz, stepped every 4 samples: 1200 steps from 0 to 0.9.
    set(*percent, "value", 90.0f);
    EXPECT_GE(activations, 1) << "a move asks to be stepped";
    EXPECT_TRUE(posted.empty()) << "a smoothed move posts nothing until it is stepped";
    const float target = percent->getOutputValue();
    const int calls = stepUntilSettled(*percent, 4, 48000.0f);
    EXPECT_EQ(calls, 1200);
    ASSERT_EQ(posted.size(), 1200u);
    // Checks every 97th step instead of all 1200. Step 0 should be 0.9 / 1200 = 0.00075 and step
    // 97 should be 0.9 * 98 / 1200 = 0.0735. The tolerance allows for rounding along the ramp; the
    // end is compared exactly.
    for (std::size_t k = 0; k < posted.size(); k += 97)
        EXPECT_NEAR(posted[k], target * static_cast<float>(k + 1) / 1200.0f, 1e-4f) << "step " << k;
    EXPECT_EQ(posted.back(), target) << "the last step lands exactly on the target";
    EXPECT_EQ(percent->emittedOutput.load(), target);

    // A new target during a ramp starts a new ramp of the full length from where the output stands.
    set(*percent, "value", 10.0f);
    // Half of the 1200 steps from 0.9 down to 0.1, which leaves the output at 0.5 with the ramp
    // still running.
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(percent->stepCompiledControl(4, 48000.0f));
    const float halfWay = percent->emittedOutput.load();
    EXPECT_NEAR(halfWay, 0.5f, 1e-4f);
    set(*percent, "value", 100.0f);
    const float full = percent->getOutputValue();
    posted.clear();
    EXPECT_EQ(stepUntilSettled(*percent, 4, 48000.0f), 1200);
    // The new ramp covers 0.5 to 1 in 1200 steps, not in the 600 that were left, so its first step
    // adds 0.5 / 1200 and gives about 0.5004.
    EXPECT_NEAR(posted.front(), halfWay + (full - halfWay) / 1200.0f, 1e-6f);
    EXPECT_EQ(posted.back(), full);
    EXPECT_FALSE(percent->stepCompiledControl(4, 48000.0f)) << "a settled knob needs no more steps";
}

TEST_F(MacroKnobTest, TheStepCountFollowsTheControlRateAndTooShortARampJumps)
{
    struct Case
    {
        float smoothingMs;
        float sampleRate;
        std::uint32_t divider;
        // Smoothing in seconds times the sample rate over the divider, rounded down, but at least
        // the one call that makes the jump: 10 ms at 48000 Hz over 4 is 0.01 * 12000 = 120.
        int steps;
    };
    const Case cases[] = {
        { 0.01f, 44100.0f, 16, 1 },  // floor(0.0276) = 0 steps: the output jumps
        { 10.0f, 0.0f, 1, 441 },     // an unusable rate counts as 44100 Hz
        { 10.0f, nan, 0, 441 },      // and a divider below 2 as 1
        { 10.0f, 48000.0f, 4, 120 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.smoothingMs) + " ms at " + std::to_string(c.sampleRate) + " / "
                     + std::to_string(c.divider));
        // A new knob for each row, so every ramp starts from rest at 0 and no earlier smoothing or
        // output carries over.
        auto knob = makeKnob<PercentKnobProcessor>(graph, "PercentKnobProcessor");
        bind(*knob);
        set(*knob, "smoothing", c.smoothingMs);
        EXPECT_FALSE(knob->stepCompiledControl(c.divider, c.sampleRate)) << "nothing to do at rest";
        posted.clear();
        set(*knob, "value", 50.0f);
        EXPECT_EQ(stepUntilSettled(*knob, c.divider, c.sampleRate), c.steps);
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back(), knob->getOutputValue());
    }

    // A rate too high for an int step count gives the longest ramp rather than an undefined conversion.
    auto knob = makeKnob<PercentKnobProcessor>(graph, "PercentKnobProcessor");
    set(*knob, "smoothing", 10000.0f);
    set(*knob, "value", 100.0f);
    // 10 seconds at this rate is far beyond the largest int. With the count capped near 2.1
    // billion, the first step moves the output by roughly 5e-10, which is why it must be above 0
    // yet below 1e-6. The knob is unbound, so the emitted value is read instead of a post.
    EXPECT_TRUE(knob->stepCompiledControl(1, 3.0e38f));
    EXPECT_GT(knob->emittedOutput.load(), 0.0f);
    EXPECT_LT(knob->emittedOutput.load(), 1.0e-6f);
}

TEST_F(MacroKnobTest, TurningSmoothingOnOrOffRebuildsTheRuntimesUnlessItIsARestore)
{
    bind(*percent);
    ChangeRecorder changes(graph);
    struct Case
    {
        float smoothingMs;
        int source;
        int notices;
        int flags;
    };
    // Each row starts from the smoothing the row before it left. A notice is due only when a
    // user's change crosses between 0 and above 0: 5 to 0 and 0 to 5 give one, 5 to 20 gives none.
    // A restore gives none even when it crosses, though the flag still follows.
    const Case cases[] = {
        { 5.0f, ParameterChangeStateApplied, 0, CapabilityControlSource },
        { 0.0f, ParameterChangeUser, 1, 0 },
        { 5.0f, ParameterChangeUser, 1, CapabilityControlSource },
        { 20.0f, ParameterChangeUser, 0, CapabilityControlSource },
        { 0.0f, ParameterChangeStateApplied, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.smoothingMs) + " from source " + std::to_string(c.source));
        changes.kinds.clear();
        set(*percent, "smoothing", c.smoothingMs, c.source);
        EXPECT_EQ(changes.count(GraphChange::PinsChanged), c.notices);
        EXPECT_EQ(percent->capabilityFlags(), c.flags);
        EXPECT_EQ(percent->activeSmoothingMs.load(), c.smoothingMs);
    }
}

TEST_F(MacroKnobTest, ARuntimeBuildResumesARampAndAFreshBuildStartsFromTheEmittedValue)
{
    set(*percent, "smoothing", 50.0f);
    set(*percent, "value", 40.0f);
    // The target is already 0.4, but a smoothed knob reports what it last emitted, and no step has
    // run. A new runtime therefore picks up from the emitted value and does not jump to the
    // target.
    EXPECT_EQ(percent->getCompiledOutputValue(percent->outputPin->uuid), std::optional<float>(0.0f))
        << "nothing has moved yet";
    activations = 0;
    bind(*percent);
    EXPECT_EQ(activations, 1) << "a smoothed knob asks the new runtime to step it at once";

    set(*percent, "smoothing", 0.0f);
    activations = 0;
    bind(*percent);
    EXPECT_EQ(activations, 0);
    EXPECT_EQ(percent->getCompiledOutputValue(percent->outputPin->uuid), std::optional<float>(percent->getOutputValue()))
        << "turning smoothing off puts the value out at once";
    EXPECT_NEAR(percent->getOutputValue(), 0.4f, 1e-6f);

    // A foreign pin leaves the binding alone.
    posted.clear();
    // The slot passed here is empty, so if the foreign pin were accepted the knob would lose its
    // binding and the next change would post nothing.
    percent->bindCompiledOutput(switchKnob->outputPin->uuid, {});
    set(*percent, "value", 60.0f);
    EXPECT_EQ(posted.size(), 1u);
    percent->clearCompiledOutput();
    set(*percent, "value", 70.0f);
    EXPECT_EQ(posted.size(), 1u) << "an unbound output posts nothing";
}

TEST_F(MacroKnobTest, CloneCopiesTheAutomationSourceAndTheSmoothing)
{
    set(*switchKnob, "smoothing", 30.0f);
    set(*switchKnob, "value", 1.0f);
    switchKnob->restoreAutomationSlotIndex(6);
    switchKnob->muted = true;
    ChangeRecorder changes(graph);
    const auto copy = std::dynamic_pointer_cast<SwitchKnobProcessor>(switchKnob->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->uuid, switchKnob->uuid);
    EXPECT_EQ(copy->getValueParameter()->value, 1.0f);
    EXPECT_EQ(copy->parameters.find("smoothing")->value, 30.0f);
    EXPECT_EQ(copy->capabilityFlags(), CapabilityControlSource);
    EXPECT_EQ(copy->getAutomationSlotIndex(), std::optional<int>(6));
    EXPECT_EQ(copy->getValueParameter()->label, "State");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
    // The copy starts settled on its value although smoothing is on and the source was never
    // stepped, so a pasted switch that is on does not ramp up from 0.
    EXPECT_EQ(copy->getCompiledOutputValue(copy->outputPin->uuid), std::optional<float>(1.0f));

    set(*percent, "value", 42.0f);
    const auto percentCopy = std::dynamic_pointer_cast<PercentKnobProcessor>(percent->clone());
    ASSERT_NE(percentCopy, nullptr);
    EXPECT_EQ(percentCopy->getValueParameter()->value, 42.0f);
    EXPECT_EQ(percentCopy->getValueParameter()->unit, "%");
}

TEST_F(MacroKnobTest, WithoutSmoothingTheMacroKnobPostsEveryChangeAtOnce)
{
    bind(*macro);
    set(*macro, "max", 10.0f);
    struct Case
    {
        const char* id;
        float entered;
        float output;
    };
    // The rows build on each other, starting from the range 0 to 10 set above. The value goes 4,
    // then 5 when the minimum passes it, stays 5 in the range 4.5 to 5, and the NaN, read as 0, is
    // raised to 4.5. This knob puts its value out unscaled.
    const Case cases[] = {
        { "value", 4.0f, 4.0f },
        { "min", 5.0f, 5.0f },  // the value is kept inside its range
        { "max", 4.5f, 5.0f },  // a reversed range is put in order: 4.5 … 5, and the value stays
        { "value", nan, 4.5f }, // a lost value reads as 0, kept inside the range
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.entered));
        posted.clear();
        postedSources.clear();
        set(*macro, c.id, c.entered);
        // Only the newest post is compared below; how many posts a change of range makes is left
        // open.
        ASSERT_FALSE(posted.empty()) << "posted before any control step";
        EXPECT_FLOAT_EQ(posted.back(), c.output);
        EXPECT_EQ(postedSources.back(), ParameterChangeDriven);
        EXPECT_FALSE(macro->stepCompiledControl(4, 48000.0f));
    }

    // The smoothing parameter keeps to 0 … 10000 ms.
    for (const auto& [entered, stored] : { std::pair { 20000.0f, 10000.0f }, std::pair { -5.0f, 0.0f },
                                           std::pair { 0.05f, 0.05f } })
    {
        set(*macro, "smoothing", entered);
        EXPECT_EQ(macro->activeSmoothingMs.load(), stored) << entered;
    }
    // 0.05 ms at 12000 Hz is floor(0.6) = 0 steps: the first step jumps to the target.
    posted.clear();
    set(*macro, "value", 4.75f);
    // Smoothing above 0 defers the post to a control step even when it is too short for a ramp.
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(macro->stepCompiledControl(4, 48000.0f));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FLOAT_EQ(posted[0], macro->getOutputValue());

    // Output not finite: 0.
    macro->value.store(nan);
    macro->getValueParameter()->value = nan;
    set(*macro, "smoothing", 0.0f);
    EXPECT_EQ(macro->getCompiledOutputValue(macro->outputPin->uuid), std::optional<float>(0.0f));
}

TEST_F(MacroKnobTest, ConnectingRepostsAndAValuePushedBackDoesNotEcho)
{
    auto gain = createProcessorByType(&graph, "GainProcessor");
    graph.addNode(gain);
    graph.addNode(macro);
    set(*macro, "min", -20.0f);
    set(*macro, "max", 20.0f);
    set(*macro, "value", -3.0f);
    bind(*macro);
    // Drops whatever setting up and binding posted, so the one post counted next comes from the
    // new cable.
    posted.clear();

    auto& gainParameter = *gain->parameters.find("gain");
    ASSERT_TRUE(graph.connect(macro->outputPin->uuid, gainParameter.pinUuid).has_value());
    ASSERT_EQ(posted.size(), 1u) << "a new cable hears the knob's value at once";
    EXPECT_EQ(posted[0], -3.0f);

    // The user sets the driven parameter: the knob takes the value as its own (source 3) and tells no one
    // but its runtime, so nothing comes back along the cable.
    ChangeRecorder changes(graph);
    posted.clear();
    gain->setParameterFloat(&gainParameter, 6.0f, ParameterChangeUser);
    EXPECT_EQ(macro->getValueParameter()->value, 6.0f);
    // An echo would show up as a second announced value here, or as a second post below.
    EXPECT_EQ(changes.parameterValues, 1) << "only the gain's own edit is announced";
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], 6.0f);
    EXPECT_EQ(postedSources[0], ParameterChangeDriven);
    EXPECT_EQ(gainParameter.value, 6.0f);
}

TEST_F(MacroKnobTest, TheMacroKnobClonesWithItsBindingAndSmoothing)
{
    set(*macro, "smoothing", 120.0f);
    set(*macro, "value", 0.25f);
    macro->automationName = "Drive";
    macro->restoreAutomationSlotIndex(3);
    macro->muted = true;
    ChangeRecorder changes(graph);
    const auto copy = std::dynamic_pointer_cast<MacroKnobProcessor>(macro->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getTitle(), "Drive");
    EXPECT_EQ(copy->getAutomationSlotIndex(), std::optional<int>(3));
    EXPECT_EQ(copy->parameters.find("smoothing")->value, 120.0f);
    EXPECT_EQ(copy->getValueParameter()->value, 0.25f);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
}

// The ramp through a real control runtime on the thread that stands in for the audio thread: the driven
// gain follows the ramp tick by tick and nothing is allocated on the way.
TEST(MacroKnobRuntime, TheRampAndItsStepsAllocateNothingOnTheAudioThread)
{
    Graph graph;
    auto in = Testing::addAudioIn(graph, 1);
    auto out = Testing::addAudioOut(graph, 1);
    auto gain = createProcessorByType(&graph, "GainProcessor");
    graph.addNode(gain);
    // Audio runs from the input through the gain to the output, and the knob is cabled into the
    // gain's parameter, so reading that parameter shows what the runtime delivered.
    Testing::connect(graph, Testing::ioPin(*in), gain->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
    Testing::connect(graph, gain->collectPinIdsOfKind(PinKindAudio).outputs.at(0), Testing::ioPin(*out));
    auto knob = makeKnob<PercentKnobProcessor>(graph, "PercentKnobProcessor");
    graph.addNode(knob);
    Testing::connect(graph, knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid);
    knob->setParameterFloat(knob->smoothingParameter, 1.0f, ParameterChangeUser); // 12 ticks at 48000 / 4

    const auto source = Engine::buildCompileSource(&graph);
    auto runtime = Engine::buildControlRuntime(source, 1, 1, 4);
    ASSERT_NE(runtime, nullptr);
    ASSERT_EQ(runtime->activationSources.size(), 1u);
    // The first use of a thread's batch sets its memory aside; the audio thread has long done so.
    ParameterChangeBatch::current();

    std::vector<float> gains;
    // Room set aside in advance, so that push_back does not allocate while allocations are being
    // counted. Clearing the vector keeps this room, and no counted run adds more than 16 values.
    gains.reserve(64);
    // One control tick spans four calls. The step falls on the first call of each four, so the
    // gain is read right after that one and each entry in gains belongs to exactly one tick.
    const auto tick = [&](int ticks) {
        Engine::ScopedCurrentControlRuntime current(runtime.get());
        for (int i = 0; i < ticks * 4; ++i)
        {
            Engine::tickControlRuntime(runtime.get(), 48000.0f);
            if (i % 4 == 0)
                gains.push_back(gain->getFloatParameterById("gain", 99.0f));
        }
    };
    // Runs the runtime before any counting, so the counted ticks start from one that has already
    // been ticked. The gains read here are thrown away below.
    tick(2);

    // Moved on the message thread; ramped on the audio thread.
    knob->setParameterFloat(knob->getValueParameter(), 60.0f, ParameterChangeUser);
    gains.clear();
    using Vostrelle::Testing::AllocationCounter;
    // Only the ticks run while the counter is armed. The value was set before, so what that costs
    // on the message thread is not counted, and the checks wait until after disarm because a
    // failing one would allocate its message.
    AllocationCounter::arm();
    tick(16);
    AllocationCounter::disarm();
    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);

    const float target = knob->getOutputValue();
    ASSERT_EQ(gains.size(), 16u);
    // The target is 0.6, so each of the 12 ticks adds 0.05. The twelfth is checked again in the
    // next loop, this time for exact equality.
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_NEAR(gains[k], target * static_cast<float>(k + 1) / 12.0f, 1e-6f) << "tick " << k;
    for (std::size_t k = 11; k < gains.size(); ++k)
        EXPECT_EQ(gains[k], target) << "tick " << k;
    EXPECT_TRUE(runtime->activeList.empty()) << "a settled knob is no longer stepped";

    // Host automation sets the value on the audio thread, as the processor's poll does; the ramp turns
    // back from there, again without allocating.
    gains.clear();
    AllocationCounter::arm();
    {
        // The current runtime is set for the post as well as for the ticks, and the counter is
        // already armed, so this change itself must not allocate, unlike the one made on the
        // message thread.
        Engine::ScopedCurrentControlRuntime current(runtime.get());
        postParameterChange(knob.get(), knob->getValueParameter(), ParameterValueFloat, parameterPayload(30.0f),
                            ParameterChangeHostAutomation);
    }
    tick(16);
    AllocationCounter::disarm();
    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);
    const float back = knob->getOutputValue();
    ASSERT_EQ(gains.size(), 16u);
    // From 0.6 back to 0.3 in 12 ticks is 0.025 per tick, so the first reading is 0.575: the ramp
    // starts from where the output stood.
    EXPECT_NEAR(gains[0], target + (back - target) / 12.0f, 1e-6f);
    EXPECT_EQ(gains.back(), back);
}

} // namespace
