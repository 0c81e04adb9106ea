#pragma once

#include "DiffusorProcessorBase.h"
#include "processors/RuntimeSnapshotPath.h"
#include "processors/filters/DelayLineBank.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string modDiffuserProcessorTypeId;

// Every setting of a modulated diffuser, copied on the thread that runs it (see RuntimeSnapshotPath).
struct ModDiffuserRuntimeSnapshot
{
    int sectionCount = 0; // at most 32
    float sampleRate = 44100.0f; // the graph's rate; 44100 when it is 1 or less
    float diffusion = 0.0f;
    float size = 0.0f;
    float modDepth = 0.0f;
    float modRate = 0.0f;
    float modRateSpan = 0.0f;
    float glideRate = 1.0f;
    float chaos = 0.0f;
    std::array<float, DiffusorProcessorBase::maximumSections> delayMs {}; // 0 past the count
    std::array<float, DiffusorProcessorBase::maximumSections> gain {}; // 0 past the count
};

// The chorus-like diffusor: the same allpass sections in series as the diffusor, but every section's delay
// wanders on its own, in straight lines at "modrate" ms per second between random points of a window
// "moddepth" ms above its base delay. "modratespan" blends each segment's speed toward a per-section random
// walk, "chaos" reshapes how far and how irregularly the points jump. The randomness is deterministic per
// instance: integer hashes and linear congruential generators from a seed that counts the instances the
// process made (never stored, so a reloaded patch wanders anew).
//
// Threads: as the diffusor. The lines (32 of 8192 samples) are made once with the module and never change
// size, so no snapshot allocates. A runtime snapshot keeps every section's position and segment; a
// structural one (a new section count) silences the lines and replays the modulation from the seed.
struct ModDiffuserProcessor : DiffusorProcessorBase
{
    using RuntimeSnapshot = ModDiffuserRuntimeSnapshot;

    static constexpr int lineLength = 8192;
    static constexpr float minimumDelayMs = 0.25f;
    static constexpr float gainLimit = 0.995f;
    static constexpr float maximumModDepthMs = 100.0f;
    static constexpr float maximumModRate = 100.0f;

    // The seed of the `n`-th instance a process makes (the first is 1).
    static constexpr std::uint32_t seedForInstance(std::uint32_t n) noexcept { return n * 0x9E3779B1u; }

    explicit ModDiffuserProcessor(GraphCore::Graph* owner);
    ~ModDiffuserProcessor() override;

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
    bool onExtraParameterChanged(GraphCore::Parameter* parameter) override;

    ModDiffuserRuntimeSnapshot captureRuntimeSnapshot() const noexcept;
    // `structural` also silences the lines and restarts the modulation from the seed.
    void applyRuntimeSnapshot(const ModDiffuserRuntimeSnapshot& snapshot, bool structural) noexcept;
    // Silences the lines and replays the modulation from the seed; the applied settings stay.
    void resetModulation() noexcept;

    // Set at construction and clone, before the module runs.
    std::uint32_t seed = 0;
    std::atomic<float> modDepth { 0.6f };
    std::atomic<float> modRate { 15.0f };
    std::atomic<float> modRateSpan { 1.0f };
    std::atomic<float> chaos { 0.0f };
    GraphCore::Parameter* modDepthParameter = nullptr;
    GraphCore::Parameter* modRateParameter = nullptr;
    GraphCore::Parameter* modRateSpanParameter = nullptr;
    GraphCore::Parameter* chaosParameter = nullptr;

    // The thread that runs the module only (and the compile worker while it binds the module). Per section:
    using SectionValues = std::array<float, maximumSections>;
    SectionValues position {}; // the delay in use, ms
    SectionValues segmentEnd {}; // where `position` is heading, ms
    SectionValues increment {}; // signed change of `position` per sample, ms
    SectionValues center {}; // the glided base delay: the window's lower edge, ms
    SectionValues targetPhase {}; // `segmentEnd` as a fraction of the window
    SectionValues rateWalk {}; // state of the speed's random walk, 0 … 1
    SectionValues rateFactor {}; // the speed factor drawn from `rateWalk`
    std::array<int, maximumSections> direction {}; // sign of `increment` when it was worked out; 0 when still
    std::array<std::uint32_t, maximumSections> positionSeed {};
    std::array<std::uint32_t, maximumSections> rateSeed {};
    SectionValues baseDelayMs {};
    SectionValues sectionGain {};

    DelayLineBank bank;
    float glideCoefficient = 1.0f;
    std::uint16_t lfsrState = 0xACE1;
    std::uint16_t hashKeyA = 0xACE1;
    std::uint16_t hashKeyB = 0x0CE1;
    int lfsrCounter = 0;
    bool modulationReady = false;
    float sampleRate = 44100.0f;
    float samplesPerMs = 44.1f;
    float maxDelayMs = 8190000.0f / 44100.0f; // 8190 samples: the lines less the interpolation's two
    float depth = 0.0f;
    float rate = 0.0f;
    float rateSpan = 0.0f;
    float glideRateApplied = 1.0f;
    float chaosAmount = 0.0f;
    // Shape constants, drawn from "chaos" (see `applyRuntimeSnapshot`).
    float targetStep = 0.42f;
    float minJump = 0.1f;
    float maxJump = 0.88f;
    float edgeMargin = 0.06f;
    float rateStep = 0.24f;
    float slowRateLow = 0.28f;
    float slowRateHigh = 0.4f;
    float fastRateLow = 0.82f;
    float fastRateHigh = 0.98f;
    int activeSections = 0;
    bool modulationOff = false;
    RuntimeSnapshotPath snapshots;

private:
    void submitRuntimeSnapshotUpdate(bool structural) noexcept;
    void applySettings(const ModDiffuserRuntimeSnapshot& snapshot) noexcept;
    void initModulation() noexcept;
    void stepRegister() noexcept;
    float hashA(int section, int key) const noexcept;
    float hashB(int section, int key) const noexcept;
    float rateCurve(float x) const noexcept;
    void recomputeIncrement(int section) noexcept;
    void chooseNewSegment(int section, float low, float high) noexcept;
    // The top of a section's window for the window's lower edge `low`.
    float windowTop(float low) const noexcept;
};

std::shared_ptr<GraphCore::NodeProcessor> makeModDiffuserProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
