/*
 * Gives the mono chorus its names, its factory and its cloning; the signal path, the parameters
 * and the voices come from the base template with `Stereo` false.
 */
#include "FrequencyShiftChorusProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string frequencyShiftChorusProcessorTypeId { "FrequencyShiftChorusProcessor" };

FrequencyShiftChorusProcessor::FrequencyShiftChorusProcessor(GraphCore::Graph* owner) : FrequencyShiftChorusBase(owner) {}

std::string FrequencyShiftChorusProcessor::getDisplayName() const { return "FreqShiftChorus"; }

std::string FrequencyShiftChorusProcessor::getTitle() const { return "FreqShiftChorus"; }

std::string FrequencyShiftChorusProcessor::getTypeName() const { return frequencyShiftChorusProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> FrequencyShiftChorusProcessor::clone() const
{
    // The static cast holds because the factory makes exactly this type; completeClone then fills
    // the fresh copy with this chorus's settings.
    return completeClone(std::static_pointer_cast<FrequencyShiftChorusProcessor>(makeFrequencyShiftChorusProcessor(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makeFrequencyShiftChorusProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<FrequencyShiftChorusProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
