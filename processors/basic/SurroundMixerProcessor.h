#pragma once

#include "MixerProcessorBase.h"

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
    void attach(GraphCore::NodeProcessor& module, const GraphCore::PinFamilyMember& member);
    bool follow(const GraphCore::Parameter& parameter) noexcept;
};

// Sums a user-sized set of audio inputs to four outputs, each input with a gain, a left/right and a
// front/rear pan.
struct SurroundMixerProcessor : MixerProcessorBase<SurroundMixerChannel>
{
    explicit SurroundMixerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void processSample() override;
    void build() override;

    uuids::uuid leftRightPansGroup;
    uuids::uuid frontRearPansGroup;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSurroundMixerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
