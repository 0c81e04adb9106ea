#include "SurroundMixerProcessor.h"

#include "MixerSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string surroundMixerProcessorTypeId { "SurroundMixerProcessor" };

void SurroundMixerChannel::updateGains() noexcept
{
    const float g = MixerSupport::linearGain(gainDb.load(std::memory_order_relaxed));
    const float lr = MixerSupport::panAngle(leftRightPan.load(std::memory_order_relaxed));
    const float fr = MixerSupport::panAngle(frontRearPan.load(std::memory_order_relaxed));
    const float left = g * std::cos(lr);
    const float right = g * std::sin(lr);
    const float front = std::sin(fr);
    const float rear = std::cos(fr);
    outputGains[0].store(left * front, std::memory_order_relaxed);
    outputGains[1].store(right * front, std::memory_order_relaxed);
    outputGains[2].store(left * rear, std::memory_order_relaxed);
    outputGains[3].store(right * rear, std::memory_order_relaxed);
}

SurroundMixerProcessor::SurroundMixerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string SurroundMixerProcessor::getDisplayName() const { return "SurroundMixer"; }

std::string SurroundMixerProcessor::getTypeName() const { return surroundMixerProcessorTypeId; }

void SurroundMixerProcessor::build()
{
    using GraphCore::PinKindAudio;
    using GraphCore::PinKindParameter;
    inputsGroup = createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 1, 50);
    gainsGroup = createInputPinGroup("gains", "Gains", false, PinKindParameter, 0, -1);
    leftRightPansGroup = createInputPinGroup("lrpans", "Left/Right Pans", false, PinKindParameter, 0, -1);
    frontRearPansGroup = createInputPinGroup("frpans", "Front/Rear Pans", false, PinKindParameter, 0, -1);
    const auto outputs = ensureBuiltinOutputGroup(PinKindAudio);
    for (int i = 0; i < 4; ++i)
        addOutputPin(PinKindAudio, outputs);
    definePinFamily(MixerSupport::inputsFamily(inputsGroup, { MixerSupport::gainTemplate(gainsGroup),
                                                              MixerSupport::panTemplate("lrpan", leftRightPansGroup),
                                                              MixerSupport::panTemplate("frpan", frontRearPansGroup) }));
    rebuildChannels();
}

void SurroundMixerProcessor::rebuildChannels()
{
    const auto members = MixerSupport::inputMembers(*this);
    auto rows = std::make_unique<MixerChannelTable<SurroundMixerChannel>::Rows>(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        auto& row = (*rows)[i];
        row.gainParameter = MixerSupport::memberParameter(*this, members[i], "gain");
        row.leftRightPanParameter = MixerSupport::memberParameter(*this, members[i], "lrpan");
        row.frontRearPanParameter = MixerSupport::memberParameter(*this, members[i], "frpan");
        row.gainDb.store(MixerSupport::sanitisedGainDb(row.gainParameter != nullptr ? row.gainParameter->value
                                                                                    : MixerSupport::defaultGainDb),
                         std::memory_order_relaxed);
        for (auto [parameter, pan] : { std::pair { row.leftRightPanParameter, &row.leftRightPan },
                                       std::pair { row.frontRearPanParameter, &row.frontRearPan } })
            pan->store(MixerSupport::sanitisedPan(parameter != nullptr ? parameter->value : 0.0f),
                       std::memory_order_relaxed);
        row.updateGains();
    }
    channels.publish(std::move(rows));
}

void SurroundMixerProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    rebuildChannels();
}

void SurroundMixerProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != "inputs")
        return;
    rebuildChannels();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

void SurroundMixerProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const auto reader = channels.read();
    for (auto& row : reader.rows())
    {
        if (row.gainParameter == parameter)
            row.gainDb.store(MixerSupport::sanitisedGainDb(parameter->value), std::memory_order_relaxed);
        else if (row.leftRightPanParameter == parameter)
            row.leftRightPan.store(MixerSupport::sanitisedPan(parameter->value), std::memory_order_relaxed);
        else if (row.frontRearPanParameter == parameter)
            row.frontRearPan.store(MixerSupport::sanitisedPan(parameter->value), std::memory_order_relaxed);
        else
            continue;
        row.updateGains();
        return;
    }
}

void SurroundMixerProcessor::processSample()
{
    if (audioOutputs.size() < 4)
        return;
    const auto reader = channels.read();
    const auto rows = reader.rows();
    const std::size_t n = std::min(rows.size(), audioInputs.size());
    float sums[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (std::size_t i = 0; i < n; ++i)
    {
        const float x = audioInputs[i];
        for (std::size_t k = 0; k < 4; ++k)
            sums[k] += x * rows[i].outputGains[k].load(std::memory_order_relaxed);
    }
    for (std::size_t k = 0; k < 4; ++k)
        audioOutputs[k] = sums[k];
}

void SurroundMixerProcessor::copyMemberParameter(const SurroundMixerProcessor& source, std::size_t index,
                                                 const std::string& key)
{
    const auto sourceMembers = MixerSupport::inputMembers(source);
    const auto ownMembers = MixerSupport::inputMembers(*this);
    if (index >= sourceMembers.size() || index >= ownMembers.size())
        return;
    const auto* from = MixerSupport::memberParameter(source, sourceMembers[index], key);
    auto* to = MixerSupport::memberParameter(*this, ownMembers[index], key);
    if (from != nullptr && to != nullptr)
        to->setFloatValue(from->value);
}

std::shared_ptr<GraphCore::NodeProcessor> SurroundMixerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<SurroundMixerProcessor>(makeSurroundMixerProcessor(graph));
    copy->initialiseNode();
    const auto count = MixerSupport::inputMembers(*this).size();
    copy->setPinFamilySize("inputs", static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i)
        for (const char* key : { "gain", "lrpan", "frpan" })
            copy->copyMemberParameter(*this, i, key);
    copy->rebuildChannels();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeSurroundMixerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SurroundMixerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
