#include "DelayProcessor.h"

#include "DelaySupport.h"

#include "processors/basic/AudioMathSupport.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string delayProcessorTypeId { "DelayProcessor" };

using namespace DelaySupport;

int DelayProcessor::ringLengthFor(float maxDelay, float sampleRate) noexcept
{
    return ringLength(maxDelay, sampleRate, 1, 1);
}

DelayProcessor::DelayProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string DelayProcessor::getDisplayName() const { return "Delay"; }

std::string DelayProcessor::getTypeName() const { return delayProcessorTypeId; }

void DelayProcessor::declarePins() { declareMonoAudioPins(*this); }

void DelayProcessor::declareParameters()
{
    const float maxDelay = maxDelayMs.load(std::memory_order_relaxed);
    maxDelayParameter = addFloatParameterWithoutPin("maxdelay", "maxdelay", minimumDelayMs, maximumMaxDelayMs, "ms",
                                                    maxDelay);
    delayParameter = addParameter(GraphCore::makeFloatParameterSpec("delayamt", "Delay", minimumDelayMs, maxDelay,
                                                                    delayMs.load(std::memory_order_relaxed), "ms"),
                                  {});
}

void DelayProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == maxDelayParameter)
    {
        // "maxdelay" has no pin: its changes come from edits and restores, never from the audio thread, so
        // the new ring is made right here.
        const float maxDelay = clampSetting(parameter->value, minimumDelayMs, maximumMaxDelayMs);
        maxDelayMs.store(maxDelay, std::memory_order_relaxed);
        parameter->setFloatValue(maxDelay);
        syncDelayRange();
        prepareRing(true);
        delayDirty.store(true, std::memory_order_release);
    }
    else if (parameter == delayParameter)
    {
        const float delay = std::min(maxDelayMs.load(std::memory_order_relaxed),
                                     clampSetting(parameter->value, minimumDelayMs, maximumMaxDelayMs));
        delayMs.store(delay, std::memory_order_relaxed);
        parameter->setFloatValue(delay);
        delayDirty.store(true, std::memory_order_release);
    }
}

void DelayProcessor::syncDelayRange()
{
    const float maxDelay = clampSetting(maxDelayMs.load(std::memory_order_relaxed), minimumDelayMs, maximumMaxDelayMs);
    maxDelayMs.store(maxDelay, std::memory_order_relaxed);
    const float delay = delayParameter != nullptr
                            ? followRange(*delayParameter, minimumDelayMs, maxDelay)
                            : clampSetting(delayMs.load(std::memory_order_relaxed), minimumDelayMs, maxDelay);
    delayMs.store(delay, std::memory_order_relaxed);
}

void DelayProcessor::prepareRing(bool onlyIfRunning)
{
    const float rate = preparationRate(graph);
    const int length = ringLengthFor(maxDelayMs.load(std::memory_order_relaxed), rate);
    if (onlyIfRunning)
        line.ring.renew(length, rate);
    else
        line.ring.ensure(length, rate);
}

void DelayProcessor::refreshFromParameters()
{
    syncDelayRange();
    prepareRing(true);
    delayDirty.store(true, std::memory_order_release);
}

// The compile worker binds every module of a new chain, and a new chain follows every change of the host's
// rate: the ring for that rate is made here, off the audio thread. An unchanged ring keeps its echoes.
void DelayProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    prepareRing(false);
}

void DelayProcessor::reset()
{
    NodeProcessor::reset();
    line.clear();
    delayDirty.store(true, std::memory_order_relaxed);
}

// Runs on the audio thread: the memory is silenced in place at the next sample.
void DelayProcessor::resetDsp(const GraphCore::GraphEngineValues*) { line.clearAtNextSample(); }

void DelayProcessor::updateDelaySamples() noexcept
{
    const int n = line.ring.length();
    if (n < 2 || ! isUsableRate(line.sampleRate))
    {
        delaySamples = 0;
        return;
    }
    const float maxDelay = maxDelayMs.load(std::memory_order_relaxed);
    const float delay = std::clamp(delayMs.load(std::memory_order_relaxed), minimumDelayMs, std::max(maxDelay, minimumDelayMs));
    // Clamped to the ring in hand as well: a ring sized for another rate may be shorter than the setting asks.
    delaySamples = std::clamp(samplesNearest(delay, line.sampleRate), 0, n - 1);
}

void DelayProcessor::processSample()
{
    const float x = AudioMath::audioInput(*this, 0);
    const float fs = graphHostRate(graph);
    if (! isUsableRate(fs))
    {
        AudioMath::setAudioOutput(*this, x);
        return;
    }

    bool recompute = line.follow(fs);
    if (delayDirty.load(std::memory_order_relaxed) && delayDirty.exchange(false, std::memory_order_acquire))
        recompute = true;
    if (recompute)
        updateDelaySamples();

    const int n = line.ring.length();
    if (n == 0)
    {
        AudioMath::setAudioOutput(*this, 0.0f);
        return;
    }
    // Read before write: a delay of D samples returns the input of D samples ago.
    int read = line.writeIndex - delaySamples;
    if (read < 0)
        read += n;
    const float y = line.ring.samples()[read];
    line.write(x);
    AudioMath::setAudioOutput(*this, y);
}

std::shared_ptr<GraphCore::NodeProcessor> DelayProcessor::clone() const
{
    auto copy = std::static_pointer_cast<DelayProcessor>(makeDelayProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values and bounds.
    copySetting(maxDelayMs, copy->maxDelayMs);
    copySetting(delayMs, copy->delayMs);
    copy->initialiseNode();
    showSetting(copy->maxDelayParameter, copy->maxDelayMs);
    showSetting(copy->delayParameter, copy->delayMs);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeDelayProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<DelayProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
