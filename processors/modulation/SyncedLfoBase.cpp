/*
 * Keeps one running phase in cycles and pulls it back to 0 when a trigger rises. A subclass calls
 * advanceMaster once per control step; it detects the edge against the stored trigger level, turns
 * the distance to phase 0 into a number of steps and a correction per step, and adds one
 * correction to each advance until the steps run out. parameterChanged writes single settings that
 * the next step reads. declareSyncParameters takes its defaults from those same cached settings,
 * which is why copySyncStateTo has to run before a copy is built.
 */
#include "SyncedLfoBase.h"

#include "OscillatorSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

using namespace OscillatorSupport;

namespace
{
int validMode(int value) noexcept { return value == SyncedLfoSlave ? SyncedLfoSlave : SyncedLfoMaster; }

// Control steps over which a re-alignment is spread: `slewPercent` of one period of R / f steps, at least
// one. A rate of almost 0 makes that count astronomically large; it stops at the largest int instead of
// overflowing the conversion.
int slewStepCount(float slewPercent, float stepsPerSecond, float rate) noexcept
{
    // A slew of 50 % at 1000 steps per second and 2 Hz gives 0.5 · 1000 / 2 = 250 steps.
    const double steps = std::ceil(static_cast<double>(slewPercent) * 0.01 * static_cast<double>(stepsPerSecond)
                                   / static_cast<double>(rate));
    // The negated comparison also catches NaN, which must not reach the conversion to int.
    if (! (steps < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return std::max(1, static_cast<int>(steps));
}
} // namespace

SyncedLfoBase::SyncedLfoBase(GraphCore::Graph* owner, std::string modeEnumName)
    : LfoProcessorBase(owner), modeEnum(std::move(modeEnumName))
{
}

void SyncedLfoBase::declareSyncParameters()
{
    triggerSlewParameter = addFloatParameter("trigslew", "Trig Slew", 0.0f, maximumTriggerSlew, "%",
                                             triggerSlew.load(std::memory_order_relaxed));
    modeParameter = addChoiceParameter("mode", "Mode", { { SyncedLfoMaster, "Master" }, { SyncedLfoSlave, "Slave" } },
                                       mode.load(std::memory_order_relaxed), modeEnum);
    phaseParameter = addFloatParameter("phase", "Phase", -maximumPhaseOffset, maximumPhaseOffset, "deg",
                                       phaseOffset.load(std::memory_order_relaxed));
}

void SyncedLfoBase::reset()
{
    LfoProcessorBase::reset();
    phase.store(0.0f, std::memory_order_relaxed);
    // With the stored level at 0, a trigger that is still high after the reset counts as a rising
    // edge.
    triggerState.store(0.0f, std::memory_order_relaxed);
    slewSteps.store(0, std::memory_order_relaxed);
    slewStep.store(0.0f, std::memory_order_relaxed);
}

void SyncedLfoBase::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    LfoProcessorBase::parameterChanged(parameter, source);
    if (parameter == nullptr)
        return;
    if (parameter == triggerSlewParameter)
        triggerSlew.store(clampSetting(parameter->value, 0.0f, maximumTriggerSlew), std::memory_order_relaxed);
    else if (parameter == modeParameter)
        mode.store(validMode(parameter->intValue), std::memory_order_relaxed);
    else if (parameter == phaseParameter)
        phaseOffset.store(std::isnan(parameter->value)
                              ? 0.0f
                              : std::clamp(parameter->value.load(), -maximumPhaseOffset, maximumPhaseOffset),
                          std::memory_order_relaxed);
}

float SyncedLfoBase::cyclePosition(float x) noexcept
{
    // An infinite or NaN x makes p NaN, which fails the comparison below, so the phase returns to
    // 0 instead of staying NaN.
    const float p = fraction(x);
    // A tiny negative x leaves 1 − ε, which rounds to 1.
    return p < 1.0f ? p : 0.0f;
}

void SyncedLfoBase::advanceMaster(float modulation, float trigger, float stepsPerSecond) noexcept
{
    const float rate = std::clamp(modAmount.load(std::memory_order_relaxed) * modulation
                                      + freq.load(std::memory_order_relaxed),
                                  0.0f, maximumRate);
    const float increment = rate / stepsPerSecond;
    float p = phase.load(std::memory_order_relaxed);
    int steps = slewSteps.load(std::memory_order_relaxed);
    float correction = slewStep.load(std::memory_order_relaxed);

    if (triggerState.load(std::memory_order_relaxed) <= triggerThreshold && trigger > triggerThreshold)
    {
        // The shorter way back to phase 0: never more than half a cycle either way.
        float delta = -fraction(p);
        // With p = 0.75, delta is −0.75 and becomes 0.25, so the phase runs ahead to 1; with p =
        // 0.25 it stays −0.25.
        if (delta > 0.5f)
            delta -= 1.0f;
        else if (delta < -0.5f)
            delta += 1.0f;

        const float slew = triggerSlew.load(std::memory_order_relaxed);
        // A rate of 0 has no period to take a share of, so the phase jumps in that case as well.
        if (slew <= 0.0f || rate <= 0.0f)
        {
            p = 0.0f;
            steps = 0;
            correction = 0.0f;
        }
        else
        {
            // The normal increment goes on during the slew, so after the last correction the phase
            // is where a cycle started at the trigger would be. A delta of 0.25 over 250 steps
            // adds 0.001 to each. A new edge in the meantime replaces what is left of the old
            // correction.
            steps = slewStepCount(slew, stepsPerSecond, rate);
            correction = delta / static_cast<float>(steps);
        }
    }
    triggerState.store(trigger, std::memory_order_relaxed);

    float applied = 0.0f;
    if (steps > 0)
    {
        applied = correction;
        --steps;
    }
    phase.store(cyclePosition(increment + p + applied), std::memory_order_relaxed);
    slewSteps.store(steps, std::memory_order_relaxed);
    slewStep.store(correction, std::memory_order_relaxed);
}

void SyncedLfoBase::copySyncStateTo(SyncedLfoBase& copy) const noexcept
{
    copyShapeSettingsTo(copy);
    for (const auto& [from, to] : { std::pair { &phase, &copy.phase }, std::pair { &phaseOffset, &copy.phaseOffset },
                                    std::pair { &triggerSlew, &copy.triggerSlew },
                                    std::pair { &triggerState, &copy.triggerState },
                                    std::pair { &slewStep, &copy.slewStep } })
        to->store(from->load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy.mode.store(mode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy.slewSteps.store(slewSteps.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

} // namespace Vostrelle::Quillmere::Processors
