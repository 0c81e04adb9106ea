/*
 * Lowers the effective sampling rate by sample and hold: a phase grows by target rate over running
 * rate on each sample, and a new input is taken when it reaches 1. Parameter changes reach the
 * audio code through the atomic rate, while a refresh also raises a flag that processSample
 * answers before it touches the hold. Phase, held sample and holding flag form one state, which
 * clearHold empties as a whole; the next sample below the running rate then starts a new hold.
 */
#include "SampleRateReducerProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"

#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string sampleRateReducerProcessorTypeId { "SampleRateReducerProcessor" };

float SampleRateReducerProcessor::clampRate(float x) noexcept
{
    // Tested first because NaN fails both comparisons below and would be returned unchanged.
    // Negative infinity also gives the maximum here, not the minimum.
    if (! std::isfinite(x))
        return maximumRate;
    if (x < minimumRate)
        return minimumRate;
    if (x > maximumRate)
        return maximumRate;
    return x;
}

SampleRateReducerProcessor::SampleRateReducerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string SampleRateReducerProcessor::getDisplayName() const { return "SampleRateReducer"; }

std::string SampleRateReducerProcessor::getTypeName() const { return sampleRateReducerProcessorTypeId; }

void SampleRateReducerProcessor::declarePins() { declareMonoAudioPins(*this); }

void SampleRateReducerProcessor::declareParameters()
{
    rateParameter = addParameter(GraphCore::makeFloatParameterSpec("rate", "Rate", minimumRate, maximumRate,
                                                                   rate.load(std::memory_order_relaxed), "Hz"),
                                 {});
}

// A corrected rate is written back, so that the parameter shows what the module does.
void SampleRateReducerProcessor::readRateParameter()
{
    // The audio side gets the limited value even if the parameter holds something else: 0.5 is
    // stored as 1 and written back, while 44100 is stored as it is and the parameter is not set
    // again.
    const float r = clampRate(rateParameter->value);
    rate.store(r, std::memory_order_relaxed);
    if (std::isnan(rateParameter->value) || rateParameter->value != r)
        rateParameter->setFloatValue(r);
}

void SampleRateReducerProcessor::clearHold() noexcept
{
    phase.store(0.0f, std::memory_order_relaxed);
    heldSample.store(0.0f, std::memory_order_relaxed);
    holding.store(false, std::memory_order_relaxed);
}

void SampleRateReducerProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // A new rate keeps the hold running: the next take follows the new rate from the current phase.
    if (parameter != nullptr && parameter == rateParameter)
        readRateParameter();
}

void SampleRateReducerProcessor::refreshFromParameters()
{
    if (rateParameter != nullptr)
        readRateParameter();
    clearHold();
    // Raised after the new rate is stored. The release pairs with the acquire in processSample, so
    // a sample that consumes the flag also sees that rate.
    holdClearRequested.store(true, std::memory_order_release);
}

void SampleRateReducerProcessor::reset()
{
    NodeProcessor::reset();
    clearHold();
}

void SampleRateReducerProcessor::resetDsp(const GraphCore::GraphEngineValues*) { clearHold(); }

void SampleRateReducerProcessor::processSample()
{
    // The plain load keeps the usual sample cheap; the exchange runs only when a request is seen,
    // and consumes it so that one request is not answered again on later samples.
    if (holdClearRequested.load(std::memory_order_relaxed) && holdClearRequested.exchange(false, std::memory_order_acquire))
        clearHold();

    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    const auto fs = static_cast<float>(AudioMath::graphSampleRate(graph));
    const float r = clampRate(rate.load(std::memory_order_relaxed));

    float output = x;
    // A clamped rate is at least 1, so a running rate of 0 also ends up here and does not reach
    // the division below.
    if (r >= fs)
    {
        // Emptied so that a later drop of the rate starts from a fresh input, not from a sample
        // held long before.
        clearHold();
    }
    else if (! holding.load(std::memory_order_relaxed))
    {
        // The first sample after a reset is taken at once rather than after a whole hold period.
        holding.store(true, std::memory_order_relaxed);
        phase.store(0.0f, std::memory_order_relaxed);
        heldSample.store(x, std::memory_order_relaxed);
    }
    else
    {
        // Summed in single precision, as the hold period is defined: at 1 Hz the float sums fall short of
        // the exact count, and the takes come a fixed few samples more than a second apart.
        float p = phase.load(std::memory_order_relaxed) + r / fs;
        if (p >= 1.0f)
        {
            // Keeping the fraction makes the takes average out to the target rate. At 30000 Hz in
            // 48000 Hz the step is 0.625: the phase runs 0, 0.625, then 1.25 becomes 0.25 with a
            // take, then 0.875, then 1.5 becomes 0.5 with the next.
            p -= std::floor(p);
            heldSample.store(x, std::memory_order_relaxed);
        }
        phase.store(p, std::memory_order_relaxed);
        output = heldSample.load(std::memory_order_relaxed);
    }
    AudioMath::setAudioOutput(*this, output);
}

std::shared_ptr<GraphCore::NodeProcessor> SampleRateReducerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<SampleRateReducerProcessor>(makeSampleRateReducerProcessor(graph));
    // Set before initialiseNode, because declareParameters uses the stored rate as the default of
    // the copy's parameter.
    copy->rate.store(rate.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->phase.store(phase.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->heldSample.store(heldSample.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->holding.store(holding.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    if (copy->rateParameter != nullptr)
        copy->rateParameter->setFloatValue(copy->rate.load(std::memory_order_relaxed));
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeSampleRateReducerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SampleRateReducerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
