#include "HighCutProcessor.h"

#include "processors/SharedMath.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string highCutProcessorTypeId { "HighCutProcessor" };

namespace
{
constexpr std::uint32_t newPole = 1;
using SharedMath::twoPiDouble;
} // namespace

HighCutProcessor::HighCutProcessor(GraphCore::Graph* owner) : NodeProcessor(owner)
{
    // The first sample computes the pole.
    pendingWork.raise(newPole);
}

std::string HighCutProcessor::getDisplayName() const { return "HighCut"; }

std::string HighCutProcessor::getTypeName() const { return highCutProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> HighCutProcessor::clone() const
{
    auto copy = std::static_pointer_cast<HighCutProcessor>(makeHighCutProcessor(graph));
    // Copied before the copy builds, so its parameter is declared with this value as default.
    copy->frequency.store(frequency.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

void HighCutProcessor::reset()
{
    NodeProcessor::reset();
    state = 0.0f;
}

void HighCutProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    state = 0.0f;
    pendingWork.raise(newPole);
}

void HighCutProcessor::processSample()
{
    const float sampleRate = graphSampleRate(graph);
    if (pendingWork.take() != 0 || ! sameValue(sampleRate, lastSampleRate))
    {
        lastSampleRate = sampleRate;
        // Without a usable rate the pole is 0 and the input passes unchanged.
        const double cutoff = std::max(1.0f, frequency.load(std::memory_order_relaxed));
        pole = std::isfinite(sampleRate) && sampleRate > 1.0f
                   ? static_cast<float>(std::exp(-twoPiDouble * cutoff / static_cast<double>(sampleRate)))
                   : 0.0f;
        poleComplement = 1.0f - pole;
    }

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    const float y = (audioInputs.empty() ? 0.0f : audioInputs[0]) * poleComplement + state * pole;
    // A NaN or an overflow is passed on for this sample but kept out of the memory, where it would stay.
    state = std::isfinite(y) ? y : 0.0f;
    audioOutputs[0] = y;
}

void HighCutProcessor::declareParameters()
{
    freqParameter = addFloatParameter("freq", "freq", 0.0f, maximumFrequency, "Hz",
                                      frequency.load(std::memory_order_relaxed));
}

void HighCutProcessor::declarePins() { declareMonoAudioPins(*this); }

void HighCutProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr || parameter != freqParameter)
        return;
    frequency.store(clampSetting(parameter->value, 0.0f, maximumFrequency), std::memory_order_relaxed);
    pendingWork.raise(newPole);
}

std::shared_ptr<GraphCore::NodeProcessor> makeHighCutProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<HighCutProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
