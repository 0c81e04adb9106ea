/*
 * Tests a module that maps an input through an input range, a drawn curve and an output range. The
 * fixture tests run the module alone: recording functions take the place of a runtime, so each
 * test sees when a value is posted, when a step is requested and what stays pending. Settings and
 * curve edits made off the runtime's thread are marked and wait for stepCompiledControl, whereas
 * changes delivered on that thread are computed at once. The chain tests repeat the mapping with a
 * real compiled runtime and a Gain. The remaining tests cover cloning, repair of stored curves,
 * and round trips through both stored forms.
 */
#include "processors/control/ControlModuleRig.h"

#include "support/AllocationCounter.h"

#include "processors/ModuleSampleDriver.h"
#include "processors/basic/ControlConstantProcessor.h"
#include "processors/control/CurveControlProcessor.h"
#include "serialization/GraphRestore.h"
#include "serialization/GraphStateJson.h"
#include "serialization/GraphStateTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::ControlCurve;
using Processors::ControlCurvePoint;
using Processors::CurveControlProcessor;
using Segment = Processors::ControlCurveSegmentType;
using Testing::ChangeRecorder;

namespace
{

// NaN compares unequal even to itself, so the tests check the value that replaces it.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// What the module posts and asks for through bindings that stand in for a runtime's.
struct Recorded
{
    std::vector<float> values;
    // Runs parallel to values: entry i is the change source posted with value i.
    std::vector<std::int32_t> sources;
    int activations = 0;
    // The answer recordedIsCurrent gives. True makes the module take the caller for the runtime's
    // own thread, so it computes and posts at once instead of asking for a step.
    bool onRuntimeThread = false;
};
// The bindings hold plain function pointers, which cannot capture, so the record lives at file
// scope and each fixture test has to reset it.
Recorded recorded;

void recordPost(Engine::CompiledControlRuntime*, std::int32_t, float value, std::int32_t source)
{
    recorded.values.push_back(value);
    recorded.sources.push_back(source);
}
bool recordedIsCurrent(const Engine::CompiledControlRuntime*) { return recorded.onRuntimeThread; }
void recordActivation(Engine::CompiledControlRuntime*, std::int32_t) { ++recorded.activations; }

std::uint64_t runtimeStorage = 0;
// Supplies a non-null address to bind with; the recording functions ignore it and nothing here
// reads through it.
Engine::CompiledControlRuntime* fakeRuntime() { return reinterpret_cast<Engine::CompiledControlRuntime*>(&runtimeStorage); }

float decibelsToGain(float db) { return std::pow(10.0f, db / 20.0f); }

// Falls in a straight line, so y = 1 − x and an input of 0.25 gives 0.75. Unlike the identity, it
// shows whether the curve was applied at all.
ControlCurve rampDown()
{
    ControlCurve curve;
    curve.points[0] = ControlCurvePoint(0.0f, 1.0f);
    curve.points[1] = ControlCurvePoint(1.0f, 0.0f);
    return curve;
}

// Gives each test its own graph and an unbound module. Tests call bind() themselves, because what
// happens before a runtime is attached is part of what they check.
struct CurveControlTest : ::testing::Test
{
    void SetUp() override
    {
        // The record outlives a single test, so counts from the previous one would otherwise carry
        // over.
        recorded = {};
        curve = std::dynamic_pointer_cast<CurveControlProcessor>(createProcessorByType(&graph, "CurveControlProcessor"));
        ASSERT_NE(curve, nullptr);
    }

    void bind()
    {
        curve->bindCompiledOutput(curve->outPin, { fakeRuntime(), &recordPost, &recordedIsCurrent, 0, 1 });
        curve->bindCompiledActivation({ fakeRuntime(), &recordActivation, 0, 1 });
    }

    // The source defaults to a user edit; passing ParameterChangeDriven imitates a value that
    // arrives along a cable.
    void set(const char* id, float v, int source = ParameterChangeUser)
    {
        curve->setParameterFloat(curve->parameters.find(id), v, source);
    }

    // The fallback lies outside every expected output, so a missing value shows up as a mismatch.
    float output() const { return curve->getCompiledOutputValue(curve->outPin).value_or(-999.0f); }

    Graph graph;
    std::shared_ptr<CurveControlProcessor> curve;
};

TEST_F(CurveControlTest, DeclaresItsSettingsAroundOneParameterOutput)
{
    EXPECT_EQ(curve->getTypeName(), "CurveControlProcessor");
    EXPECT_EQ(curve->getDisplayName(), "CurveControl");
    EXPECT_EQ(curve->capabilityFlags(), CapabilityControlSource);
    EXPECT_TRUE(curve->wantsCompiledActivation());
    EXPECT_EQ(curve->preferredNodeSize(), std::optional<NodeSize>(NodeSize { 460, 300 }));
    EXPECT_EQ(curve->parameters.parameterOrder,
              (std::vector<std::string> { "in", "inputmin", "inputmax", "outputmin", "outputmax" }));
    // Both arrays line up by index with the parameter order checked just above.
    const char* labels[] = { "In", "Input Min", "Input Max", "Output Min", "Output Max" };
    const float defaults[] = { 0.0f, 0.0f, 1.0f, 0.0f, 1.0f };
    for (std::size_t i = 0; i < 5; ++i)
    {
        const auto* p = curve->parameters.find(curve->parameters.parameterOrder[i]);
        EXPECT_EQ(p->label, labels[i]);
        EXPECT_EQ(p->value, defaults[i]);
        // The bound is 2 to the power of 24, up to which a float still holds every whole number
        // exactly.
        EXPECT_EQ(p->minimum, -16777216.0f);
        EXPECT_EQ(p->maximum, 16777216.0f);
        EXPECT_TRUE(p->hasPin);
    }
    ASSERT_EQ(curve->outputPins.size(), 1u);
    const auto& out = curve->outputPins.at(curve->outPin);
    EXPECT_EQ(out.id, "out");
    EXPECT_EQ(out.label, "Out");
    EXPECT_EQ(out.kind, PinKindParameter);
    EXPECT_EQ(curve->getCompiledOutputValue(curve->inParameter->pinUuid), std::nullopt) << "only its output";
    // A new module starts at revision 1; the later tests count their edits from there.
    EXPECT_EQ(curve->getCurveRevision(), 1u);
}

// The mapping through the real chain: the curve's output drives a Gain's "gain" in dB.
TEST(CurveControlChain, MapsItsInputThroughRangesAndCurveIntoTheDrivenGain)
{
    struct Case
    {
        const char* what;
        float in, inputMin, inputMax, outputMin, outputMax;
        bool reversedCurve;
        float expectedDb;
    };
    // The zero-width range counts as position 0, where the falling curve is 1, so the output is
    // −10 + 40 × 1 = 30. The mirrored input is (0.25 − 1) / (0 − 1) = 0.75, and the reversed
    // output is 64 + 0.5 × (0.1 − 64) = 32.05. In the last case the module gives 100, and the
    // Gain's own parameter limits it to 48.
    const Case cases[] = {
        { "identity", 0.3f, 0.0f, 1.0f, 0.0f, 1.0f, false, 0.3f },
        { "above the range", 1.7f, 0.0f, 1.0f, 0.0f, 1.0f, false, 1.0f },
        { "zero-width input range reads the left end", 7.0f, 5.0f, 5.0f, -10.0f, 30.0f, true, 30.0f },
        { "reversed input range mirrors", 0.25f, 1.0f, 0.0f, 0.0f, 1.0f, false, 0.75f },
        { "reversed output range", 0.5f, 0.0f, 1.0f, 64.0f, 0.1f, false, 32.05f },
        { "output beyond the gain's range", 1.0f, 0.0f, 1.0f, 0.0f, 100.0f, false, 48.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new rig for each case keeps the settings and the curve of one case out of the next.
        Testing::ControlModuleRig rig;
        auto gain = rig.add("GainProcessor");
        auto curve = rig.add<CurveControlProcessor>("CurveControlProcessor");
        rig.audioPath({ gain.get() });
        Testing::connect(rig.graph, curve->outPin, Testing::parameterPin(*gain, "gain"));
        // Compiling and rendering before the edits means they have to travel through a running
        // runtime, not through the values computed at bind time.
        rig.compile(4);
        rig.render(8);

        if (c.reversedCurve)
            curve->setCurve(rampDown());
        const std::pair<const char*, float> settings[] = { { "in", c.in },
                                                           { "inputmin", c.inputMin },
                                                           { "inputmax", c.inputMax },
                                                           { "outputmin", c.outputMin },
                                                           { "outputmax", c.outputMax } };
        for (const auto& [id, v] : settings)
            curve->setParameterFloat(curve->parameters.find(id), v, ParameterChangeUser);

        // Edits on this (the message) thread wait for the next control tick; one block carries them.
        const auto block = rig.render(16);
        EXPECT_NEAR(gain->getFloatParameterById("gain", -999.0f), c.expectedDb, 1e-4f);
        // The rig feeds a constant 1, so the last sample equals the linear gain once the tick has
        // delivered it.
        EXPECT_NEAR(block.back(), decibelsToGain(c.expectedDb), 1e-4f);
    }
}

// The runtime delivering "in" along a cable: the output follows within the same tick, chained curves too.
TEST(CurveControlChain, ChainedCurvesFollowTheirDrivingSourceWithinOneTick)
{
    Testing::ControlModuleRig rig;
    auto gain = rig.add("GainProcessor");
    auto constant = rig.add<Processors::ControlConstantProcessor>("ControlConstantProcessor");
    auto first = rig.add<CurveControlProcessor>("CurveControlProcessor");
    auto second = rig.add<CurveControlProcessor>("CurveControlProcessor");
    rig.audioPath({ gain.get() });
    Testing::connect(rig.graph, constant->outputPin->uuid, Testing::parameterPin(*first, "in"));
    Testing::connect(rig.graph, first->outPin, Testing::parameterPin(*second, "in"));
    Testing::connect(rig.graph, second->outPin, Testing::parameterPin(*gain, "gain"));
    // The second curve now maps 0 to 1 onto 0 to −20 dB, so its effect can be told apart from the
    // first one's.
    second->setParameterFloat(second->outputMaxParameter, -20.0f, ParameterChangeUser);
    first->setCurve(rampDown());
    rig.compile(4);
    rig.render(8);

    // 0.25 → first: 1 − 0.25 → second: 0.75 of the way from 0 to −20 dB.
    constant->setParameterFloat(constant->valueParameter, 0.25f, ParameterChangeUser);
    // Five samples are one more than the divider of 4, so at least one control tick falls among
    // them.
    rig.render(5);
    EXPECT_FLOAT_EQ(first->inParameter->value, 0.25f);
    EXPECT_FLOAT_EQ(second->inParameter->value, 0.75f);
    // 0 + 0.75 × (−20) = −15 dB.
    EXPECT_FLOAT_EQ(gain->getFloatParameterById("gain", 99.0f), -15.0f);
    EXPECT_EQ(first->dirty.load(), 0) << "computed by the runtime's own delivery, no step pending";
}

TEST_F(CurveControlTest, SettingsAreCachedBoundedAndComputedWhereTheChangeArrives)
{
    // Values no parameter setter would leave: the cache bounds them itself.
    Parameter raw = *curve->inParameter;
    auto* in = curve->inParameter;
    const float stored = in->value;
    // NaN is cached as 0 and the huge values as the nearest bound, so what the mapping reads is
    // finite whatever the record holds.
    for (const auto& [value, cached] : { std::pair { nan, 0.0f }, std::pair { 1e30f, 16777216.0f },
                                         std::pair { -1e30f, -16777216.0f }, std::pair { 3.5f, 3.5f } })
    {
        // Written straight into the record, which bypasses the limits a setter would apply.
        in->value = value;
        EXPECT_TRUE(curve->cacheParameterValue(in));
        EXPECT_EQ(curve->cachedIn.load(), cached) << value;
    }
    in->value = stored;
    // The copy has the same contents and pin id as the real record and is still refused, so it is
    // the record's address that counts.
    EXPECT_FALSE(curve->cacheParameterValue(&raw)) << "a record that is not one of its five";
    // Brings the cache back in line with the restored value; the loop left 3.5 in it.
    curve->cacheParameterValue(in);

    // Off the runtime's thread: marked, and a step is asked for; the step computes and posts.
    bind();
    set("in", 0.4f);
    EXPECT_EQ(curve->dirty.load(), 1);
    EXPECT_EQ(recorded.activations, 1);
    EXPECT_TRUE(recorded.values.empty());
    // The return value tells the runtime whether to step again; false means nothing is left over.
    EXPECT_FALSE(curve->stepCompiledControl(4, 48000.0f));
    ASSERT_EQ(recorded.values.size(), 1u);
    EXPECT_FLOAT_EQ(recorded.values[0], 0.4f);
    // The change was a user edit, but the value the step posts is marked as driven.
    EXPECT_EQ(recorded.sources[0], ParameterChangeDriven);
    EXPECT_FALSE(curve->stepCompiledControl(4, 48000.0f));
    EXPECT_EQ(recorded.values.size(), 1u) << "nothing changed, nothing computed";

    // Delivered by the running runtime: computed and posted at once with the source it came with.
    recorded.onRuntimeThread = true;
    set("in", 0.6f, ParameterChangeDriven);
    EXPECT_EQ(curve->dirty.load(), 0);
    ASSERT_EQ(recorded.values.size(), 2u);
    EXPECT_FLOAT_EQ(recorded.values[1], 0.6f);
    EXPECT_EQ(recorded.activations, 1);

    // A batch on the runtime's thread: computed, not posted (the runtime reads it after the batch).
    const ParameterChange batch[] = { { curve->inParameter, ParameterChangeDriven } };
    // The record already holds its new value when the batch announces it, which is the order
    // parametersChanged relies on here.
    curve->inParameter->setFloatValue(0.9f);
    curve->parametersChanged(batch);
    EXPECT_FLOAT_EQ(output(), 0.9f);
    EXPECT_EQ(recorded.values.size(), 2u);
    const ParameterChange foreign[] = { { &raw, ParameterChangeDriven } };
    // Away from the runtime's thread one of the module's own settings would set the dirty mark, so
    // a mark that stays at 0 shows the foreign record was skipped.
    recorded.onRuntimeThread = false;
    curve->parametersChanged(foreign);
    EXPECT_EQ(curve->dirty.load(), 0) << "none of its settings: nothing happens";
}

TEST_F(CurveControlTest, CurveEditsReachTheAudioThreadThroughThePendingCopy)
{
    bind();
    // Counts the status callback, which should fire once for an edit that changes the curve and
    // not at all for an equal one.
    int refreshes = 0;
    curve->onStatusChanged = [&] { ++refreshes; };

    // An equal curve changes nothing.
    curve->setCurve(ControlCurve());
    EXPECT_EQ(curve->getCurveRevision(), 1u);
    EXPECT_EQ(recorded.activations, 0);
    EXPECT_EQ(curve->pendingFlag.load(), 0);
    EXPECT_EQ(refreshes, 0);

    // The edit is repaired first; a step takes it, posts once with source 3 and needs no more.
    set("in", 0.25f);
    // Uses up the pending input change, so that the counts after the reset below belong to the
    // curve edit alone.
    EXPECT_FALSE(curve->stepCompiledControl(4, 48000.0f));
    recorded.values.clear();
    recorded.sources.clear();
    recorded.activations = 0;
    auto drawn = rampDown();
    // Outside the 0 to 1 square on purpose; the repair brings it back to 1, which the stored curve
    // shows below.
    drawn.points[1].x = 7.0f;
    curve->setCurve(drawn);
    EXPECT_EQ(curve->getCurveRevision(), 2u);
    EXPECT_EQ(recorded.activations, 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(curve->getCurve().points[1].x, 1.0f);
    // The old identity curve still gives 0.25 here, although getCurve already returns the new one:
    // the edit copy and the running copy are separate.
    EXPECT_FLOAT_EQ(output(), 0.25f) << "the running output follows only at the next step";
    EXPECT_FALSE(curve->stepCompiledControl(4, 48000.0f));
    ASSERT_EQ(recorded.values.size(), 1u);
    // The falling curve at 0.25 gives 1 − 0.25.
    EXPECT_FLOAT_EQ(recorded.values[0], 0.75f);
    EXPECT_EQ(recorded.sources[0], ParameterChangeDriven);

    // Two edits before a step: the step installs the second.
    auto hold = ControlCurve();
    hold.points[0].segment = Segment::Hold;
    curve->setCurve(hold);
    curve->setCurve(ControlCurve());
    // Hold and identity each differ from the curve stored before them, so both count: 2 becomes 3,
    // then 4. The step that follows installs the identity, and Hold never reaches the output.
    EXPECT_EQ(curve->getCurveRevision(), 4u);
    EXPECT_FALSE(curve->stepCompiledControl(4, 48000.0f));
    EXPECT_FLOAT_EQ(output(), 0.25f);
    EXPECT_EQ(curve->runtimeCurve, ControlCurve());

    // An editor holding the spin flag: the step does not wait, and leaves everything for the next one.
    curve->setCurve(hold);
    set("in", 0.5f);
    // Imitates an editor caught in the middle of handing over a curve. The audio side may not wait
    // for it, so the step has to give up and try again later.
    curve->spinFlag.store(1);
    recorded.values.clear();
    // True asks for another step. Both marks stay set and nothing is posted, so neither the curve
    // nor the input change is lost.
    EXPECT_TRUE(curve->stepCompiledControl(4, 48000.0f));
    EXPECT_EQ(curve->dirty.load(), 1);
    EXPECT_EQ(curve->pendingFlag.load(), 1);
    EXPECT_TRUE(recorded.values.empty());
    // With the flag free again, one step takes the curve and the input together and posts a single
    // value.
    curve->spinFlag.store(0);
    EXPECT_FALSE(curve->stepCompiledControl(4, 48000.0f));
    ASSERT_EQ(recorded.values.size(), 1u);
    EXPECT_EQ(recorded.values[0], 0.0f) << "0.5 on a Hold from (0, 0) ends the segment's left part";

    // What the editors preview changes nothing.
    const auto preview = curve->previewMapping(rampDown());
    // The preview reads the current settings but takes its curve as an argument: input 0.5 sits at
    // position 0.5, where the falling curve gives 0.5. The running output stays at the 0 from
    // Hold.
    EXPECT_FLOAT_EQ(preview.in, 0.5f);
    EXPECT_FLOAT_EQ(preview.u, 0.5f);
    EXPECT_FLOAT_EQ(preview.y, 0.5f);
    EXPECT_FLOAT_EQ(preview.output, 0.5f);
    EXPECT_EQ(output(), 0.0f);
}

TEST_F(CurveControlTest, TheReadoutPlacesTheInputOnTheCurveWithoutAllocating)
{
    struct Case
    {
        float in, inputMin, inputMax;
        float u;
    };
    const auto curveNow = rampDown();
    // Position is the input's place in its range, limited to 0 to 1: an empty range gives 0, 9 in
    // 0 to 4 gives 1, and 1 in 0 to 4 gives 0.25. NaN ends up as 0, the left end of the range.
    for (const auto& c : { Case { 3.0f, 2.0f, 2.0f, 0.0f }, Case { 9.0f, 0.0f, 4.0f, 1.0f }, Case { 1.0f, 0.0f, 4.0f, 0.25f },
                           Case { nan, 0.0f, 4.0f, 0.0f } })
    {
        set("in", c.in);
        set("inputmin", c.inputMin);
        set("inputmax", c.inputMax);
        set("outputmin", -10.0f);
        set("outputmax", 10.0f);
        // Declared outside the counted scope, so the result can be checked after counting has
        // ended.
        Processors::CurveMappingPreview readout;
        {
            Vostrelle::Testing::ScopedAllocationCount counting;
            readout = curve->previewMapping(curveNow);
        }
        EXPECT_EQ(Vostrelle::Testing::AllocationCounter::allocations(), 0u);
        EXPECT_FLOAT_EQ(readout.u, c.u) << c.in;
        EXPECT_FLOAT_EQ(readout.y, 1.0f - c.u);
        // For position 0.25 the curve gives 0.75 and the output is −10 + 20 × 0.75 = 5.
        EXPECT_FLOAT_EQ(readout.output, -10.0f + 20.0f * (1.0f - c.u));
    }
}

TEST_F(CurveControlTest, ACurveThatRepairsToTheStoredOneChangesNothing)
{
    bind();
    int refreshes = 0;
    curve->onStatusChanged = [&] { ++refreshes; };
    // Out of order, beyond the square and with lost handles: it repairs to the identity.
    ControlCurve messy;
    // The points become (5, 1) and (0, 0). Limiting x to 1 and sorting gives (0, 0) and (1, 1),
    // and each lost handle height falls back to its point's y, which is the identity again.
    messy.points[0] = ControlCurvePoint(1.0f, 1.0f);
    messy.points[0].x = 5.0f;
    messy.points[1] = ControlCurvePoint(0.0f, 0.0f);
    messy.points[1].h1y = nan;
    messy.points[1].h2y = nan;
    curve->setCurve(messy);
    // The comparison with the stored curve comes after the repair; comparing the raw points would
    // have counted this as an edit.
    EXPECT_EQ(curve->getCurveRevision(), 1u);
    EXPECT_EQ(recorded.activations, 0);
    EXPECT_EQ(curve->pendingFlag.load(), 0);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(CurveControlTest, ARuntimeBindingStartsFromTheCurrentCurveAndAsksForWhatIsPending)
{
    set("in", 0.2f);
    // Both changes are marked even though there is no activation binding to call; the marks are
    // what the later bind finds.
    curve->setCurve(rampDown());
    EXPECT_EQ(recorded.activations, 0) << "no runtime yet";

    // The bind computes the output from the edit copy and, with a change still marked, asks for a step.
    bind();
    // 1 − 0.2 = 0.8, available before the first step has run.
    EXPECT_FLOAT_EQ(output(), 0.8f);
    EXPECT_EQ(recorded.activations, 1);
    EXPECT_TRUE(recorded.values.empty()) << "a bind does not post";
    EXPECT_FALSE(curve->stepCompiledControl(4, 48000.0f));

    // A foreign pin binds nothing; cleared bindings are never called.
    curve->bindCompiledOutput(curve->inParameter->pinUuid, {});
    set("in", 0.1f);
    // Both bindings have to go: one would post values, the other would ask for steps.
    curve->clearCompiledOutput();
    curve->clearCompiledActivation();
    // The change to 0.1 was made while still bound and may have been recorded, so the record is
    // reset before the unbound part.
    recorded = {};
    set("in", 0.3f);
    curve->setCurve(ControlCurve());
    // Without bindings the step still takes the curve and computes the output, which the last
    // check reads as 0.3 on the identity.
    EXPECT_FALSE(curve->stepCompiledControl(4, 48000.0f));
    EXPECT_TRUE(recorded.values.empty());
    EXPECT_EQ(recorded.activations, 0);
    EXPECT_FLOAT_EQ(output(), 0.3f);
}

TEST_F(CurveControlTest, CloneCopiesSettingsCurveAndMutedFlag)
{
    set("in", 0.6f);
    set("outputmax", 10.0f);
    auto drawn = rampDown();
    drawn.points[0].segment = Segment::EaseIn;
    curve->setCurve(drawn);
    curve->muted = true;
    ChangeRecorder changes(graph);

    const auto copy = std::dynamic_pointer_cast<CurveControlProcessor>(curve->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->uuid, curve->uuid);
    // The two fallbacks differ, so an id missing from both modules fails instead of comparing
    // equal.
    for (const auto& id : curve->parameters.parameterOrder)
        EXPECT_EQ(copy->getFloatParameterById(id, -1.0f), curve->getFloatParameterById(id, -2.0f)) << id;
    EXPECT_EQ(copy->getCurve(), curve->getCurve());
    // The running copy is filled by the clone itself; no step has run on the new module.
    EXPECT_EQ(copy->runtimeCurve, curve->getCurve());
    EXPECT_TRUE(copy->muted);
    // One above a new module's revision, so taking over the drawn curve counts as one edit in the
    // copy.
    EXPECT_EQ(copy->getCurveRevision(), 2u);
    // EaseIn from 1 down to 0 follows 1 − x², so an input of 0.6 gives 0.64 and the output range
    // scales it to 6.4.
    EXPECT_FLOAT_EQ(*copy->getCompiledOutputValue(copy->outPin), 10.0f * (1.0f - 0.6f * 0.6f));
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
}

// ---- stored state ----------------------------------------------------------------------------------------

// Equal JSON values; numbers within the precision the patch text keeps (15 digits).
void expectSameJson(const juce::var& actual, const juce::var& expected, const std::string& path = "")
{
    // The traces nest with the recursion, so a failure names the full path of the value that
    // differs.
    SCOPED_TRACE(path);
    if (expected.isArray())
    {
        ASSERT_TRUE(actual.isArray());
        // An assertion leaves this call at once, which keeps the loop below from indexing past the
        // shorter array.
        ASSERT_EQ(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            expectSameJson(actual[i], expected[i], path + "/" + std::to_string(i));
    }
    else if (auto* object = expected.getDynamicObject())
    {
        auto* other = actual.getDynamicObject();
        ASSERT_NE(other, nullptr);
        const auto& expectedProperties = object->getProperties();
        const auto& actualProperties = other->getProperties();
        ASSERT_EQ(actualProperties.size(), expectedProperties.size());
        for (int i = 0; i < expectedProperties.size(); ++i)
        {
            const auto name = expectedProperties.getName(i);
            EXPECT_EQ(actualProperties.getName(i), name) << "key order";
            // Looked up by name and not by position, so a swapped pair of keys fails the order
            // check without also reporting wrong values.
            expectSameJson(actualProperties[name], expectedProperties.getValueAt(i), path + "/" + name.toString().toStdString());
        }
    }
    else if (expected.isDouble())
    {
        // A whole number such as 0.0 has to come back as a double, not as an integer.
        EXPECT_TRUE(actual.isDouble());
        EXPECT_NEAR(static_cast<double>(actual), static_cast<double>(expected), 1e-14);
    }
    else
    {
        EXPECT_EQ(actual.toString(), expected.toString());
        // As text the number 0 and the string "0" are equal, so the integer kind is compared
        // separately.
        EXPECT_EQ(actual.isInt() || actual.isInt64(), expected.isInt() || expected.isInt64());
    }
}

// Finds the module's entry in the serialized patch by its name and returns its state; with no
// match the result is a void value.
juce::var storedStateOf(Graph& graph, const NodeProcessor& module)
{
    GraphSettings settings;
    const auto patch = Serialization::serializeGraphToVar(&graph, nullptr, settings);
    if (const auto* nodes = patch.getProperty("nodes", {}).getArray())
        for (const auto& node : *nodes)
            if (node.getProperty("name", {}).toString() == juce::String(module.name))
                return node.getProperty("state", {});
    return {};
}

TEST_F(CurveControlTest, ANewModuleStoresTheIdentityCurve)
{
    // Serialization starts from the graph, so the module has to be a node of it to be stored.
    graph.addNode(curve);
    // 0.333333343267441 is the float nearest to one third, widened to a double and kept to 15
    // digits; the other handle position is two thirds in the same form.
    const auto expected = juce::JSON::parse(
        R"([{"type":"curve","version":1,"children":[)"
        R"({"type":"point","x":0.0,"y":0.0,"segment":0,"h1x":0.333333343267441,"h1y":0.0,"h2x":0.666666686534882,"h2y":0.0},)"
        R"({"type":"point","x":1.0,"y":1.0,"segment":0,"h1x":0.333333343267441,"h1y":1.0,"h2x":0.666666686534882,"h2y":1.0}]}])");
    const auto stored = storedStateOf(graph, *curve);
    // Text that failed to parse would give a void value, and a missing state is void as well, so
    // the two could compare equal.
    ASSERT_TRUE(expected.isArray());
    expectSameJson(stored, expected);
}

juce::ValueTree curveState(std::initializer_list<juce::ValueTree> points)
{
    juce::ValueTree tree { "curve" };
    tree.setProperty("version", 1, nullptr);
    for (const auto& p : points)
        tree.appendChild(p, nullptr);
    juce::ValueTree state { "CurveControlProcessor" };
    state.appendChild(juce::ValueTree { "params" }, nullptr);
    state.appendChild(tree, nullptr);
    return state;
}

// Sets only the properties passed in, so a test can leave some out and see what loading puts in
// their place.
juce::ValueTree storedPoint(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree point { "point" };
    for (const auto& [key, value] : properties)
        point.setProperty(key, value, nullptr);
    return point;
}

TEST_F(CurveControlTest, LoadingReadsTheStoredPointsAndRepairsThem)
{
    // One stored point: a second one, with nothing stored, lands at (1, 1); the first moves to x 0.
    curve->loadExtraState(curveState({ storedPoint({ { "x", 0.5 }, { "y", 0.5 } }) }));
    auto loaded = curve->getCurve();
    ASSERT_EQ(loaded.count, 2);
    EXPECT_EQ(loaded.points[0].x, 0.0f);
    EXPECT_EQ(loaded.points[0].y, 0.5f);
    EXPECT_EQ(loaded.points[0].h1y, 0.5f) << "a missing handle height is the point's y";
    EXPECT_EQ(loaded.points[1].x, 1.0f);
    EXPECT_EQ(loaded.points[1].y, 1.0f);
    EXPECT_EQ(curve->getCurveRevision(), 2u);

    struct Case
    {
        juce::var segment;
        Segment expected;
    };
    // The segment may be stored out of range or as another type: −1 and 1e30 fall back to Linear,
    // 262 gives Bezier, and the text "5" is read as the number 5.
    for (const auto& c : { Case { 262, Segment::Bezier }, Case { -1, Segment::Linear }, Case { 3, Segment::EaseIn },
                           Case { 1.0e30, Segment::Linear }, Case { "5", Segment::EaseInOut } })
    {
        SCOPED_TRACE(c.segment.toString());
        curve->loadExtraState(curveState({ storedPoint({ { "x", 0.0 }, { "y", 0.0 }, { "segment", c.segment } }),
                                           storedPoint({ { "x", 1.0 }, { "y", 1.0 } }) }));
        EXPECT_EQ(curve->getCurve().points[0].segment, c.expected);
    }

    // Hostile numbers are repaired, not converted blindly; more than 32 children keep the first 32.
    juce::ValueTree wide { "curve" };
    // x rises evenly from 0 to 1, so sorting keeps the order and the oversized y is still found at
    // index 3. 1e300 fits a double but not a float.
    for (int i = 0; i < 40; ++i)
        wide.appendChild(storedPoint({ { "x", i / 39.0 }, { "y", i == 3 ? 1e300 : 0.5 } }), nullptr);
    juce::ValueTree state { "CurveControlProcessor" };
    state.appendChild(wide, nullptr);
    curve->loadExtraState(state);
    loaded = curve->getCurve();
    EXPECT_EQ(loaded.count, 32);
    EXPECT_EQ(loaded.points[3].y, 0.0f) << "beyond the float range reads as lost";

    // No "curve" child: the identity, and the output is "in" limited to [0, 1].
    set("in", 1.5f);
    curve->loadExtraState(juce::ValueTree { "CurveControlProcessor" });
    // The load replaces the 32-point curve of the previous part and recomputes the output at once:
    // 1.5 is limited to 1.
    EXPECT_EQ(curve->getCurve(), ControlCurve());
    EXPECT_EQ(output(), 1.0f);
}

TEST(CurveControlState, ADrawnCurveRoundTripsThroughAPatchAndTheProjectState)
{
    Graph graph;
    auto curve = std::dynamic_pointer_cast<CurveControlProcessor>(createProcessorByType(&graph, "CurveControlProcessor"));
    graph.addNode(curve);
    ControlCurve drawn;
    drawn.count = 4;
    drawn.points[1] = ControlCurvePoint(0.2f, 0.9f);
    drawn.points[1].segment = Segment::Bezier;
    drawn.points[1].h1x = 0.1f;
    drawn.points[1].h1y = 0.95f;
    drawn.points[1].h2x = 0.7f;
    drawn.points[1].h2y = 0.05f;
    drawn.points[2] = ControlCurvePoint(0.55f, 0.3f);
    drawn.points[2].segment = Segment::EaseInOut;
    drawn.points[3] = ControlCurvePoint(1.0f, 0.6f);
    curve->setCurve(drawn);
    curve->setParameterFloat(curve->inParameter, 0.4f, ParameterChangeUser);
    // setCurve repairs what it is given, so the local copy gets the same repair before the two are
    // compared.
    drawn.sanitize();
    ASSERT_EQ(curve->getCurve(), drawn);

    const auto check = [&](Graph& restored, const char* form) {
        SCOPED_TRACE(form);
        std::shared_ptr<CurveControlProcessor> back;
        // Looks the module up by its type, since the test graph holds just one of them.
        for (const auto& [id, module] : restored.nodes)
            if (auto typed = std::dynamic_pointer_cast<CurveControlProcessor>(module))
                back = typed;
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->getCurve(), drawn);
        // The restored module must be ready to run: its running copy matches before any step has
        // been made.
        EXPECT_EQ(back->runtimeCurve, drawn);
        // The settings are restored after the curve: the first runtime bind computes from both.
        back->bindCompiledOutput(back->outPin, {});
        // 0.4 lies between the points at 0.2 and 0.55, so the Bezier segment and its stored
        // handles decide the result; the default ranges pass it on unchanged.
        EXPECT_FLOAT_EQ(*back->getCompiledOutputValue(back->outPin), drawn.evaluate(0.4f));
    };

    GraphSettings settings;
    {
        const auto text = Serialization::serializeGraphToJsonText(&graph, nullptr, settings);
        Graph restored;
        NodeEditorStateMap states;
        GraphSettings restoredSettings;
        const auto report = Serialization::loadPatchGraphText(text, &restored, &states, restoredSettings,
                                                              Serialization::GraphRestoreSource::Patch, "P", "Patch");
        EXPECT_TRUE(report.loaded);
        check(restored, "patch file");
    }
    {
        juce::ValueTree tree { "graph" };
        // Writing has to succeed first, because restoring from an incomplete tree would only hide
        // the real cause.
        ASSERT_TRUE(Serialization::serializeGraphToValueTree(&graph, nullptr, settings, tree, "Patch").ok);
        Graph restored;
        NodeEditorStateMap states;
        GraphSettings restoredSettings;
        const auto report = Serialization::restoreGraphFromValueTree(tree, &restored, &states, restoredSettings,
                                                                     Serialization::GraphRestoreSource::ProjectState,
                                                                     "P", "Patch");
        EXPECT_TRUE(report.loaded);
        check(restored, "project state");
    }
}

} // namespace
