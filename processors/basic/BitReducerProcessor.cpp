/*
 * Rounds each audio sample to a coarser grid. Parameter changes are corrected and copied into the
 * atomics mode and bits, which processSample reads, so the audio path does not touch the parameter
 * objects.
 */
#include "BitReducerProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string bitReducerProcessorTypeId { "BitReducerProcessor" };

BitReducerProcessor::BitReducerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string BitReducerProcessor::getDisplayName() const { return "BitReducer"; }

std::string BitReducerProcessor::getTypeName() const { return bitReducerProcessorTypeId; }

void BitReducerProcessor::declarePins() { declareMonoAudioPins(*this); }

void BitReducerProcessor::declareParameters()
{
    modeParameter = addChoiceParameter("mode", "Mode", { { ZeroCentered, "Zero Centered" }, { FullScale, "Full Scale" } },
                                       mode.load(std::memory_order_relaxed), "BitReducerMode");
    bitsParameter = addParameter(
        GraphCore::makeIntParameterSpec("bits", "Bits", minimumBits, maximumBits, bits.load(std::memory_order_relaxed)),
        {});
}

// A corrected value is written back, so that the parameter shows what the module does.
void BitReducerProcessor::readModeParameter()
{
    const int requested = modeParameter->intValue;
    // Any value other than FullScale falls back to ZeroCentered, so a stored 7 becomes 0.
    const int m = requested == FullScale ? FullScale : ZeroCentered;
    mode.store(m, std::memory_order_relaxed);
    if (modeParameter->intValue != m)
        modeParameter->setIntValue(m);
}

void BitReducerProcessor::readBitsParameter()
{
    // load() yields the plain int that std::clamp needs to deduce one type for its three
    // arguments.
    const int b = std::clamp(bitsParameter->intValue.load(), minimumBits, maximumBits);
    bits.store(b, std::memory_order_relaxed);
    if (bitsParameter->intValue != b)
        bitsParameter->setIntValue(b);
}

void BitReducerProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == modeParameter)
        readModeParameter();
    else if (parameter == bitsParameter)
        readBitsParameter();
}

void BitReducerProcessor::refreshFromParameters()
{
    // Both pointers are null until declareParameters has run.
    if (modeParameter != nullptr)
        readModeParameter();
    if (bitsParameter != nullptr)
        readBitsParameter();
}

void BitReducerProcessor::processSample()
{
    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    // The shifts below rely on this range: with 0 bits, b - 1 would be a negative shift, which is
    // undefined.
    const int b = std::clamp(bits.load(std::memory_order_relaxed), minimumBits, maximumBits);

    float y = 0.0f;
    if (mode.load(std::memory_order_relaxed) == ZeroCentered)
    {
        // Exact powers of two up to 2^23, so the grid holds 0 and every step exactly.
        const auto steps = static_cast<float>(1u << (b - 1));
        // With 8 bits there are 128 steps per unit: 0.3 becomes 38.4, rounds to 38 and gives
        // 0.296875. With 1 bit only whole numbers remain, so 0.4 gives 0 and 0.5 gives 1.
        y = std::round(x * steps) / steps;
    }
    else
    {
        // There is one interval fewer than there are levels. With 2 bits the step is 2/3 and the
        // levels are -1, -1/3, 1/3 and 1: 0.2 shifts to 1.2, rounds to step 2 and gives about
        // 0.333.
        const float step = 2.0f / static_cast<float>((1u << b) - 1u);
        y = std::round((x + 1.0f) / step) * step - 1.0f;
    }
    // A huge finite input can still overflow when scaled, and the resulting infinity is sent out
    // as 0.
    AudioMath::setAudioOutput(*this, AudioMath::finiteOrZero(y));
}

std::shared_ptr<GraphCore::NodeProcessor> BitReducerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<BitReducerProcessor>(makeBitReducerProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these settings as defaults.
    copy->mode.store(mode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->bits.store(bits.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    // Sent last, so that listeners are told only after the copy has its settings, parameters and
    // mute flag.
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeBitReducerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<BitReducerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
