#pragma once

#include "SwitchProcessorBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string inputSwitchProcessorTypeId;

// Passes one of its N audio inputs to its output; a new selection crossfades over 20 ms.
struct InputSwitchProcessor : SwitchProcessorBase
{
    explicit InputSwitchProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void processSample() override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeInputSwitchProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
