/*
 * Scales each audio sample by a gain worked out afresh from the modulation input and two settings
 * held in atomics. parameterChanged cleans a new value and stores it, and processSample loads both
 * settings for every sample, so a change acts from the next one. The settings are stored
 * separately, so a sample may see one changed before the other.
 */
#include "AmpModProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string ampModProcessorTypeId { "AmpModProcessor" };

namespace
{
float sanitisedUnitRange(float value) noexcept
{
    // Tested first because std::clamp would let a NaN through. Infinities become 0 as well, not
    // the nearer bound: 3 gives 1, but infinity gives 0.
    if (! std::isfinite(value))
        return 0.0f;
    return std::clamp(value, -1.0f, 1.0f);
}
} // namespace

AmpModProcessor::AmpModProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string AmpModProcessor::getDisplayName() const { return "AmpMod"; }

std::string AmpModProcessor::getTypeName() const { return ampModProcessorTypeId; }

void AmpModProcessor::declarePins()
{
    using namespace GraphCore;
    addInputPin(PinKindAudio, ensureBuiltinInputGroup(PinKindAudio));
    addNamedInputPin(PinKindModulation, "mod", "Mod");
    addOutputPin(PinKindAudio, ensureBuiltinOutputGroup(PinKindAudio));
    modAmountParameter = addFloatParameter("modamt", "Modulation Amount", -1.0f, 1.0f, "",
                                           modAmount.load(std::memory_order_relaxed));
    offsetParameter = addFloatParameter("offset", "Offset", -1.0f, 1.0f, "", offset.load(std::memory_order_relaxed));
}

void AmpModProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == modAmountParameter)
        modAmount.store(sanitisedUnitRange(parameter->value), std::memory_order_relaxed);
    else if (parameter == offsetParameter)
        offset.store(sanitisedUnitRange(parameter->value), std::memory_order_relaxed);
}

void AmpModProcessor::processSample()
{
    if (audioOutputs.empty())
        return;
    const float modulation = controlInputs.empty() ? 0.0f : controlInputs[0];
    const float input = audioInputs.empty() ? 0.0f : audioInputs[0];
    // With input 0.5, modulation -0.5, amount 1 and offset 0.25 the gain is -0.25 and the output
    // -0.125. An absent modulation input leaves the offset alone as gain.
    const float output = input * (modulation * modAmount.load(std::memory_order_relaxed)
                                  + offset.load(std::memory_order_relaxed));
    // An overflow or a NaN input would poison everything downstream: that sample becomes silence.
    audioOutputs[0] = std::isfinite(output) ? output : 0.0f;
}

std::shared_ptr<GraphCore::NodeProcessor> AmpModProcessor::clone() const
{
    auto copy = std::static_pointer_cast<AmpModProcessor>(makeAmpModProcessor(graph));
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });

    // Each setting is read once, so the copy's atomic and its parameter get the same value even if
    // another thread changes the original meanwhile.
    const float amount = modAmount.load(std::memory_order_relaxed);
    const float shift = offset.load(std::memory_order_relaxed);
    copy->modAmount.store(amount, std::memory_order_relaxed);
    copy->offset.store(shift, std::memory_order_relaxed);
    if (copy->modAmountParameter != nullptr)
        copy->modAmountParameter->setFloatValue(amount);
    if (copy->offsetParameter != nullptr)
        copy->offsetParameter->setFloatValue(shift);
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeAmpModProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AmpModProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
