#pragma once

#include "MixerChannelTable.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string mixerProcessorTypeId;

// One input of a mixer with its gain already converted to a linear factor.
struct MixerChannel
{
    GraphCore::Parameter* gainParameter = nullptr;
    std::atomic<float> gainDb { -3.0f };
    std::atomic<float> gain { 0.70794576f };
};

// Sums a user-sized set of audio inputs, each with its own gain, to one output.
struct MixerProcessor : GraphCore::NodeProcessor
{
    explicit MixerProcessor(GraphCore::Graph* owner);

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
    MixerChannelTable<MixerChannel> channels;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMixerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
