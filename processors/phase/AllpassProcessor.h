#pragma once

#include "processors/AudioThreadHandover.h"
#include "processors/filters/DelayLineBank.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string allpassProcessorTypeId;

// One Schroeder allpass delay stage: flat in magnitude, it smears the input in time by a delay of up to
// "maxdelay" milliseconds, fed back and forward by the gain "g". The delay may be driven along its parameter
// pin; it then moves the read point sample by sample (interpolated, with the pitch movement of a modulated
// delay). Changes are not smoothed: a new delay or gain is heard from the next sample.
//
// Threads: parameter changes may arrive on any thread and only store settings and ask the running module
// to pick them up. The line, the delay in samples and the gain in use belong to the thread that runs the
// module. A line of a new length (a new "maxdelay" or sample rate) is made off the audio thread, on the
// message thread or the compile worker, and handed over; the one it replaces is freed there too.
struct AllpassProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumMaxDelayMs = 1.0f;
    static constexpr float maximumMaxDelayMs = 660.0f;
    // The shortest delay in use, whatever "delayamt" says: a read needs some distance from the write.
    static constexpr float minimumDelayMs = 0.25f;
    // |g| stays below 1 so the stage never rings for ever.
    static constexpr float gainLimit = 0.995f;

    explicit AllpassProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Settings, written by whichever thread applies a parameter change. "maxdelay" is stored clamped;
    // "delayamt" and "g" as received, and limited where they are used.
    std::atomic<float> maxDelayMs { maximumMaxDelayMs };
    std::atomic<float> delayMs { 50.0f };
    std::atomic<float> gain { 0.5f };

    GraphCore::Parameter* maxDelayParameter = nullptr;
    GraphCore::Parameter* delayParameter = nullptr;
    GraphCore::Parameter* gainParameter = nullptr;

    // Owned by the thread that runs the module. The values in use are recomputed only when a setting or
    // the rate moved.
    std::unique_ptr<DelayLineBank> bank;
    float cachedSampleRate = 44100.0f;
    float delaySamples = 2205.0f;
    float effectiveGain = 0.5f;
    int lineLength = 0;

private:
    // What other threads ask of the thread that runs the module; it acts on them at its next sample.
    enum Request : std::uint32_t
    {
        RequestRecompute = 1,
        RequestClearLine = 2,
        RequestAdoptLine = 4
    };

    void request(std::uint32_t what) noexcept;
    // The thread that runs the module: takes a handed-over line, clears, and recomputes the values in use.
    void update(float sampleRate) noexcept;
    // Off the audio thread: hands over a silent line of the length the current maximum and rate need, when
    // that length differs from the last one made; otherwise asks for the line in use to be cleared when
    // `clear` is set.
    void prepareLine(bool clear);

    std::atomic<std::uint32_t> requests { RequestRecompute };
    AudioThreadHandover<DelayLineBank> lineHandover;
    // Serialises the preparing side (message thread and compile worker); the audio thread never takes it.
    std::mutex preparationMutex;
    int preparedLength = 0;
};

std::shared_ptr<GraphCore::NodeProcessor> makeAllpassProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
