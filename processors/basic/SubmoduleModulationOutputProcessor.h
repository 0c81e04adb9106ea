#pragma once

#include "SubmodulePortProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string submoduleModulationOutputProcessorTypeId;

// Modulation leaving a submodule: a modulation input pin inside, a modulation output pin on the submodule.
struct SubmoduleModulationOutputProcessor : SubmodulePortProcessor
{
    explicit SubmoduleModulationOutputProcessor(GraphCore::Graph* owner);

    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleModulationOutputProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
