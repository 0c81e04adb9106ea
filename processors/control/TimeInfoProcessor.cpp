/*
 * Turns a transport snapshot into eight control values and one start pulse, over separate routes.
 * onTransport posts the eight through the compiled output slots, getCompiledOutputValue computes
 * them afresh from the graph's current snapshot, and both use transportValues, so they share the
 * same formulas. The pulse bypasses the slots: updateControlRate writes it straight into the
 * control-rate outputs. One index ties the pin table, pin ids, slots and values together, and
 * declarePins must have filled the ids before a binding or query can find its pin.
 */
#include "TimeInfoProcessor.h"

#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string timeInfoProcessorTypeId { "TimeInfoProcessor" };

namespace
{
struct OutputPinSpec
{
    const char* id;
    const char* label;
};

// Row k labels the pin that carries values[k], so the rows must keep the order of the Output
// enumeration; swapping two would put one quantity under the other's label.
constexpr OutputPinSpec valuePins[TimeInfoProcessor::outputCount] {
    { "bpm", "BPM" },
    { "quarterMs", "Quarter ms" },
    { "quarterSamples", "Quarter samples" },
    { "samplePosition", "Sample position" },
    { "ppqPosition", "PPQ position" },
    { "beatPhase", "Beat phase" },
    { "barPhase", "Bar phase" },
    { "playing", "Playing" },
};
} // namespace

TimeInfoProcessor::TimeInfoProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string TimeInfoProcessor::getDisplayName() const { return "TimeInfo"; }

std::string TimeInfoProcessor::getTypeName() const { return timeInfoProcessorTypeId; }

int TimeInfoProcessor::capabilityFlags() const
{
    return GraphCore::CapabilitySignalSource | GraphCore::CapabilityNeedsTransport | GraphCore::CapabilityStepsTransport;
}

void TimeInfoProcessor::declarePins()
{
    // "start" first: the only modulation output, so element 0 of the control-rate outputs.
    startPin = addNamedOutputPin(GraphCore::PinKindModulation, "start", "Start");
    for (int k = 0; k < outputCount; ++k)
        outputPinIds[static_cast<std::size_t>(k)] =
            addNamedOutputPin(GraphCore::PinKindParameter, valuePins[k].id, valuePins[k].label);
}

std::array<float, TimeInfoProcessor::outputCount>
TimeInfoProcessor::transportValues(const GraphCore::GraphTransportSnapshot& transport)
{
    // A tempo of zero or less falls back to 120, which keeps the divisions below finite.
    const float bpm = transport.bpm > 0.0f ? transport.bpm : 120.0f;
    const double ppq = transport.ppqPosition;
    // A bar of fewer than two beats is a beat: the bar phase is then the beat phase.
    const double beatsPerBar = transport.timeSigNumerator < 2 ? 1.0 : static_cast<double>(transport.timeSigNumerator);
    // std::fmod keeps the sign of its first argument, so a position before zero gives a negative
    // phase: ppq -1 in a bar of 4 gives -0.25, which the added 1 turns into 0.75.
    double barPhase = std::fmod(ppq, beatsPerBar) / beatsPerBar;
    if (barPhase < 0.0)
        barPhase += 1.0;

    std::array<float, outputCount> values {};
    values[Bpm] = bpm;
    values[QuarterMs] = 60000.0f / bpm;
    // At 120 bpm and 48000 Hz this is 500 * 0.001 * 48000 = 24000 samples.
    values[QuarterSamples] = static_cast<float>(60000.0 / bpm * 0.001 * transport.sampleRate);
    values[SamplePosition] = static_cast<float>(transport.samplePosition);
    values[PpqPosition] = static_cast<float>(ppq);
    // Flooring instead of truncating keeps the phase non-negative before zero: -0.25 gives 0.75.
    values[BeatPhase] = static_cast<float>(ppq - std::floor(ppq));
    values[BarPhase] = static_cast<float>(barPhase);
    values[Playing] = transport.isPlaying ? 1.0f : 0.0f;
    return values;
}

GraphCore::GraphTransportSnapshot TimeInfoProcessor::currentTransport() const
{
    if (graph == nullptr || graph->transport == nullptr)
        return {};
    return graph->transport->snapshot();
}

void TimeInfoProcessor::onTransport(const GraphCore::GraphTransportSnapshot& transport)
{
    const auto values = transportValues(transport);
    for (int k = 0; k < outputCount; ++k)
        outputSlots[static_cast<std::size_t>(k)].post(values[static_cast<std::size_t>(k)],
                                                     GraphCore::ParameterChangeDriven);
}

void TimeInfoProcessor::updateControlRate()
{
    if (controlOutputs.empty())
        return;
    // Loaded once, so the null test and the field reads concern the same object. Without a graph,
    // a transport or valid control fields the output is 0.
    const auto* transport = graph != nullptr ? graph->transport.load() : nullptr;
    const bool started = transport != nullptr && transport->controlFieldsValid && transport->controlPlaybackStarted;
    controlOutputs[0] = started ? 1.0f : 0.0f;
}

// ---- compiled control ------------------------------------------------------------------------------------

void TimeInfoProcessor::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    // A pin that matches no value output, such as the start pin, leaves the slots unchanged.
    for (int k = 0; k < outputCount; ++k)
        if (outputPinIds[static_cast<std::size_t>(k)] == pin)
            outputSlots[static_cast<std::size_t>(k)].store(binding);
}

void TimeInfoProcessor::clearCompiledOutput()
{
    for (auto& slot : outputSlots)
        slot.clear();
}

std::optional<float> TimeInfoProcessor::getCompiledOutputValue(const uuids::uuid& pin) const
{
    for (int k = 0; k < outputCount; ++k)
        if (outputPinIds[static_cast<std::size_t>(k)] == pin)
            return transportValues(currentTransport())[static_cast<std::size_t>(k)];
    return std::nullopt;
}

std::shared_ptr<GraphCore::NodeProcessor> TimeInfoProcessor::clone() const
{
    auto copy = makeTimeInfoProcessor(graph);
    copy->initialiseNode();
    copy->muted = muted;
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeTimeInfoProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<TimeInfoProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
