/*
 * Holds the settings of a low-frequency oscillator and turns a phase into an output value; the
 * phase itself belongs to the derived class. Parameter changes are limited and stored in atomics,
 * and evaluateShape() reads them afresh at each call, so a change acts at the next control step
 * without a redesign. The derived class takes its step size from controlRate() and its inputs from
 * finiteControlInput(), then passes the new phase to evaluateShape().
 */
#include "LfoProcessorBase.h"

#include "OscillatorSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

using namespace OscillatorSupport;

namespace
{
// A rising triangle over one unit of x: −1 at whole numbers, 1 halfway between.
float peak(float x) noexcept { return 1.0f - 4.0f * std::fabs(fraction(x) - 0.5f); }

// Needs the wave values to run without gaps from Sine to Half Peak; a value outside them becomes a
// sine.
int validWave(int value) noexcept { return value >= LfoWaveSine && value <= LfoWaveHalfPeak ? value : LfoWaveSine; }

int validPolarity(int value) noexcept
{
    return value == LfoPolarityUnipolar || value == LfoPolarityBipolar ? value : LfoPolarityBipolar;
}
} // namespace

LfoProcessorBase::LfoProcessorBase(GraphCore::Graph* owner) : NodeProcessor(owner) {}

int LfoProcessorBase::capabilityFlags() const { return GraphCore::CapabilitySignalSource; }

void LfoProcessorBase::declarePins()
{
    using namespace GraphCore;
    addNamedInputPin(PinKindModulation, "mod", "Mod");
    addNamedOutputPin(PinKindModulation, "out", "Out");
}

void LfoProcessorBase::declareParameters()
{
    // Each parameter starts from the stored setting, so values written before this call, as in a
    // clone, become its defaults.
    freqParameter = addFloatParameter("freq", "Freq", 0.0f, maximumRate, "Hz", freq.load(std::memory_order_relaxed));
    modAmountParameter = addFloatParameter("modamt", "Mod Amt", -maximumRate, maximumRate, "Hz",
                                           modAmount.load(std::memory_order_relaxed));
    waveParameter = addChoiceParameter("wave", "Wave",
                                       { { LfoWaveSine, "Sine" },
                                         { LfoWaveTriangle, "Triangle" },
                                         { LfoWaveSquare, "Square" },
                                         { LfoWavePeak, "Peak" },
                                         { LfoWaveWarpSine, "Warp Sine" },
                                         { LfoWaveWarpTriangle, "Warp Triangle" },
                                         { LfoWaveHalfSine, "Half Sine" },
                                         { LfoWaveHalfPeak, "Half Peak" } },
                                       wave.load(std::memory_order_relaxed), "LfoWave");
    dutyCycleParameter =
        addFloatParameter("dutycycle", "Duty", 0.0f, 1.0f, "", dutyCycle.load(std::memory_order_relaxed));
    polarityParameter = addChoiceParameter("polarity", "Polarity",
                                           { { LfoPolarityUnipolar, "Unipolar" }, { LfoPolarityBipolar, "Bipolar" } },
                                           polarity.load(std::memory_order_relaxed), "LfoPolarity");
    offsetParameter = addFloatParameter("offset", "Offset", -1.0f, 1.0f, "", offset.load(std::memory_order_relaxed));
}

void LfoProcessorBase::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // A null argument would otherwise match a parameter pointer that is still null and be
    // dereferenced.
    if (parameter == nullptr)
        return;
    if (parameter == freqParameter)
        freq.store(clampSetting(parameter->value, 0.0f, maximumRate), std::memory_order_relaxed);
    else if (parameter == modAmountParameter)
        modAmount.store(clampSetting(parameter->value, -maximumRate, maximumRate), std::memory_order_relaxed);
    else if (parameter == waveParameter)
        wave.store(validWave(parameter->intValue), std::memory_order_relaxed);
    else if (parameter == dutyCycleParameter)
        dutyCycle.store(clampSetting(parameter->value, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == polarityParameter)
        polarity.store(validPolarity(parameter->intValue), std::memory_order_relaxed);
    else if (parameter == offsetParameter)
        offset.store(clampSetting(parameter->value, -1.0f, 1.0f), std::memory_order_relaxed);
}

float LfoProcessorBase::evaluateShape(float p) const noexcept
{
    const float phi = fraction(p);
    const float d = usableDuty(dutyCycle.load(std::memory_order_relaxed));
    // Where the warped shapes stand in their own cycle: the first half of it takes the duty cycle, the
    // second half the rest.
    const auto warped = [phi, d] { return phi < d ? (phi / d) * 0.5f : (phi - d) / (1.0f - d) * 0.5f + 0.5f; };

    float v;
    switch (wave.load(std::memory_order_relaxed))
    {
        case LfoWaveTriangle:
        case LfoWavePeak: v = triangle(phi, d); break;
        case LfoWaveSquare: v = square(phi, d); break;
        // With d = 0.25, phi = 0.125 is warped to 0.25 and gives 1, and phi = 0.625 is warped to
        // 0.75 and gives −1.
        case LfoWaveWarpSine: v = std::sin(warped() * twoPi); break;
        case LfoWaveWarpTriangle: v = peak(warped()); break;
        // Swells from 0 to 1 at half of d and returns to 0, then drops to −1 for the rest of the
        // cycle.
        case LfoWaveHalfSine: v = phi < d ? std::sin((phi / d) * pi) : -1.0f; break;
        // Unlike the half sine, this one begins and ends at −1, so it meets the resting level
        // without a jump.
        case LfoWaveHalfPeak: v = phi < d ? peak(phi / d) : -1.0f; break;
        default: v = sine(phi); break;
    }
    // Rescaled before the offset, which therefore counts in full: −1 with an offset of 0.25 gives
    // 0.25. The sum is not limited, so it can reach 2.
    if (polarity.load(std::memory_order_relaxed) == LfoPolarityUnipolar)
        v = (v + 1.0f) * 0.5f;
    return v + offset.load(std::memory_order_relaxed);
}

float LfoProcessorBase::controlRate() const noexcept
{
    if (graph == nullptr)
        return 0.0f;
    const float fs = graph->sampleRate.load(std::memory_order_relaxed);
    // 48000 Hz with a divider of 64 gives 750 steps per second; a divider below 1 counts as 1,
    // which avoids a division by zero.
    const int divider = std::max(1, graph->modulationDivider.load(std::memory_order_relaxed));
    const float rate = fs / static_cast<float>(divider);
    // Written so that a rate that is not a number counts as unusable too.
    return fs > 1.0f && rate > 1.0f ? rate : 0.0f;
}

// Writes the settings directly and tells no parameter, so it must run before the copy declares its
// parameters; afterwards they would still hold their old values.
void LfoProcessorBase::copyShapeSettingsTo(LfoProcessorBase& copy) const noexcept
{
    copy.freq.store(freq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy.modAmount.store(modAmount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy.wave.store(wave.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy.dutyCycle.store(dutyCycle.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy.polarity.store(polarity.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy.offset.store(offset.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// An input that is not bound reads as 0, which means no modulation and a low trigger.
float LfoProcessorBase::controlInputOrZero(std::size_t index) const noexcept
{
    return index < controlInputs.size() ? controlInputs[index] : 0.0f;
}

// A value that is not a number would pass through the rate limits into the phase and stay there,
// since each step adds to the previous phase. Reading it as 0 keeps the oscillator running.
float LfoProcessorBase::finiteControlInput(std::size_t index) const noexcept
{
    const float value = controlInputOrZero(index);
    return std::isfinite(value) ? value : 0.0f;
}

} // namespace Vostrelle::Quillmere::Processors
