#pragma once

#include "FrequencyShiftChorusBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string stereoFrequencyShiftChorusProcessorTypeId;

// The stereo frequency-shift chorus: the mono chorus with a "pan" per voice, placing each voice on two
// outputs (left, right) by a constant-power law, with the gain 1/√N. Its Clean network reads the second
// load-time Hilbert table.
struct StereoFrequencyShiftChorusProcessor : FrequencyShiftChorusBase<true>
{
    explicit StereoFrequencyShiftChorusProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTitle() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeStereoFrequencyShiftChorusProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
