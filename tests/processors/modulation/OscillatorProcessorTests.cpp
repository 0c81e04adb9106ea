/*
 * Checks an audio-rate oscillator by rendering it through a compiled chain at 48 kHz and comparing
 * samples with values worked out from its frequency. The fixture wires one oscillator to the first
 * host output and leaves the second free for a clone or a rival. Parameter changes act on the
 * running chain, but a new node or connection takes effect only after recompile(). Phase and noise
 * state live in the oscillator and carry on from one render to the next, so a test that needs a
 * fixed start calls reset() or relies on the new fixture.
 */
#include "engine/ChainTestSupport.h"
#include "processors/ModuleSampleDriver.h"
#include "support/AllocationCounter.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/modulation/OscillatorProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Returns shared ownership of a node the graph holds too. The static cast relies on the type name
// creating this very class.
std::shared_ptr<OscillatorProcessor> addOscillator(Graph& graph)
{
    auto oscillator =
        std::static_pointer_cast<OscillatorProcessor>(createProcessorByType(&graph, "OscillatorProcessor"));
    graph.addNode(oscillator);
    return oscillator;
}

// Oscillators on host outputs 1 and 2, compiled into the real chain at 48 kHz. There is no audio input: the
// oscillator starts the signal itself.
struct OscillatorRig : ::testing::Test
{
    void SetUp() override
    {
        graph.setSampleRate(48000.0f);
        out1 = addAudioOut(graph, 1);
        out2 = addAudioOut(graph, 2);
        oscillator = addOscillator(graph);
        // The second output stays unwired, so a test can later compare two oscillators side by
        // side.
        wire(*oscillator, *out1);
        recompile();
    }

    void wire(OscillatorProcessor& module, NodeProcessor& output)
    {
        connect(graph, module.collectPinIdsOfKind(PinKindAudio).outputs.at(0), ioPin(output));
    }

    void recompile()
    {
        // The assertion below ends this helper and not the test that called it, as a fatal check
        // does in any function that is not the test body.
        chain = compile(graph, 0, 2);
        ASSERT_NE(chain, nullptr);
    }

    void set(const char* id, float value)
    {
        // Enum settings such as "wave" go through here as well, passed as the float value of the
        // choice.
        oscillator->setParameterFloat(oscillator->parameters.find(id), value, ParameterChangeUser);
    }

    // The next `count` samples of host output `channel` (0-based).
    std::vector<float> render(int count, std::size_t channel = 0)
    {
        // The buffers are new on each call, but the oscillator is not reset, so successive calls
        // return consecutive stretches of one signal.
        HostBuffers buffers(0, 2, count);
        buffers.render(*chain, 0, count);
        return buffers.outputs[channel];
    }

    Graph graph;
    std::shared_ptr<AudioOutNodeProcessor> out1;
    std::shared_ptr<AudioOutNodeProcessor> out2;
    std::shared_ptr<OscillatorProcessor> oscillator;
    // Declared last and therefore destroyed first, before the nodes and the graph it was compiled
    // from.
    std::unique_ptr<Vostrelle::Quillmere::Engine::CompiledAudioChain> chain;
};

TEST_F(OscillatorRig, IsASignalSourceWithOneModulationInputAndOneAudioOutput)
{
    EXPECT_EQ(oscillator->getTypeName(), "OscillatorProcessor");
    EXPECT_EQ(oscillator->getDisplayName(), "Oscillator");
    EXPECT_EQ(oscillator->capabilityFlags(), CapabilitySignalSource);
    EXPECT_EQ(oscillator->parameters.parameterOrder,
              (std::vector<std::string> { "freq", "modamt", "wave", "dutycycle" }));
    const auto* wave = oscillator->parameters.find("wave");
    EXPECT_EQ(wave->enumName, "OscillatorWave");
    ASSERT_EQ(wave->choices.size(), 6u);
    EXPECT_EQ(wave->choices[5].label, "Pink Noise");
    EXPECT_EQ(oscillator->parameters.find("modamt")->minimum, -20000.0f);
    EXPECT_EQ(oscillator->collectPinIdsOfKind(PinKindModulation).inputs.size(), 1u);
    EXPECT_TRUE(oscillator->collectPinIdsOfKind(PinKindAudio).inputs.empty());
}

TEST_F(OscillatorRig, ASquareWithAQuarterDutyIsHighForTheFirstQuarterOfEveryCycle)
{
    set("wave", OscillatorWaveSquare);
    set("freq", 750.0f); // 64 samples per cycle at 48 kHz
    set("dutycycle", 0.25f);
    // 4800 samples are 75 cycles, so a phase that drifts by a sample over time fails as well as a
    // wrong duty. The high part is 0.25 x 64 = 16 samples.
    const auto samples = render(4800);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], i % 64 < 16 ? 1.0f : -1.0f) << "sample " << i;
}

TEST_F(OscillatorRig, DutyCyclesOfZeroAndOneActAsATenthOfAPercentFromEitherEnd)
{
    struct Case
    {
        float duty, actsAs;
        long highSamples; // in two cycles of 2500 samples
    };
    set("wave", OscillatorWaveSquare);
    set("freq", 19.2f);
    for (const Case c : { Case { 0.0f, 0.001f, 6 }, Case { 1.0f, 0.999f, 4996 } })
    {
        set("dutycycle", c.actsAs);
        // Both renders must start at the same phase, or the sample-by-sample comparison would fail
        // even with equal duties.
        oscillator->reset();
        const auto expected = render(5000);
        set("dutycycle", c.duty);
        oscillator->reset();
        const auto actual = render(5000);
        EXPECT_EQ(actual, expected) << c.duty;
        EXPECT_EQ(std::count(actual.begin(), actual.end(), 1.0f), c.highSamples) << c.duty;
    }
}

// A constant modulation source on the oscillator's modulation input.
TEST_F(OscillatorRig, ModulationMovesTheFrequencyByModAmountHertzPerUnitAndCanStopIt)
{
    auto modulator = addProbe(graph, "Modulator", { ProbePins::modOut }, CapabilitySignalSource);
    modulator->offset = 2.0f;
    connect(graph, modulator->pinId("modout"), oscillator->collectPinIdsOfKind(PinKindModulation).inputs.at(0));
    // The fixture compiled the chain before the modulator existed, so it has to be rebuilt for the
    // connection to be heard.
    recompile();
    set("wave", OscillatorWaveSaw);
    set("freq", 100.0f);
    set("modamt", 50.0f);

    // A sawtooth climbs by 2 f / fs per sample: 100 + 50 x 2 = 200 Hz.
    auto samples = render(200);
    for (std::size_t i = 1; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i] - samples[i - 1], 2.0f * 200.0f / 48000.0f, 1e-5f) << "sample " << i;

    // 100 + 50 x -3 is below 0: the phase stands still.
    modulator->offset = -3.0f;
    // Four samples are rendered and dropped so that the measured block starts with the new offset
    // in effect.
    render(4);
    samples = render(100);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), samples.front()), 100);

    // Not a number counts as no modulation (100 Hz) rather than poisoning the phase for good.
    modulator->offset = std::numeric_limits<float>::quiet_NaN();
    render(4);
    // The phase stopped near 0.83, and 104 samples at 100 Hz add about 0.22, so the saw wraps
    // within this stretch. The remainder by 2 turns the drop at the wrap back into the ordinary
    // climb.
    samples = render(100);
    for (std::size_t i = 1; i < samples.size(); ++i)
        ASSERT_NEAR(std::remainder(samples[i] - samples[i - 1], 2.0f), 2.0f * 100.0f / 48000.0f, 1e-5f)
            << "sample " << i << " (a wrap drops by 2)";
}

TEST_F(OscillatorRig, AnUnusableGraphRateRunsItAt44100)
{
    for (const float rate : { 0.5f, std::numeric_limits<float>::quiet_NaN() })
    {
        // The field is written directly, so that resetDsp() is what has to cope with the rate. The
        // inverse is checked too, because it is stored separately and must follow the rate in use.
        graph.sampleRate = rate;
        oscillator->resetDsp(nullptr);
        EXPECT_EQ(oscillator->sampleRate.load(), 44100.0f) << rate;
        EXPECT_EQ(oscillator->inverseSampleRate.load(), 1.0f / 44100.0f) << rate;
    }
    graph.sampleRate = 96000.0f;
    // Refreshing from the parameters reads the graph's rate again, without a DSP reset.
    oscillator->refreshFromParameters();
    EXPECT_EQ(oscillator->sampleRate.load(), 96000.0f);
}

TEST_F(OscillatorRig, WhiteNoiseReachesMinusOneButNeverPlusOne)
{
    set("wave", OscillatorWaveWhiteNoise);
    // With values spread evenly, one sample in 2000 lies below -0.999, so 200000 samples should
    // hold about a hundred. That makes the two checks on the extremes reliable without a fixed
    // seed.
    const auto samples = render(200000);
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    EXPECT_GE(*low, -1.0f);
    EXPECT_LE(*high, 1.0f - std::ldexp(1.0f, -23));
    EXPECT_LT(*low, -0.999f) << "the whole range is used";
    EXPECT_GT(*high, 0.999f);

    set("wave", OscillatorWavePinkNoise);
    // Pink noise may touch both ends of the range. The last check rules out a constant output,
    // which would pass the bounds.
    const auto pink = render(20000);
    const auto [pinkLow, pinkHigh] = std::minmax_element(pink.begin(), pink.end());
    EXPECT_GE(*pinkLow, -1.0f);
    EXPECT_LE(*pinkHigh, 1.0f);
    EXPECT_NE(*pinkLow, *pinkHigh);
}

TEST_F(OscillatorRig, EachOscillatorHasItsOwnNoiseAndACloneContinuesItsSourcesSequence)
{
    set("wave", OscillatorWaveWhiteNoise);
    // This moves the generator away from its seed. A clone that started again from the seed would
    // then differ from its source.
    render(100);

    auto copy = std::static_pointer_cast<OscillatorProcessor>(oscillator->clone());
    graph.addNode(copy);
    wire(*copy, *out2);
    recompile();
    HostBuffers buffers(0, 2, 1000);
    buffers.render(*chain, 0, 1000);
    EXPECT_EQ(buffers.outputs[1], buffers.outputs[0]) << "the copy carries on where its source stood";

    // A separately made oscillator draws another sequence.
    graph.removeNode(copy->uuid);
    auto other = addOscillator(graph);
    other->setParameterFloat(other->waveParameter, OscillatorWaveWhiteNoise, ParameterChangeUser);
    wire(*other, *out2);
    recompile();
    buffers.render(*chain, 0, 1000);
    EXPECT_NE(buffers.outputs[1], buffers.outputs[0]);
}

TEST_F(OscillatorRig, APeriodicWaveResumesFromThePhaseWhereNoiseInterruptedIt)
{
    set("wave", OscillatorWaveSaw);
    set("freq", 480.0f); // the saw climbs by 0.02 per sample
    const auto before = render(10);
    set("wave", OscillatorWavePinkNoise);
    // The 37 noise samples must not advance the phase. If they did, the saw would come back 0.37
    // of a cycle further on, which is 0.74 higher.
    render(37);
    set("wave", OscillatorWaveSaw);
    const auto after = render(2);
    EXPECT_NEAR(after[0], before.back() + 0.02f, 1e-5f);
    EXPECT_NEAR(after[1], before.back() + 0.04f, 1e-5f);
}

TEST(OscillatorNoise, NeitherTheSeedNorAStepLeavesTheGeneratorAtZero)
{
    // Bytes 12..15 XOR 4..7 give 0x9E3779B9, which the seed's own mixing would turn into 0.
    std::array<std::uint8_t, 16> bytes {};
    // Bytes 4 to 7 stay 0 from the empty braces, so the XOR leaves these four bytes as they are.
    bytes[12] = 0x9E;
    bytes[13] = 0x37;
    bytes[14] = 0x79;
    bytes[15] = 0xB9;
    EXPECT_EQ(OscillatorProcessor::noiseSeedFor(uuids::uuid(bytes)), OscillatorProcessor::replacementNoiseState);
    EXPECT_EQ(OscillatorProcessor::noiseSeedFor(uuids::uuid()), 0x9E3779B9u);

    // The state is passed by reference and updated by the call. A state of 0 is replaced during a
    // step too, so recovery does not depend on seeding alone.
    std::uint32_t state = 0;
    OscillatorProcessor::nextWhiteSample(state);
    EXPECT_EQ(state, OscillatorProcessor::replacementNoiseState);
}

TEST_F(OscillatorRig, RunsEveryWaveWithoutAllocating)
{
    auto modulator = addProbe(graph, "Modulator", { ProbePins::modOut }, CapabilitySignalSource);
    modulator->offset = 0.5f;
    connect(graph, modulator->pinId("modout"), oscillator->collectPinIdsOfKind(PinKindModulation).inputs.at(0));
    recompile();
    set("modamt", 100.0f);
    HostBuffers buffers(0, 2, 512);
    // The loop relies on the wave values being consecutive from sine to pink noise, and so covers
    // the periodic waves and both noises.
    for (int wave = OscillatorWaveSine; wave <= OscillatorWavePinkNoise; ++wave)
    {
        set("wave", static_cast<float>(wave));
        // Counting starts after the wave is set, so that only the rendering is measured.
        AllocationCounter::arm();
        buffers.render(*chain, 0, 512);
        AllocationCounter::disarm();
        EXPECT_EQ(AllocationCounter::allocations(), 0u) << wave;
        EXPECT_EQ(AllocationCounter::deallocations(), 0u) << wave;
    }
}

} // namespace
