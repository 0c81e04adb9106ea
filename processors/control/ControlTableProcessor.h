#pragma once

#include "graphcore/NodeProcessor.h"
#include "host/CompiledControlSource.h"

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
struct ControlTableProcessor : GraphCore::NodeProcessor, Host::ICompiledControlSource
{
    static constexpr int maximumEntries = 64;
    static constexpr float valueLimit = 16777216.0f; // 2^24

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

    // ICompiledControlSource
    bool stepCompiledControl(std::uint32_t divider, float sampleRate) override;
    bool wantsCompiledActivation() const override;
    void bindCompiledActivation(const Host::CompiledActivationSlot& binding) override;
    void clearCompiledActivation() override;
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    // The selected entry for the output pin, none for any other. Any thread; reads atomics only.
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // Message thread: finds the index and each member's parameter again and refreshes the copies the output
    // is read from.
    void rebuildEntryList();

    uuids::uuid controlsGroup;
    uuids::uuid outputGroup;
    uuids::uuid outputPin;
    GraphCore::Parameter* indexParameter = nullptr;
    // One per member of "entries", in member order; null where a member's parameter is missing. Message
    // thread only.
    std::vector<GraphCore::Parameter*> entries;
    Host::CompiledControlSlotCell outputSlot;

    // What the output is read from. A member's value is stored before a grown count is published, so a
    // reader that sees the count sees the value.
    std::atomic<float> indexValue { 0.0f };
    std::atomic<int> entryCount { 0 };
    std::array<std::atomic<float>, maximumEntries> entryValues {};
};

std::shared_ptr<GraphCore::NodeProcessor> makeControlTableProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
