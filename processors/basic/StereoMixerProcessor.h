#pragma once

#include "MixerProcessorBase.h"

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
    void attach(GraphCore::NodeProcessor& module, const GraphCore::PinFamilyMember& member);
    bool follow(const GraphCore::Parameter& parameter) noexcept;
};

// Sums a user-sized set of audio inputs to two outputs, each input with its own gain and pan.
struct StereoMixerProcessor : MixerProcessorBase<StereoMixerChannel>
{
    explicit StereoMixerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void processSample() override;
    void build() override;
    // A resize also tells the status listeners.
    void onPinFamilyResized(const std::string& familyName) override;

    uuids::uuid outputsGroup;
};

std::shared_ptr<GraphCore::NodeProcessor> makeStereoMixerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
