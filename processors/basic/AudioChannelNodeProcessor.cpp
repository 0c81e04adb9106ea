/*
 * Keeps a host channel node's channel, held zero-based in channelIndex, in step with its 1-based
 * "channel" parameter. Edits, parameter changes and loaded state are all clamped to 1..32 before
 * they are stored. Once the parameter exists, they go through parameterChanged, which stores the
 * index and tells the view callbacks; before that, the index is written directly and later gives
 * declareParameters its starting value.
 */
#include "AudioChannelNodeProcessor.h"

#include "graphcore/VarConversion.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{
namespace
{
int clampChannelNumber(int number) noexcept
{
    return std::clamp(number, AudioChannelNodeProcessor::minimumChannel, AudioChannelNodeProcessor::maximumChannel);
}

// A stored channel may come from a hand-edited patch: huge or non-finite numbers must not reach an int
// conversion, so they are clamped while still floating point. In-range values truncate like an int read.
int readStoredChannelNumber(const juce::var& value)
{
    double number = GraphCore::storedVarToDouble(value);
    // NaN compares false with both ends, so the clamp below would not catch it. Infinity also ends
    // on channel 1, while a finite 1e12 gives 32 and 2.9 gives 2.
    if (! std::isfinite(number))
        return AudioChannelNodeProcessor::minimumChannel;
    number = std::clamp(number, static_cast<double>(AudioChannelNodeProcessor::minimumChannel),
                        static_cast<double>(AudioChannelNodeProcessor::maximumChannel));
    return static_cast<int>(number);
}
} // namespace

AudioChannelNodeProcessor::AudioChannelNodeProcessor(GraphCore::Graph* owner, int channelNumber)
    : NodeProcessor(owner), channelIndex(clampChannelNumber(channelNumber) - 1)
{
}

void AudioChannelNodeProcessor::setHostChannelCount(int count)
{
    const int stored = std::max(count, 0);
    // The exchange stores and returns the old count in one step, so repeating a count tells
    // nobody.
    if (hostChannelCount.exchange(stored, std::memory_order_relaxed) == stored)
        return;
    tellChannelObservers();
}

void AudioChannelNodeProcessor::setChannelNumber(int number)
{
    const int clamped = clampChannelNumber(number);
    if (channelParameter != nullptr)
    {
        if (channelParameter->setIntValue(clamped))
            parameterChanged(channelParameter, GraphCore::ParameterChangeUser);
        return;
    }
    // With no parameter yet, the index is the only record to compare with: 40 is clamped to 32 and
    // compared as index 31.
    if (clamped - 1 == getChannelIndex())
        return;
    channelIndex.store(clamped - 1, std::memory_order_relaxed);
    tellChannelObservers();
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::PinsChanged });
}

void AudioChannelNodeProcessor::declareParameters()
{
    channelParameter = addIntParameterWithoutPin("channel", "channel", minimumChannel, maximumChannel,
                                                 getChannelNumber());
}

void AudioChannelNodeProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    if (parameter == nullptr || parameter != channelParameter)
        return;

    const int previous = getChannelIndex();
    const int index = clampChannelNumber(parameter->intValue) - 1;
    channelIndex.store(index, std::memory_order_relaxed);
    // Only a driven change that keeps the index stays silent; other sources go on to tell the
    // observers even when the index is the same.
    if (index == previous && source == GraphCore::ParameterChangeDriven)
        return;

    tellChannelObservers();

    // The chain binds host channels when it is built, so a user's channel change must rebuild it.
    if (source == GraphCore::ParameterChangeUser && graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::PinsChanged });
}

void AudioChannelNodeProcessor::loadExtraState(const juce::ValueTree& state)
{
    static const juce::Identifier channelKey { "channel" };
    if (! state.hasProperty(channelKey))
        return;

    const int number = readStoredChannelNumber(state.getProperty(channelKey));
    if (channelParameter == nullptr)
    {
        // Nobody is told here.
        channelIndex.store(number - 1, std::memory_order_relaxed);
        return;
    }
    // The state source updates the view but sends no PinsChanged, unlike a user's edit.
    if (channelParameter->setIntValue(number))
        parameterChanged(channelParameter, GraphCore::ParameterChangeStateApplied);
}

std::optional<GraphCore::NodeSize> AudioChannelNodeProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 160, 75 };
}

bool AudioChannelNodeProcessor::isRemovable() const { return false; }

bool AudioChannelNodeProcessor::participatesInVariants() const { return false; }

void AudioChannelNodeProcessor::reset()
{
    NodeProcessor::reset();
    currentSample = 0.0f;
}

std::shared_ptr<GraphCore::NodeProcessor>
AudioChannelNodeProcessor::finishClone(std::shared_ptr<AudioChannelNodeProcessor> copy) const
{
    copy->initialiseNode();
    // A new node starts with a count of 2, so this node's count has to be carried over separately.
    copy->setHostChannelCount(getHostChannelCount());
    return copy;
}

void AudioChannelNodeProcessor::tellChannelObservers()
{
    // Either callback may be unset, and calling an empty std::function throws.
    if (onChannelChanged)
        onChannelChanged();
    if (onStatusChanged)
        onStatusChanged();
}

} // namespace Vostrelle::Quillmere::Processors
