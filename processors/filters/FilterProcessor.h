#pragma once

#include "BiquadSection.h"
#include "ModulatedFilterProcessorBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string filterProcessorTypeId;

// Values of the "type" parameter (enumeration "FilterType"); they are stored in patches.
enum FilterType : int
{
    FilterTypeLowpass = 0,
    FilterTypeBandpass = 1,
    FilterTypeHighpass = 2,
    FilterTypeNotch = 3
};

// The multimode second-order filter: lowpass, bandpass (0 dB peak), highpass or notch, with a cutoff that
// a modulation input moves. The coefficients are recomputed only when something that shapes them changed.
//
// Threads: parameter changes may arrive on any thread and only store the clamped settings and ask for a
// redesign. The design itself, the coefficients and the filter memory belong to the thread that runs the
// module (the audio thread), which honours the request at its next control step or sample. So the audio
// thread never sees half of a coefficient set and never waits for one.
struct FilterProcessor : ModulatedFilterProcessorBase
{
    static constexpr float maximumFrequency = 20000.0f;
    static constexpr float minimumQ = 0.5f;
    static constexpr float maximumQ = 1000.0f;

    explicit FilterProcessor(GraphCore::Graph* owner);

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

    // Stores the clamped value of one of this module's parameters; false for any other parameter.
    bool applyParameter(const GraphCore::Parameter* parameter);
    // Recomputes the coefficients when their inputs changed (always past the tolerance test when forced).
    // Only on the thread that runs the module, or on a module that runs nowhere yet.
    void updateCoefficients(bool force) override;
    // Asks the running module for a forced redesign; any thread.
    void requestDesign() noexcept;

    // How many times the coefficients were computed; each computation is one round of trigonometry.
    std::uint64_t designCount() const noexcept { return designs.load(std::memory_order_relaxed); }

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<int> filterType { FilterTypeLowpass };
    std::atomic<float> freq { 1000.0f };
    std::atomic<float> modAmount { 0.0f };
    std::atomic<float> qFactor { 0.5f };

    GraphCore::Parameter* typeParameter = nullptr;
    GraphCore::Parameter* freqParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* qFactorParameter = nullptr;

    // Owned by the thread that runs the module.
    float lastEffectiveFreq = -1.0f;
    float lastSampleRate = -1.0f;
    int designType = FilterTypeLowpass;
    float designFreq = 1000.0f;
    float designQ = 0.5f;
    float designSampleRate = 0.0f;
    BiquadSection section;

private:
    std::atomic<std::uint64_t> designs { 0 };
};

// The coefficients of one filter shape at a design frequency that is already within 1 Hz … 0.49 × fs.
BiquadCoefficients designFilterCoefficients(int type, float frequency, float q, float sampleRate) noexcept;

std::shared_ptr<GraphCore::NodeProcessor> makeFilterProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
