#pragma once

#include "DelayLine.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string modDelayProcessorTypeId;

// A mono delay for chorus, flanger and tape bends: the delay glides toward "delayamt" at "glidespeed"
// milliseconds per second, a bipolar signal on the Modulation input swings it by ±"modamt", and the
// fractional read point is interpolated linearly, so neither the glide nor the modulation clicks.
//
// Threads: parameter changes store the settings in atomics; a "maxdelay" change also makes the new ring on
// its own thread, and the chain's binding makes a fresh one. The ring, the read position and the gliding
// delay belong to the audio thread; other threads ask it to end a glide through a flag.
struct ModDelayProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumDelayMs = 0.1f;
    static constexpr float maximumMaxDelayMs = 60000.0f;
    static constexpr float maximumGlideSpeed = 1000.0f;

    // Samples the ring holds for a maximum delay at a rate: two more than the longest delay, so that the
    // interpolation never leans on the slot about to be written.
    static int ringLengthFor(float maxDelayMs, float sampleRate) noexcept;

    explicit ModDelayProcessor(GraphCore::Graph* owner);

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
    std::atomic<float> targetDelayMs { 10.0f };
    std::atomic<float> modAmountMs { 2.0f };
    std::atomic<float> glideSpeed { 500.0f };

    GraphCore::Parameter* maxDelayParameter = nullptr;
    GraphCore::Parameter* delayParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* glideSpeedParameter = nullptr;

    // Audio thread.
    DelayLine line;
    // Kept in double: a float slew of a few thousandths of a millisecond per sample drifts by tens of
    // samples over a long glide.
    double currentDelayMs = 10.0;

private:
    // Keeps "delayamt" and "modamt" within "maxdelay" and "glidespeed" within its range, ranges included.
    void syncDelayRanges();
    void syncGlideSpeed();
    // Any thread: clamps the target into range and asks the audio thread to jump to it as it is now.
    void snapDelay() noexcept;
    void prepareRing(bool onlyIfRunning);
    // Audio thread.
    void jumpToTarget() noexcept;

    // A jump asked for by another thread, and the delay to jump to.
    std::atomic<bool> snapRequested { false };
    std::atomic<float> snapDelayMs { 10.0f };
};

std::shared_ptr<GraphCore::NodeProcessor> makeModDelayProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
