#pragma once

#include "SubmodulePortProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string submoduleModulationInputProcessorTypeId;

// Modulation entering a submodule: a modulation output pin inside, a modulation input pin on the submodule.
struct SubmoduleModulationInputProcessor : SubmodulePortProcessor
{
    explicit SubmoduleModulationInputProcessor(GraphCore::Graph* owner);

    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleModulationInputProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
