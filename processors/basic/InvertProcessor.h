#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string invertProcessorTypeId;

// Outputs offset - input: "Negate" (offset 0) flips the sign, "Mirror 0-1" (offset 1) mirrors a 0..1
// signal around 0.5.
struct InvertProcessor : GraphCore::NodeProcessor
{
    enum Mode : int
    {
        Negate = 0,
        MirrorZeroOne = 1
    };

    explicit InvertProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void reset() override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Written by whichever thread applies a parameter change, read by the audio thread. The processing
    // reads only `offset`, so a change is never seen half made.
    std::atomic<int> mode { Negate };
    std::atomic<float> offset { 0.0f };
    GraphCore::Parameter* modeParameter = nullptr;

private:
    void applyMode(int requested) noexcept;
};

std::shared_ptr<GraphCore::NodeProcessor> makeInvertProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
