#pragma once

#include "host/CompiledControlSource.h"
#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string controlConstantProcessorTypeId;

// Holds "value" on a Parameter output. It does no per-sample work: the compiled control runtime reads
// the value when it is built, and every change is posted to the runtime on the thread of the change.
struct ControlConstantProcessor : GraphCore::NodeProcessor, Host::ICompiledControlSource
{
    static constexpr float valueLimit = 16777216.0f; // 2^24

    explicit ControlConstantProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    bool stepCompiledControl(std::uint32_t divider, float sampleRate) override;
    bool wantsCompiledActivation() const override;
    void bindCompiledActivation(const Host::CompiledActivationSlot& binding) override;
    void clearCompiledActivation() override;
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // Written by whichever thread applies a parameter change, read by the compile worker.
    std::atomic<float> value { 0.0f };
    const GraphCore::Graph::Node::Pin* outputPin = nullptr;
    GraphCore::Parameter* valueParameter = nullptr;
    // Rewritten by the compile worker while changes post through it.
    Host::CompiledControlSlotCell outputSlot;
};

std::shared_ptr<GraphCore::NodeProcessor> makeControlConstantProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
