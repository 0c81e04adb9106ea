#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string crossfadeProcessorTypeId;

// Blends two audio inputs under its "cross" modulation input: 0 is input 1, +1 input 2, -1 input 2
// inverted. The blend follows "cross" through a 10 ms one-pole smoother.
struct CrossfadeProcessor : GraphCore::NodeProcessor
{
    explicit CrossfadeProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void processSample() override;
    void updateControlRate() override;
    void declarePins() override;

    // Audio thread: the blend position "cross" asks for, when the input is bound.
    void readCross() noexcept;

    // Owned by the audio thread.
    float position = 0.0f;
    float targetPosition = 0.0f;
    // Set by the compile worker when it binds the module, read by the audio thread.
    std::atomic<float> smoothing { 1.0f };
};

std::shared_ptr<GraphCore::NodeProcessor> makeCrossfadeProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
