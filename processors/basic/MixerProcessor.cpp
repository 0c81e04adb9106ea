/*
 * Sums a resizable set of audio inputs into one output, each with its own gain. Each member of the
 * "inputs" family has a row that holds its gain in decibels and as a linear factor. A parameter
 * change refreshes both, so the audio loop only has to multiply and add.
 */
#include "MixerProcessor.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string mixerProcessorTypeId { "MixerProcessor" };

namespace
{
// The mixers' gains are float parameters; the other kinds follow the same rounding as a restore would,
// so that a copy never disagrees with what its source shows.
void copyParameterValue(const GraphCore::Parameter& from, GraphCore::Parameter& to)
{
    using GraphCore::ParameterType;
    switch (to.type)
    {
        // The target's own range applies: within -100..0 dB, a source value of 3 is stored as 0.
        // The copy's rows take the value up when completeClone rebuilds them.
        case ParameterType::Float: to.value = GraphCore::clampParameterValue(from.value, to.minimum, to.maximum); break;
        case ParameterType::Int: to.setIntValue(GraphCore::roundHalfAway(from.value)); break;
        case ParameterType::Bool: to.setBoolValue(from.value >= 0.5f); break;
        case ParameterType::Choice: to.setChoiceValue(GraphCore::roundHalfAway(from.value)); break;
        case ParameterType::Text: break;
    }
}

// Keeps both forms of the gain in step: -6 dB gives a factor of about 0.501, 3 dB is held to 0 dB
// and a factor of 1, and NaN falls back to -3 dB.
void setGain(MixerChannel& row, float db) noexcept
{
    const float clamped = MixerSupport::sanitisedGainDb(db);
    row.gainDb.store(clamped, std::memory_order_relaxed);
    row.gain.store(MixerSupport::linearGain(clamped), std::memory_order_relaxed);
}
} // namespace

void MixerChannel::attach(GraphCore::NodeProcessor& module, const GraphCore::PinFamilyMember& member)
{
    gainParameter = MixerSupport::memberParameter(module, member, "gain");
    // A member whose parameter is not found still gets a working row, at the default gain.
    setGain(*this, gainParameter != nullptr ? gainParameter->value : MixerSupport::defaultGainDb);
}

bool MixerChannel::follow(const GraphCore::Parameter& parameter) noexcept
{
    // False sends parameterChanged on to the next row, true ends its search.
    if (gainParameter != &parameter)
        return false;
    setGain(*this, parameter.value);
    return true;
}

MixerProcessor::MixerProcessor(GraphCore::Graph* owner) : MixerProcessorBase(owner) {}

std::string MixerProcessor::getDisplayName() const { return "Mixer"; }

std::string MixerProcessor::getTypeName() const { return mixerProcessorTypeId; }

void MixerProcessor::build()
{
    using GraphCore::PinKindAudio;
    using GraphCore::PinKindParameter;
    inputsGroup = createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 1, 50);
    gainsGroup = createInputPinGroup("gains", "Gains", false, PinKindParameter, 0, -1);
    outputsGroup = createOutputPinGroup("outputs", "Outputs", false, PinKindAudio, 1, 1);
    addOutputPin(PinKindAudio, outputsGroup);
    definePinFamily(MixerSupport::inputsFamily(inputsGroup, { MixerSupport::gainTemplate(gainsGroup) }));
    // Has to follow the family definition: before it there are no members, and the published set
    // would be empty.
    rebuildChannels();
}

void MixerProcessor::processSample()
{
    if (audioOutputs.empty())
        return;
    const auto rows = channels.runningRows();
    // Rows and bound inputs disagree between a family resize and the next binding: only the common prefix
    // is summed.
    const std::size_t n = std::min(rows.size(), audioInputs.size());
    float sum = 0.0f;
    // Two inputs of 0.5 at -3 dB each add up to about 0.708; with no rows the output is 0.
    for (std::size_t i = 0; i < n; ++i)
        sum += rows[i].gain.load(std::memory_order_relaxed) * audioInputs[i];
    audioOutputs[0] = sum;
}

std::shared_ptr<GraphCore::NodeProcessor> MixerProcessor::clone() const
{
    // Only the gain needs naming here, as completeClone matches the member count itself before it
    // copies values.
    return completeClone(std::static_pointer_cast<MixerProcessor>(makeMixerProcessor(graph)), { "gain" },
                         copyParameterValue);
}

std::shared_ptr<GraphCore::NodeProcessor> makeMixerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MixerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
