/*
 * Mixes audio inputs to four outputs, with a gain and two pans per input. Parameter values travel
 * one way: attach and follow store sanitised copies in the channel's atomics, updateGains folds
 * them into four output factors, and processSample multiplies by those factors alone. The
 * trigonometry therefore runs when a channel is attached or a parameter changes, not for each
 * sample. The node's build sets up groups, outputs and the input family before it asks for the
 * channel rows.
 */
#include "SurroundMixerProcessor.h"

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
    // Sine and cosine of one angle have squares that sum to 1, so the squares of the four factors
    // sum to g squared wherever the pans stand. With both angles at 45 degrees each factor is g *
    // 0.5.
    const float left = g * std::cos(lr);
    const float right = g * std::sin(lr);
    // Front takes the sine and rear the cosine, so an angle of 0 sends everything to the rear
    // pair.
    const float front = std::sin(fr);
    const float rear = std::cos(fr);
    outputGains[0].store(left * front, std::memory_order_relaxed);
    outputGains[1].store(right * front, std::memory_order_relaxed);
    outputGains[2].store(left * rear, std::memory_order_relaxed);
    outputGains[3].store(right * rear, std::memory_order_relaxed);
}

void SurroundMixerChannel::attach(GraphCore::NodeProcessor& module, const GraphCore::PinFamilyMember& member)
{
    // The ids looked up here are the same three that clone passes on; a renamed parameter has to
    // change in both places.
    gainParameter = MixerSupport::memberParameter(module, member, "gain");
    leftRightPanParameter = MixerSupport::memberParameter(module, member, "lrpan");
    frontRearPanParameter = MixerSupport::memberParameter(module, member, "frpan");
    gainDb.store(MixerSupport::sanitisedGainDbOf(gainParameter), std::memory_order_relaxed);
    leftRightPan.store(MixerSupport::sanitisedPanOf(leftRightPanParameter), std::memory_order_relaxed);
    frontRearPan.store(MixerSupport::sanitisedPanOf(frontRearPanParameter), std::memory_order_relaxed);
    // Comes last because it computes from the three atomics stored above.
    updateGains();
}

// Matches by address, so a parameter of another channel returns false and leaves the factors
// alone.
bool SurroundMixerChannel::follow(const GraphCore::Parameter& parameter) noexcept
{
    if (gainParameter == &parameter)
        gainDb.store(MixerSupport::sanitisedGainDb(parameter.value), std::memory_order_relaxed);
    else if (leftRightPanParameter == &parameter)
        leftRightPan.store(MixerSupport::sanitisedPan(parameter.value), std::memory_order_relaxed);
    else if (frontRearPanParameter == &parameter)
        frontRearPan.store(MixerSupport::sanitisedPan(parameter.value), std::memory_order_relaxed);
    else
        return false;
    updateGains();
    return true;
}

SurroundMixerProcessor::SurroundMixerProcessor(GraphCore::Graph* owner) : MixerProcessorBase(owner) {}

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
    // processSample writes nothing unless at least four outputs are there.
    for (int i = 0; i < 4; ++i)
        addOutputPin(PinKindAudio, outputs);
    // The templates carry the group ids, so the groups have to exist by now.
    definePinFamily(MixerSupport::inputsFamily(inputsGroup, { MixerSupport::gainTemplate(gainsGroup),
                                                              MixerSupport::panTemplate("lrpan", leftRightPansGroup),
                                                              MixerSupport::panTemplate("frpan", frontRearPansGroup) }));
    rebuildChannels();
}

void SurroundMixerProcessor::processSample()
{
    if (audioOutputs.size() < 4)
        return;
    const auto rows = channels.runningRows();
    // Row i belongs to input i; the shorter of the two lists bounds the loop while their sizes
    // differ.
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

std::shared_ptr<GraphCore::NodeProcessor> SurroundMixerProcessor::clone() const
{
    return completeClone(std::static_pointer_cast<SurroundMixerProcessor>(makeSurroundMixerProcessor(graph)),
                         { "gain", "lrpan", "frpan" }, MixerSupport::copyFloatValue);
}

std::shared_ptr<GraphCore::NodeProcessor> makeSurroundMixerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SurroundMixerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
