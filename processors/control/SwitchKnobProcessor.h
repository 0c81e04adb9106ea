#pragma once

#include "MacroKnobProcessorBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string switchKnobProcessorTypeId;

// An on/off front-panel switch: its value and its output are 0 or 1.
struct SwitchKnobProcessor : MacroKnobProcessorBase
{
    explicit SwitchKnobProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::string getKindLabel() const override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    float getOutputValue() const override;
    float outputToParameterValue(float x) const override;

    bool isOn() const;
    // Sets "value" to 1 or 0 and tells the module, as a user's edit.
    void setState(bool on);
};

std::shared_ptr<GraphCore::NodeProcessor> makeSwitchKnobProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
