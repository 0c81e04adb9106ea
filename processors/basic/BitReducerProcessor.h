#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string bitReducerProcessorTypeId;

// Quantises each sample to a grid of 1 to 24 bits: "Zero Centered" steps of 1/2^(bits-1) through 0, or
// "Full Scale" 2^bits levels from -1 to +1 that leave 0 out. The output is not limited.
struct BitReducerProcessor : GraphCore::NodeProcessor
{
    enum Mode : int
    {
        ZeroCentered = 0,
        FullScale = 1
    };

    static constexpr int minimumBits = 1;
    static constexpr int maximumBits = 24;

    explicit BitReducerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void refreshFromParameters() override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Written by whichever thread applies a parameter change, read once per sample by the audio thread.
    std::atomic<int> mode { ZeroCentered };
    std::atomic<int> bits { 8 };
    GraphCore::Parameter* modeParameter = nullptr;
    GraphCore::Parameter* bitsParameter = nullptr;

private:
    void readModeParameter();
    void readBitsParameter();
};

std::shared_ptr<GraphCore::NodeProcessor> makeBitReducerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
