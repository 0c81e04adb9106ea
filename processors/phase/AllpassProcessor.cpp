#include "AllpassProcessor.h"

#include "processors/basic/AudioMathSupport.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string allpassProcessorTypeId { "AllpassProcessor" };

namespace
{
float clampedMaxDelay(float ms) noexcept
{
    // NaN would survive the clamp; it takes the longest line, as a fresh module has.
    if (std::isnan(ms))
        return AllpassProcessor::maximumMaxDelayMs;
    return std::clamp(ms, AllpassProcessor::minimumMaxDelayMs, AllpassProcessor::maximumMaxDelayMs);
}

float usableRate(const GraphCore::Graph* graph) noexcept
{
    return static_cast<float>(AudioMath::graphSampleRate(graph));
}
} // namespace

AllpassProcessor::AllpassProcessor(GraphCore::Graph* owner) : NodeProcessor(owner)
{
    // Nothing runs the module yet: its first line is made in place.
    preparedLength = DelayLineBank::lineLengthFor(maximumMaxDelayMs, usableRate(graph));
    bank = std::make_unique<DelayLineBank>();
    bank->allocate(1, preparedLength);
    lineLength = preparedLength;
}

std::string AllpassProcessor::getDisplayName() const { return "Allpass"; }

std::string AllpassProcessor::getTypeName() const { return allpassProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> AllpassProcessor::clone() const
{
    auto copy = std::static_pointer_cast<AllpassProcessor>(makeAllpassProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->maxDelayMs.store(maxDelayMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->delayMs.store(delayMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->gain.store(gain.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->prepareLine(true);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

// The compile worker binds before the chain runs: the line for the graph's current rate is made here, so
// that a new rate never has the audio thread allocate.
void AllpassProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    prepareLine(true);
}

void AllpassProcessor::reset()
{
    NodeProcessor::reset();
    request(RequestClearLine);
}

void AllpassProcessor::resetDsp(const GraphCore::GraphEngineValues*) { request(RequestClearLine | RequestRecompute); }

void AllpassProcessor::processSample()
{
    if (audioOutputs.empty())
        return;
    const float fs = usableRate(graph);
    if (requests.load(std::memory_order_relaxed) != 0 || fs != cachedSampleRate) [[unlikely]]
        update(fs);

    const float x = audioInputs.empty() ? 0.0f : audioInputs[0];
    audioOutputs[0] = bank->allpassStep(0, x, delaySamples, effectiveGain);
}

void AllpassProcessor::update(float fs) noexcept
{
    const auto taken = requests.exchange(0, std::memory_order_acquire);
    if ((taken & RequestAdoptLine) != 0)
        lineHandover.adopt(bank);
    if ((taken & RequestClearLine) != 0)
        bank->clear();

    const float maxMs = clampedMaxDelay(maxDelayMs.load(std::memory_order_relaxed));
    const int length = bank->lines.empty() ? 0 : bank->lines.front().length;
    if (fs != cachedSampleRate && length != DelayLineBank::lineLengthFor(maxMs, fs))
    {
        // A new rate needs a line of another length, which is made at the module's next preparation off
        // this thread. Until then the line in use goes silent, as a new one would be, and the delay stays
        // within it.
        bank->clear();
    }
    lineLength = length;

    float ms = delayMs.load(std::memory_order_relaxed);
    if (std::isnan(ms))
        ms = minimumDelayMs;
    const float limit = bank->lines.empty() ? 0.0f : bank->lines.front().maxDelay;
    delaySamples = std::min(std::min(maxMs, std::max(ms, minimumDelayMs)) * fs * 0.001f, limit);

    float g = gain.load(std::memory_order_relaxed);
    if (std::isnan(g))
        g = 0.0f;
    effectiveGain = std::clamp(g, -gainLimit, gainLimit);
    cachedSampleRate = fs;
}

void AllpassProcessor::declareParameters()
{
    maxDelayParameter = addFloatParameterWithoutPin("maxdelay", "maxdelay", minimumMaxDelayMs, maximumMaxDelayMs, "ms",
                                                    maxDelayMs.load(std::memory_order_relaxed));
    delayParameter = addFloatParameter("delayamt", "delayamt", 0.0f, maximumMaxDelayMs, "ms",
                                       delayMs.load(std::memory_order_relaxed));
    gainParameter = addFloatParameter("g", "g", -1.0f, 1.0f, "", gain.load(std::memory_order_relaxed));
}

void AllpassProcessor::declarePins() { declareMonoAudioPins(*this); }

void AllpassProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    if (parameter == nullptr)
        return;
    const bool mayAllocate = parameterChangeMayAllocate(source);
    if (parameter == maxDelayParameter)
    {
        maxDelayMs.store(clampedMaxDelay(parameter->value), std::memory_order_relaxed);
        // A new maximum always starts from silence, in a line of the new length when one can be made here.
        if (mayAllocate)
            prepareLine(true);
        else
            request(RequestClearLine | RequestRecompute);
        return;
    }
    if (parameter == delayParameter)
        delayMs.store(parameter->value, std::memory_order_relaxed);
    else if (parameter == gainParameter)
        gain.store(parameter->value, std::memory_order_relaxed);
    else
        return;
    request(RequestRecompute);
    // An edit on the message thread is also a chance to catch up with a rate that changed while the module
    // ran: the running line may be shorter than the rate needs.
    if (mayAllocate)
        prepareLine(false);
}

void AllpassProcessor::request(std::uint32_t what) noexcept { requests.fetch_or(what, std::memory_order_release); }

void AllpassProcessor::prepareLine(bool clear)
{
    const std::lock_guard lock(preparationMutex);
    const int length = DelayLineBank::lineLengthFor(clampedMaxDelay(maxDelayMs.load(std::memory_order_relaxed)),
                                                    usableRate(graph));
    if (length != preparedLength)
    {
        auto fresh = std::make_unique<DelayLineBank>();
        fresh->allocate(1, length);
        preparedLength = length;
        lineHandover.offer(std::move(fresh));
        request(RequestAdoptLine | RequestRecompute);
    }
    else if (clear)
        request(RequestClearLine | RequestRecompute);
}

std::shared_ptr<GraphCore::NodeProcessor> makeAllpassProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AllpassProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
