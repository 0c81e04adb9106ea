#pragma once

#include "SubmodulePortProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string submoduleParameterOutputProcessorTypeId;

// A parameter signal leaving a submodule: a parameter input pin inside, a parameter output pin on the submodule.
struct SubmoduleParameterOutputProcessor : SubmodulePortProcessor
{
    explicit SubmoduleParameterOutputProcessor(GraphCore::Graph* owner);

    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleParameterOutputProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
