#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string sampleRateReducerProcessorTypeId;

// Holds each sample for as long as a lower sampling rate would: a phase accumulator counts the target
// rate's samples and takes a new input each time it passes a whole number. At or above the running rate
// the module is transparent.
struct SampleRateReducerProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumRate = 1.0f;
    static constexpr float maximumRate = 192000.0f;

    // Not finite: the top of the range, which leaves the signal untouched.
    static float clampRate(float rate) noexcept;

    explicit SampleRateReducerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void refreshFromParameters() override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Written by whichever thread applies a parameter change, read once per sample by the audio thread.
    std::atomic<float> rate { maximumRate };
    // The hold state belongs to the audio thread; it is atomic only so that a clone may copy it while the
    // module runs.
    std::atomic<float> phase { 0.0f };
    std::atomic<float> heldSample { 0.0f };
    std::atomic<bool> holding { false };
    GraphCore::Parameter* rateParameter = nullptr;

private:
    void readRateParameter();
    void clearHold() noexcept;

    // Set by a refresh on another thread; the audio thread empties the hold before its next sample, so
    // the refresh cannot be lost under a sample that was already running.
    std::atomic<bool> holdClearRequested { false };
};

std::shared_ptr<GraphCore::NodeProcessor> makeSampleRateReducerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
