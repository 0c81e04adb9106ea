#pragma once

#include "MixerChannelTable.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string surroundMixerProcessorTypeId;

// One input of the surround mixer with its factors to outputs 1 to 4 (front left, front right, rear left,
// rear right).
struct SurroundMixerChannel
{
    GraphCore::Parameter* gainParameter = nullptr;
    GraphCore::Parameter* leftRightPanParameter = nullptr;
    GraphCore::Parameter* frontRearPanParameter = nullptr;
    std::atomic<float> gainDb { -3.0f };
    std::atomic<float> leftRightPan { 0.0f };
    std::atomic<float> frontRearPan { 0.0f };
    std::array<std::atomic<float>, 4> outputGains {};

    // Two constant-power pans in a row: left/right, then front/rear.
    void updateGains() noexcept;
};

// Sums a user-sized set of audio inputs to four outputs, each input with a gain, a left/right and a
// front/rear pan.
struct SurroundMixerProcessor : GraphCore::NodeProcessor
{
    explicit SurroundMixerProcessor(GraphCore::Graph* owner);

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
    // Copies member `index`'s parameter `key` of `source` onto this module's, when both have it.
    void copyMemberParameter(const SurroundMixerProcessor& source, std::size_t index, const std::string& key);

    uuids::uuid inputsGroup;
    uuids::uuid gainsGroup;
    uuids::uuid leftRightPansGroup;
    uuids::uuid frontRearPansGroup;
    MixerChannelTable<SurroundMixerChannel> channels;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSurroundMixerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
