#pragma once

#include "GrainSupport.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string reverseDelayProcessorTypeId;

// One chunk of input played backwards.
struct ReverseDelayGrain
{
    bool active = false;
    int length = 0;
    int crossfade = 0;
    int position = 0;
    // Sample number (counted like samplesWritten) of the grain's first, newest sample; -1 when idle.
    std::int64_t start = -1;
    // Where that sample lies in the buffer, moved back with every sample played.
    int readIndex = 0;
};

// Plays its input backwards in overlapping chunks: every "hop" samples a grain starts that reads the last
// "reverseamount" milliseconds from the newest sample to the oldest, faded in and out over "crossfadetime".
// Only the reversed signal comes out. A rising edge on "reset" cuts both grains and starts a new one.
//
// Threads: parameter changes store the settings in atomics and flag the lengths for recomputation; a
// "maxdelay" change also makes the new buffer on its own thread, the chain's binding the buffer for the
// graph's rate. The buffer, the grains and the counters belong to the audio thread.
struct ReverseDelayProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumMaxDelayMs = 10.0f;
    static constexpr float maximumMaxDelayMs = 60000.0f;
    static constexpr float minimumReverseMs = 5.0f;
    static constexpr float minimumCrossfadeMs = 1.0f;
    static constexpr float maximumCrossfadeMs = 100.0f;

    // Samples the buffer holds for a maximum delay at a rate: one more than the longest delay.
    static int bufferLengthFor(float maxDelayMs, float sampleRate) noexcept;
    // The longest chunk a maximum delay allows: half of it, at least 5 ms.
    static float longestReverseMs(float maxDelayMs) noexcept;

    explicit ReverseDelayProcessor(GraphCore::Graph* owner);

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
    std::atomic<float> maxDelayMs { 1200.0f };
    std::atomic<float> reverseAmountMs { 500.0f };
    std::atomic<float> crossfadeMs { 20.0f };
    std::atomic<float> resetValue { 0.0f };

    GraphCore::Parameter* maxDelayParameter = nullptr;
    GraphCore::Parameter* reverseAmountParameter = nullptr;
    GraphCore::Parameter* crossfadeParameter = nullptr;
    GraphCore::Parameter* resetParameter = nullptr;

    // Audio thread.
    GrainHistory history;
    float lastSampleRate = 0.0f;
    int chunkLength = 1;
    int crossfadeLength = 1;
    int hop = 1;
    GrainSlots<ReverseDelayGrain> slots;

private:
    // Keeps "reverseamount" within half of "maxdelay", its range included.
    void updateReverseRange();
    void prepareBuffer(bool onlyIfRunning);
    // Audio thread.
    void startOver(float sampleRate) noexcept;
    void computeLengths() noexcept;
    void startGrain() noexcept;
    float playGrains() noexcept;

    std::atomic<bool> recomputeLengths { true };
    // The last value of "reset" was above 0.5; a rising edge asks for a new grain.
    std::atomic<bool> resetHigh { false };
    std::atomic<bool> resetRequested { false };
    bool restartPending = false;
};

std::shared_ptr<GraphCore::NodeProcessor> makeReverseDelayProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
