#pragma once

#include "SwitchProcessorBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string outputSwitchProcessorTypeId;

// Sends its audio input to one of its N outputs; a new selection crossfades over 20 ms.
struct OutputSwitchProcessor : SwitchProcessorBase
{
    explicit OutputSwitchProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void processSample() override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeOutputSwitchProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
