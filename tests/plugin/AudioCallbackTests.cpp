/*
 * Plays blocks through the plug-in's processBlock and compares the samples that come back with
 * values worked out by hand. Tests that change the graph wait for the compile worker's new chain,
 * or render until it is heard, before they measure. The MIDI learn tests arm a request, play a
 * block holding messages and then poll, and it is this order that they vary. Where allocations are
 * counted, the callback runs on a thread of its own that is warmed up first, so that one-time
 * setup is not charged to it.
 */
#include "plugin/ProcessorTestSupport.h"

#include "processors/basic/GainProcessor.h"
#include "processors/control/HostAutomationSourceProcessor.h"
#include "processors/delays/DelayProcessor.h"
#include "plugin/HostAudioThread.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Vostrelle::Quillmere::Tests::ProcessorFixture;

namespace
{

// The bounds-checked lookup throws when the module has no such audio input, so a wrong patch fails
// the test instead of connecting an arbitrary pin.
uuids::uuid audioIn(const GraphCore::NodeProcessor& module, std::size_t index = 0)
{
    return module.collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(index);
}

uuids::uuid audioOut(const GraphCore::NodeProcessor& module, std::size_t index = 0)
{
    return module.collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(index);
}

// Starts each test from a prepared processor whose first chain is ready. The sample counts used in
// the tests, such as the 480-sample ramp, follow from the 48000 Hz set here.
class AudioCallback : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor->prepareToPlay(48000.0, 512);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // chain that never arrived.
        ASSERT_TRUE(waitForChain());
    }

    // The first input and output nodes of the pass-through patch, and the cable between them.
    std::pair<GraphCore::NodeProcessor*, GraphCore::NodeProcessor*> firstPair()
    {
        GraphCore::NodeProcessor* in = nullptr;
        GraphCore::NodeProcessor* out = nullptr;
        // Walking the edges gives both ends at once. Both pointers stay null if no cable leaves
        // input 1. Call this before placing a module on that cable, because the target found is
        // whatever node the cable ends at.
        for (const auto& [id, edge] : graph().edges)
        {
            auto* source = graph().nodes.at(edge.sourceNode).get();
            auto* target = graph().nodes.at(edge.targetNode).get();
            if (source->getTypeName() == "AudioInNodeProcessor" && source->getDisplayName().find('1') != std::string::npos)
            {
                in = source;
                out = target;
            }
        }
        return { in, out };
    }

    // Puts a gain of `db` between input 1 and output 1.
    GraphCore::NodeProcessor* insertGain(float db)
    {
        auto gain = Tests::insertGainOnFirstChannel(graph());
        gain->setParameterFloat(gain->parameters.find("gain"), db, GraphCore::ParameterChangeUser);
        // The local shared pointer ends here, so the raw pointer returned is good only while the
        // graph keeps the node.
        return gain.get();
    }
};

TEST_F(AudioCallback, NewInstancePassesAudioThrough)
{
    const auto block = render(64, 0.5f);
    for (int c = 0; c < 2; ++c)
        EXPECT_FLOAT_EQ(block.getSample(c, 63), 0.5f);
}

TEST_F(AudioCallback, AnEdgeEditedOnTheMessageThreadIsHeardWithinAFewBlocks)
{
    auto [in, out] = firstPair();
    uuids::uuid edgeId;
    for (const auto& [id, edge] : graph().edges)
        if (edge.sourceNode == in->uuid)
            edgeId = id;
    // The id was copied out and the edge is removed after the loop, since erasing from the
    // container while iterating over it would break the loop.
    graph().removeEdge(edgeId);
    // Channel 2 must still carry 0.5 in the same block. Otherwise a chain that had fallen silent
    // altogether would pass for the removed cable.
    EXPECT_TRUE(renderUntil([](const auto& b) { return b.getSample(0, 63) == 0.0f && b.getSample(1, 63) == 0.5f; }));
    graph().connect(audioOut(*in), audioIn(*out));
    EXPECT_TRUE(renderUntil([](const auto& b) { return b.getSample(0, 63) == 0.5f; }));
}

TEST_F(AudioCallback, MixBlendsDryAndWet)
{
    insertGain(-6.0f);
    ASSERT_TRUE(waitForChain());
    setHostParameter("plugin_mix", 0.25f);
    render(512, 0.5f); // the ramp to the new mix
    const auto block = render(64, 0.5f);
    // -6 dB is a factor of 10^(-6/20) = 0.501187, so wet is 0.2505935. At a mix of 0.25, channel 1
    // becomes 0.375 + 0.0626484 = 0.4376484.
    const float wet = 0.5f * 0.501187f;
    EXPECT_NEAR(block.getSample(0, 10), 0.75f * 0.5f + 0.25f * wet, 1e-5f);
    EXPECT_NEAR(block.getSample(1, 10), 0.5f, 1e-6f); // channel 2 is wet = dry
}

TEST_F(AudioCallback, BypassAndKillDspRampOverTenMilliseconds)
{
    insertGain(-96.0f); // wet is near silence, dry is the input
    ASSERT_TRUE(waitForChain());
    const int ramp = 480; // floor(48000 × 0.01)
    // 2^(dB × 0.1660964) equals 10^(dB / 20), because 0.1660964 is log2(10) / 20. For -96 dB the
    // factor is about 0.0000158, which leaves a wet level of about 0.0000079.
    const float wet = 0.5f * std::pow(2.0f, -96.0f * 0.1660964f);
    // g is the share of wet: 1 gives the processed signal alone, 0 the input alone.
    const auto mixed = [&](float g) { return 0.5f * (1.0f - g) + wet * g; };
    for (const char* id : { "plugin_bypass", "plugin_kill_dsp" })
    {
        SCOPED_TRACE(id);
        setHostParameter(id, 1.0f);
        const auto block = render(ramp + 32, 0.5f);
        // The ramp takes its first step on sample 0, so sample n has g = 1 - (n + 1) / 480. Sample
        // 0 gives 479/480, sample 239 gives 1/2, sample 478 gives 1/480, and sample 479 reaches 0,
        // which is why it is compared with the plain input.
        EXPECT_NEAR(block.getSample(0, 0), mixed(1.0f - 1.0f / ramp), 1e-5f);
        EXPECT_NEAR(block.getSample(0, ramp / 2 - 1), mixed(0.5f), 1e-5f);
        EXPECT_NEAR(block.getSample(0, ramp - 2), mixed(1.0f / ramp), 1e-5f);
        EXPECT_FLOAT_EQ(block.getSample(0, ramp - 1), 0.5f);
        EXPECT_FLOAT_EQ(block.getSample(0, ramp + 10), 0.5f);
        // Switching back and rendering 512 samples lets the 480-sample ramp return to fully wet,
        // so that the second parameter starts from the same state as the first.
        setHostParameter(id, 0.0f);
        render(ramp + 32, 0.5f);
        EXPECT_NEAR(render(64, 0.5f).getSample(0, 63), wet, 1e-6f);
    }
}

TEST_F(AudioCallback, KillDspResetsTheChainAndPassesTheInputDry)
{
    insertGain(-6.0f);
    ASSERT_TRUE(waitForChain());
    setHostParameter("plugin_kill_dsp", 1.0f);
    // 512 samples take the output past the end of the ramp before anything is checked.
    render(512, 0.5f);
    // The input level changes here so that the first sample must be the new input itself. Had the
    // -6 dB path still been heard, channel 1 would give about 0.125 instead of 0.25.
    const auto block = render(64, 0.25f);
    EXPECT_FLOAT_EQ(block.getSample(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(block.getSample(1, 0), 0.25f);
}

TEST_F(AudioCallback, SafetyClampLimitsAndSilencesNonFiniteSamples)
{
    struct Case
    {
        float input, output;
    };
    // Finite samples are limited to 0.999 on either side and values within the range pass
    // unchanged. Infinities become 0 rather than the limit, as does NaN.
    for (const auto& c : { Case { 1.5f, 0.999f }, Case { -2.0f, -0.999f }, Case { 0.25f, 0.25f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                           Case { std::numeric_limits<float>::infinity(), 0.0f },
                           Case { -std::numeric_limits<float>::infinity(), 0.0f } })
    {
        const auto block = render(8, c.input);
        EXPECT_EQ(block.getSample(0, 7), c.output) << c.input;
    }
}

TEST_F(AudioCallback, TheRunningChainKeepsPlayingWhileANewOneIsBuilt)
{
    // Both flags are shared with the thread that runs the hook. `building` reports that the build
    // has begun, and `release` lets it go on.
    std::atomic<bool> release { false }, building { false };
    processor->getCompileWorker().onBeforeAudioChainBuild = [&] {
        building = true;
        while (! release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    processor->requestCompile(Engine::CompileForceAudioChain);
    // The condition ignores the audio. Rendering goes on while waiting, so the callback is in use
    // up to the moment the build is held.
    ASSERT_TRUE(renderUntil([&](const auto&) { return building.load(); }));

    // The worker is in its pass; the pass-through patch keeps playing, not silence.
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    // A single impulse shows more than a steady level would: it must come out on sample 3 at its
    // own height, with samples 4 to 63 exactly zero, so neither delay nor leftover sound goes
    // unnoticed.
    buffer.setSample(0, 3, 0.7f);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getSample(0, 3), 0.7f);
    EXPECT_EQ(buffer.getMagnitude(0, 4, 60), 0.0f);

    // This has to come before waitForChain, because the build cannot finish while the hook is
    // still looping on the flag.
    release = true;
    processor->getCompileWorker().onBeforeAudioChainBuild = nullptr;
    ASSERT_TRUE(waitForChain());
    EXPECT_EQ(render(64, 0.5f).getSample(0, 0), 0.5f);
}

TEST_F(AudioCallback, AParameterChangeRaisesNoCompile)
{
    auto* gain = insertGain(-6.0f);
    ASSERT_TRUE(waitForChain());
    // Read once the inserted gain has been compiled, so that only a compile raised by the
    // parameter change below could alter the number.
    const auto before = processor->getCompileWorker().generation();
    gain->setParameterFloat(gain->parameters.find("gain"), -12.0f, GraphCore::ParameterChangeUser);
    EXPECT_EQ(processor->getCompileWorker().generation(), before);
    EXPECT_TRUE(processor->isValueDirty());
    // No wait for a chain is needed: the new value must be heard through the one already running.
    // With an input of 1 the output is the gain itself, 10^(-12/20) or about 0.2512.
    const auto block = render(64, 1.0f);
    EXPECT_NEAR(block.getSample(0, 63), std::pow(2.0f, -12.0f * 0.1660964f), 1e-4f);
}

TEST_F(AudioCallback, ProcessBlockAllocatesNothingWhileTheGraphIsEdited)
{
    // Blocks are played on another thread while this one edits the graph, as in a host with its
    // editor open.
    Tests::HostAudioThread audio(*processor);
    // Warm up: the first block on a new thread may create what that thread keeps for good.
    while (audio.blocks < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Counting starts only after ten blocks, so that what the thread creates once is left out.
    audio.measuring = true;

    auto [in, out] = firstPair();
    for (int round = 0; round < 20; ++round)
    {
        // Each round adds a second route from input 1 to output 1 through a gain, beside the
        // original cable, and then takes the module out again.
        auto gain = GraphCore::createProcessorByType(&graph(), "GainProcessor");
        graph().addNode(gain);
        graph().connect(audioOut(*in), audioIn(*gain));
        graph().connect(audioOut(*gain), audioIn(*out));
        gain->setParameterFloat(gain->parameters.find("gain"), -3.0f, GraphCore::ParameterChangeUser);
        // The pauses after adding and after removing give the worker and the audio thread time to
        // take up both versions. Without them the edits could run together into few builds.
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        graph().removeNode(gain->uuid);
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        processor->drainRetiredProducts(); // as the message thread's timer does
    }
    // Twenty further blocks keep the count running past the last edit, so that a chain adopted
    // late is measured too.
    const auto start = audio.blocks.load();
    while (audio.blocks < start + 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    audio.stop();
    processor->drainRetiredProducts();

    // Several chains were built and adopted while the counter was armed (how many depends on the machine).
    EXPECT_GT(processor->getCompileWorker().audioChainBuilds(), 2u);
    // Read after the audio thread has stopped, so the count is final. The builds checked above
    // give the zero its meaning, since without new chains there would have been nothing to adopt.
    EXPECT_EQ(audio.allocations.load(), 0u);
}

TEST_F(AudioCallback, MidiLearnCapturesOneMessageOfTheChosenChannel)
{
    processor->armMidiLearn(3);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    // Controller 20 is on channel 1 and is passed over, 21 is the first on channel 3 and is
    // captured, and 22 comes after the request has been used up.
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, 1), 0);
    midi.addEvent(juce::MidiMessage::controllerEvent(3, 21, 1), 1);
    midi.addEvent(juce::MidiMessage::controllerEvent(3, 22, 1), 2);
    processor->processBlock(buffer, midi);
    const auto result = processor->pollMidiLearn();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, Plugin::MidiLearnControlChange);
    EXPECT_EQ(result->number, 21);
    // A capture is handed out once, so a second poll finds nothing.
    EXPECT_FALSE(processor->pollMidiLearn().has_value());

    // A cancel between capture and poll leaves nothing to report.
    processor->armMidiLearn(0);
    midi.clear();
    midi.addEvent(juce::MidiMessage::pitchWheel(5, 100), 0);
    processor->processBlock(buffer, midi);
    processor->cancelMidiLearn();
    EXPECT_FALSE(processor->pollMidiLearn().has_value());
}

// One learn request per row: the channel asked for, the messages of one block in order, and what a poll
// answers afterwards (kind 0: nothing).
TEST_F(AudioCallback, MidiLearnFiltersByChannelAndKnowsThreeKinds)
{
    // In the rows, kind 1 is a controller, 2 pitch bend and 3 channel pressure. Bend and pressure
    // carry no controller number and report 0. Requested channels above 16 count as 16, and
    // negative ones, like 0, accept any channel.
    struct Case
    {
        const char* what;
        int channel;
        std::vector<juce::MidiMessage> messages;
        int kind;
        int number;
    };
    const std::vector<Case> cases {
        { "channel 20 is channel 16", 20,
          { juce::MidiMessage::controllerEvent(15, 1, 1), juce::MidiMessage::controllerEvent(16, 2, 1) }, 1, 2 },
        { "a negative channel is any", -3, { juce::MidiMessage::controllerEvent(9, 3, 1) }, 1, 3 },
        { "the wrong channel, then the right one", 3,
          { juce::MidiMessage::controllerEvent(5, 74, 1), juce::MidiMessage::controllerEvent(3, 74, 1) }, 1, 74 },
        { "pitch bend", 0, { juce::MidiMessage::noteOn(1, 60, 0.5f), juce::MidiMessage::pitchWheel(2, 12000) }, 2, 0 },
        { "channel pressure", 0, { juce::MidiMessage::channelPressureChange(4, 90) }, 3, 0 },
        { "notes only", 0, { juce::MidiMessage::noteOn(1, 60, 0.5f), juce::MidiMessage::noteOff(1, 60) }, 0, 0 },
    };
    for (const auto& c : cases)
    {
        processor->armMidiLearn(c.channel);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        // The index serves as the sample position, which keeps the messages in the order of the
        // row.
        for (std::size_t i = 0; i < c.messages.size(); ++i)
            midi.addEvent(c.messages[i], static_cast<int>(i));
        processor->processBlock(buffer, midi);
        const auto result = processor->pollMidiLearn();
        EXPECT_EQ(result.has_value(), c.kind != 0) << c.what;
        if (result.has_value())
        {
            EXPECT_EQ(result->kind, c.kind) << c.what;
            EXPECT_EQ(result->number, c.number) << c.what;
        }
    }
    // The notes-only row captures nothing, so its request is still open when the loop ends.
    processor->cancelMidiLearn();
}

TEST_F(AudioCallback, AMidiLearnCaptureForAnEarlierRequestIsNeverReported)
{
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 10, 1), 0);

    // The audio callback claims the first request's arm, then the editor starts again before polling.
    processor->armMidiLearn(0);
    processor->processBlock(buffer, midi);
    // The block above captured controller 10 for the first request. Arming again makes that
    // capture out of date, so the poll must not pass it off as an answer to the new one.
    processor->armMidiLearn(0);
    EXPECT_FALSE(processor->pollMidiLearn().has_value());

    // Two starts before any message: only the second is armed, and its capture is reported once.
    processor->armMidiLearn(0);
    processor->armMidiLearn(0);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 10, 1), 0); // the plug-in emptied the buffer it played
    processor->processBlock(buffer, midi);
    EXPECT_TRUE(processor->pollMidiLearn().has_value());
    EXPECT_FALSE(processor->pollMidiLearn().has_value());
}

TEST_F(AudioCallback, AMidiLearnCaptureAllocatesNothingOnTheAudioThread)
{
    // Holds no messages, so the warm-up blocks cannot use up the request before the measured one.
    juce::MidiBuffer quiet;
    juce::MidiBuffer midi;
    midi.ensureSize(256);
    // Eight messages on channel 2 come before the one on channel 1, so the measured block covers
    // passing over messages as well as capturing one.
    for (int i = 0; i < 8; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(2, 20 + i, 1), i);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 5, 1), 9);

    processor->armMidiLearn(1);
    // Starts at 1 so that the test fails if the thread never stores a real count.
    std::size_t allocations = 1;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        for (int i = 0; i < 4; ++i) // a thread's first blocks set up its parameter batch
            processor->processBlock(buffer, quiet);
        // Only this one call is measured; the buffers exist already. Deallocations are added to
        // the total, because freeing memory in the callback is as unwelcome as taking it.
        Vostrelle::Testing::AllocationCounter::arm();
        processor->processBlock(buffer, midi);
        Vostrelle::Testing::AllocationCounter::disarm();
        allocations = Vostrelle::Testing::AllocationCounter::allocations() + Vostrelle::Testing::AllocationCounter::deallocations();
    });
    // The join makes the thread's write to the plain variable `allocations` visible here.
    audio.join();
    const auto result = processor->pollMidiLearn();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->number, 5);
    EXPECT_EQ(allocations, 0u);
}

TEST_F(AudioCallback, AMessageThatMidiLearnCapturesStillReachesItsBinding)
{
    auto source = std::dynamic_pointer_cast<Host::HostAutomationSourceProcessor>(
        GraphCore::createProcessorByType(&graph(), "AutomationProcessor"));
    ASSERT_NE(source, nullptr);
    graph().addNode(source);
    source->setMidiBinding(Host::MidiBindingControlChange, 0, 74, GraphCore::ParameterChangeUser);
    // Plays one controller value in a block of its own, then runs the message loop briefly so that
    // work posted to the message thread gets done.
    const auto playController = [this](int value) {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, value), 0);
        processor->processBlock(buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    playController(0);
    // The value at controller 0 is the baseline. Once repeated 64s move the source away from it,
    // the binding is known to work, and only then can the learning block below prove anything.
    const float atZero = source->getEffectiveValue();
    while (source->getEffectiveValue() == atZero && std::chrono::steady_clock::now() < deadline)
        playController(64); // until the binding runtime is live
    const float atMiddle = source->getEffectiveValue();
    ASSERT_NE(atMiddle, atZero);

    processor->armMidiLearn(0);
    playController(127);
    const auto learnt = processor->pollMidiLearn();
    ASSERT_TRUE(learnt.has_value());
    EXPECT_EQ(learnt->number, 74);
    EXPECT_GT(source->getEffectiveValue(), atMiddle) << "the same block moved the bound control";
}

// Modules size their memory when the compiler binds them; a new host rate brings a new chain, so a delay's
// ring follows the rate without the audio thread making it.
TEST_F(AudioCallback, ANewHostRateRebindsTheChainAndTheDelayMemoryFollows)
{
    auto [in, out] = firstPair();
    ASSERT_NE(in, nullptr);
    for (const auto& [id, edge] : graph().edges)
        if (edge.sourceNode == in->uuid)
        {
            // The id is copied because the loop's reference points into the entry being erased.
            // The loop must also stop here, since its iterator is no longer valid.
            graph().removeEdge(uuids::uuid(id));
            break;
        }
    auto delay = std::dynamic_pointer_cast<Processors::DelayProcessor>(
        GraphCore::createProcessorByType(&graph(), "DelayProcessor"));
    ASSERT_NE(delay, nullptr);
    graph().addNode(delay);
    graph().connect(audioOut(*in), audioIn(*delay));
    graph().connect(audioOut(*delay), audioIn(*out));
    ASSERT_TRUE(waitForChain());
    render(64, 0.5f);
    EXPECT_EQ(delay->line.ring.length(), Processors::DelayProcessor::ringLengthFor(1200.0f, 48000.0f));

    // Taken before the rate changes. Waiting for a higher count first ensures that the chain
    // waited for next is not just the one built for 48000 Hz.
    const auto builds = processor->getCompileWorker().audioChainBuilds();
    processor->prepareToPlay(96000.0, 512);
    ASSERT_TRUE(renderUntil([&](const auto&) { return processor->getCompileWorker().audioChainBuilds() > builds; }));
    ASSERT_TRUE(waitForChain());
    render(64, 0.5f);
    EXPECT_EQ(delay->line.ring.length(), Processors::DelayProcessor::ringLengthFor(1200.0f, 96000.0f));
}

} // namespace
