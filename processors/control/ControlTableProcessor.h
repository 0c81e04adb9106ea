#pragma once

#include "ComputedControlSource.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string controlTableProcessorTypeId;

// A control-rate lookup table: 1 … 64 constants ("entries", shown t1, t2, …) of which "index" picks one,
// truncated toward zero and clamped into the table. The index can come along a cable from another control
// source, so tables can be chained behind curves and knobs.
//
// It is never stepped: the compiled control runtime reads the output when it needs it, on the audio thread.
// That read must not reach the entries' parameter records, which the message thread replaces when the table
// is resized, so the table keeps its own copy of the index and the entries in atomics.
struct ControlTableProcessor : GraphCore::NodeProcessor, SingleComputedOutput
{
    static constexpr int maximumEntries = 64;

    explicit ControlTableProcessor(GraphCore::Graph* owner);

    // NodeProcessor
    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void refreshFromParameters() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    // Declares the groups, "index", the output and the "entries" family itself.
    void build() override;
    void declarePins() override;
    void declareParameters() override;
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // SingleComputedOutput: the selected entry. Any thread; reads atomics only.
    float computeOutput() const noexcept override;

    // Message thread: finds the index and each member's parameter again and refreshes the copies the output
    // is read from.
    void rebuildEntryList();

    uuids::uuid controlsGroup;
    uuids::uuid outputGroup;
    GraphCore::Parameter* indexParameter = nullptr;
    // One per member of "entries", in member order; null where a member's parameter is missing. Message
    // thread only.
    std::vector<GraphCore::Parameter*> entries;

    // What the output is read from. A member's value is stored before a grown count is published, so a
    // reader that sees the count sees the value.
    std::atomic<float> indexValue { 0.0f };
    std::atomic<int> entryCount { 0 };
    std::array<std::atomic<float>, maximumEntries> entryValues {};
};

std::shared_ptr<GraphCore::NodeProcessor> makeControlTableProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
