#pragma once

#include "FollowerCoefficients.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string envelopeFollowerProcessorTypeId;

// Outputs the peak envelope of its audio input, rising with "attack" and falling with "release".
struct EnvelopeFollowerProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumAttackMs = 0.05f;
    static constexpr float maximumAttackMs = 2000.0f;
    static constexpr float minimumReleaseMs = 0.05f;
    static constexpr float maximumReleaseMs = 10000.0f;
    static constexpr float defaultAttackMs = 5.0f;
    static constexpr float defaultReleaseMs = 100.0f;

    explicit EnvelopeFollowerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Takes the graph's rate when it changed and recomputes the detector for it.
    void updateSampleRate() noexcept;
    // Copies the times, limited to their ranges, into the detector and recomputes it.
    void setFollowerTimes() noexcept;

    // Written by whichever thread applies a parameter change, read by the audio thread.
    std::atomic<float> attackMs { defaultAttackMs };
    std::atomic<float> releaseMs { defaultReleaseMs };
    // The rate last taken from the graph; 0 until the first sample. The audio thread writes it, a clone
    // reads it on the message thread.
    std::atomic<float> graphSampleRate { 0.0f };
    GraphCore::Parameter* attackParameter = nullptr;
    GraphCore::Parameter* releaseParameter = nullptr;

    // Audio thread only (and the copy under construction in clone).
    FollowerCoefficients detector;
    float envelope = 0.0f;

private:
    // A parameter change only counts up here; the audio thread recomputes the detector at its next
    // sample, so the coefficients have a single writer and never mix two settings.
    std::atomic<std::uint32_t> timesSerial { 0 };
    std::uint32_t appliedTimesSerial = 0;
};

std::shared_ptr<GraphCore::NodeProcessor> makeEnvelopeFollowerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
