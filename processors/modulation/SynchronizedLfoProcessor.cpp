/*
 * Computes, once per control step, a phase and from it two outputs: the shaped LFO value and the
 * bare phase for other LFOs to follow. updateControlRate either advances the inherited phase
 * through advanceMaster or overwrites it from the modulation input; after that both modes share
 * the same output code. The input and output indices rest on the order in which declarePins adds
 * its pins after those of the base.
 */
#include "SynchronizedLfoProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string synchronizedLfoProcessorTypeId { "SynchronizedLfoProcessor" };

namespace
{
// Control inputs and outputs in pin order.
constexpr std::size_t syncedModulationInput = 0;
constexpr std::size_t syncedTriggerInput = 1;
constexpr std::size_t shapeOutput = 0;
constexpr std::size_t syncOutput = 1;
} // namespace

SynchronizedLfoProcessor::SynchronizedLfoProcessor(GraphCore::Graph* owner)
    : SyncedLfoBase(owner, "SynchronizedLfoMode")
{
}

std::string SynchronizedLfoProcessor::getDisplayName() const { return "SLFO"; }

std::string SynchronizedLfoProcessor::getTypeName() const { return synchronizedLfoProcessorTypeId; }

void SynchronizedLfoProcessor::declarePins()
{
    LfoProcessorBase::declarePins();
    addNamedInputPin(GraphCore::PinKindModulation, "trig", "Trig");
    addNamedOutputPin(GraphCore::PinKindModulation, "sync", "Sync");
}

void SynchronizedLfoProcessor::declareParameters()
{
    LfoProcessorBase::declareParameters();
    declareSyncParameters();
}

void SynchronizedLfoProcessor::updateControlRate()
{
    if (controlOutputs.empty())
        return;
    const float stepsPerSecond = controlRate();
    // advanceMaster divides by this rate, so it has to be above 0 there; the phase stays where it
    // was.
    if (stepsPerSecond <= 0.0f)
    {
        std::fill(controlOutputs.begin(), controlOutputs.end(), 0.0f);
        return;
    }

    if (mode.load(std::memory_order_relaxed) == SyncedLfoSlave)
    {
        // A broken bus keeps the last phase rather than jumping.
        const float x = controlInputOrZero(syncedModulationInput);
        if (std::isfinite(x))
            phase.store(cyclePosition(x), std::memory_order_relaxed);
        const float t = controlInputOrZero(syncedTriggerInput);
        // The level is followed in this mode too, so that a trigger already high when the mode
        // changes to master is no new edge. The cleared slew keeps an old correction from resuming
        // then.
        triggerState.store(std::isfinite(t) && t > triggerThreshold ? 1.0f : 0.0f, std::memory_order_relaxed);
        slewSteps.store(0, std::memory_order_relaxed);
        slewStep.store(0.0f, std::memory_order_relaxed);
    }
    else
    {
        // A NaN modulation would pass through the clamp of the rate, hence the finite value.
        advanceMaster(finiteControlInput(syncedModulationInput), controlInputOrZero(syncedTriggerInput), stepsPerSecond);
    }

    const float p = phase.load(std::memory_order_relaxed);
    // An offset of 90 degrees adds 0.25 cycles. The sync output leaves the offset out, so
    // followers apply only their own.
    controlOutputs[shapeOutput] = evaluateShape(phaseOffset.load(std::memory_order_relaxed) / 360.0f + p);
    if (controlOutputs.size() > syncOutput)
        controlOutputs[syncOutput] = p;
}

std::shared_ptr<GraphCore::NodeProcessor> SynchronizedLfoProcessor::clone() const
{
    auto copy = std::static_pointer_cast<SynchronizedLfoProcessor>(makeSynchronizedLfoProcessor(graph));
    copySyncStateTo(*copy);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeSynchronizedLfoProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SynchronizedLfoProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
