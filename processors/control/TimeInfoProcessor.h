#pragma once

#include "ComputedControlSource.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string timeInfoProcessorTypeId;

// The host's tempo and transport as control values: tempo, the quarter note in milliseconds and in
// samples, the sample and PPQ positions, the phase within the beat and within the bar, and whether the host
// plays. Besides, "start" is 1 for the one control step in which host playback begins.
//
// The eight values are compiled control outputs, posted once per audio block in which the transport moved
// (and read on demand by the runtime). "start" is an ordinary modulation output written at each control
// step from the chain's per-step transport view. No parameters, nothing saved.
struct TimeInfoProcessor : GraphCore::NodeProcessor, ComputedControlSource
{
    // The value outputs, in pin and posting order.
    enum Output : int
    {
        Bpm,
        QuarterMs,
        QuarterSamples,
        SamplePosition,
        PpqPosition,
        BeatPhase,
        BarPhase,
        Playing,
        outputCount
    };

    explicit TimeInfoProcessor(GraphCore::Graph* owner);

    // NodeProcessor
    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    // Audio thread, once per block in which the transport changed: posts the eight values.
    void onTransport(const GraphCore::GraphTransportSnapshot& transport) override;
    // Audio thread, once per control step: writes "start".
    void updateControlRate() override;
    void declarePins() override;

    // ICompiledControlSource
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    // The value of a value output computed now from the graph's transport; none for "start" or other pins.
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // The eight values for a transport; a graph-less module reads 44100 Hz, 120 bpm, 4/4, stopped at 0.
    static std::array<float, outputCount> transportValues(const GraphCore::GraphTransportSnapshot& transport);

    uuids::uuid startPin;
    std::array<uuids::uuid, outputCount> outputPinIds;
    std::array<Host::CompiledControlSlotCell, outputCount> outputSlots;

private:
    GraphCore::GraphTransportSnapshot currentTransport() const;
};

std::shared_ptr<GraphCore::NodeProcessor> makeTimeInfoProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
