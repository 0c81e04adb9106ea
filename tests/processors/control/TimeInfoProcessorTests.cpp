/*
 * Checks a node that turns the host transport into eight parameter values and one start trigger.
 * The arithmetic is tested on hand-made snapshots through a static function that needs no graph.
 * The chain tests then set a transport on a rig, render a block and read the result, from the
 * inputs of curves for the values and from gated audio for the trigger. The transport has to be
 * set before the block it is meant to affect. Values are posted per block, while the trigger lasts
 * a single control step.
 */
#include "processors/control/ControlModuleRig.h"

#include "processors/control/CurveControlProcessor.h"
#include "processors/control/TimeInfoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::CurveControlProcessor;
using Processors::TimeInfoProcessor;

namespace
{

// Listed in the order of the processor's output indices. The labels, the expected values and
// outputPinIds are walked with the same k, so a new or moved output has to be changed in all of
// them.
const char* const valueOutputs[] = { "bpm",        "quarterMs", "quarterSamples", "samplePosition",
                                     "ppqPosition", "beatPhase", "barPhase",       "playing" };

TEST(TimeInfo, IsATransportSourceWithAStartTriggerAndEightValueOutputs)
{
    Graph graph;
    auto info = std::dynamic_pointer_cast<TimeInfoProcessor>(createProcessorByType(&graph, "TimeInfoProcessor"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getTypeName(), "TimeInfoProcessor");
    EXPECT_EQ(info->getDisplayName(), "TimeInfo");
    EXPECT_EQ(info->capabilityFlags(), 97);
    EXPECT_FALSE(info->wantsCompiledActivation());
    EXPECT_TRUE(info->parameters.parameterOrder.empty());
    EXPECT_TRUE(info->inputPins.empty());

    // Eight values and the start trigger. The trigger is a modulation pin and the values are
    // parameter pins, so the two kinds take different routes through the graph.
    ASSERT_EQ(info->outputPins.size(), 9u);
    const auto& start = info->outputPins.at(info->startPin);
    EXPECT_EQ(start.id, "start");
    EXPECT_EQ(start.label, "Start");
    EXPECT_EQ(start.kind, PinKindModulation);
    const char* labels[] = { "BPM", "Quarter ms", "Quarter samples", "Sample position", "PPQ position",
                             "Beat phase", "Bar phase", "Playing" };
    for (int k = 0; k < TimeInfoProcessor::outputCount; ++k)
    {
        const auto& pin = info->outputPins.at(info->outputPinIds[static_cast<std::size_t>(k)]);
        EXPECT_EQ(pin.id, valueOutputs[k]);
        EXPECT_EQ(pin.label, labels[k]);
        EXPECT_EQ(pin.kind, PinKindParameter);
    }
    // Of the outputs only start is a modulation pin, so it lands at index 0. The binding has to
    // come before updateControlRate below, whose result is read from that slot.
    info->bindControlIo(info->collectPinIdsOfKind(PinKindModulation));
    EXPECT_EQ(info->findControlOutputIndex(info->startPin), std::optional<int>(0));
    EXPECT_EQ(info->getCompiledOutputValue(info->startPin), std::nullopt) << "start is no compiled output";

    // With no graph the values read as a stopped 120 bpm 4/4 at 44100 Hz.
    info->graph = nullptr;
    // At 120 bpm a quarter lasts 60000 / 120 = 500 ms, which is 22050 samples at 44100 Hz.
    const float expected[] = { 120.0f, 500.0f, 22050.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    for (int k = 0; k < TimeInfoProcessor::outputCount; ++k)
        EXPECT_EQ(info->getCompiledOutputValue(info->outputPinIds[static_cast<std::size_t>(k)]),
                  std::optional<float>(expected[k]))
            << valueOutputs[k];
    // The control update also has to cope with the null graph, and leaves the trigger at 0.
    info->updateControlRate();
    EXPECT_EQ(info->controlOutputs[0], 0.0f);
    info->graph = &graph;
}

TEST(TimeInfo, ValuesFollowTempoPositionAndMetre)
{
    struct Case
    {
        const char* what;
        float bpm;
        double rate;
        double ppq;
        int beatsPerBar;
        bool playing;
        float quarterMs, quarterSamples, beatPhase, barPhase;
    };
    // A quarter lasts 60000 / bpm milliseconds, so 90 bpm at 44100 Hz gives 29400 samples. The
    // beat phase is the distance above the next lower whole beat, so -0.25 gives 0.75 and not a
    // negative number. The bar phase is the position within the bar divided by its beats: -0.25 in
    // 4/4 lies 3.75 beats into the bar before, and 3.75 / 4 = 0.9375. In 3/4, 4.5 lies 1.5 beats
    // into the second bar, hence 0.5. A bar of 0 beats counts as a bar of one.
    const Case cases[] = {
        { "120 bpm at 48 kHz", 120.0f, 48000.0, 2.5, 4, true, 500.0f, 24000.0f, 0.5f, 0.625f },
        { "no tempo reads as 120", 0.0f, 48000.0, 0.0, 4, false, 500.0f, 24000.0f, 0.0f, 0.0f },
        { "a lost tempo too", std::numeric_limits<float>::quiet_NaN(), 44100.0, 0.0, 4, false, 500.0f, 22050.0f, 0.0f, 0.0f },
        { "before the song's start", 90.0f, 44100.0, -0.25, 4, true, 60000.0f / 90.0f, 29400.0f, 0.75f, 0.9375f },
        { "one beat per bar", 120.0f, 48000.0, 7.3, 1, true, 500.0f, 24000.0f, 0.3f, 0.3f },
        { "no beats per bar", 120.0f, 48000.0, -2.25, 0, true, 500.0f, 24000.0f, 0.75f, 0.75f },
        { "3/4", 120.0f, 48000.0, 4.5, 3, true, 500.0f, 24000.0f, 0.5f, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        GraphTransportSnapshot transport;
        transport.bpm = c.bpm;
        transport.sampleRate = c.rate;
        transport.samplePosition = 12345.0;
        transport.ppqPosition = c.ppq;
        transport.timeSigNumerator = c.beatsPerBar;
        transport.isPlaying = c.playing;
        const auto values = TimeInfoProcessor::transportValues(transport);
        // Zero, negative and non-finite tempos are replaced by 120, and the output shows the
        // replacement, not the host's number.
        EXPECT_EQ(values[TimeInfoProcessor::Bpm], std::isfinite(c.bpm) && c.bpm > 0.0f ? c.bpm : 120.0f);
        EXPECT_FLOAT_EQ(values[TimeInfoProcessor::QuarterMs], c.quarterMs);
        EXPECT_FLOAT_EQ(values[TimeInfoProcessor::QuarterSamples], c.quarterSamples);
        EXPECT_EQ(values[TimeInfoProcessor::SamplePosition], 12345.0f);
        EXPECT_FLOAT_EQ(values[TimeInfoProcessor::PpqPosition], static_cast<float>(c.ppq));
        // The phases get an absolute tolerance: taking the whole beats off a position such as 7.3
        // enlarges the relative rounding error.
        EXPECT_NEAR(values[TimeInfoProcessor::BeatPhase], c.beatPhase, 1e-6f);
        EXPECT_NEAR(values[TimeInfoProcessor::BarPhase], c.barPhase, 1e-6f);
        EXPECT_EQ(values[TimeInfoProcessor::Playing], c.playing ? 1.0f : 0.0f);
    }
}

// Each value output drives the "in" of a curve that drives the Gain, so every value travels the real
// control runtime; the transport notice posts them once per block in which the host moved.
TEST(TimeInfoChain, TheHostTransportReachesTheGraphAtBlockRate)
{
    Testing::ControlModuleRig rig(48000.0);
    auto gain = rig.add("GainProcessor");
    auto info = rig.add<TimeInfoProcessor>("TimeInfoProcessor");
    rig.audioPath({ gain.get() });
    std::vector<std::shared_ptr<CurveControlProcessor>> readers;
    for (int k = 0; k < TimeInfoProcessor::outputCount; ++k)
    {
        // Each curve serves as a probe: its "in" parameter keeps the last value delivered. All
        // eight feed the same gain pin, but the audio isn't looked at in this test.
        auto reader = rig.add<CurveControlProcessor>("CurveControlProcessor");
        Testing::connect(rig.graph, info->outputPinIds[static_cast<std::size_t>(k)], reader->inParameter->pinUuid);
        Testing::connect(rig.graph, reader->outPin, Testing::parameterPin(*gain, "gain"));
        readers.push_back(reader);
    }
    rig.compile(4);
    // Fatal, because the deliveries below mean nothing if the compiled chain doesn't ask for the
    // transport.
    ASSERT_TRUE(rig.chain->needsHostTransport);
    const auto delivered = [&](int k) { return readers[static_cast<std::size_t>(k)]->inParameter->value; };

    rig.host(true, 96000.0, -0.25, 120.0f, 4);
    rig.render(64);
    // Follows from the host call above at 48 kHz: 500 ms are 24000 samples, and position -0.25
    // gives the phases 0.75 and 3.75 / 4.
    const float expected[] = { 120.0f, 500.0f, 24000.0f, 96000.0f, -0.25f, 0.75f, 0.9375f, 1.0f };
    for (int k = 0; k < TimeInfoProcessor::outputCount; ++k)
        EXPECT_FLOAT_EQ(delivered(k), expected[k]) << valueOutputs[k];

    // A block without a host change posts nothing new, even though the position advanced meanwhile.
    rig.render(64);
    EXPECT_EQ(delivered(TimeInfoProcessor::SamplePosition), 96000.0f);

    // A stopped transport still delivers its tempo and position. At 60 bpm a quarter is 1000 ms or
    // 48000 samples, and 1.5 beats leave a phase of 0.5.
    rig.host(false, 48000.0, 1.5, 60.0f, 4);
    rig.render(64);
    EXPECT_EQ(delivered(TimeInfoProcessor::Bpm), 60.0f);
    EXPECT_EQ(delivered(TimeInfoProcessor::QuarterMs), 1000.0f);
    EXPECT_EQ(delivered(TimeInfoProcessor::QuarterSamples), 48000.0f);
    EXPECT_EQ(delivered(TimeInfoProcessor::SamplePosition), 48000.0f);
    EXPECT_EQ(delivered(TimeInfoProcessor::BeatPhase), 0.5f);
    EXPECT_EQ(delivered(TimeInfoProcessor::Playing), 0.0f);
}

// "start" drives an AmpMod's "mod": the input passes for exactly one control step when playback begins.
TEST(TimeInfoChain, StartIsOneForTheFirstControlStepAfterPlaybackBegins)
{
    Testing::ControlModuleRig rig(48000.0);
    auto amp = rig.add("AmpModProcessor");
    // At full depth the trigger alone decides the level: 0 silences the input and 1 passes it
    // unchanged.
    amp->setFloatParameterById("modamt", 1.0f);
    auto info = rig.add<TimeInfoProcessor>("TimeInfoProcessor");
    rig.audioPath({ amp.get() });
    Testing::connect(rig.graph, info->startPin, amp->collectPinIdsOfKind(PinKindModulation).inputs.at(0));
    // Control steps of 4 samples, so a block of 64 holds 16 of them and one trigger lets 4 samples
    // through.
    rig.compile(4);
    ASSERT_TRUE(rig.chain->stepsTransport);

    // Counts the samples at exactly 1, the level at which the input comes through while the
    // trigger is up.
    const auto passed = [](const std::vector<float>& block) {
        int n = 0;
        for (const float v : block)
            n += v == 1.0f ? 1 : 0;
        return n;
    };
    // Two stopped blocks show that neither a first nor a repeated notice fires the trigger, and
    // they make the next notice a true change from stopped to playing.
    rig.host(false, 0.0);
    EXPECT_EQ(passed(rig.render(64)), 0) << "stopped";
    rig.host(false, 0.0);
    EXPECT_EQ(passed(rig.render(64)), 0);

    // Playback begins: one control step of 4 samples, at the block's first step, and never again while it
    // plays on.
    rig.host(true, 0.0);
    const auto first = rig.render(64);
    EXPECT_EQ(passed(first), 4);
    EXPECT_EQ(first[0], 1.0f);
    EXPECT_EQ(first[4], 0.0f);
    // The host reports a new position for every block here, 64, 128 and so on, so a trigger that
    // fired on each notice would show up.
    for (int block = 0; block < 4; ++block)
    {
        rig.host(true, 64.0 * (block + 1));
        EXPECT_EQ(passed(rig.render(64)), 0) << block;
    }

    // Stopped and started again: once more.
    rig.host(false, 512.0);
    rig.render(64);
    rig.host(true, 512.0);
    EXPECT_EQ(passed(rig.render(64)), 4);
}

} // namespace
