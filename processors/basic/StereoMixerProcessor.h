#pragma once

#include "MixerChannelTable.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string stereoMixerProcessorTypeId;

// One input of the stereo mixer with its factors to output 1 and output 2.
struct StereoMixerChannel
{
    GraphCore::Parameter* gainParameter = nullptr;
    GraphCore::Parameter* panParameter = nullptr;
    std::atomic<float> gainDb { -3.0f };
    std::atomic<float> pan { 0.0f };
    std::atomic<float> leftGain { 0.0f };
    std::atomic<float> rightGain { 0.0f };

    // Constant-power pan of the linear gain: from `gainDb` and `pan`.
    void updateGains() noexcept;
};

// Sums a user-sized set of audio inputs to two outputs, each input with its own gain and pan.
struct StereoMixerProcessor : GraphCore::NodeProcessor
{
    explicit StereoMixerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void processSample() override;
    void build() override;
    void declarePins() override {}
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Off the audio thread: one row per member of "inputs", from the members' parameters.
    void rebuildChannels();

    uuids::uuid inputsGroup;
    uuids::uuid gainsGroup;
    uuids::uuid outputsGroup;
    MixerChannelTable<StereoMixerChannel> channels;
};

std::shared_ptr<GraphCore::NodeProcessor> makeStereoMixerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
