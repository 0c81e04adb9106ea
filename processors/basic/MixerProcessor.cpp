#include "MixerProcessor.h"

#include "MixerSupport.h"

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
        case ParameterType::Float: to.value = GraphCore::clampParameterValue(from.value, to.minimum, to.maximum); break;
        case ParameterType::Int: to.setIntValue(GraphCore::roundHalfAway(from.value)); break;
        case ParameterType::Bool: to.setBoolValue(from.value >= 0.5f); break;
        case ParameterType::Choice: to.setChoiceValue(GraphCore::roundHalfAway(from.value)); break;
        case ParameterType::Text: break;
    }
}

void setGain(MixerChannel& row, float db) noexcept
{
    const float clamped = MixerSupport::sanitisedGainDb(db);
    row.gainDb.store(clamped, std::memory_order_relaxed);
    row.gain.store(MixerSupport::linearGain(clamped), std::memory_order_relaxed);
}
} // namespace

MixerProcessor::MixerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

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
    rebuildChannels();
}

void MixerProcessor::rebuildChannels()
{
    const auto members = MixerSupport::inputMembers(*this);
    auto rows = std::make_unique<MixerChannelTable<MixerChannel>::Rows>(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        auto& row = (*rows)[i];
        row.gainParameter = MixerSupport::memberParameter(*this, members[i], "gain");
        setGain(row, row.gainParameter != nullptr ? row.gainParameter->value : MixerSupport::defaultGainDb);
    }
    channels.publish(std::move(rows));
}

void MixerProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    rebuildChannels();
}

void MixerProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != "inputs")
        return;
    rebuildChannels();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

void MixerProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const auto reader = channels.read();
    for (auto& row : reader.rows())
        if (row.gainParameter == parameter)
        {
            setGain(row, parameter->value);
            return;
        }
}

void MixerProcessor::processSample()
{
    if (audioOutputs.empty())
        return;
    const auto reader = channels.read();
    const auto rows = reader.rows();
    // Rows and bound inputs disagree between a family resize and the next binding: only the common prefix
    // is summed.
    const std::size_t n = std::min(rows.size(), audioInputs.size());
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        sum += rows[i].gain.load(std::memory_order_relaxed) * audioInputs[i];
    audioOutputs[0] = sum;
}

std::shared_ptr<GraphCore::NodeProcessor> MixerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<MixerProcessor>(makeMixerProcessor(graph));
    copy->initialiseNode();
    const auto sourceMembers = MixerSupport::inputMembers(*this);
    copy->setPinFamilySize("inputs", static_cast<int>(sourceMembers.size()));
    const auto copyMembers = MixerSupport::inputMembers(*copy);
    for (std::size_t i = 0; i < std::min(sourceMembers.size(), copyMembers.size()); ++i)
    {
        const auto* from = MixerSupport::memberParameter(*this, sourceMembers[i], "gain");
        auto* to = MixerSupport::memberParameter(*copy, copyMembers[i], "gain");
        if (from != nullptr && to != nullptr)
            copyParameterValue(*from, *to);
    }
    copy->rebuildChannels();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeMixerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MixerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
