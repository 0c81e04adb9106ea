/*
 * Mixes a variable number of inputs to two outputs, with a gain and a pan for each input. The work
 * is split: attach and follow turn parameter values into a left and a right factor per channel, so
 * that processSample only multiplies and adds. build sets up the pin groups, then the family that
 * ties each input to its two parameters, and finally the channel rows.
 */
#include "StereoMixerProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string stereoMixerProcessorTypeId { "StereoMixerProcessor" };

void StereoMixerChannel::updateGains() noexcept
{
    // The squares of cosine and sine sum to 1, so panning shifts the signal without changing its
    // total power: at an angle of pi/4 both factors are about 0.707 times the gain.
    const float g = MixerSupport::linearGain(gainDb.load(std::memory_order_relaxed));
    const float theta = MixerSupport::panAngle(pan.load(std::memory_order_relaxed));
    leftGain.store(std::cos(theta) * g, std::memory_order_relaxed);
    rightGain.store(std::sin(theta) * g, std::memory_order_relaxed);
}

void StereoMixerChannel::attach(GraphCore::NodeProcessor& module, const GraphCore::PinFamilyMember& member)
{
    gainParameter = MixerSupport::memberParameter(module, member, "gain");
    panParameter = MixerSupport::memberParameter(module, member, "pan");
    gainDb.store(MixerSupport::sanitisedGainDbOf(gainParameter), std::memory_order_relaxed);
    pan.store(MixerSupport::sanitisedPanOf(panParameter), std::memory_order_relaxed);
    // Without this the factors would stay at their initial 0, and the channel would be silent
    // until one of its parameters changed.
    updateGains();
}

bool StereoMixerChannel::follow(const GraphCore::Parameter& parameter) noexcept
{
    // Matched by address, so parameters of the same name on other channels are told apart; false
    // means that this channel does not own the parameter.
    if (gainParameter == &parameter)
        gainDb.store(MixerSupport::sanitisedGainDb(parameter.value), std::memory_order_relaxed);
    else if (panParameter == &parameter)
        pan.store(MixerSupport::sanitisedPan(parameter.value), std::memory_order_relaxed);
    else
        return false;
    updateGains();
    return true;
}

StereoMixerProcessor::StereoMixerProcessor(GraphCore::Graph* owner) : MixerProcessorBase(owner) {}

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
    // The groups must exist by now, as the family refers to their ids. The two outputs above are
    // added by hand because they do not grow with the inputs.
    definePinFamily(MixerSupport::inputsFamily(
        inputsGroup, { MixerSupport::gainTemplate(gainsGroup), MixerSupport::panTemplate("pan", gainsGroup) }));
    rebuildChannels();
}

void StereoMixerProcessor::onPinFamilyResized(const std::string& familyName)
{
    // The base class handles the resize first, so the status callback runs only after that.
    MixerProcessorBase::onPinFamilyResized(familyName);
    if (familyName == "inputs" && onStatusChanged)
        onStatusChanged();
}

void StereoMixerProcessor::processSample()
{
    if (audioOutputs.size() < 2)
        return;
    const auto rows = channels.runningRows();
    // Rows and inputs may differ in number; with 4 rows and 3 inputs, only the first 3 are mixed.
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
    // These names must match the ones attach looks up.
    return completeClone(std::static_pointer_cast<StereoMixerProcessor>(makeStereoMixerProcessor(graph)),
                         { "gain", "pan" }, MixerSupport::copyFloatValue);
}

std::shared_ptr<GraphCore::NodeProcessor> makeStereoMixerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<StereoMixerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
