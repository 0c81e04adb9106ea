#pragma once

#include "ModulatedFilterProcessorBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string ladderFilterProcessorTypeId;

// Values of the ladder's "type" parameter (enumeration "FilterType", the filter module's name, with the
// ladder's own values); they are stored in patches.
enum LadderFilterType : int
{
    LadderLowpass24 = 0,
    LadderLowpass12 = 1,
    LadderBandpass = 2,
    LadderHighpass = 3
};

// A four-pole ladder filter in fixed point: a saturating input stage with resonance feedback, four equal
// one-pole lowpass stages, and an output tap chosen by the type (24 or 12 dB/oct lowpass, bandpass,
// highpass). Signals are Q23 integers (value × 2^23), stage accumulators 64-bit Q46. Cutoff and resonance
// glide towards their settings sample by sample; a modulation input moves the cutoff at control rate.
//
// Threads: parameter changes store the clamped targets and ask the thread that runs the module to start a
// glide towards them; the glide and every redesign run on that thread.
struct LadderFilterProcessor : ModulatedFilterProcessorBase
{
    static constexpr float minimumFrequency = 13.75f;
    static constexpr float maximumFrequency = 21100.0f;
    static constexpr float minimumResonance = 0.5f;
    static constexpr float maximumResonance = 50.0f;

    explicit LadderFilterProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;

    // Stores the clamped value of one of this module's parameters and returns the work it asks of the
    // running thread; 0 for any other parameter.
    std::uint32_t applyParameter(const GraphCore::Parameter* parameter);
    // Recomputes the stage gain and the feedback when their inputs changed (always past the tolerance
    // test when forced). Only on the thread that runs the module, or on a module that runs nowhere yet.
    void updateCoefficients(bool force) override;

    // An audio sample as the ladder's Q23 input: clamped to −1 … 0.99999, a NaN counting as silence.
    static std::int32_t inputToQ23(float x) noexcept;

    // Settings (the glide's targets), written by whichever thread applies a parameter change.
    std::atomic<int> filterType { LadderLowpass24 };
    std::atomic<float> freq { 1000.0f };
    std::atomic<float> modAmount { 0.0f };
    std::atomic<float> resonance { 0.5f };

    GraphCore::Parameter* typeParameter = nullptr;
    GraphCore::Parameter* freqParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* resonanceParameter = nullptr;

    // Owned by the thread that runs the module.
    float smoothedFreq = 1000.0f;
    float smoothedResonance = 0.5f;
    bool gliding = false;
    float lastEffectiveFreq = -1.0f;
    float lastResonance = -1.0f;
    float lastSampleRate = -1.0f;
    int designType = LadderLowpass24;
    float designFreq = 1000.0f;
    float designResonance = 0.5f;
    float designSampleRate = 0.0f;
    std::int32_t stageGain = 0;
    std::int32_t feedback = 0;
    std::int64_t stage1 = 0;
    std::int64_t stage2 = 0;
    std::int64_t stage3 = 0;
    std::int64_t stage4 = 0;
    std::int32_t lastOutput = 0;

protected:
    // Starts a glide or redesigns, as the editing side asked since the last call.
    void takePendingWork() override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeLadderFilterProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
