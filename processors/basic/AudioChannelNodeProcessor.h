#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Vostrelle::Quillmere::Processors
{

// What the host input and output nodes share: the host channel they stand for, the channel count of the
// host bus on their side, and the one sample the compiled chain exchanges with them each frame.
struct AudioChannelNodeProcessor : GraphCore::NodeProcessor
{
    static constexpr int minimumChannel = 1;
    static constexpr int maximumChannel = 32;

    // `channelNumber` is 1-based; anything outside 1..32 lands on the nearest end.
    AudioChannelNodeProcessor(GraphCore::Graph* owner, int channelNumber);

    // Stores max(count, 0); a change tells the node's view.
    void setHostChannelCount(int count);
    // Moves the node to another channel (1-based, limited to 1..32) as a user's edit of its "channel"
    // parameter would; a real move tells the node's view and rebuilds the chain. Message thread.
    void setChannelNumber(int number);

    int getChannelIndex() const noexcept { return channelIndex.load(std::memory_order_relaxed); }
    int getChannelNumber() const noexcept { return getChannelIndex() + 1; }
    int getHostChannelCount() const noexcept { return hostChannelCount.load(std::memory_order_relaxed); }

    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void loadExtraState(const juce::ValueTree& state) override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    bool isRemovable() const override;
    bool participatesInVariants() const override;
    void reset() override;

    std::function<void()> onChannelChanged;
    GraphCore::Parameter* channelParameter = nullptr;
    // Written on the message thread, read by the compile worker while it binds host channels.
    std::atomic<int> channelIndex;
    // Written by the host's thread when the bus layout changes, read by the inline editor's two faces.
    std::atomic<int> hostChannelCount { 2 };
    float currentSample = 0.0f;

protected:
    // The rest of a clone once the copy is constructed on this node's channel: no name, no mute flag,
    // no notification.
    std::shared_ptr<GraphCore::NodeProcessor> finishClone(std::shared_ptr<AudioChannelNodeProcessor> copy) const;

private:
    void tellChannelObservers();
};

} // namespace Vostrelle::Quillmere::Processors
