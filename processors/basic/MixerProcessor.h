#pragma once

#include "MixerProcessorBase.h"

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

    void attach(GraphCore::NodeProcessor& module, const GraphCore::PinFamilyMember& member);
    bool follow(const GraphCore::Parameter& parameter) noexcept;
};

// Sums a user-sized set of audio inputs, each with its own gain, to one output.
struct MixerProcessor : MixerProcessorBase<MixerChannel>
{
    explicit MixerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void processSample() override;
    void build() override;

    uuids::uuid outputsGroup;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMixerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
