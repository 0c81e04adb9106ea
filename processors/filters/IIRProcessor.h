#pragma once

#include "ModulatedFilterProcessorBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string iirProcessorTypeId;

// Values of the "type" parameter (enumeration "IIRFilterType"); they are stored in patches. The order
// differs from the filter module's FilterType.
enum IIRFilterType : int
{
    IIRFilterLowpass = 0,
    IIRFilterHighpass = 1,
    IIRFilterBandpass = 2,
    IIRFilterNotch = 3
};

// One second-order section in transposed Direct Form II, in double precision. The default is the identity.
struct IIRSection
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
};

// A high-order filter: a cascade of 1 to 32 second-order sections at one cutoff, computed in double
// precision. Lowpass and highpass are Butterworth filters of order 2 × sections (each section takes one
// pole pair; the Q parameter plays no part); bandpass and notch give every section the same Q, derived
// from "qfactor" and the section count. A modulation input moves the cutoff at control rate.
//
// Threads: parameter changes store the clamped settings and ask for a redesign (and, for a new section
// count or type, a cleared memory); the thread that runs the module does both at its next control step or
// sample. So a sample never runs a cascade that is half redesigned.
struct IIRProcessor : ModulatedFilterProcessorBase
{
    static constexpr int maximumSections = 32;
    static constexpr float minimumFrequency = 20.0f;
    static constexpr float maximumFrequency = 20000.0f;
    static constexpr float minimumQ = 0.9f;
    static constexpr float maximumQ = 1000.0f;

    explicit IIRProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Recomputes the cascade when its inputs changed (always past the tolerance test when forced). Only on
    // the thread that runs the module, or on a module that runs nowhere yet.
    void updateCoefficients(bool force) override;
    // Zeroes the memory of all 32 sections; the same threads as updateCoefficients.
    void clearStates() noexcept;

    // How many times the cascade was designed.
    std::uint64_t designCount() const noexcept { return designs.load(std::memory_order_relaxed); }

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<int> sectionCount { 1 };
    std::atomic<float> freq { 1000.0f };
    std::atomic<float> modAmount { 0.0f };
    std::atomic<float> qFactor { 1.0f };
    std::atomic<int> filterType { IIRFilterLowpass };

    GraphCore::Parameter* sectionsParameter = nullptr;
    GraphCore::Parameter* freqParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* qFactorParameter = nullptr;
    GraphCore::Parameter* typeParameter = nullptr;

    // Owned by the thread that runs the module.
    float lastEffectiveFreq = -1.0f;
    float lastSampleRate = -1.0f;
    std::array<IIRSection, maximumSections> sections {};
    int activeSections = 1;
    float designFreq = 1000.0f;
    float designQ = 1.0f;
    int designType = IIRFilterLowpass;
    float designSampleRate = 0.0f;

protected:
    // Redesigns and clears the memory, as the editing side asked since the last call.
    void takePendingWork() override;

private:
    std::atomic<std::uint64_t> designs { 0 };
};

std::shared_ptr<GraphCore::NodeProcessor> makeIIRProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
