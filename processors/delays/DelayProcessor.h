#pragma once

#include "DelayLine.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string delayProcessorTypeId;

// The plain mono delay: the input comes back "delayamt" milliseconds later, in whole samples, from a ring
// sized by "maxdelay". A "delayamt" change moves the read point in one jump (no interpolation); a change of
// "maxdelay" or of the rate starts again in silent memory. While the graph has no usable rate it is a wire.
//
// Threads: parameter changes store the settings in atomics and flag the delay for recomputation; a
// "maxdelay" change also makes the new ring on its own thread. The chain's binding makes the ring for the
// graph's rate. The ring and the read position belong to the audio thread, which takes a new ring over
// at its next sample.
struct DelayProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumDelayMs = 1.0f;
    static constexpr float maximumMaxDelayMs = 60000.0f;

    // Samples the ring holds for a maximum delay at a rate: one more than the longest delay, so that a
    // "delayamt" equal to "maxdelay" is reachable.
    static int ringLengthFor(float maxDelayMs, float sampleRate) noexcept;

    explicit DelayProcessor(GraphCore::Graph* owner);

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
    std::atomic<float> delayMs { 250.0f };

    GraphCore::Parameter* maxDelayParameter = nullptr;
    GraphCore::Parameter* delayParameter = nullptr;

    // Audio thread.
    DelayLine line;
    int delaySamples = 0;

private:
    // Keeps "delayamt" within 1 … "maxdelay", its range included.
    void syncDelayRange();
    void prepareRing(bool onlyIfRunning);
    // Audio thread.
    void updateDelaySamples() noexcept;

    std::atomic<bool> delayDirty { true };
};

std::shared_ptr<GraphCore::NodeProcessor> makeDelayProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
