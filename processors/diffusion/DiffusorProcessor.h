#pragma once

#include "DiffusorProcessorBase.h"
#include "processors/AudioThreadHandover.h"
#include "processors/RuntimeSnapshotPath.h"
#include "processors/filters/DelayLineBank.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string diffusorProcessorTypeId;

// Every setting of a diffusor, copied on the thread that runs it (see RuntimeSnapshotPath).
struct DiffusorRuntimeSnapshot
{
    int sectionCount = 0; // at most 32
    float sampleRate = 44100.0f; // the graph's rate; 44100 when it is 1 or less
    float diffusion = 0.0f;
    float size = 0.0f;
    float glideRate = 1.0f;
    std::array<float, DiffusorProcessorBase::maximumSections> delayMs {}; // 0 past the count
    std::array<float, DiffusorProcessorBase::maximumSections> gain {}; // 0 past the count
};

// Smears transients into a dense wash: the input runs through 2 to 32 Schroeder allpass sections in series
// (the "delays" family, in member order), each with its own delay and gain, scaled by "diffusion" and
// "size". Flat in magnitude; a changed delay glides at "gliderate" and keeps the stored signal, a changed
// section count silences every line.
//
// Threads: the settings live in the base; the thread that runs the module rebuilds its DSP state from a
// snapshot of them (RuntimeSnapshotPath), so changes driven along a parameter edge on the audio thread
// allocate and lock nothing. Lines for a new section count or sample rate are made off the audio thread (a
// family resize on the editing thread, the binding on the compile worker), handed over silent, and the
// ones they replace are freed off it too. A module that was never bound outputs silence.
struct DiffusorProcessor : DiffusorProcessorBase
{
    using RuntimeSnapshot = DiffusorRuntimeSnapshot;

    static constexpr float maxDelayMs = 660.0f;
    // The shortest delay in use, whatever the settings say: a read needs some distance from the write.
    static constexpr float minimumDelayMs = 0.25f;
    // |g| stays below 1 so no section rings for ever.
    static constexpr float gainLimit = 0.995f;

    explicit DiffusorProcessor(GraphCore::Graph* owner);
    ~DiffusorProcessor() override;

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void requestRuntimeSnapshotUpdate() override;
    void requestStructuralSnapshotUpdate() override;

    DiffusorRuntimeSnapshot captureRuntimeSnapshot() const noexcept;
    // Takes lines handed over since the last application, then sets targets, gains and the glide.
    // `structural` also silences the lines and puts every delay on its target.
    void applyRuntimeSnapshot(const DiffusorRuntimeSnapshot& snapshot, bool structural) noexcept;

    // The thread that runs the module only (and the compile worker while it binds the module).
    std::unique_ptr<DelayLineBank> bank;
    std::array<float, maximumSections> targetDelayMs {};
    std::array<float, maximumSections> currentDelayMs {};
    std::array<float, maximumSections> sectionGain {};
    // currentDelayMs in samples, held within the lines.
    std::array<float, maximumSections> delaySamples {};
    float sampleRate = 44100.0f;
    float samplesPerMs = 44.1f;
    float glideCoefficient = 1.0f;
    int activeSections = 0;
    RuntimeSnapshotPath snapshots;

private:
    void submitRuntimeSnapshotUpdate(bool structural) noexcept;
    // Off the audio thread: silent lines for the current section count at the graph's rate, handed over
    // unless the last lines made already have that shape.
    void prepareLines();
    void updateDelaySamples() noexcept;

    AudioThreadHandover<DelayLineBank> lineHandover;
    // Serialises the preparing side (editing thread, compile worker); the audio thread never takes it.
    std::mutex preparationMutex;
    int preparedCount = 0;
    int preparedLength = 0;
    // The longest delay the lines in use hold, in samples.
    float lineLimitSamples = 0.0f;
    // The section count of the last snapshot, which the lines may not have caught up with yet.
    int appliedSectionCount = 0;
};

std::shared_ptr<GraphCore::NodeProcessor> makeDiffusorProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
