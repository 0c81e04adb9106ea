#pragma once

#include "SubmodulePortProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string submoduleParameterInputProcessorTypeId;

// A parameter signal entering a submodule: a parameter output pin inside, a parameter input pin on the submodule.
struct SubmoduleParameterInputProcessor : SubmodulePortProcessor
{
    explicit SubmoduleParameterInputProcessor(GraphCore::Graph* owner);

    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleParameterInputProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
