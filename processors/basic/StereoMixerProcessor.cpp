#include "StereoMixerProcessor.h"

#include "MixerSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string stereoMixerProcessorTypeId { "StereoMixerProcessor" };

void StereoMixerChannel::updateGains() noexcept
{
    const float g = MixerSupport::linearGain(gainDb.load(std::memory_order_relaxed));
    const float theta = MixerSupport::panAngle(pan.load(std::memory_order_relaxed));
    leftGain.store(std::cos(theta) * g, std::memory_order_relaxed);
    rightGain.store(std::sin(theta) * g, std::memory_order_relaxed);
}

StereoMixerProcessor::StereoMixerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string StereoMixerProcessor::getDisplayName() const { return "StereoMixer"; }

std::string StereoMixerProcessor::getTypeName() const { return stereoMixerProcessorTypeId; }

void StereoMixerProcessor::build()
{
    using GraphCore::PinKindAudio;
    using GraphCore::PinKindParameter;
    inputsGroup = createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 1, 50);
    gainsGroup = createInputPinGroup("channelControls", "Channel Controls", false, PinKindParameter, 0, -1);
    outputsGroup = createOutputPinGroup("outputs", "Outputs", false, PinKindAudio, 2, 2);
    addOutputPin(PinKindAudio, outputsGroup);
    addOutputPin(PinKindAudio, outputsGroup);
    definePinFamily(MixerSupport::inputsFamily(
        inputsGroup, { MixerSupport::gainTemplate(gainsGroup), MixerSupport::panTemplate("pan", gainsGroup) }));
    rebuildChannels();
}

void StereoMixerProcessor::rebuildChannels()
{
    const auto members = MixerSupport::inputMembers(*this);
    auto rows = std::make_unique<MixerChannelTable<StereoMixerChannel>::Rows>(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        auto& row = (*rows)[i];
        row.gainParameter = MixerSupport::memberParameter(*this, members[i], "gain");
        row.panParameter = MixerSupport::memberParameter(*this, members[i], "pan");
        row.gainDb.store(MixerSupport::sanitisedGainDb(row.gainParameter != nullptr ? row.gainParameter->value
                                                                                    : MixerSupport::defaultGainDb),
                         std::memory_order_relaxed);
        row.pan.store(MixerSupport::sanitisedPan(row.panParameter != nullptr ? row.panParameter->value : 0.0f),
                      std::memory_order_relaxed);
        row.updateGains();
    }
    channels.publish(std::move(rows));
}

void StereoMixerProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    rebuildChannels();
}

void StereoMixerProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != "inputs")
        return;
    rebuildChannels();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
    if (onStatusChanged)
        onStatusChanged();
}

void StereoMixerProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const auto reader = channels.read();
    for (auto& row : reader.rows())
    {
        if (row.gainParameter == parameter)
            row.gainDb.store(MixerSupport::sanitisedGainDb(parameter->value), std::memory_order_relaxed);
        else if (row.panParameter == parameter)
            row.pan.store(MixerSupport::sanitisedPan(parameter->value), std::memory_order_relaxed);
        else
            continue;
        row.updateGains();
        return;
    }
}

void StereoMixerProcessor::processSample()
{
    if (audioOutputs.size() < 2)
        return;
    const auto reader = channels.read();
    const auto rows = reader.rows();
    const std::size_t n = std::min(rows.size(), audioInputs.size());
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
    {
        const float x = audioInputs[i];
        left += x * rows[i].leftGain.load(std::memory_order_relaxed);
        right += x * rows[i].rightGain.load(std::memory_order_relaxed);
    }
    audioOutputs[0] = left;
    audioOutputs[1] = right;
}

std::shared_ptr<GraphCore::NodeProcessor> StereoMixerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<StereoMixerProcessor>(makeStereoMixerProcessor(graph));
    copy->initialiseNode();
    const auto sourceMembers = MixerSupport::inputMembers(*this);
    copy->setPinFamilySize("inputs", static_cast<int>(sourceMembers.size()));
    const auto copyMembers = MixerSupport::inputMembers(*copy);
    for (std::size_t i = 0; i < std::min(sourceMembers.size(), copyMembers.size()); ++i)
        for (const char* key : { "gain", "pan" })
        {
            const auto* from = MixerSupport::memberParameter(*this, sourceMembers[i], key);
            auto* to = MixerSupport::memberParameter(*copy, copyMembers[i], key);
            if (from != nullptr && to != nullptr)
                to->setFloatValue(from->value);
        }
    copy->rebuildChannels();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeStereoMixerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<StereoMixerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
