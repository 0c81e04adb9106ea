#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string tempoTriggerProcessorTypeId;

// Fires "trig" (1 for one control step, else 0) at every multiple of "interval" milliseconds on the host's
// sample timeline while the host plays. The boundaries count from sample 0 of the timeline, not from the
// moment playback started, so triggers stay locked to the song across stops, seeks and loops. A tempo
// selector wired to "interval" gives tempo-derived periods.
//
// An ordinary control-rate module reading the chain's per-step transport view. The settings arrive from any
// thread as atomics; every change asks the audio thread to re-synchronise, and the tracking state (armed,
// last position, next boundary) belongs to the audio thread alone.
struct TempoTriggerProcessor : GraphCore::NodeProcessor
{
    static constexpr float defaultIntervalMs = 250.0f;
    static constexpr float minimumIntervalMs = 0.1f;
    static constexpr float maximumIntervalMs = 60000.0f;

    explicit TempoTriggerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void reset() override;
    void updateControlRate() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Not finite: the default; otherwise limited to 0.1 … 60000 ms.
    static float clampInterval(float ms) noexcept;

    std::atomic<bool> enabled { true };
    std::atomic<float> intervalMs { defaultIntervalMs };
    // Raised by a settings change, taken by the next control step.
    std::atomic<bool> resyncRequested { false };
    GraphCore::Parameter* enabledParameter = nullptr;
    GraphCore::Parameter* intervalParameter = nullptr;

    // Audio thread only.
    double lastPosition = 0.0;
    double nextBoundary = 0.0;
    bool armed = false;

private:
    void disarm() noexcept;
};

std::shared_ptr<GraphCore::NodeProcessor> makeTempoTriggerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
