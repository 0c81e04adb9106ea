#pragma once

#include "FrequencyShiftChorusBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string frequencyShiftChorusProcessorTypeId;

// The mono frequency-shift chorus: up to 16 frequency-shifted, delayed voices summed with the gain 1/√N
// into one output. Its Clean network reads the first load-time Hilbert table.
struct FrequencyShiftChorusProcessor : FrequencyShiftChorusBase<false>
{
    explicit FrequencyShiftChorusProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTitle() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeFrequencyShiftChorusProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
