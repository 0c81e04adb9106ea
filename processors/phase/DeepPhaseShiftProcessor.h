#pragma once

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string deepPhaseShiftProcessorTypeId;

// Values of the "mode" parameter (enumeration "DeepPhaseShiftMode"); they are stored in patches.
enum DeepPhaseShiftMode : int
{
    DeepPhaseShiftOnePole = 0,
    DeepPhaseShiftTwoPole = 1
};

// The core of a deep phaser: 1 to 12 allpass stages whose turnover frequencies spread around a centre, with
// the output fed back into the input through a soft limiter. A stage is two first-order sections ("1-Pole",
// each −90° at the stage's frequency) or one second-order section ("2-Pole", −180° there, sharper for a
// higher "stageQ"). The modulation input
// (−1 … 1) raises the centre by up to "depth". Frequencies are positions 0 … 127 on an exponential scale
// from 60 Hz to 0.49 × fs. Like the phase shift module it outputs only the shifted signal; the graph mixes
// it with the dry one.
//
// "freq", "depth", "spread" and "feedback" glide toward a new value; the coefficients are recomputed only
// when one of their inputs moved. Input and output are held to ±16, which with the limiter keeps the
// feedback loop bounded.
//
// Threads: parameter changes may arrive on any thread and only store settings; glides, coefficient
// updates and state clears are requests that the thread that runs the module carries out at its next
// sample, so the stage memory and the values in use are written by that thread only.
struct DeepPhaseShiftProcessor : GraphCore::NodeProcessor
{
    static constexpr int maximumStages = 12;
    static constexpr float defaultSpreadDensity = 1.45f;
    static constexpr float defaultSpreadReach = 0.78f;
    static constexpr float defaultStageQ = 0.707f;
    static constexpr float defaultBranchGain = 1.0f;

    struct OnePoleState
    {
        float previousInputA = 0.0f;
        float previousOutputA = 0.0f;
        float previousInputB = 0.0f;
        float previousOutputB = 0.0f;
    };
    struct OnePoleCoefficients
    {
        float a = 0.0f;
        float b = 0.0f;
    };
    struct TwoPoleState
    {
        float s1 = 0.0f;
        float s2 = 0.0f;
    };
    struct TwoPoleCoefficients
    {
        float c1 = 0.0f;
        float c2 = 0.0f;
    };

    explicit DeepPhaseShiftProcessor(GraphCore::Graph* owner);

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

    // Asks the thread that runs the module to silence every stage and the fed-back sample, and to recompute
    // the coefficients, before its next sample; any thread.
    void resetDeepPhaseState() noexcept;

    // Settings, written by whichever thread applies a parameter change, stored clamped.
    std::atomic<float> targetFreq { 64.0f };
    std::atomic<float> targetDepth { 0.0f };
    std::atomic<float> targetSpread { 64.0f };
    std::atomic<float> targetFeedback { 0.0f };
    std::atomic<int> stageCount { 6 };
    std::atomic<float> spreadDensity { defaultSpreadDensity };
    std::atomic<float> spreadReach { defaultSpreadReach };
    std::atomic<float> stageQ { defaultStageQ };
    std::atomic<int> mode { DeepPhaseShiftOnePole };
    std::atomic<float> branchGain { defaultBranchGain };

    GraphCore::Parameter* stagesParameter = nullptr;
    GraphCore::Parameter* freqParameter = nullptr;
    GraphCore::Parameter* depthParameter = nullptr;
    GraphCore::Parameter* spreadParameter = nullptr;
    GraphCore::Parameter* feedbackParameter = nullptr;
    GraphCore::Parameter* spreadDensityParameter = nullptr;
    GraphCore::Parameter* spreadReachParameter = nullptr;
    GraphCore::Parameter* modeParameter = nullptr;
    GraphCore::Parameter* stageQParameter = nullptr;
    GraphCore::Parameter* branchGainParameter = nullptr;

    // Owned by the thread that runs the module. Each mode keeps its own stage memory, so switching back
    // resumes where that mode left off.
    std::array<OnePoleState, maximumStages> onePoleStates {};
    std::array<OnePoleCoefficients, maximumStages> onePoleCoefficients {};
    std::array<TwoPoleState, maximumStages> twoPoleStates {};
    std::array<TwoPoleCoefficients, maximumStages> twoPoleCoefficients {};
    float currentFreq = 64.0f;
    float currentDepth = 0.0f;
    float currentSpread = 64.0f;
    float currentFeedback = 0.0f;
    bool gliding = false;
    // The stage count in use changes only together with a state clear.
    int runningStageCount = 6;
    float previousOutput = 0.0f;
    // sign(fb)·|fb|^1.65·0.9999 for the feedback in use, recomputed when it moves.
    float feedbackGain = 0.0f;

private:
    // What other threads ask of the thread that runs the module.
    enum Request : std::uint32_t
    {
        RequestClearState = 1,
        RequestStaleCoefficients = 2,
        RequestGlide = 4,
        RequestSnapToTargets = 8
    };

    void request(std::uint32_t what) noexcept;
    void takeRequests() noexcept;
    void glide() noexcept;
    void markCoefficientsStale() noexcept;
    void computeCoefficients(float centre, float sampleRate, int count, int stageMode) noexcept;

    std::atomic<std::uint32_t> requests { 0 };

    // Inputs of the last coefficient computation; −1000 and −1 never match real inputs (stale).
    float cachedCentre = -1000.0f;
    float cachedSpread = -1000.0f;
    float cachedSampleRate = -1.0f;
    int cachedStageCount = -1;
    float cachedDensity = -1000.0f;
    float cachedReach = -1000.0f;
    float cachedQ = -1000.0f;
    int cachedMode = -1;
    float cachedFeedback = 0.0f;
};

std::shared_ptr<GraphCore::NodeProcessor> makeDeepPhaseShiftProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
