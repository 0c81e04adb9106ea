#pragma once

#include "LfoProcessorBase.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string lfoProcessorTypeId;

// A control-rate low-frequency oscillator with eight shapes. Once per control step it advances its phase
// by its rate ("freq" plus "modamt" hertz per unit of "mod") over the control rate, or restarts the cycle
// when "trig" rises above 0.5, at the phase "trigval" / 2; then it writes the shape's value to "out".
struct LfoProcessor : LfoProcessorBase
{
    static constexpr float triggerThreshold = 0.5f;

    explicit LfoProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void reset() override;
    void updateControlRate() override;
    void declarePins() override;

    // Owned by the thread that runs the module; atomic only so that a clone on the message thread copies
    // whole values.
    std::atomic<float> phase { 0.0f };
    std::atomic<float> lastTrigger { 0.0f };
};

std::shared_ptr<GraphCore::NodeProcessor> makeLfoProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
