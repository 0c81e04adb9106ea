/*
 * Adds two audio inputs, each scaled by its own weight, one sample at a time. Parameter changes
 * come in through parameterChanged, which leaves a clamped weight in an atomic; processSample
 * reads those atomics and leaves the parameters alone. A clone gets its weights through the same
 * atomics, which have to be filled before it is initialised.
 */
#include "MixProcessor.h"

#include "AudioMathSupport.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string mixProcessorTypeId { "MixProcessor" };

namespace
{
// A non-finite weight becomes 0 and mutes its input, and 1.7 becomes 1. Negative weights are kept,
// so -1 inverts the input.
float sanitisedWeight(float value) noexcept { return std::clamp(AudioMath::finiteOrZero(value), -1.0f, 1.0f); }
} // namespace

MixProcessor::MixProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string MixProcessor::getDisplayName() const { return "Mix"; }

std::string MixProcessor::getTypeName() const { return mixProcessorTypeId; }

void MixProcessor::declarePins()
{
    AudioMath::declareTwoInputAudioPins(*this);
    amp1Parameter = addFloatParameter("amp1", "Amp 1", -1.0f, 1.0f, "amp", amp1.load(std::memory_order_relaxed));
    amp2Parameter = addFloatParameter("amp2", "Amp 2", -1.0f, 1.0f, "amp", amp2.load(std::memory_order_relaxed));
}

void MixProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    // Matched by address, so a change to anything but the two parameters declared above is
    // ignored.
    if (parameter == amp1Parameter)
        amp1.store(sanitisedWeight(parameter->value), std::memory_order_relaxed);
    else if (parameter == amp2Parameter)
        amp2.store(sanitisedWeight(parameter->value), std::memory_order_relaxed);
}

void MixProcessor::processSample()
{
    // A broken input is silenced on its own, so that it does not take the other input down with it.
    const float a = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    const float b = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 1));
    // With both weights at 0.5, inputs of 0.8 and 0.4 give 0.6. The sum is not limited: at weights
    // of 1, two inputs of 1 give 2.
    const float mixed = a * amp1.load(std::memory_order_relaxed) + b * amp2.load(std::memory_order_relaxed);
    // Two finite inputs can still overflow when added, hence the second check.
    AudioMath::setAudioOutput(*this, AudioMath::finiteOrZero(mixed));
}

std::shared_ptr<GraphCore::NodeProcessor> MixProcessor::clone() const
{
    auto copy = std::static_pointer_cast<MixProcessor>(makeMixProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these weights as defaults.
    copy->amp1.store(amp1.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->amp2.store(amp2.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeMixProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MixProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
