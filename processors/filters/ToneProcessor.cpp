#include "ToneProcessor.h"

#include "BiquadDesigns.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string toneProcessorTypeId { "ToneProcessor" };

namespace
{
constexpr std::uint32_t toneRedesign = 1;

// Levels closer to 0 dB than this leave their section out.
constexpr float levelThreshold = 1.0e-4f;

// The voicing of the low cut: its corner falls from about 0.79 × F + 6.9 Hz for a slight cut to
// 0.39 × F + 3.5 Hz at a cut of 15 dB or more.
constexpr float lowCutCornerScale = 0.39456266f;
constexpr float lowCutCornerOffset = 3.4665816f;
constexpr float lowCutFullDepthDb = 15.0f;
constexpr float lowShelfSlope = 0.5f;

// The voicing of the high cut: a gentle slope at an offset corner.
constexpr float highCutCornerScale = 0.45f;
constexpr float highCutCornerOffset = 394.38776f;
constexpr float highCutSlope = 0.5f;

// The voicing of the high boost: a steeper slope, a lower corner, and 96.5 % of the gain at a slight boost
// rising to all of it from 15 dB up.
constexpr float highBoostCornerScale = 0.44f;
constexpr float highBoostSlope = 0.65f;
constexpr float highBoostGainFloor = 0.965f;
constexpr float highBoostFullGainDb = 15.0f;

// The cookbook shelf with slope S, at a corner kept within 1 Hz … 0.49 × fs.
BiquadCoefficients voicedShelf(bool high, float gainDb, float corner, float slope, float sampleRate) noexcept
{
    const double a = shelfAmplitude(gainDb);
    const double slopeTerm = (a + 1.0 / a) * (1.0 / std::max(static_cast<double>(slope), 0.001) - 1.0) + 2.0;
    const float designCorner = std::min(0.49f * sampleRate, std::max(corner, 1.0f));
    return designShelf(high, gainDb, designCorner, sampleRate, std::sqrt(std::max(slopeTerm, 0.0)));
}
} // namespace

ToneProcessor::ToneProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ToneProcessor::getDisplayName() const { return "Tone"; }

std::string ToneProcessor::getTypeName() const { return toneProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> ToneProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ToneProcessor>(makeToneProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->lowFreq.store(lowFreq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->lowLevel.store(lowLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->highFreq.store(highFreq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->highLevel.store(highLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copy runs nowhere yet, so it may design here.
    copy->updateCoefficients();
    return copy;
}

void ToneProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    pendingWork.raise(toneRedesign);
}

void ToneProcessor::reset()
{
    NodeProcessor::reset();
    lowSection.clearState();
    highSection.clearState();
}

void ToneProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    pendingWork.take();
    updateCoefficients();
    lowSection.clearState();
    highSection.clearState();
}

void ToneProcessor::processSample()
{
    if (pendingWork.take() != 0 || ! sameValue(graphSampleRate(graph), lastSampleRate))
        updateCoefficients();

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    float y = lowSection.process(audioInputs.empty() ? 0.0f : audioInputs[0]);
    // A bypassed high section keeps its memory still, ready for the level to come back.
    if (highShelfMode != ToneHighShelfBypassed)
        y = highSection.process(y);
    audioOutputs[0] = y;
}

void ToneProcessor::declareParameters()
{
    lowFreqParameter = addFloatParameter("low_freq", "low_freq", 0.0f, 20000.0f, "Hz",
                                         lowFreq.load(std::memory_order_relaxed));
    lowLevelParameter = addFloatParameter("low_level", "low_level", -20.0f, 20.0f, "dB",
                                          lowLevel.load(std::memory_order_relaxed));
    highFreqParameter = addFloatParameter("high_freq", "high_freq", 20.0f, 20000.0f, "Hz",
                                          highFreq.load(std::memory_order_relaxed));
    highLevelParameter = addFloatParameter("high_level", "high_level", -20.0f, 20.0f, "dB",
                                           highLevel.load(std::memory_order_relaxed));
}

void ToneProcessor::declarePins() { declareMonoAudioPins(*this); }

void ToneProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == lowFreqParameter)
        lowFreq.store(clampSetting(parameter->value, 0.0f, 20000.0f), std::memory_order_relaxed);
    else if (parameter == lowLevelParameter)
        lowLevel.store(clampSetting(parameter->value, -20.0f, 20.0f), std::memory_order_relaxed);
    else if (parameter == highFreqParameter)
        highFreq.store(clampSetting(parameter->value, 20.0f, 20000.0f), std::memory_order_relaxed);
    else if (parameter == highLevelParameter)
        highLevel.store(clampSetting(parameter->value, -20.0f, 20.0f), std::memory_order_relaxed);
    else
        return;
    pendingWork.raise(toneRedesign);
}

void ToneProcessor::updateCoefficients()
{
    const float rawSampleRate = graphSampleRate(graph);
    lastSampleRate = rawSampleRate;
    const float fs = rawSampleRate >= 1.0f ? rawSampleRate : 44100.0f;

    const float lowLevelDb = lowLevel.load(std::memory_order_relaxed);
    float lowCorner = lowFreq.load(std::memory_order_relaxed);
    if (lowLevelDb < 0.0f)
        lowCorner = (2.0f - std::min(1.0f, std::max(0.0f, -lowLevelDb / lowCutFullDepthDb)))
                    * (lowCutCornerScale * lowCorner + lowCutCornerOffset);
    if (std::fabs(lowLevelDb) < levelThreshold)
        lowSection.setCoefficients({});
    else
        lowSection.setCoefficients(
            voicedShelf(false, lowLevelDb, std::min(2000.0f, std::max(lowCorner, 5.0f)), lowShelfSlope, fs));

    const float highCorner = std::min(20000.0f, std::max(highFreq.load(std::memory_order_relaxed), 20.0f));
    const float highLevelDb = highLevel.load(std::memory_order_relaxed);
    highShelfMode = ToneHighShelfBypassed;
    highSection.setCoefficients({});
    if (highLevelDb < -levelThreshold)
    {
        highShelfMode = ToneHighShelfCut;
        highSection.setCoefficients(voicedShelf(true, highLevelDb, highCutCornerScale * highCorner + highCutCornerOffset,
                                                highCutSlope, fs));
    }
    else if (highLevelDb > levelThreshold)
    {
        highShelfMode = ToneHighShelfBoost;
        const float share = highBoostGainFloor
                            + (1.0f - highBoostGainFloor) * std::min(1.0f, std::max(0.0f, highLevelDb / highBoostFullGainDb));
        highSection.setCoefficients(
            voicedShelf(true, share * highLevelDb, highBoostCornerScale * highCorner, highBoostSlope, fs));
    }
}

std::shared_ptr<GraphCore::NodeProcessor> makeToneProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ToneProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
