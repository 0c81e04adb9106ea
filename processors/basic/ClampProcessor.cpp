/*
 * Limits a mono signal, sample by sample, to two adjustable bounds. parameterChanged cleans an
 * edited bound and stores it in an atomic, and processSample loads both atomics afresh for its
 * sample, so an edit needs no lock and acts without a glide. The bounds are separate atomics: a
 * sample may pair a new minimum with an old maximum, which the rule for reversed ranges also
 * covers.
 */
#include "ClampProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string clampProcessorTypeId { "ClampProcessor" };

ClampProcessor::ClampProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ClampProcessor::getDisplayName() const { return "Clamp"; }

std::string ClampProcessor::getTypeName() const { return clampProcessorTypeId; }

void ClampProcessor::declarePins()
{
    declareMonoAudioPins(*this);
    minimumParameter = addFloatParameter("minimum", "Minimum", -boundLimit, boundLimit, "",
                                         minimum.load(std::memory_order_relaxed));
    maximumParameter = addFloatParameter("maximum", "Maximum", -boundLimit, boundLimit, "",
                                         maximum.load(std::memory_order_relaxed));
}

void ClampProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    // A non-finite value is replaced before the clamp, because NaN fails both comparisons in
    // std::clamp and would pass through. The bounds are not checked against each other here.
    const float bound = std::clamp(AudioMath::finiteOrZero(parameter->value), -boundLimit, boundLimit);
    if (parameter == minimumParameter)
        minimum.store(bound, std::memory_order_relaxed);
    else if (parameter == maximumParameter)
        maximum.store(bound, std::memory_order_relaxed);
}

void ClampProcessor::processSample()
{
    const float lo = AudioMath::finiteOrZero(minimum.load(std::memory_order_relaxed));
    const float hi = AudioMath::finiteOrZero(maximum.load(std::memory_order_relaxed));
    // With bounds -1 and 1, an input of 3 gives min(1, max(-1, 3)) = 1. With minimum 2 and maximum
    // -1 the output is 2 whatever the input.
    const float v = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    // std::clamp is undefined for a reversed range; the lower bound wins instead.
    AudioMath::setAudioOutput(*this, lo > hi ? lo : std::min(hi, std::max(lo, v)));
}

std::shared_ptr<GraphCore::NodeProcessor> ClampProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ClampProcessor>(makeClampProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these bounds as defaults.
    copy->minimum.store(minimum.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->maximum.store(maximum.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeClampProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ClampProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
