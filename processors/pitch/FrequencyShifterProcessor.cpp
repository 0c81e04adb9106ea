/*
 * Shifts the frequencies of a mono input by a fixed number of hertz: a quadrature network turns
 * the input into a pair of signals, and an oscillator running at the shift frequency recombines
 * them into one output. Parameter changes store atomic targets and post reset requests, which
 * processSample picks up, so the networks, the phase and the glide change on the thread that runs
 * the module. reset and resetDsp clear that state directly instead, so they must not overlap with
 * processSample.
 */
#include "FrequencyShifterProcessor.h"

#include "processors/SharedMath.h"
#include "processors/basic/AudioMathSupport.h"

#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string frequencyShifterProcessorTypeId { "FrequencyShifterProcessor" };

namespace
{
using SharedMath::pi;
using SharedMath::twoPi;
} // namespace

FrequencyShifterProcessor::FrequencyShifterProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string FrequencyShifterProcessor::getDisplayName() const { return "FreqShift"; }

std::string FrequencyShifterProcessor::getTitle() const { return "FreqShift"; }

std::string FrequencyShifterProcessor::getTypeName() const { return frequencyShifterProcessorTypeId; }

void FrequencyShifterProcessor::declarePins()
{
    addNamedInputPin(GraphCore::PinKindAudio, "in", "in");
    addNamedOutputPin(GraphCore::PinKindAudio, "out", "out");
}

void FrequencyShifterProcessor::declareParameters()
{
    addParameterSection("freqshift", "Frequency Shift", false);
    // Declared with the module's own values, so a clone's parameters start where its source was.
    freqParameter = addFloatParameter("freq", "Frequency", -maximumShiftHz, maximumShiftHz, "Hz",
                                      targetShiftHz.load(std::memory_order_relaxed));
    modeParameter = addChoiceParameterWithPinOption("mode", "Mode",
                                                    { { FrequencyShifterClean, "Clean" }, { FrequencyShifterFast, "Fast" } },
                                                    mode.load(std::memory_order_relaxed), "FrequencyShifterMode", false);
}

float FrequencyShifterProcessor::clampShiftHz(float hz, float sampleRate) noexcept
{
    // NaN has to go first: the inner clamp would pass it through and the outer one would turn it
    // into -limit. Infinity becomes 0 as well, not the limit.
    if (! std::isfinite(hz))
        hz = 0.0f;
    const float limit = shiftLimitHz(sampleRate);
    return std::min(limit, std::max(-limit, std::min(std::max(hz, -maximumShiftHz), maximumShiftHz)));
}

void FrequencyShifterProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == freqParameter)
    {
        // Nothing restarts: the glide carries the change.
        const float hz = std::isfinite(parameter->value) ? parameter->value : 0.0f;
        targetShiftHz.store(std::min(std::max(hz, -maximumShiftHz), maximumShiftHz), std::memory_order_relaxed);
    }
    else if (parameter == modeParameter)
    {
        // Every choice of the mode starts the networks from silence, the same one again included.
        mode.store(parameter->intValue == FrequencyShifterFast ? FrequencyShifterFast : FrequencyShifterClean,
                   std::memory_order_relaxed);
        // Without the snap the smoothed shift keeps its value, so a change of mode does not
        // interrupt a running glide.
        requestStateReset(false);
    }
}

void FrequencyShifterProcessor::refreshFromParameters()
{
    parameterChanged(freqParameter, GraphCore::ParameterChangeStateApplied);
    parameterChanged(modeParameter, GraphCore::ParameterChangeStateApplied);
    // The mode branch asks for a reset without the snap; this request asks for it too, so
    // refreshed settings start at their shift instead of gliding there.
    requestStateReset(true);
}

void FrequencyShifterProcessor::requestStateReset(bool snap) noexcept
{
    stateRequests.request(snap);
}

void FrequencyShifterProcessor::resetShifterState(bool snap) noexcept
{
    fastBranchA.clearState();
    fastBranchB.clearState();
    hilbert.clear();
    oscillatorPhase = 0.0f;
    // Clamped with the graph's current rate, because shiftLimit may still belong to the previous
    // one until processSample calls updateRate.
    if (snap)
        smoothedShiftHz =
            clampShiftHz(targetShiftHz.load(std::memory_order_relaxed), frequencyShiftSampleRate(graph));
}

void FrequencyShifterProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    requestStateReset(true);
}

void FrequencyShifterProcessor::reset()
{
    NodeProcessor::reset();
    // A request left pending would clear the networks a second time at the next sample.
    stateRequests.discard();
    resetShifterState(true);
}

void FrequencyShifterProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    stateRequests.discard();
    resetShifterState(true);
}

void FrequencyShifterProcessor::updateRate(float sampleRate) noexcept
{
    smoothingRate = sampleRate;
    // One-pole step for a time constant of 2 ms: at 48000 Hz that is 96 samples and a step of
    // about 0.0104. The floor of one sample keeps the division valid at very low rates.
    smoothing = 1.0f - std::exp(-1.0f / std::max(0.002f * sampleRate, 1.0f));
    shiftLimit = shiftLimitHz(sampleRate);
}

void FrequencyShifterProcessor::processSample()
{
    // Taken before the early return, so a request is served even while no output is bound.
    if (bool snap = false; stateRequests.take(snap))
        resetShifterState(snap);

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;

    const float fs = frequencyShiftSampleRate(graph);
    if (fs != smoothingRate)
        updateRate(fs);
    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));

    // The limit of 0.49 × fs is applied here, so a lower rate lowers the reachable shift without touching
    // the stored target.
    float target = targetShiftHz.load(std::memory_order_relaxed);
    target = std::min(shiftLimit, std::max(-shiftLimit, target));
    smoothedShiftHz += (target - smoothedShiftHz) * smoothing;

    float re = 0.0f;
    float im = 0.0f;
    // Only the chosen network is fed; the other keeps old samples, which is why choosing a mode
    // clears both.
    if (mode.load(std::memory_order_relaxed) == FrequencyShifterFast)
    {
        re = fastBranchA.process(x);
        im = fastBranchB.process(x);
    }
    else
    {
        const auto pair = hilbert.process(x, hilbertTaps);
        re = pair.delayed;
        im = -pair.transformed;
    }

    oscillatorPhase += twoPi * smoothedShiftHz / fs;
    // fmod keeps the sign and leaves values between pi and 2 pi alone, so the phase stays within
    // ±2 pi: 4.0 remains 4.0, 7.0 becomes about 0.717.
    if (oscillatorPhase > pi || oscillatorPhase < -pi)
        oscillatorPhase = std::fmod(oscillatorPhase, twoPi);
    // For re = cos a, an im of sin a gives cos(a - phase) and an im of -sin a gives cos(a +
    // phase), so the sign of im sets the direction of the shift.
    audioOutputs[0] = AudioMath::finiteOrZero(std::sin(oscillatorPhase) * im + std::cos(oscillatorPhase) * re);
}

std::shared_ptr<GraphCore::NodeProcessor> FrequencyShifterProcessor::clone() const
{
    auto copy = std::static_pointer_cast<FrequencyShifterProcessor>(makeFrequencyShifterProcessor(graph));
    copy->targetShiftHz.store(targetShiftHz.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->mode.store(mode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The targets are stored before this call because declareParameters takes them as the initial
    // parameter values.
    copy->initialiseNode();
    if (copy->freqParameter != nullptr)
        copy->freqParameter->setFloatValue(copy->targetShiftHz.load(std::memory_order_relaxed));
    if (copy->modeParameter != nullptr)
        copy->modeParameter->setChoiceValue(copy->mode.load(std::memory_order_relaxed));
    // The copy runs nowhere yet, so it may clear its state here.
    copy->resetShifterState(true);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeFrequencyShifterProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<FrequencyShifterProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
