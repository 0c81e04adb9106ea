#pragma once

#include "FollowerCoefficients.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string duckProcessorTypeId;

// Lowers the main input (A) by up to "amount" dB while the key input (B) is above "threshold": the
// reduction grows linearly over "attack", holds while the key stays loud and returns over "release"
// along a curve that "shape" bends.
struct DuckProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumThresholdDb = -96.0f;
    static constexpr float maximumThresholdDb = 0.0f;
    static constexpr float minimumAmountDb = 0.0f;
    static constexpr float maximumAmountDb = 60.0f;
    static constexpr float minimumAttackMs = 0.05f;
    static constexpr float maximumAttackMs = 2000.0f;
    static constexpr float minimumReleaseMs = 1.0f;
    static constexpr float maximumReleaseMs = 10000.0f;
    static constexpr float defaultThresholdDb = -24.0f;
    static constexpr float defaultAmountDb = 12.0f;
    static constexpr float defaultAttackMs = 3.0f;
    static constexpr float defaultReleaseMs = 180.0f;
    static constexpr float defaultShape = 0.5f;

    // The settings the audio thread works with, each within its range.
    struct Settings
    {
        float thresholdDb = defaultThresholdDb;
        float amountDb = defaultAmountDb;
        float attackMs = defaultAttackMs;
        float releaseMs = defaultReleaseMs;
        float shape = defaultShape;
    };

    explicit DuckProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Takes the graph's rate when it changed, or new settings, and recomputes the timing for them.
    void updateSampleRate() noexcept;
    // Reads the five settings, limited to their ranges, then recomputes the timing.
    void setDuckParameters() noexcept;
    // The key detector (attack at most 2 ms, release 8 ms), the attack step and the release step.
    void computeDuckTiming() noexcept;

    // Written by whichever thread applies a parameter change, read by the audio thread.
    std::atomic<float> thresholdDb { defaultThresholdDb };
    std::atomic<float> amountDb { defaultAmountDb };
    std::atomic<float> attackMs { defaultAttackMs };
    std::atomic<float> releaseMs { defaultReleaseMs };
    std::atomic<float> shape { defaultShape };
    // The rate last taken from the graph; 0 until the first sample. The audio thread writes it, a clone
    // reads it on the message thread.
    std::atomic<float> graphSampleRate { 0.0f };
    GraphCore::Parameter* thresholdParameter = nullptr;
    GraphCore::Parameter* amountParameter = nullptr;
    GraphCore::Parameter* attackParameter = nullptr;
    GraphCore::Parameter* releaseParameter = nullptr;
    GraphCore::Parameter* shapeParameter = nullptr;

    // Audio thread only (and the copy under construction in clone).
    Settings settings;
    FollowerCoefficients detector;
    float envelope = 0.0f;
    float sampleRate = 44100.0f;
    float attackStepDb = 0.0f;
    float releaseStep = 1.0f;
    bool releasing = false;
    float releaseProgress = 1.0f;
    float releaseStartDb = 0.0f;
    float reductionDb = 0.0f;

private:
    // A parameter change only counts up here; the audio thread recomputes the timing at its next sample,
    // so the timing has a single writer and never mixes two settings.
    std::atomic<std::uint32_t> settingsSerial { 0 };
    std::uint32_t appliedSettingsSerial = 0;
};

std::shared_ptr<GraphCore::NodeProcessor> makeDuckProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
