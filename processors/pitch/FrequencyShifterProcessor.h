#pragma once

#include "QuadratureNetworks.h"

#include "graphcore/HilbertTables.h"
#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string frequencyShifterProcessorTypeId;

// Values of the "mode" parameter (enumeration "FrequencyShifterMode"); they are stored in patches.
enum FrequencyShifterMode : int
{
    FrequencyShifterClean = 0,
    FrequencyShifterFast = 1
};

// A single-sideband frequency shifter: every component of its input moves up (positive "freq") or down
// by the same number of hertz, turning harmonic sounds inharmonic. It forms an analytic pair of the input,
// through a 257-tap FIR Hilbert transformer that delays everything by 128 samples ("Clean") or through
// two allpass cascades without delay and with an approximate quadrature ("Fast"), and mixes the pair with
// a quadrature oscillator at the shift, which glides over 2 ms.
//
// All its state lives in the object. Parameter changes store single values; a "mode" change (or a
// refresh) asks the audio thread to clear the filters and the phase at its next sample.
struct FrequencyShifterProcessor : GraphCore::NodeProcessor
{
    static constexpr float maximumShiftHz = 12000.0f;

    explicit FrequencyShifterProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTitle() const override;
    std::string getTypeName() const override;
    void refreshFromParameters() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // 0 for a non-finite value; within ±12 kHz and ±0.49 of the rate.
    static float clampShiftHz(float hz, float sampleRate) noexcept;

    // Clears both networks and the oscillator phase; with `snap` the shift jumps to its target. Only on
    // the thread that runs the module, or on a module that runs nowhere.
    void resetShifterState(bool snap) noexcept;
    // Asks the audio thread for resetShifterState at its next sample; any thread.
    void requestStateReset(bool snap) noexcept;

    GraphCore::Parameter* freqParameter = nullptr;
    GraphCore::Parameter* modeParameter = nullptr;

    // Written by whichever thread applies a parameter change.
    std::atomic<float> targetShiftHz { 0.0f };
    std::atomic<int> mode { FrequencyShifterClean };

    // Audio thread.
    float smoothedShiftHz = 0.0f;
    float oscillatorPhase = 0.0f;
    QuadratureAllpassBranch fastBranchA { quadratureBranchA };
    QuadratureAllpassBranch fastBranchB { quadratureBranchB };
    const GraphCore::HilbertTaps hilbertTaps = GraphCore::computeHilbertTaps();
    HilbertTransformer hilbert;

private:
    void updateRate(float sampleRate) noexcept;

    StateResetRequests stateRequests;
    // The one-pole glide of 2 ms and the shift limit, worked out again only when the rate changes.
    float smoothingRate = 0.0f;
    float smoothing = 1.0f;
    float shiftLimit = maximumShiftHz;
};

std::shared_ptr<GraphCore::NodeProcessor> makeFrequencyShifterProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
