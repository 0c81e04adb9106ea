#include "DiffusorProcessor.h"

#include "processors/basic/AudioMathSupport.h"

#include <algorithm>
#include <new>

namespace Vostrelle::Quillmere::Processors
{

const std::string diffusorProcessorTypeId { "DiffusorProcessor" };

namespace
{
float graphRate(const GraphCore::Graph* graph) noexcept { return static_cast<float>(AudioMath::graphSampleRate(graph)); }
} // namespace

DiffusorProcessor::DiffusorProcessor(GraphCore::Graph* owner) : DiffusorProcessorBase(owner)
{
    // Nothing runs the module yet: its first lines are made in place, silent.
    preparedCount = minimumSections;
    preparedLength = DelayLineBank::lineLengthFor(maxDelayMs, graphRate(graph));
    bank = std::make_unique<DelayLineBank>();
    bank->allocate(preparedCount, preparedLength);
}

// The module goes only after every chain has let go of it: the bank and whatever waits in the handover are
// freed here.
DiffusorProcessor::~DiffusorProcessor() = default;

std::string DiffusorProcessor::getDisplayName() const { return "Diffusor"; }

std::string DiffusorProcessor::getTypeName() const { return diffusorProcessorTypeId; }

void DiffusorProcessor::declareParameters()
{
    declareDiffusionAndSize();
    declareGlideRate();
    defineSectionsFamily("Diffusor Sections", maxDelayMs);
}

void DiffusorProcessor::requestRuntimeSnapshotUpdate() { submitRuntimeSnapshotUpdate(false); }

// A family resize, on the editing thread: the lines for the new count are made here, before the request.
void DiffusorProcessor::requestStructuralSnapshotUpdate()
{
    if (snapshots.hasBeenApplied())
        prepareLines();
    submitRuntimeSnapshotUpdate(true);
}

void DiffusorProcessor::submitRuntimeSnapshotUpdate(bool structural) noexcept
{
    // A module without a graph is never bound to a chain: there is nothing to update.
    if (graph == nullptr)
        return;
    snapshots.request(structural);
}

DiffusorRuntimeSnapshot DiffusorProcessor::captureRuntimeSnapshot() const noexcept
{
    DiffusorRuntimeSnapshot s;
    s.sectionCount = std::min(sectionCount(), maximumSections);
    s.sampleRate = graphRate(graph);
    s.diffusion = diffusion.load(std::memory_order_relaxed);
    s.size = size.load(std::memory_order_relaxed);
    s.glideRate = glideRate.load(std::memory_order_relaxed);
    for (int i = 0; i < s.sectionCount; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        s.delayMs[k] = sections[k].delayMs.load(std::memory_order_relaxed);
        s.gain[k] = sections[k].gain.load(std::memory_order_relaxed);
    }
    return s;
}

void DiffusorProcessor::applyRuntimeSnapshot(const DiffusorRuntimeSnapshot& snapshot, bool structural) noexcept
{
    // A count that changed is structural whichever request brings it first: new sections have no state yet.
    const int count = std::clamp(snapshot.sectionCount, 0, maximumSections);
    structural = structural || count != appliedSectionCount;
    appliedSectionCount = count;
    // What the lines held goes back through the handover, to be freed off this thread. New lines are silent.
    const bool freshLines = lineHandover.adopt(bank);
    const float fs = snapshot.sampleRate > 1.0f ? snapshot.sampleRate : 44100.0f;
    // A new rate needs lines of another length; until they come with the next preparation the lines in use
    // go silent, as new ones would be.
    if (structural || (! freshLines && fs != sampleRate))
        bank->clear();
    if (structural)
        currentDelayMs.fill(0.0f);

    sampleRate = fs;
    samplesPerMs = fs * 0.001f;
    lineLimitSamples = bank->lines.empty() ? 0.0f : bank->lines.front().maxDelay;
    // Lines are only ever made for the count of a snapshot that is on its way: until they arrive, the
    // sections without a line wait.
    activeSections = std::min(count, static_cast<int>(bank->lines.size()));
    glideCoefficient = DiffusorProcessorBase::glideCoefficient(snapshot.glideRate);

    for (int i = 0; i < activeSections; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        targetDelayMs[k] =
            std::min(maxDelayMs, std::max(minimumDelayMs, (snapshot.delayMs[k] - minimumDelayMs) * snapshot.size + minimumDelayMs));
        sectionGain[k] = std::min(gainLimit, std::max(-gainLimit, snapshot.gain[k] * snapshot.diffusion));
        if (structural || glideCoefficient >= 1.0f)
            currentDelayMs[k] = targetDelayMs[k];
    }
    updateDelaySamples();
}

void DiffusorProcessor::updateDelaySamples() noexcept
{
    for (int i = 0; i < activeSections; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        delaySamples[k] = std::min(currentDelayMs[k] * samplesPerMs, lineLimitSamples);
    }
}

void DiffusorProcessor::prepareLines()
{
    const std::lock_guard lock(preparationMutex);
    const int count = std::clamp(sectionCount(), 0, maximumSections);
    const int length = DelayLineBank::lineLengthFor(maxDelayMs, graphRate(graph));
    if (count == preparedCount && length == preparedLength)
        return;
    auto fresh = std::make_unique<DelayLineBank>();
    try
    {
        fresh->allocate(count, length);
    }
    catch (const std::bad_alloc&)
    {
        // The sections keep the lines they have; those without one wait.
        return;
    }
    preparedCount = count;
    preparedLength = length;
    lineHandover.offer(std::move(fresh));
}

// On the compile worker, while an older chain may still run this module: the lines are made here, and the
// DSP state is built from the current settings by the thread that runs it.
void DiffusorProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    prepareLines();
    snapshots.applyAtBinding(*this);
}

void DiffusorProcessor::reset()
{
    NodeProcessor::reset();
    bank->clear();
    for (int i = 0; i < activeSections; ++i)
        currentDelayMs[static_cast<std::size_t>(i)] = targetDelayMs[static_cast<std::size_t>(i)];
    updateDelaySamples();
}

// On the audio thread: the settings as they are now, in the lines prepared for them.
void DiffusorProcessor::resetDsp(const GraphCore::GraphEngineValues*) { snapshots.applyNow(*this); }

void DiffusorProcessor::processSample()
{
    if (audioOutputs.empty())
        return;
    snapshots.pickUp(*this);
    const int n = activeSections;
    if (n <= 0)
    {
        audioOutputs[0] = 0.0f;
        return;
    }
    if (glideCoefficient < 1.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            currentDelayMs[k] += (targetDelayMs[k] - currentDelayMs[k]) * glideCoefficient;
            delaySamples[k] = std::min(currentDelayMs[k] * samplesPerMs, lineLimitSamples);
        }
    }
    float x = audioInputs.empty() ? 0.0f : audioInputs[0];
    for (int i = 0; i < n; ++i)
        x = bank->allpassStep(i, x, delaySamples[static_cast<std::size_t>(i)], sectionGain[static_cast<std::size_t>(i)]);
    audioOutputs[0] = x;
}

std::shared_ptr<GraphCore::NodeProcessor> DiffusorProcessor::clone() const
{
    auto copy = std::static_pointer_cast<DiffusorProcessor>(makeDiffusorProcessor(graph));
    copy->initialiseNode();
    copy->copySectionsFrom(*this);
    copy->prepareLines();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeDiffusorProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<DiffusorProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
