#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// Values of "wave" (enumeration "LfoWave"); they are stored in patches.
enum LfoWave : int
{
    LfoWaveSine = 0,
    LfoWaveTriangle = 1,
    LfoWaveSquare = 2,
    LfoWavePeak = 3,
    LfoWaveWarpSine = 4,
    LfoWaveWarpTriangle = 5,
    LfoWaveHalfSine = 6,
    LfoWaveHalfPeak = 7
};

// Values of "polarity" (enumeration "LfoPolarity").
enum LfoPolarity : int
{
    LfoPolarityUnipolar = 0,
    LfoPolarityBipolar = 1
};

// What every low-frequency oscillator shares: the six shape parameters "freq", "modamt", "wave",
// "dutycycle", "polarity" and "offset" with their pins and cached values, the "mod" input and "out" output,
// and the shape evaluator that turns a phase into an output value. The LFOs are control-rate signal
// sources with no audio pins.
//
// A subclass runs this base's constructor, declarePins, declareParameters and parameterChanged from its
// own overrides (before or after adding its own), reads `freq` and `modAmount` to form its rate, and calls
// evaluateShape with a phase of its own for every output value it produces.
//
// Threads: parameterChanged stores single clamped values from whichever thread makes the change; the
// audio thread reads them at its next control step.
struct LfoProcessorBase : GraphCore::NodeProcessor
{
    static constexpr float maximumRate = 1000.0f;

    explicit LfoProcessorBase(GraphCore::Graph* owner);

    int capabilityFlags() const override;
    void updateControlRate() override = 0;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // The shape's value at `phase` (any real number; its fraction is used) from the wave, duty cycle,
    // polarity and offset. Not clamped: a bipolar shape with offset 1 reaches 2. Audio thread; changes
    // nothing.
    float evaluateShape(float phase) const noexcept;

    // Control steps per second: the graph's sample rate over its modulation divider (a divider of 0 or 1
    // is 1). 0 when there is no graph or the rate or the control rate is 1 Hz or less, for which an LFO
    // outputs 0.
    float controlRate() const noexcept;

    std::atomic<float> freq { 0.25f };
    std::atomic<float> modAmount { 0.0f };
    std::atomic<int> wave { LfoWaveSine };
    std::atomic<float> dutyCycle { 0.5f };
    std::atomic<int> polarity { LfoPolarityBipolar };
    std::atomic<float> offset { 0.0f };

    GraphCore::Parameter* freqParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* waveParameter = nullptr;
    GraphCore::Parameter* dutyCycleParameter = nullptr;
    GraphCore::Parameter* polarityParameter = nullptr;
    GraphCore::Parameter* offsetParameter = nullptr;

protected:
    // Copies the six cached values to `copy` (before it builds, so that its parameters start there).
    void copyShapeSettingsTo(LfoProcessorBase& copy) const noexcept;

    // Control input `index` of this step as it arrived; 0 when the module has no such input.
    float controlInputOrZero(std::size_t index) const noexcept;
    // The same, with a value that is not finite counted as 0: one NaN in a rate or phase would stay there
    // for good.
    float finiteControlInput(std::size_t index) const noexcept;
};

} // namespace Vostrelle::Quillmere::Processors
