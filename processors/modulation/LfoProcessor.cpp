/*
 * Runs a phase through the cycle once per control step and writes the shape at that phase to the
 * first control output. The base class supplies the settings, the control rate, the checked inputs
 * and the shape. The phase and the last trigger level carry over from step to step, so reset()
 * zeroes them and clone() copies them.
 */
#include "LfoProcessor.h"

#include "OscillatorSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

using namespace OscillatorSupport;

const std::string lfoProcessorTypeId { "LfoProcessor" };

namespace
{
// Control inputs in pin order.
constexpr std::size_t modulationInput = 0;
constexpr std::size_t triggerValueInput = 1;
constexpr std::size_t triggerInput = 2;
} // namespace

LfoProcessor::LfoProcessor(GraphCore::Graph* owner) : LfoProcessorBase(owner) {}

std::string LfoProcessor::getDisplayName() const { return "LFO"; }

std::string LfoProcessor::getTypeName() const { return lfoProcessorTypeId; }

void LfoProcessor::declarePins()
{
    // The base adds "mod" first, which gives the three pins the indexes 0, 1 and 2 that
    // updateControlRate() reads by.
    LfoProcessorBase::declarePins();
    addNamedInputPin(GraphCore::PinKindModulation, "trigval", "Trig Val");
    addNamedInputPin(GraphCore::PinKindModulation, "trig", "Trig");
}

void LfoProcessor::reset()
{
    LfoProcessorBase::reset();
    phase.store(0.0f, std::memory_order_relaxed);
    // From 0, a trigger that is already high counts as a rise at the next step.
    lastTrigger.store(0.0f, std::memory_order_relaxed);
}

void LfoProcessor::updateControlRate()
{
    if (controlOutputs.empty())
        return;
    const float stepsPerSecond = controlRate();
    // Without a usable rate the phase and the trigger level stay as they are, and the division
    // below is not reached.
    if (stepsPerSecond <= 0.0f)
    {
        controlOutputs[0] = 0.0f;
        return;
    }

    const float modulation = finiteControlInput(modulationInput);
    // The lower limit keeps the phase from running backwards: 2 Hz with an amount of 3 and an
    // input of −1 gives −1, so the rate becomes 0 and the phase stands still.
    const float rate = std::clamp(modAmount.load(std::memory_order_relaxed) * modulation
                                      + freq.load(std::memory_order_relaxed),
                                  0.0f, maximumRate);
    const float trigger = finiteControlInput(triggerInput);
    float p = phase.load(std::memory_order_relaxed);
    if (lastTrigger.load(std::memory_order_relaxed) <= triggerThreshold && trigger > triggerThreshold)
    {
        // The cycle restarts at half the trigger value (so 1 and −1 restart at its middle) and does not
        // also advance in this step.
        p = std::clamp(finiteControlInput(triggerValueInput), -1.0f, 1.0f) * 0.5f;
    }
    else
    {
        p = rate / stepsPerSecond + p;
    }
    // Stored on both paths, so a trigger held high restarts the cycle only once.
    lastTrigger.store(trigger, std::memory_order_relaxed);
    p = fraction(p);
    phase.store(p, std::memory_order_relaxed);
    controlOutputs[0] = evaluateShape(p);
}

std::shared_ptr<GraphCore::NodeProcessor> LfoProcessor::clone() const
{
    auto copy = std::static_pointer_cast<LfoProcessor>(makeLfoProcessor(graph));
    // Copied before the copy builds, so its parameters start here and it continues this LFO's cycle.
    copyShapeSettingsTo(*copy);
    copy->phase.store(phase.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->lastTrigger.store(lastTrigger.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeLfoProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<LfoProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
