/*
 * Multiplies the input by a factor kept in two places: the parameter that is edited and the atomic
 * value that the audio code reads. parameterChanged carries it from the first to the second and
 * limits it on the way, so processSample can use it without further checks.
 */
#include "ScaleProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string scaleProcessorTypeId { "ScaleProcessor" };

ScaleProcessor::ScaleProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ScaleProcessor::getDisplayName() const { return "Scale"; }

std::string ScaleProcessor::getTypeName() const { return scaleProcessorTypeId; }

void ScaleProcessor::declarePins()
{
    declareMonoAudioPins(*this);
    ampParameter = addFloatParameter("amp", "Amp", -1.0f, 1.0f, "", amp.load(std::memory_order_relaxed));
}

void ScaleProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // The null test is needed because ampParameter is itself null until the pins are declared; a
    // null argument would then match and be dereferenced.
    if (parameter == nullptr || parameter != ampParameter)
        return;
    // Made finite before the clamp, since std::clamp lets NaN through. A value of 2.5 is limited
    // to 1, but an infinite one gives 0 and so silence.
    amp.store(std::clamp(AudioMath::finiteOrZero(parameter->value), -1.0f, 1.0f), std::memory_order_relaxed);
}

void ScaleProcessor::processSample()
{
    const float input = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    AudioMath::setAudioOutput(*this, input * amp.load(std::memory_order_relaxed));
}

std::shared_ptr<GraphCore::NodeProcessor> ScaleProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ScaleProcessor>(makeScaleProcessor(graph));
    // Copied before the copy builds, so its "amp" parameter is declared with this factor as default.
    copy->amp.store(amp.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeScaleProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ScaleProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
