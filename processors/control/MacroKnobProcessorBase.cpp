/*
 * Turns the bound value into the knob's output, sent at once or as a ramp stepped by the control
 * runtime. A parameter change reaches announceOutput(), which moves rampTarget and then either
 * posts the value itself or asks for steps. stepCompiledControl() walks from emittedOutput to
 * rampTarget and posts each value through outputSlot. Those two atomics link the sides, and
 * resetRequested tells the step to drop its ramp and start again from emittedOutput.
 */
#include "MacroKnobProcessorBase.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vostrelle::Quillmere::Processors
{
namespace
{
float clampSmoothing(float ms)
{
    // std::clamp would hand a NaN back unchanged, so it is caught first.
    if (std::isnan(ms))
        return 0.0f;
    return std::clamp(ms, 0.0f, MacroKnobProcessorBase::smoothingLimitMs);
}

float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// floor(ms × 0.001 × rate) in double, so that a whole number of steps is not lost to single-precision
// rounding; a rate too high for an int count saturates rather than overflowing the cast.
int rampStepCount(float ms, float rate)
{
    const double steps = std::floor(static_cast<double>(ms) * 0.001 * static_cast<double>(rate));
    // Written as a negation so that NaN gives 0 too. 20 ms at 1378.125 steps a second is 27.56, so
    // 27.
    if (! (steps > 0.0))
        return 0;
    if (steps >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(steps);
}
} // namespace

MacroKnobProcessorBase::MacroKnobProcessorBase(GraphCore::Graph* owner) : HostAutomationSourceProcessor(owner) {}

int MacroKnobProcessorBase::capabilityFlags() const
{
    // Stepped by the control runtime only while there is a ramp to run.
    return activeSmoothingMs.load(std::memory_order_relaxed) > 0.0f ? GraphCore::CapabilityControlSource : 0;
}

std::optional<GraphCore::NodeSize> MacroKnobProcessorBase::preferredNodeSize() const
{
    return GraphCore::NodeSize { 150, 150 };
}

void MacroKnobProcessorBase::declarePins()
{
    const auto pin = addOutputPin(GraphCore::PinKindParameter, ensureBuiltinOutputGroup(GraphCore::PinKindParameter));
    outputPin = &outputPins.at(pin);
}

void MacroKnobProcessorBase::declareParameters()
{
    HostAutomationSourceProcessor::declareParameters();
    const float ms = clampSmoothing(smoothingMs.load());
    smoothingMs.store(ms);
    smoothingParameter = addFloatParameterWithoutPin("smoothing", "Smoothing", 0.0f, smoothingLimitMs, "ms", ms);

    const float x = currentOutput();
    // Target and emitted value start equal, so the first step finds nothing to ramp and a new knob
    // does not glide up from 0.
    rampTarget.store(x);
    emittedOutput.store(x);
    activeSmoothingMs.store(ms);
    resetRequested.store(true);
}

std::shared_ptr<GraphCore::NodeProcessor>
MacroKnobProcessorBase::finishClone(std::shared_ptr<MacroKnobProcessorBase> copy) const
{
    copyAutomationSourceTo(*copy);
    // Before the copy builds, so that its "smoothing" parameter starts from this knob's.
    copy->smoothingMs.store(activeSmoothingMs.load());
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

// ---- value mapping ---------------------------------------------------------------------------------------

float MacroKnobProcessorBase::getOutputValue() const
{
    return valueParameter != nullptr ? valueParameter->value : 0.0f;
}

// The way back for linked edits: it must undo getOutputValue(), which here passes the parameter's
// value unchanged.
float MacroKnobProcessorBase::outputToParameterValue(float x) const { return x; }

float MacroKnobProcessorBase::getStepSizeOrZero() const { return getStepSize().value_or(0.0f); }

std::string MacroKnobProcessorBase::formatValueText(float x) const
{
    return GraphCore::formatParameterNumber(x, 6).toStdString();
}

// NaN or infinity becomes 0 here, before it can reach the ramp, where a NaN target would differ
// from itself at every comparison.
float MacroKnobProcessorBase::currentOutput() const { return finiteOrZero(getOutputValue()); }

// ---- announcing the output -------------------------------------------------------------------------------

void MacroKnobProcessorBase::requestStepping() { activation.request(); }

void MacroKnobProcessorBase::emit(float x)
{
    const float v = finiteOrZero(x);
    emittedOutput.store(v);
    outputSlot.post(v, GraphCore::ParameterChangeDriven);
}

// With smoothing on, only the target moves: for a change from 0.2 to 0.8 emittedOutput stays 0.2,
// where the ramp begins. With it off, 0.8 is posted at once.
void MacroKnobProcessorBase::announceOutput()
{
    const float x = currentOutput();
    rampTarget.store(x);
    if (activeSmoothingMs.load() > 0.0f)
    {
        requestStepping();
        return;
    }
    emittedOutput.store(x);
    // Lines the step's lastTarget up with x; otherwise a later step would see a new target and
    // post x again.
    resetRequested.store(true);
    outputSlot.post(x, GraphCore::ParameterChangeDriven);
}

// Jumps to the value whatever the smoothing: with target and emitted value equal and a reset
// pending, the step has nothing to ramp.
void MacroKnobProcessorBase::restartFromValue()
{
    const float x = currentOutput();
    rampTarget.store(x);
    emittedOutput.store(x);
    resetRequested.store(true);
    requestStepping();
    outputSlot.post(x, GraphCore::ParameterChangeDriven);
}

void MacroKnobProcessorBase::onConnectedTo(std::shared_ptr<Node>, const uuids::uuid&) { restartFromValue(); }

void MacroKnobProcessorBase::refreshFromParameters() { restartFromValue(); }

void MacroKnobProcessorBase::onLinkedParameterValue(const uuids::uuid& ownPin, float x)
{
    if (outputPin == nullptr || ownPin != outputPin->uuid || valueParameter == nullptr)
        return;
    if (valueParameter->setFloatValue(outputToParameterValue(x)))
        parameterChanged(valueParameter, GraphCore::ParameterChangeDriven);
}

void MacroKnobProcessorBase::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    HostAutomationSourceProcessor::parameterChanged(parameter, source);
    if (parameter == nullptr)
        return;

    if (parameter == smoothingParameter)
    {
        // Read before the store below overwrites it. Going from 20 to 30 ms sends no PinsChanged;
        // going from 20 to 0 does.
        const bool wasSmoothing = smoothingMs.load() > 0.0f;
        const float ms = clampSmoothing(parameter->value);
        smoothingMs.store(ms);
        activeSmoothingMs.store(ms);
        if (ms > 0.0f)
            requestStepping();
        else
            announceOutput();
        // Whether the runtime steps the knob at all follows the capability flag, which only a rebuild reads.
        if (source != GraphCore::ParameterChangeStateApplied && wasSmoothing != (ms > 0.0f) && graph != nullptr)
            graph->notifyListeners({ GraphCore::GraphChange::PinsChanged });
    }
    else if (parameter == minimumParameter || parameter == maximumParameter || parameter == valueParameter)
    {
        announceOutput();
    }
}

// ---- compiled control ------------------------------------------------------------------------------------

bool MacroKnobProcessorBase::stepCompiledControl(std::uint32_t divider, float sampleRate)
{
    const float fs = std::isfinite(sampleRate) && sampleRate > 0.0f ? sampleRate : 44100.0f;
    // A divider of 0 or 1 means the full sample rate; 32 at 44100 Hz gives 1378.125 steps a
    // second.
    const float rate = fs / static_cast<float>(divider < 2 ? 1u : divider);
    const float target = rampTarget.load();
    const float ms = clampSmoothing(activeSmoothingMs.load());
    const bool reset = resetRequested.exchange(false);

    if (! rampInitialised || reset)
    {
        const float emitted = emittedOutput.load();
        ramp.setCurrentAndTargetValue(emitted);
        lastTarget = emitted;
        rampInitialised = true;
    }

    if (ms == 0.0f)
    {
        if (lastTarget != target || emittedOutput.load() != target)
        {
            ramp.setCurrentAndTargetValue(target);
            lastTarget = target;
            emit(target);
        }
        // Remembered here too, so that turning smoothing on later counts as a change and sets the
        // ramp up.
        lastRate = rate;
        lastSmoothingMs = ms;
        return false;
    }

    if (reset || ms != lastSmoothingMs || ! std::isfinite(lastRate) || std::abs(lastRate - rate) > 0.001f)
    {
        // The order matters: start at the last value sent, set the length, then the target, which
        // makes the ramp take up that length. From 0.2 to 0.8 in 27 steps it moves about 0.022 a
        // step.
        ramp.setCurrentAndTargetValue(emittedOutput.load());
        ramp.reset(rampStepCount(ms, rate));
        ramp.setTargetValue(target);
        lastRate = rate;
        lastSmoothingMs = ms;
        lastTarget = target;
    }
    else if (target != lastTarget)
    {
        // A target moved mid-ramp starts a full-length ramp from the value reached so far, without
        // a jump.
        ramp.setTargetValue(target);
        lastTarget = target;
    }

    // A ramp of 0 steps ends up here as well: 0.5 ms at 1378.125 is 0.69, so 0, and the target
    // goes out in one post.
    if (! ramp.isSmoothing())
    {
        ramp.setCurrentAndTargetValue(target);
        if (emittedOutput.load() != target)
            emit(target);
    }
    else
    {
        emit(ramp.getNextValue());
    }

    if (ramp.isSmoothing())
        return true;
    // False once the target has been sent, so stepping can rest until the next request.
    return target != emittedOutput.load();
}

bool MacroKnobProcessorBase::wantsCompiledActivation() const { return true; }

void MacroKnobProcessorBase::bindCompiledActivation(const Host::CompiledActivationSlot& binding)
{
    activation.store(binding);
    // A ramp under way carries on under the new runtime.
    if (binding.canRequest() && activeSmoothingMs.load() > 0.0f)
        requestStepping();
}

void MacroKnobProcessorBase::clearCompiledActivation() { activation.clear(); }

void MacroKnobProcessorBase::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    if (outputPin != nullptr && outputPin->uuid == pin)
        outputSlot.store(binding);
}

void MacroKnobProcessorBase::clearCompiledOutput() { outputSlot.clear(); }

std::optional<float> MacroKnobProcessorBase::getCompiledOutputValue(const uuids::uuid& pin) const
{
    if (outputPin == nullptr || outputPin->uuid != pin)
        return std::nullopt;
    // The value last sent, not the target: halfway from 0.2 to 0.8 a new build gets 0.5 and does
    // not jump ahead.
    return emittedOutput.load();
}

} // namespace Vostrelle::Quillmere::Processors
