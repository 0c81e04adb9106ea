#pragma once

#include "ComputedControlSource.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string controlSwitchProcessorTypeId;

// Picks among the values of 1 … 32 inputs (the family "inputs") by a continuous "select": a whole number
// picks that input, a fraction crossfades linearly between two neighbours. The range of "select" follows
// the number of inputs. The runtime reads the value whenever it needs it.
//
// Threads: the family is resized on the message thread while the runtime, on the audio thread, delivers
// input values and reads the output. So the inputs live in fixed storage for the largest family, and the
// count of listed inputs is published after their entries are written; nothing on the audio thread
// allocates or follows a pointer that a resize may have freed.
struct ControlSwitchProcessor : GraphCore::NodeProcessor, SingleComputedOutput
{
    static constexpr int maximumInputs = 32;

    explicit ControlSwitchProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void build() override;
    void declarePins() override {}
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;

    float computeOutput() const noexcept override;

    // Message thread. Lists the members' "in" parameters, with their values, and publishes the count.
    void rebuildInputList();
    // Message thread. "select" spans the listed inputs; its value is clamped into the new range.
    void updateSelectRange();
    // Message thread. Takes the values of "select" and of every listed input again.
    void refreshCachedValues();

    int inputCount() const noexcept { return listedInputs.load(std::memory_order_acquire); }

    uuids::uuid selectGroup;
    uuids::uuid inputsGroup;
    uuids::uuid outputGroup;
    GraphCore::Parameter* selectParameter = nullptr;

    // Written by whichever thread applies a parameter change, read by the runtime.
    std::atomic<float> selectValue { 0.0f };

private:
    // Entries below the published count are complete. A parameter is only compared with, never read
    // through, off the message thread.
    std::array<std::atomic<const GraphCore::Parameter*>, maximumInputs> inputParameters {};
    std::array<std::atomic<float>, maximumInputs> inputValues {};
    std::atomic<int> listedInputs { 0 };
};

std::shared_ptr<GraphCore::NodeProcessor> makeControlSwitchProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
