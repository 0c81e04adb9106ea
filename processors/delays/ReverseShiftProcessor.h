#pragma once

#include "GrainSupport.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string reverseShiftProcessorTypeId;

// Values of "direction" (enumeration "ReverseShiftDirection"); they are stored in patches.
enum ReverseShiftDirection : int
{
    ReverseShiftReverse = 0,
    ReverseShiftNormal = 1
};

// One segment of input history played under a Hann window.
struct ReverseShiftGrain
{
    bool active = false;
    bool reverse = true;
    int count = 0;
    int length = 1;
    int span = 1;
    // Sample number (counted like samplesWritten) of the segment's newest sample; -1 when idle.
    std::int64_t start = -1;
    // Source samples moved per output sample: (span - 1) / (length - 1).
    double speed = 0.0;
    // The window's phase as a rotating unit vector, so that a sample costs no cosine.
    double windowCos = 1.0;
    double windowSin = 0.0;
    double stepCos = 1.0;
    double stepSin = 0.0;
};

// A granular pitch shifter that can play its grains backwards: every half grain it cuts "length_ctl"
// milliseconds of input history, "delay_ctl" behind the input, and plays it from its newest sample to its
// oldest ("Reverse") or forwards ("Normal") at 2^(cents / 1200) under a Hann window; two grains overlap by
// half.
//
// Threads: parameter changes store the settings in atomics and flag the lengths for recomputation. The
// buffer is made off the audio thread (on a "maxdelay" change, a refresh, and at the chain's binding, which
// also asks the audio thread to start over) and handed over whole. The buffer, the grains and the counters
// belong to the audio thread.
struct ReverseShiftProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumMaxDelayMs = 1.0f;
    static constexpr float maximumMaxDelayMs = 10000.0f;
    static constexpr float maximumPitchCents = 4800.0f;

    // Samples the buffer holds (a power of two, at least 2048) for a maximum delay at a rate: the longest
    // segment, sixteen times more for the slowest playback, and headroom.
    static int bufferLengthFor(float maxDelayMs, float sampleRate) noexcept;

    explicit ReverseShiftProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void refreshFromParameters() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<float> maxDelayMs { 660.0f };
    std::atomic<float> delayMs { 0.0f };
    std::atomic<float> lengthMs { 100.0f };
    std::atomic<float> pitchCents { 0.0f };
    std::atomic<int> direction { ReverseShiftReverse };

    GraphCore::Parameter* maxDelayParameter = nullptr;
    GraphCore::Parameter* delayParameter = nullptr;
    GraphCore::Parameter* lengthParameter = nullptr;
    GraphCore::Parameter* pitchParameter = nullptr;
    GraphCore::Parameter* directionParameter = nullptr;

    // Audio thread.
    GrainHistory history;
    float sampleRate = 48000.0f;
    int delaySamples = 0;
    int span = 1;
    int grainLength = 1;
    int hop = 1;
    GrainSlots<ReverseShiftGrain> slots;

private:
    // Keeps "delay_ctl" and "length_ctl" within "maxdelay", their ranges included.
    void updateRanges();
    // Marks the lengths for recomputation at the next sample.
    void updateDsp() noexcept;
    // The rate a buffer is made for: the graph's when above 1000 Hz, else the last one used, else 48000.
    float preparationRate() noexcept;
    // Audio thread.
    void startOver() noexcept;
    void computeLengths() noexcept;
    void startGrain() noexcept;
    float playGrains() noexcept;

    std::atomic<bool> dspDirty { true };
    std::atomic<bool> restartRequested { false };
    std::atomic<float> lastSampleRate { 0.0f };
    bool restartPending = false;
};

std::shared_ptr<GraphCore::NodeProcessor> makeReverseShiftProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
