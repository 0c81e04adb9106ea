/*
 * Outputs an offset minus the input, where the mode parameter picks an offset of 0 or 1. Parameter
 * changes and reset both go through applyMode, which stores the mode and its offset, so the sample
 * path needs one load and no branch on the mode. A clone takes over the mode first, then builds
 * its pins, then resets.
 */
#include "InvertProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string invertProcessorTypeId { "InvertProcessor" };

InvertProcessor::InvertProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string InvertProcessor::getDisplayName() const { return "Invert"; }

std::string InvertProcessor::getTypeName() const { return invertProcessorTypeId; }

void InvertProcessor::declarePins()
{
    declareMonoAudioPins(*this);
    modeParameter = addChoiceParameter("mode", "Mode", { { Negate, "Negate" }, { MirrorZeroOne, "Mirror 0-1" } },
                                       mode.load(std::memory_order_relaxed), "InvertProcessorMode");
}

void InvertProcessor::applyMode(int requested) noexcept
{
    // Anything but the two known modes negates, the mode a new module starts in.
    const int m = requested == MirrorZeroOne ? MirrorZeroOne : Negate;
    mode.store(m, std::memory_order_relaxed);
    // An input of 0.25 comes out as 0.75 with offset 1 and as -0.25 with offset 0.
    offset.store(m == MirrorZeroOne ? 1.0f : 0.0f, std::memory_order_relaxed);
}

void InvertProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr || parameter != modeParameter)
        return;
    applyMode(parameter->intValue);
}

void InvertProcessor::reset()
{
    NodeProcessor::reset();
    // Before the pins are declared there is no parameter, and the stored mode and offset stand.
    if (modeParameter != nullptr)
        applyMode(modeParameter->intValue);
}

void InvertProcessor::processSample()
{
    // A NaN or infinite input counts as 0, so the mirror mode then outputs 1.
    const float input = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    AudioMath::setAudioOutput(*this, offset.load(std::memory_order_relaxed) - input);
}

std::shared_ptr<GraphCore::NodeProcessor> InvertProcessor::clone() const
{
    auto copy = std::static_pointer_cast<InvertProcessor>(makeInvertProcessor(graph));
    // Copied before the copy builds, so its "mode" parameter is declared with this mode as default.
    copy->mode.store(mode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    // Only the mode was copied above; reset derives the matching offset from the new parameter.
    copy->reset();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeInvertProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<InvertProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
