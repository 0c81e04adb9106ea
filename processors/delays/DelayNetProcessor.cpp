/*
 * Mixes the signals returning from a set of paths into one another and sends them out again with
 * the source added, one sample at a time. build lays out pins and parameters, and bindAudioIo
 * derives the usable path count from the bound pins. That count and the two settings reach the
 * audio side the same way: an atomic is stored, then gainsDirty is raised, and processSample calls
 * updateGains before it mixes. The derived gains and matrix choice stay in plain members until the
 * next change.
 */
#include "DelayNetProcessor.h"

#include "DelaySupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string delayNetProcessorTypeId { "DelayNetProcessor" };

namespace
{
int modeOf(int value) noexcept { return std::clamp(value, static_cast<int>(DelayNetClassic), static_cast<int>(DelayNetDiffusion)); }
} // namespace

DelayNetProcessor::DelayNetProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string DelayNetProcessor::getDisplayName() const { return "DelayNet"; }

std::string DelayNetProcessor::getTypeName() const { return delayNetProcessorTypeId; }

// Everything is declared in build: the groups must exist before the pins and the family that fill them.
void DelayNetProcessor::declarePins() {}

void DelayNetProcessor::build()
{
    using namespace GraphCore;
    // The source pin is added before the family adds its returns, which puts it at audio input 0,
    // where processSample reads it.
    const auto sourceGroup = createInputPinGroup("source", "Source", false, PinKindAudio, 1, 1);
    addInputPin(PinKindAudio, sourceGroup);
    const auto controlsGroup = createInputPinGroup("controls", "Controls", false, PinKindParameter, 1, 1);
    // The defaults come from the atomics, so the values clone stores before initialiseNode end up
    // in the declarations.
    feedbackParameter = addParameter(
        makeFloatParameterSpec("feedback", "feedback", -1.0f, 1.0f, feedback.load(std::memory_order_relaxed), ""),
        controlsGroup);
    modeParameter = addChoiceParameterWithPinOption("mode", "mode",
                                                    { { DelayNetClassic, "Classic" }, { DelayNetDiffusion, "Diffusion" } },
                                                    mode.load(std::memory_order_relaxed), "DelayNetMode", false);
    const auto returnsGroup = createInputPinGroup("fb", "Feedback", true, PinKindAudio, minimumPaths, maximumPaths);
    const auto sendsGroup = createOutputPinGroup("out", "Out", true, PinKindAudio, minimumPaths, maximumPaths);

    PinFamilyMemberTemplate returnPin;
    returnPin.kind = 0;
    returnPin.id = "feedback";
    returnPin.label = "fb";
    returnPin.direction = PinDirectionInput;
    returnPin.pinKind = PinKindAudio;
    returnPin.pinGroup = returnsGroup;

    PinFamilyDefinition family;
    family.name = "paths";
    family.label = "Paths";
    family.prefix = "path";
    family.minimum = minimumPaths;
    family.maximum = maximumPaths;
    family.count = minimumPaths;
    family.step = 1;
    family.templates.push_back(std::move(returnPin));
    family.templates.push_back(makeOutputPinTemplate("out", "out", PinKindAudio, sendsGroup));
    definePinFamily(std::move(family));
}

void DelayNetProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == feedbackParameter)
        feedback.store(DelaySupport::clampSetting(parameter->value, -1.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == modeParameter)
        mode.store(modeOf(parameter->intValue), std::memory_order_relaxed);
    else
        return;
    // Raised after the setting is stored, with release order: once the audio thread's acquiring
    // exchange sees the flag, it also sees the new setting.
    gainsDirty.store(true, std::memory_order_release);
}

// Audio input 0 is the source, inputs 1 … N the paths' returns, outputs 0 … N-1 their sends. A resize of
// "paths" reaches the audio side here, when the compiler rebinds the module after the structure change.
void DelayNetProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // The pins, not the views: a chain hands the views over only when it starts running.
    const int inputs = static_cast<int>(audioPins.inputs.size());
    const int outputs = static_cast<int>(audioPins.outputs.size());
    // One input is the source, so 5 inputs and 4 outputs give min(4, 4, 24) = 4 paths. No inputs
    // at all gives 0, not -1.
    pathCount.store(inputs == 0 ? 0 : std::min({ outputs, inputs - 1, maximumPaths }), std::memory_order_relaxed);
    gainsDirty.store(true, std::memory_order_release);
}

void DelayNetProcessor::updateGains() noexcept
{
    paths = std::clamp(pathCount.load(std::memory_order_relaxed), 0, maximumPaths);
    const bool classic = mode.load(std::memory_order_relaxed) == DelayNetClassic;
    const float scale = paths > 0 ? 1.0f / std::sqrt(static_cast<float>(paths)) : 0.0f;
    sourceGain = paths == 0 ? 0.0f : classic ? scale : 1.0f;
    feedbackGain = std::clamp(feedback.load(std::memory_order_relaxed), -1.0f, 1.0f);
    // A power of two has a single bit set, so 8 & 7 is 0 while 6 & 5 is 4. Classic with 6 paths
    // therefore uses the reflection, but its source gain is still 1/sqrt(6).
    hadamard = classic && paths > 1 && (paths & (paths - 1)) == 0;
    hadamardScale = scale;
}

void DelayNetProcessor::processSample()
{
    // The plain load spares an atomic exchange on samples where nothing changed. The exchange
    // lowers the flag before updateGains reads the settings, so a change arriving meanwhile raises
    // it again and is picked up at a later sample.
    if (gainsDirty.load(std::memory_order_relaxed) && gainsDirty.exchange(false, std::memory_order_acquire))
        updateGains();

    // Clearing first makes the early return below give silence, and outputs past the path count
    // stay silent too.
    std::fill(audioOutputs.begin(), audioOutputs.end(), 0.0f);
    // The arrays and the path count are bound together; the check only guards a module the chain has not
    // bound yet.
    const int n = paths;
    if (n == 0 || static_cast<int>(audioInputs.size()) <= n || static_cast<int>(audioOutputs.size()) < n)
        return;

    const float source = audioInputs[0];
    for (int i = 0; i < n; ++i)
        work[static_cast<std::size_t>(i)] = audioInputs[static_cast<std::size_t>(i + 1)];

    if (n > 1)
    {
        if (hadamard)
        {
            // The fast Walsh-Hadamard transform in natural (Sylvester) order, then normalised.
            for (int span = 1; span < n; span *= 2)
                for (int block = 0; block < n; block += 2 * span)
                    for (int j = block; j < block + span; ++j)
                    {
                        // Both values are taken before either slot is overwritten. With 4 paths,
                        // (1, 0, 0, 0) becomes (1, 1, 0, 0) at span 1 and (1, 1, 1, 1) at span 2;
                        // the scale 0.5 then leaves 0.5 in each, and the sum of squares is still
                        // 1.
                        const float a = work[static_cast<std::size_t>(j)];
                        const float b = work[static_cast<std::size_t>(j + span)];
                        work[static_cast<std::size_t>(j)] = a + b;
                        work[static_cast<std::size_t>(j + span)] = a - b;
                    }
            for (int i = 0; i < n; ++i)
                work[static_cast<std::size_t>(i)] *= hadamardScale;
        }
        else
        {
            // The Householder reflection I - (2/N) 11^T, with its sign turned: (2/N) sum - w.
            float sum = 0.0f;
            for (int i = 0; i < n; ++i)
                sum += work[static_cast<std::size_t>(i)];
            // With 3 paths, (3, 0, 0) has share 2 and becomes (-1, 2, 2), so the sum of squares
            // stays 9. With 2 paths the share equals the sum and the two returns swap places.
            const float share = 2.0f / static_cast<float>(n) * sum;
            for (int i = 0; i < n; ++i)
                work[static_cast<std::size_t>(i)] = share - work[static_cast<std::size_t>(i)];
        }
    }

    for (int j = 0; j < n; ++j)
        audioOutputs[static_cast<std::size_t>(j)] = work[static_cast<std::size_t>(j)] * feedbackGain + source * sourceGain;
}

std::shared_ptr<GraphCore::NodeProcessor> DelayNetProcessor::clone() const
{
    auto copy = std::static_pointer_cast<DelayNetProcessor>(makeDelayNetProcessor(graph));
    const float fb = feedback.load(std::memory_order_relaxed);
    const int m = mode.load(std::memory_order_relaxed);
    copy->feedback.store(fb, std::memory_order_relaxed);
    copy->mode.store(m, std::memory_order_relaxed);
    copy->initialiseNode();
    // build defines the family at its minimum of two paths, so the copy is resized to this node's
    // count only after initialisation.
    if (const auto* family = findPinFamily("paths"))
        copy->setPinFamilySize("paths", static_cast<int>(family->members.size()));
    copy->feedbackParameter->setFloatValue(fb);
    copy->modeParameter->setChoiceValue(m);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeDelayNetProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<DelayNetProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
