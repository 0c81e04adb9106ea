#include "GainProcessor.h"

#include "AudioPinDeclarations.h"
#include "processors/SharedMath.h"

#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string gainProcessorTypeId { "GainProcessor" };

namespace
{
// log2(10) / 20: 2^(dB x this) is 10^(dB / 20) with one exp2 in single precision.
using SharedMath::log2TenOverTwenty;
} // namespace

GainProcessor::GainProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string GainProcessor::getDisplayName() const { return "Gain"; }

std::string GainProcessor::getTypeName() const { return gainProcessorTypeId; }

void GainProcessor::declarePins()
{
    declareMonoAudioPins(*this);
    // Declared here, after the audio pins, so its pin sorts behind the audio input in the built-in group.
    gainParameter = addFloatParameter("gain", "Gain", minimumGainDb, maximumGainDb, "dB",
                                      gainDb.load(std::memory_order_relaxed));
}

void GainProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr || parameter != gainParameter)
        return;

    float db = parameter->value;
    // Infinities clamp like any other value; a NaN would make every output NaN, so it falls back to unity.
    if (std::isnan(db))
        db = 0.0f;
    if (minimumGainDb > db)
        db = minimumGainDb;
    if (db > maximumGainDb)
        db = maximumGainDb;

    gainDb.store(db, std::memory_order_relaxed);
    gainLinear.store(std::exp2(db * log2TenOverTwenty), std::memory_order_relaxed);
}

void GainProcessor::processSample()
{
    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    const float input = audioInputs.empty() ? 0.0f : audioInputs[0];
    audioOutputs[0] = input * gainLinear.load(std::memory_order_relaxed);
}

std::shared_ptr<GraphCore::NodeProcessor> GainProcessor::clone() const
{
    auto copy = std::static_pointer_cast<GainProcessor>(makeGainProcessor(graph));
    // Copied before the copy builds, so its "gain" parameter starts at this module's gain.
    copy->gainDb.store(gainDb.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->gainLinear.store(gainLinear.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeGainProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<GainProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
