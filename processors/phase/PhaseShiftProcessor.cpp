/*
 * Shifts the phase of an audio signal by passing it through a chain of identical first-order
 * allpass sections and scaling the result. Parameter changes only store atomics and, where the
 * chain must restart, count up a clear request. processSample compares that count with the last
 * one it applied, then empties the stages and takes over the pole count in one step. The
 * modulation input becomes the shared coefficient through coefficientFor, which runs again only
 * when the input differs from the last value used.
 */
#include "PhaseShiftProcessor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Vostrelle::Quillmere::Processors
{

const std::string phaseShiftProcessorTypeId { "PhaseShiftProcessor" };

namespace
{
// The sweep covers 97 % of the half circle, so the coefficient never reaches ±1.
constexpr float sweepSpan = 0.97f;
// A second bound behind sweepSpan: the sine peaks at about 0.99889, so this limit takes effect
// only if the span is widened.
constexpr float coefficientLimit = 0.9995f;

int clampedPoles(int n) noexcept { return std::clamp(n, 1, PhaseShiftProcessor::maximumPoles); }

// NaN counts as the bottom of the range, as the parameter setters treat it.
float clampedDepth(float value) noexcept { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }
} // namespace

float PhaseShiftProcessor::coefficientFor(float modulation) noexcept
{
    const float m = std::isfinite(modulation) ? std::clamp(modulation, -1.0f, 1.0f) : 0.0f;
    // Maps −1 … 1 to 0 … 1, shrinks that about its middle by sweepSpan and turns it into an angle
    // within ±0.485·π. For m = 0.5, u goes from 0.75 to 0.7425 and the result is sin(0.2425·π),
    // about 0.69.
    float u = 0.5f * m + 0.5f;
    u = std::clamp((u - 0.5f) * sweepSpan + 0.5f, 0.0f, 1.0f);
    return std::clamp(std::sin((u - 0.5f) * std::numbers::pi_v<float>), -coefficientLimit, coefficientLimit);
}

PhaseShiftProcessor::PhaseShiftProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string PhaseShiftProcessor::getDisplayName() const { return "PhaseShift"; }

std::string PhaseShiftProcessor::getTypeName() const { return phaseShiftProcessorTypeId; }

// The settings are kept current by parameterChanged; a loaded graph only has them re-clamped.
void PhaseShiftProcessor::refreshFromParameters()
{
    poleCount.store(clampedPoles(poleCount.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    depth.store(clampedDepth(depth.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    clearStages();
}

std::shared_ptr<GraphCore::NodeProcessor> PhaseShiftProcessor::clone() const
{
    auto copy = std::static_pointer_cast<PhaseShiftProcessor>(makePhaseShiftProcessor(graph));
    copy->poleCount.store(poleCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->depth.store(depth.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The settings are stored before this call because declareParameters takes its defaults from
    // them; the parameter pointers used below are set by then.
    copy->initialiseNode();
    copy->polesParameter->setIntValue(copy->poleCount.load(std::memory_order_relaxed));
    copy->depthParameter->setFloatValue(copy->depth.load(std::memory_order_relaxed));
    copy->clearStages();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

void PhaseShiftProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    clearStages();
}

void PhaseShiftProcessor::reset()
{
    NodeProcessor::reset();
    clearStages();
}

void PhaseShiftProcessor::resetDsp(const GraphCore::GraphEngineValues*) { clearStages(); }

void PhaseShiftProcessor::processSample()
{
    if (audioOutputs.empty())
        return;

    // The acquire pairs with the release in clearStages, so a pole count stored before the request
    // is visible here. Several requests between two samples lead to one clear.
    const auto requested = clearRequests.load(std::memory_order_acquire);
    if (requested != appliedClearRequests) [[unlikely]]
    {
        appliedClearRequests = requested;
        stages = {};
        runningPoleCount = clampedPoles(poleCount.load(std::memory_order_relaxed));
    }

    // The sine is taken only when the modulation moved: it is delivered once per control step.
    float m = controlInputs.empty() ? 0.0f : controlInputs[0];
    // Must come before the comparison: NaN differs from every value, itself included, and would
    // bring the sine back at each sample.
    if (! std::isfinite(m))
        m = 0.0f;
    if (m != lastModulation)
    {
        lastModulation = m;
        coefficient = coefficientFor(m);
    }

    const float a = coefficient;
    float x = audioInputs.empty() ? 0.0f : audioInputs[0];
    for (int s = 0; s < runningPoleCount; ++s)
    {
        auto& stage = stages[static_cast<std::size_t>(s)];
        // Both previous values are still those of the last sample here, so they may be overwritten
        // only after y is known.
        const float y = stage.previousInput - a * x + a * stage.previousOutput;
        stage.previousInput = x;
        stage.previousOutput = y;
        x = y;
    }
    // The gain follows the chain, so the stages keep running at full level even at depth 0.
    audioOutputs[0] = depth.load(std::memory_order_relaxed) * x;
}

void PhaseShiftProcessor::declareParameters()
{
    polesParameter = addIntParameter("poles", "Poles", 1, maximumPoles, poleCount.load(std::memory_order_relaxed));
    depthParameter = addFloatParameter("depth", "Depth", 0.0f, 1.0f, "", depth.load(std::memory_order_relaxed));
}

void PhaseShiftProcessor::declarePins()
{
    using namespace GraphCore;
    const auto inputs = ensureBuiltinInputGroup(PinKindAudio);
    addInputPin(PinKindAudio, inputs);
    addInputPin(PinKindModulation, inputs);
    addOutputPin(PinKindAudio, ensureBuiltinOutputGroup(PinKindAudio));
}

void PhaseShiftProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == polesParameter)
    {
        const int n = clampedPoles(parameter->intValue);
        // The same count again keeps the stages ringing.
        if (poleCount.exchange(n, std::memory_order_relaxed) != n)
            clearStages();
    }
    else if (parameter == depthParameter)
        depth.store(clampedDepth(parameter->value), std::memory_order_relaxed);
}

// A counter rather than a flag: processSample never has to write it back, so a request that
// arrives during a clear is not lost.
void PhaseShiftProcessor::clearStages() noexcept { clearRequests.fetch_add(1, std::memory_order_release); }

std::shared_ptr<GraphCore::NodeProcessor> makePhaseShiftProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<PhaseShiftProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
