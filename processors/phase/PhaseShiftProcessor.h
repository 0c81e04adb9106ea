#pragma once

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string phaseShiftProcessorTypeId;

// The phase-shifting core of a phaser: 1 to 50 first-order allpass stages sharing one coefficient, which
// the modulation input sweeps (−1 … 1; unconnected, each stage is a one-sample delay). It outputs only the
// shifted signal scaled by "depth"; the notches appear where the graph mixes it with the dry signal.
//
// Threads: parameter changes may arrive on any thread and only store settings; a new "poles" count asks
// the thread that runs the module to start the stages from silence at its next sample, so the stage
// memory is only ever written by that thread.
struct PhaseShiftProcessor : GraphCore::NodeProcessor
{
    static constexpr int maximumPoles = 50;

    // One first-order section H(z) = (z⁻¹ − a) / (1 − a·z⁻¹).
    struct Stage
    {
        float previousInput = 0.0f;
        float previousOutput = 0.0f;
    };

    // The shared coefficient for a modulation value: sin(0.485·π·m) with m limited to −1 … 1, so the
    // poles stay inside the unit circle (|a| ≤ 0.99889). A value that is not a number counts as 0.
    static float coefficientFor(float modulation) noexcept;

    explicit PhaseShiftProcessor(GraphCore::Graph* owner);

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

    // Asks the thread that runs the module to silence every stage before its next sample; any thread.
    void clearStages() noexcept;

    // Settings, written by whichever thread applies a parameter change, stored clamped.
    std::atomic<int> poleCount { 2 };
    std::atomic<float> depth { 1.0f };

    GraphCore::Parameter* polesParameter = nullptr;
    GraphCore::Parameter* depthParameter = nullptr;

    // Owned by the thread that runs the module. The count in use changes only together with a clear, and
    // the coefficient is recomputed only when the modulation moved (it moves once per control step).
    std::array<Stage, maximumPoles> stages {};
    int runningPoleCount = 2;
    float lastModulation = 0.0f;
    float coefficient = 0.0f;

private:
    std::atomic<std::uint32_t> clearRequests { 0 };
    std::uint32_t appliedClearRequests = 0;
};

std::shared_ptr<GraphCore::NodeProcessor> makePhaseShiftProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
