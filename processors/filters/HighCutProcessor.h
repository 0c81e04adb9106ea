#pragma once

#include "FilterModuleSupport.h"
#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string highCutProcessorTypeId;

// A one-pole low-pass that rolls off the top of the spectrum, typically after delays and reverbs. The pole
// follows the cutoff and the graph's sample rate lazily, at the first sample after either changed; without
// a usable rate the module passes its input through.
struct HighCutProcessor : GraphCore::NodeProcessor
{
    static constexpr float maximumFrequency = 20000.0f;

    explicit HighCutProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Setting, written by whichever thread applies a parameter change.
    std::atomic<float> frequency { maximumFrequency };
    GraphCore::Parameter* freqParameter = nullptr;

    // Owned by the thread that runs the module.
    float lastSampleRate = 0.0f;
    float pole = 0.0f;
    float poleComplement = 1.0f;
    float state = 0.0f;

private:
    PendingWork pendingWork;
};

std::shared_ptr<GraphCore::NodeProcessor> makeHighCutProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
