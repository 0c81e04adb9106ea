/*
 * Mixes two audio inputs by a position that glides towards the value last read from the modulation
 * input. bindAudioIo derives the size of the glide's step from the graph's rate, readCross sets
 * the target, and processSample moves the position one step per sample before mixing with it. The
 * position carries over between samples.
 */
#include "CrossfadeProcessor.h"

#include "AudioMathSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string crossfadeProcessorTypeId { "CrossfadeProcessor" };

CrossfadeProcessor::CrossfadeProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string CrossfadeProcessor::getDisplayName() const { return "Crossfade"; }

std::string CrossfadeProcessor::getTypeName() const { return crossfadeProcessorTypeId; }

int CrossfadeProcessor::capabilityFlags() const { return GraphCore::CapabilityControlRateMath; }

void CrossfadeProcessor::declarePins()
{
    using GraphCore::PinKindAudio;
    const auto inputs = ensureBuiltinInputGroup(PinKindAudio);
    addInputPin(PinKindAudio, inputs);
    addInputPin(PinKindAudio, inputs);
    createPin(GraphCore::PinSide::Input, inputs, GraphCore::PinDirectionInput, GraphCore::PinKindModulation, "cross",
              "Crossfade");
    addOutputPin(PinKindAudio, ensureBuiltinOutputGroup(PinKindAudio));
}

void CrossfadeProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    const double rate = AudioMath::graphSampleRate(graph);
    // With a 10 ms time constant at 48000 Hz this is 1 - exp(-1/480), so each sample covers about
    // 0.00208 of the distance still left.
    smoothing.store(static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * rate))), std::memory_order_relaxed);
}

void CrossfadeProcessor::reset()
{
    NodeProcessor::reset();
    // Starts on the target, so that no glide from the old position follows a reset.
    position = targetPosition;
}

// Without a bound modulation input the last target stays in force.
void CrossfadeProcessor::readCross() noexcept
{
    if (controlInputs.empty())
        return;
    // A broken modulation value would leave the smoothed position NaN for good.
    targetPosition = std::clamp(AudioMath::finiteOrZero(controlInputs[0]), -1.0f, 1.0f);
}

void CrossfadeProcessor::updateControlRate() { readCross(); }

void CrossfadeProcessor::processSample()
{
    // At control rate the chain delivers "cross" in the same step but never calls updateControlRate, so a
    // value delivered in this step is taken here.
    if (! controlInputStamps.empty() && controlInputStamps[0] == controlGeneration)
        readCross();
    const float step = smoothing.load(std::memory_order_relaxed);
    position += (targetPosition - position) * step;
    const float a = AudioMath::audioInput(*this, 0);
    const float b = AudioMath::audioInput(*this, 1);
    // The magnitudes of the two weights add up to 1: position 0.25 gives 0.75 a + 0.25 b, and -0.5
    // gives 0.5 a - 0.5 b.
    AudioMath::setAudioOutput(*this, (1.0f - std::fabs(position)) * a + position * b);
}

std::shared_ptr<GraphCore::NodeProcessor> CrossfadeProcessor::clone() const
{
    // The blend position is not carried over; the copy starts at 0.
    auto copy = makeCrossfadeProcessor(graph);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeCrossfadeProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<CrossfadeProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
