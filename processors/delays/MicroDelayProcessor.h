#pragma once

#include "DelayLine.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string microDelayProcessorTypeId;

// Values of "quality" (enumeration "MicroDelayQuality"); they are stored in patches.
enum MicroDelayQuality : int
{
    MicroDelayQualityNice = 0,
    MicroDelayQualityEvenBetter = 1,
    MicroDelayQualityInsane = 2
};

// A mono delay for very short, finely resolved delays: "delayamt" and "modamt" glide over a 20 ms one-pole,
// the Modulation input swings the delay by "modamt" per unit, and the fractional read point is read
// through a Hann-windowed sinc of 8, 16 or 32 taps ("quality"). A delay of zero passes the input straight
// through.
//
// Threads: parameter changes store the settings in atomics; a "maxdelay" change also makes the new ring on
// its own thread, the chain's binding the ring for the graph's rate. The ring, the read position and the
// smoothing belong to the audio thread; other threads ask it to end the smoothing through a flag.
struct MicroDelayProcessor : GraphCore::NodeProcessor
{
    static constexpr float maximumMaxDelayMs = 60000.0f;
    static constexpr float maximumModAmountMs = 60000.0f;

    // Samples the ring holds for a maximum delay at a rate: 40 more than the longest delay, so that the
    // window's older taps stay in written history; at least 42.
    static int ringLengthFor(float maxDelayMs, float sampleRate) noexcept;
    // Interpolation taps of a quality value; anything but 0 and 1 counts as "Insane".
    static int tapsFor(int quality) noexcept;

    explicit MicroDelayProcessor(GraphCore::Graph* owner);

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

    // The ring read at a fractional position (0 … length), with the weights normalised to a sum of 1.
    float readWindowedSinc(double position, int taps) const noexcept;

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<float> maxDelayMs { 1200.0f };
    std::atomic<float> targetDelayMs { 10.0f };
    std::atomic<float> modAmountMs { 2.0f };
    std::atomic<int> quality { MicroDelayQualityNice };

    // Written only by the audio thread; atomics so that a clone may read where the smoothing stands.
    std::atomic<float> smoothedDelayMs { 10.0f };
    std::atomic<float> smoothedModAmountMs { 2.0f };

    GraphCore::Parameter* maxDelayParameter = nullptr;
    GraphCore::Parameter* delayParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* qualityParameter = nullptr;

    // Audio thread.
    DelayLine line;

private:
    enum SmoothingRequest : std::uint32_t
    {
        // Jump to the targets.
        SnapSmoothing = 1,
        // Bring the smoothed delay within a lowered "maxdelay".
        ClampSmoothedDelay = 2
    };

    // Keeps "delayamt" within "maxdelay", its range included.
    void syncDelayRange();
    void applyQuality(const GraphCore::Parameter& parameter) noexcept;
    // Any thread: asks the audio thread to end the smoothing on the targets as they are now.
    void requestSnap() noexcept;
    // Audio thread.
    void takeSmoothingRequests() noexcept;
    void snapSmoothing() noexcept;

    std::atomic<std::uint32_t> smoothingRequests { 0 };
    // Where a requested snap lands: the targets when it was asked for.
    std::atomic<float> snapDelayMs { 10.0f };
    std::atomic<float> snapModAmountMs { 2.0f };
    // The smoothing coefficient and the rate it was computed for.
    float smoothingRate = 0.0f;
    float smoothingCoefficient = 0.0f;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMicroDelayProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
