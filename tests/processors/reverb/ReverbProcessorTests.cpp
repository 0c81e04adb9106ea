/*
 * Exercises the settings side of the reverb: what a new one declares, how incoming values are
 * clamped, how cloning and a JSON reload restore it, and how a change travels to the sound. A
 * setter stores the clamped value in the processor at once and leaves a request in `snapshots`,
 * marked structural when the delay lines must be rebuilt. The running `network` keeps its old
 * state until the thread that runs the reverb takes that request at a sample, or until `resetDsp`
 * applies it. Most tests therefore edit, look at the pending request, let one sample run, and only
 * then read `network`.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/reverb/ReverbTestRig.h"
#include "support/AllocationCounter.h"

#include "serialization/GraphStateJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// A reverb bound before is rebuilt by the thread that runs it, at its next sample.
void bind(ReverbProcessor& reverb)
{
    reverb.bindAudioIo(reverb.collectPinIdsOfKind(PinKindAudio));
    // Tests read `network` directly after this helper returns, so the sample that carries out a
    // rebuild has to run here. Without it a second call on the same reverb would still show the
    // old network.
    reverb.processSample();
}

// Reads the gain the network runs with, not a stored setting, so it moves only once a change has
// really been applied.
float feedbackOfFirstLine(const ReverbProcessor& reverb) { return reverb.network.feedbackGain[0]; }

// Parameter order is part of what is declared: the settings come first, in a fixed order, and the
// line delays follow as members of the pin family.
TEST(ReverbProcessor, DeclaresItsPinsParametersAndLineFamily)
{
    Graph graph;
    auto reverb = makeReverb(graph);
    ASSERT_NE(reverb, nullptr);
    EXPECT_EQ(reverb->getTypeName(), "ReverbProcessor");
    EXPECT_EQ(reverb->getDisplayName(), "Reverb");
    EXPECT_EQ(reverb->capabilityFlags(), 0);

    const auto audio = reverb->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 2u);
    EXPECT_EQ(audio.outputs.size(), 2u);

    const std::vector<std::string> settings { "weights",  "readmode", "maxdelay", "decay",   "roomsize",
                                              "predelay", "wetonly",  "inputdecayscale", "outputdecayscale",
                                              "lowfreq",  "highfreq", "lowatten", "highatten", "moddepth",
                                              "modrate",  "modspread", "modbias", "panmod",   "gliderate" };
    const auto& order = reverb->parameters.parameterOrder;
    // 19 settings and 20 line delays make 39 ids. A wrong size stops the test here, because the
    // lines below reach into the list up to index 19.
    ASSERT_EQ(order.size(), settings.size() + 20);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 19), settings);
    EXPECT_EQ(order[19], "delayLines[1].delay");

    struct Expected
    {
        const char* id;
        const char* label;
        bool pin;
    };
    // Ids and labels are checked apart because they can differ: "modspread" is labelled
    // "modratespan" and "panmod" is labelled "modstereo".
    for (const auto& e : std::vector<Expected> { { "weights", "weights", false },
                                                 { "readmode", "readmode", false },
                                                 { "maxdelay", "maxdelay", false },
                                                 { "decay", "decay", true },
                                                 { "wetonly", "Wet Only", true },
                                                 { "modspread", "modratespan", true },
                                                 { "modbias", "modbias", false },
                                                 { "panmod", "modstereo", true } })
    {
        SCOPED_TRACE(e.id);
        const auto* parameter = reverb->parameters.find(e.id);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->label, e.label);
        // A nil pin id means that the parameter has no pin and so cannot be driven by a
        // connection.
        EXPECT_EQ(! parameter->pinUuid.is_nil(), e.pin);
    }
    EXPECT_EQ(reverb->weightsParameter->enumName, "ReverbWeights");
    // The first number of each choice is the value that gets stored, not its place in the list.
    // The value 5, which a new reverb runs with, has no entry here.
    EXPECT_EQ(reverb->weightsParameter->choices,
              (std::vector<ChoiceOption> { { 6, "Hadamard" }, { 7, "Householder" }, { 8, "Classic" } }));
    EXPECT_EQ(reverb->readModeParameter->choices,
              (std::vector<ChoiceOption> { { 0, "Linear" }, { 1, "Nearest" }, { 2, "Quantized 0.5" },
                                           { 3, "Quantized 0.25" }, { 4, "Cubic" } }));
    EXPECT_EQ(reverb->modBiasParameter->enumName, "ReverbModBias");
    EXPECT_EQ(reverb->modBiasParameter->intValue, 1);

    const auto* family = reverb->findPinFamily("delayLines");
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->label, "Delay Lines");
    EXPECT_EQ(family->prefix, "dl");
    // The line count moves in steps of 4 between these bounds, and requests outside them end up on
    // the nearer bound.
    EXPECT_EQ(family->minimum, 4);
    EXPECT_EQ(family->maximum, 32);
    EXPECT_EQ(family->step, 4);
    EXPECT_EQ(family->members.size(), 20u);
}

TEST(ReverbProcessor, ANewReverbHasTwentyLinesOfTwentyMillisecondsWithinOneHundred)
{
    Graph graph;
    auto reverb = makeReverb(graph);
    EXPECT_EQ(reverb->lineSettingCount(), 20);
    // The limit is the maximum delay divided by the number of lines: 2000 ms over 20 lines gives
    // 100 ms each.
    EXPECT_FLOAT_EQ(reverb->lineDelayLimitMs(), 100.0f);
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(reverb->lineSettings[static_cast<std::size_t>(i)].delayMs.load(), 20.0f);
        const auto* delay = lineDelayParameter(*reverb, i);
        ASSERT_NE(delay, nullptr);
        // Each line setting keeps a pointer to its own parameter, which must be the very object
        // that the parameter list finds under the line's id.
        EXPECT_EQ(reverb->lineSettings[static_cast<std::size_t>(i)].delayParameter.load(), delay);
        EXPECT_EQ(delay->value, 20.0f);
        EXPECT_EQ(delay->minimum, 0.25f);
        EXPECT_EQ(delay->maximum, 100.0f);
        EXPECT_EQ(delay->unit, "ms");
        EXPECT_FALSE(delay->pinUuid.is_nil());
    }
}

TEST(ReverbProcessor, ResizingTheLinesSharesTheMaximumDelayAndRebuildsTheNetwork)
{
    struct Case
    {
        int requested;
        int lines;
        float limitMs;
    };
    // The limit is 2000 ms divided by the lines in use: 2000 / 32 = 62.5 and 2000 / 4 = 500.
    // Requests for 40 and 2 lines lie outside 4 to 32 and become 32 and 4, so the last two rows
    // repeat the limits of the first two.
    for (const auto& c : std::vector<Case> { { 32, 32, 62.5f }, { 4, 4, 500.0f }, { 40, 32, 62.5f }, { 2, 4, 500.0f } })
    {
        SCOPED_TRACE(c.requested);
        Graph graph;
        auto reverb = makeReverb(graph);
        bind(*reverb);
        // Binding has used up every earlier request, so the one found at the end can only come
        // from the resize.
        ASSERT_FALSE(reverb->snapshots.hasPendingRequest());

        reverb->setPinFamilySize("delayLines", c.requested);
        EXPECT_EQ(reverb->lineSettingCount(), c.lines);
        EXPECT_FLOAT_EQ(reverb->lineDelayLimitMs(), c.limitMs);
        // The last line is the telling one: when growing from 20 to 32 it is newly made, and it
        // must carry the new limit too.
        EXPECT_EQ(lineDelayParameter(*reverb, c.lines - 1)->maximum, c.limitMs);
        EXPECT_TRUE(reverb->snapshots.hasPendingStructuralRequest());
    }
}

TEST(ReverbProcessor, SettingsAreClampedAsTheyArrive)
{
    struct Case
    {
        const char* id;
        float value;
        float expected;
        bool structural;
        // Reads the setting stored in the processor, not the value shown by the parameter. The
        // lambdas below capture nothing, so they convert to this plain function pointer, and
        // "modbias" is cast to float to share the signature.
        float (*read)(const ReverbProcessor&);
    };
    // Every value lies outside its range and must end on the nearer bound, for example -30 dB on
    // -20 dB. Only "maxdelay" expects a structural request, since it changes how long the lines
    // may be.
    const std::vector<Case> cases {
        { "maxdelay", 50.0f, 100.0f, true, [](const ReverbProcessor& r) { return r.maxDelayMs.load(); } },
        { "highfreq", 500.0f, 1000.0f, false, [](const ReverbProcessor& r) { return r.highFreqHz.load(); } },
        { "lowatten", -30.0f, -20.0f, false, [](const ReverbProcessor& r) { return r.lowAttenDb.load(); } },
        { "modbias", 7.0f, 2.0f, false, [](const ReverbProcessor& r) { return static_cast<float>(r.modBias.load()); } },
        { "decay", 2000.0f, 1000.0f, false, [](const ReverbProcessor& r) { return r.decaySeconds.load(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        Graph graph;
        auto reverb = makeReverb(graph);
        bind(*reverb);
        setReverbParameter(*reverb, c.id, c.value);
        EXPECT_EQ(c.read(*reverb), c.expected);
        EXPECT_TRUE(reverb->snapshots.hasPendingRequest());
        // Compared in both directions: a setting that asked for a rebuild without need would cut
        // off the sounding tail.
        EXPECT_EQ(reverb->snapshots.hasPendingStructuralRequest(), c.structural);
    }

    Graph graph;
    auto reverb = makeReverb(graph);
    bind(*reverb);
    // 20 lines share 100 ms: each is lowered from 20 to 5 ms, its parameter with it.
    setReverbParameter(*reverb, "maxdelay", 50.0f);
    EXPECT_FLOAT_EQ(reverb->lineDelayLimitMs(), 5.0f);
    for (int i = 0; i < 20; ++i)
    {
        // Three places have to agree after the limit drops: the stored delay, the parameter's
        // upper bound and its value. Otherwise the parameter would show a delay that the line does
        // not run with.
        EXPECT_EQ(reverb->lineSettings[static_cast<std::size_t>(i)].delayMs.load(), 5.0f);
        EXPECT_EQ(lineDelayParameter(*reverb, i)->maximum, 5.0f);
        EXPECT_EQ(lineDelayParameter(*reverb, i)->value, 5.0f);
    }

    reverb->bindAudioIo(reverb->collectPinIdsOfKind(PinKindAudio));
    // 0.1 ms is under the lower bound of 0.25 ms, so the bound is what gets stored.
    reverb->setParameterFloat(lineDelayParameter(*reverb, 3), 0.1f, ParameterChangeUser);
    EXPECT_EQ(reverb->lineSettings[3].delayMs.load(), 0.25f);
    EXPECT_TRUE(reverb->snapshots.hasPendingStructuralRequest());
}

// What the weights parameter shows and what the network runs are two separate values, 6 and 5 in a
// new reverb. Saving and loading must keep both, and must not derive the running value from the
// one shown.
TEST(ReverbProcessor, ANewReverbShowsHadamardButRunsBrightUntilItsWeightsChangeAlsoAfterReload)
{
    // The wet gain tells the two apart: 1.05 × 0.27 = 0.2835 with the value 5, and plain 0.27 with
    // the value 6.
    const float brightWet = 1.05f * 0.27f;
    Graph graph;
    auto reverb = makeReverb(graph);
    graph.addNode(reverb);
    EXPECT_EQ(reverb->weightsParameter->intValue, 6);
    EXPECT_EQ(reverb->weights.load(), 5);
    bind(*reverb);
    EXPECT_FLOAT_EQ(reverb->network.wetGain, brightWet);

    GraphSettings settings;
    const auto text = Vostrelle::Quillmere::Serialization::serializeGraphToJsonText(&graph, nullptr, settings);
    Graph reloaded;
    GraphSettings reloadedSettings;
    const auto report = Vostrelle::Quillmere::Serialization::loadPatchGraphText(
        text, &reloaded, nullptr, reloadedSettings, Vostrelle::Quillmere::Serialization::GraphRestoreSource::Patch, "", "Patch");
    ASSERT_TRUE(report.loaded);
    // Exactly one node is required before `begin()` is dereferenced below.
    ASSERT_EQ(reloaded.nodes.size(), 1u);
    auto copy = std::dynamic_pointer_cast<ReverbProcessor>(reloaded.nodes.begin()->second);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->weightsParameter->intValue, 6);
    EXPECT_EQ(copy->weights.load(), 5);
    bind(*copy);
    EXPECT_FLOAT_EQ(copy->network.wetGain, brightWet);

    // Choosing "Hadamard" (away and back) is what moves the network onto it.
    setReverbParameter(*copy, "weights", 7.0f);
    setReverbParameter(*copy, "weights", 6.0f);
    // This copy has been bound before, so its network changes at the sample that `bind` runs.
    bind(*copy);
    EXPECT_EQ(copy->weights.load(), 6);
    EXPECT_FLOAT_EQ(copy->network.wetGain, 0.27f);
}

// The value has to survive the setter, the snapshot, the clone and the saved text, yet leave the
// rendered samples untouched.
TEST(ReverbProcessor, GlideRateIsDeclaredSavedClonedAndCarriedButActsOnNothing)
{
    ReverbRig plain;
    ReverbRig gliding;
    setReverbParameter(*gliding.reverb, "gliderate", 0.3f);
    EXPECT_FLOAT_EQ(gliding.reverb->glideRate.load(), 0.3f);
    EXPECT_FLOAT_EQ(gliding.reverb->captureRuntimeSnapshot().glideRate, 0.3f);
    auto copy = std::static_pointer_cast<ReverbProcessor>(gliding.reverb->clone());
    EXPECT_FLOAT_EQ(copy->glideRate.load(), 0.3f);
    EXPECT_FLOAT_EQ(copy->glideRateParameter->value, 0.3f);

    GraphSettings settings;
    const auto text = Vostrelle::Quillmere::Serialization::serializeGraphToJsonText(&gliding.graph, nullptr, settings);
    EXPECT_TRUE(text.contains("\"gliderate\""));

    // Same seed for both, so that only "gliderate" differs.
    gliding.reverb->network.randomSeed = plain.reverb->network.randomSeed;
    // Modulation draws random targets, so it is switched on in both rigs to give the setting
    // something to disturb.
    for (auto* rig : { &plain, &gliding })
    {
        setReverbParameter(*rig->reverb, "moddepth", 2.0f);
        setReverbParameter(*rig->reverb, "modrate", 1.0f);
        rig->compile();
    }
    // Compared bit for bit, without a tolerance. In 4000 samples a 20 ms line, read about 890
    // samples back, comes round about four times, so a small difference in the loop has time to
    // show.
    EXPECT_EQ(plain.renderImpulse(4000, 0.5f), gliding.renderImpulse(4000, 0.5f));
}

TEST(ReverbProcessor, ACloneCarriesItsLinesCharacterAndWetOnlyWithItsOwnSeed)
{
    Graph graph;
    auto source = makeReverb(graph);
    graph.addNode(source);
    source->setPinFamilySize("delayLines", 8);
    // The delays 30, 37, and so on up to 79 ms all differ, so swapped lines or a fall back to the
    // default 20 ms would be noticed. With 8 lines the limit is 2000 / 8 = 250 ms, so none is
    // clamped.
    for (int i = 0; i < 8; ++i)
        source->setParameterFloat(lineDelayParameter(*source, i), 30.0f + 7.0f * static_cast<float>(i), ParameterChangeUser);
    setReverbParameter(*source, "weights", 7.0f);
    setReverbParameter(*source, "wetonly", 1.0f);
    source->muted = true;

    // Starts recording just before the clone is made, so the resize and the edits above are not in
    // its record.
    ChangeRecorder changes(graph);
    auto copy = std::static_pointer_cast<ReverbProcessor>(source->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    // The seed is the one value that must not be copied: two reverbs with equal seeds and settings
    // render the same samples, and their modulation would move in step.
    EXPECT_NE(copy->randomSeed, source->randomSeed);
    EXPECT_EQ(copy->lineSettingCount(), 8);
    EXPECT_EQ(copy->weightsParameter->intValue, 7);
    EXPECT_TRUE(copy->wetOnlyParameter->boolValue);
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        const float expected = 30.0f + 7.0f * static_cast<float>(i);
        EXPECT_EQ(lineDelayParameter(*copy, i)->value, expected);
        EXPECT_EQ(copy->lineSettings[static_cast<std::size_t>(i)].delayMs.load(), expected);
    }

    // Up to here only settings were compared. Binding builds the copy's network, which must follow
    // from them: the value 7 selects the Householder path, and wet only sets the dry gain to zero.
    bind(*copy);
    EXPECT_EQ(copy->network.lineCount, 8);
    EXPECT_TRUE(copy->network.householderFast);
    EXPECT_EQ(copy->network.dryGain, 0.0f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(copy->network.lineDelayMs[static_cast<std::size_t>(i)], 30.0f + 7.0f * static_cast<float>(i));
}

// Here the pending request is taken by `resetDsp` itself, without a sample being run.
TEST(ReverbProcessor, ResetDspAppliesTheSettingsAsTheyAreNow)
{
    Graph graph;
    auto reverb = makeReverb(graph);
    bind(*reverb);
    const float before = feedbackOfFirstLine(*reverb);
    setReverbParameter(*reverb, "decay", 4.0f);
    reverb->setParameterFloat(lineDelayParameter(*reverb, 0), 50.0f, ParameterChangeUser);
    ASSERT_TRUE(reverb->snapshots.hasPendingRequest());
    EXPECT_EQ(feedbackOfFirstLine(*reverb), before) << "nothing reaches the network before the audio thread takes it";

    const GraphEngineValues engine;
    reverb->resetDsp(&engine);
    EXPECT_FALSE(reverb->snapshots.hasPendingRequest());
    EXPECT_EQ(reverb->network.lineDelayMs[0], 50.0f);
    // A gain of 0.001 is -60 dB, reached after the decay time. A 50 ms line with a 4 s decay
    // passes 0.05 / 4 = 0.0125 of that time per round, and 0.001^0.0125 ≈ 0.9173, times 0.97,
    // gives about 0.8898.
    EXPECT_NEAR(feedbackOfFirstLine(*reverb), std::pow(0.001f, 0.05f / 4.0f) * 0.97f, 1e-6f);
}

// The first mend: a change made on the audio thread (the control runtime, host automation)
// reaches the network without the command ring, so nothing is allocated or locked there.
TEST(ReverbProcessor, AChangeMadeOnTheAudioThreadReachesTheNetworkWithoutAllocatingOrQueueing)
{
    Graph graph;
    auto reverb = makeReverb(graph);
    graph.addNode(reverb);
    ModuleSampleDriver driver(*reverb);
    driver.run({ 0.0f, 0.0f });

    // Looked up before the thread starts, because building the id string can allocate and would be
    // counted there.
    auto* thirdLine = lineDelayParameter(*reverb, 2);
    // Starts at 1 so that the check below fails if the thread never writes its result.
    std::size_t allocations = 1;
    std::thread audio([&] {
        // Samples run before counting starts, so whatever is set up on first use in this thread
        // stays out of the count.
        for (int step = 0; step < 64; ++step)
            driver.run({ 0.1f, -0.1f });
        AllocationCounter::arm();
        for (int step = 0; step < 400; ++step)
        {
            // 400 steps with a change at every fourth make 100 changes, with the decay rising from
            // 0.5 to 1.49 s.
            if (step % 4 == 0)
                reverb->setParameterFloat(reverb->decayParameter, 0.5f + 0.01f * static_cast<float>(step / 4),
                                          ParameterChangeDriven);
            driver.run({ 0.1f, -0.1f });
        }
        // A line's "delay" driven along its pin asks for a structural rebuild, also without allocating.
        reverb->setParameterFloat(thirdLine, 35.0f, ParameterChangeDriven);
        // One full interval is enough for the path to take the last request, however recently it
        // applied the one before.
        for (int step = 0; step < RuntimeSnapshotPath::samplesBetweenApplications; ++step)
            driver.run({ 0.1f, -0.1f });
        AllocationCounter::disarm();
        // Frees are added to the allocations, since giving back the old lines' memory on this
        // thread would be just as unwelcome as asking for new memory.
        allocations = AllocationCounter::allocations() + AllocationCounter::deallocations();
    });
    // The count and the network are plain data written by the other thread, so they may be read
    // only after the join.
    audio.join();

    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(graph.queuedCommandCount(), 0u);
    // The last change is made at step 396, and 396 / 4 = 99, hence 0.5 + 0.99 = 1.49 s.
    EXPECT_FLOAT_EQ(reverb->network.applied.decaySeconds, 0.5f + 0.01f * 99.0f);
    EXPECT_EQ(reverb->network.lineDelayMs[2], 35.0f);
}

// The second mend: a queue that fills up can no longer drop the newest settings.
TEST(ReverbProcessor, TheNewestOfManyEditsAlwaysReachesTheRunningNetwork)
{
    Graph graph;
    auto reverb = makeReverb(graph);
    graph.addNode(reverb);
    ModuleSampleDriver driver(*reverb);
    // No sample runs between these edits, so none is taken early. The last one sets 1 + 599 = 600
    // s, which is under the upper bound of 1000, so clamping cannot hide a lost edit.
    for (int edit = 0; edit < 600; ++edit)
        setReverbParameter(*reverb, "decay", 1.0f + static_cast<float>(edit));
    setReverbParameter(*reverb, "roomsize", 0.5f);
    // One sample covers all 601 edits, because the request only says that something changed and
    // the settings are read when it is taken.
    driver.run({ 0.0f, 0.0f });
    EXPECT_EQ(reverb->network.applied.decaySeconds, 600.0f);
    EXPECT_EQ(reverb->network.applied.roomSize, 0.5f);
    EXPECT_FALSE(reverb->snapshots.hasPendingRequest());
}

// The lines feed back into themselves, so a single NaN kept in them would return on every round
// and never die away.
TEST(ReverbProcessor, ASampleThatIsNotANumberDoesNotStickInTheLoop)
{
    ReverbRig rig;
    rig.compile();
    // Puts ordinary signal into the lines first, so that the bad samples meet a reverb already in
    // use.
    rig.renderImpulse(100, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    rig.render({ nan, std::numeric_limits<float>::infinity() }, { nan, 0.0f });
    const auto after = rig.renderImpulse(2000, 0.5f);
    for (const auto& channel : after)
        for (const float sample : channel)
            ASSERT_TRUE(std::isfinite(sample));
    // Finite output alone would also come from a reverb that had gone silent. Index 900 lies past
    // the first return at 890, so the loop must still be sounding.
    EXPECT_GT(peakOf(after[0], 900), 0.01f);
}

} // namespace
