/*
 * Supplies the identity strings of the stereo chorus and the means to create and copy it; all
 * other behaviour is inherited from FrequencyShiftChorusBase<true>.
 */
#include "StereoFrequencyShiftChorusProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

// The header's extern declaration gives this const external linkage; without it the string would
// be private to this file.
const std::string stereoFrequencyShiftChorusProcessorTypeId { "StereoFrequencyShiftChorusProcessor" };

StereoFrequencyShiftChorusProcessor::StereoFrequencyShiftChorusProcessor(GraphCore::Graph* owner) : FrequencyShiftChorusBase(owner) {}

std::string StereoFrequencyShiftChorusProcessor::getDisplayName() const { return "StereoFreqShiftChorus"; }

std::string StereoFrequencyShiftChorusProcessor::getTitle() const { return "StereoFreqShiftChorus"; }

std::string StereoFrequencyShiftChorusProcessor::getTypeName() const { return stereoFrequencyShiftChorusProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> StereoFrequencyShiftChorusProcessor::clone() const
{
    // The factory returns the base pointer type, so it is cast back down; the unchecked cast holds
    // only while the factory makes exactly this type.
    return completeClone(std::static_pointer_cast<StereoFrequencyShiftChorusProcessor>(makeStereoFrequencyShiftChorusProcessor(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makeStereoFrequencyShiftChorusProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<StereoFrequencyShiftChorusProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
