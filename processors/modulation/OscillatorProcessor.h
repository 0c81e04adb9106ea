#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string oscillatorProcessorTypeId;

// Values of "wave" (enumeration "OscillatorWave"); they are stored in patches.
enum OscillatorWave : int
{
    OscillatorWaveSine = 0,
    OscillatorWaveTriangle = 1,
    OscillatorWaveSquare = 2,
    OscillatorWaveSaw = 3,
    OscillatorWaveWhiteNoise = 4,
    OscillatorWavePinkNoise = 5
};

// An audio-rate signal generator: sine, triangle and square with a duty cycle, sawtooth, white and pink
// noise. It has no audio input, so the chain starts a signal at it. Its modulation input moves the
// frequency by "modamt" hertz per unit; the oscillator reads it every sample.
//
// Threads: parameter changes store clamped settings from any thread; the phase, the noise generator and
// the pink filter belong to the thread that runs the module (atomics only so that a clone on the message
// thread copies whole values).
struct OscillatorProcessor : GraphCore::NodeProcessor
{
    static constexpr float maximumFrequency = 20000.0f;
    // Not a valid state of the noise generator; the seed and every step replace it by this one.
    static constexpr std::uint32_t replacementNoiseState = 0x12345678u;

    explicit OscillatorProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void refreshFromParameters() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Takes the graph's sample rate (44100 Hz without a graph or below 1 Hz).
    void refreshSampleRate() noexcept;

    // The generator's state derived from a node id, so that every oscillator has its own noise.
    static std::uint32_t noiseSeedFor(const uuids::uuid& node) noexcept;
    // One xorshift step of `state`; returns the white sample in −1 … 1 − 2^−23.
    static float nextWhiteSample(std::uint32_t& state) noexcept;

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<float> freq { 440.0f };
    std::atomic<float> modAmount { 0.0f };
    std::atomic<int> wave { OscillatorWaveSine };
    std::atomic<float> dutyCycle { 0.5f };

    GraphCore::Parameter* freqParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* waveParameter = nullptr;
    GraphCore::Parameter* dutyCycleParameter = nullptr;

    std::atomic<float> sampleRate { 44100.0f };
    std::atomic<float> inverseSampleRate { 1.0f / 44100.0f };

    // Owned by the thread that runs the module.
    std::atomic<float> phase { 0.0f };
    std::atomic<std::uint32_t> noiseState { replacementNoiseState };
    std::atomic<float> pink0 { 0.0f };
    std::atomic<float> pink1 { 0.0f };
    std::atomic<float> pink2 { 0.0f };

private:
    float periodicSample() noexcept;
    float pinkSample() noexcept;
};

std::shared_ptr<GraphCore::NodeProcessor> makeOscillatorProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
