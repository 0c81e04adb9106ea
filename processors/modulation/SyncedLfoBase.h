#pragma once

#include "LfoProcessorBase.h"

#include <atomic>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// Values of "mode" (enumerations "SynchronizedLfoMode" and "MultiLfoMode"); they are stored in patches.
enum SyncedLfoMode : int
{
    SyncedLfoMaster = 0,
    SyncedLfoSlave = 1
};

// What the LFOs that share a sync bus have in common: one phase in cycles that either runs on its own
// (master) or is taken from the "mod" input (slave), the parameters "trigslew", "mode" and "phase", and the
// master's re-alignment to phase 0 on a rising "trig", at once or spread over a share of one period.
//
// A subclass declares its pins, then the base's parameters and declareSyncParameters; at each control step
// it runs advanceMaster in master mode or its own slave rule, and reads `phase`.
//
// Threads: parameterChanged stores single values from whichever thread makes the change. The running
// state belongs to the thread that runs the module; it is atomic only so that a clone on the message
// thread copies whole values.
struct SyncedLfoBase : LfoProcessorBase
{
    static constexpr float triggerThreshold = 0.5f;
    static constexpr float maximumTriggerSlew = 1000.0f;
    static constexpr float maximumPhaseOffset = 180.0f;

    SyncedLfoBase(GraphCore::Graph* owner, std::string modeEnumName);

    void reset() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Master step: the rate is "freq" plus "modamt" hertz per unit of `modulation`, held within 0 … 1000
    // Hz; a rising `trigger` starts the re-alignment; then the phase moves on by one step.
    void advanceMaster(float modulation, float trigger, float stepsPerSecond) noexcept;

    // x − floor(x), kept below 1 where rounding would reach it.
    static float cyclePosition(float x) noexcept;

    std::atomic<float> phase { 0.0f };
    std::atomic<int> mode { SyncedLfoMaster };
    std::atomic<float> phaseOffset { 0.0f };
    std::atomic<float> triggerSlew { 0.0f };
    std::atomic<float> triggerState { 0.0f };
    std::atomic<int> slewSteps { 0 };
    std::atomic<float> slewStep { 0.0f };

    GraphCore::Parameter* triggerSlewParameter = nullptr;
    GraphCore::Parameter* modeParameter = nullptr;
    GraphCore::Parameter* phaseParameter = nullptr;

protected:
    // "trigslew", "mode" and "phase", each with a pin in the built-in group, from the cached values.
    void declareSyncParameters();

    // Copies the shape settings, the sync settings and the running state to `copy` (before it builds, so
    // that its parameters start there and it continues this LFO's cycle).
    void copySyncStateTo(SyncedLfoBase& copy) const noexcept;

private:
    std::string modeEnum;
};

} // namespace Vostrelle::Quillmere::Processors
