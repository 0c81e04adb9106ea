#pragma once

#include "ComputedControlSource.h"
#include "ControlValueSupport.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// What the multi-output scaler and range mapper share: one control value on "in" (held within
// "inmin" … "inmax") fanned out to the 1 … 32 members of the family "outputs", each a Parameter output with
// two parameters of its own. A subclass names its family's parameters and gives each output's transfer.
//
// Threads: the family is resized on the message thread, the runtime binds the outputs on the compile worker
// and reads them on the audio thread. So the outputs and their bindings live in fixed storage for the
// largest family, each count published after the entries below it are complete, and every value the
// runtime reads is an atomic copy of its parameter: nothing on the audio thread allocates or follows a
// pointer that a resize may have freed.
struct MultiOutputProcessorBase : GraphCore::NodeProcessor, ComputedControlSource
{
    static constexpr int maximumOutputs = 32;

    // The names and defaults that tell the two modules apart.
    struct Layout
    {
        const char* parameterGroupId;
        const char* parameterGroupLabel;
        float defaultInMaximum;
        const char* firstKey;
        float firstDefault;
        const char* secondKey;
        float secondDefault;
    };

    // One output: its pin and the cached values of its two parameters.
    struct OutputEntry
    {
        ControlSupport::AtomicPinId pin;
        std::atomic<const GraphCore::Parameter*> first { nullptr };
        std::atomic<const GraphCore::Parameter*> second { nullptr };
        std::atomic<float> firstValue { 0.0f };
        std::atomic<float> secondValue { 0.0f };
    };

    // The runtime's binding of one output pin.
    struct OutputBinding
    {
        ControlSupport::AtomicPinId pin;
        Host::CompiledControlSlotCell slot;
    };

    MultiOutputProcessorBase(GraphCore::Graph* owner, const Layout& layout);

    void build() override;
    void declarePins() override {}
    void refreshFromParameters() override;
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;

    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // Message thread. Finds "inmin", "inmax" and "in", lists one entry per member of "outputs" with its
    // values and publishes the count. The input's values are followed by parameterChanged alone: the
    // runtime may be writing "in" on the audio thread meanwhile.
    void refreshOutputEntries();
    // "in" is held within "inmin" … "inmax", in whichever order the two stand.
    void applyInputRange();

    int outputCount() const noexcept { return listedOutputs.load(std::memory_order_acquire); }
    // The binding the runtime gave `pin`; unbound when it gave none.
    Host::CompiledControlSlot outputBinding(const uuids::uuid& pin) const;

    uuids::uuid inputGroup;
    uuids::uuid parameterGroup;
    uuids::uuid outputsGroup;
    GraphCore::Parameter* inMinParameter = nullptr;
    GraphCore::Parameter* inMaxParameter = nullptr;
    GraphCore::Parameter* inParameter = nullptr;

    // Written by whichever thread applies a parameter change, read by the runtime.
    std::atomic<float> inValue { 0.0f };
    std::atomic<float> inMinimum { 0.0f };
    std::atomic<float> inMaximum { 0.0f };

protected:
    // An output's value from the input, its range and the output's two parameters; the caller sanitises.
    virtual float transfer(float in, float inMin, float inMax, float first, float second) const noexcept = 0;

    // Gives `copy`, fresh from the same factory, this module's outputs, input range and values, and muting.
    std::shared_ptr<GraphCore::NodeProcessor> completeClone(std::shared_ptr<MultiOutputProcessorBase> copy) const;

private:
    void takeInputValues() noexcept;

    const Layout& layout;
    std::array<OutputEntry, maximumOutputs> entries {};
    std::atomic<int> listedOutputs { 0 };
    std::array<OutputBinding, maximumOutputs> bindings {};
    std::atomic<int> boundOutputs { 0 };
};

} // namespace Vostrelle::Quillmere::Processors
