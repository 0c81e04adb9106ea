#pragma once

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// One allpass section of a diffusor: the settings of one member of the "delays" family.
struct DiffusorSection
{
    static constexpr float defaultDelayMs = 50.0f;
    static constexpr float defaultGain = 0.5f;

    std::atomic<float> delayMs { defaultDelayMs }; // the member's "delayamt", clamped to 0 … the family's maximum
    std::atomic<float> gain { defaultGain }; // the member's "g", clamped to −1 … 1
    // Rewritten on the editing thread when the family changes; compared by changes arriving on any thread.
    std::atomic<GraphCore::Parameter*> delayParameter { nullptr };
    std::atomic<GraphCore::Parameter*> gainParameter { nullptr };
};

// The settings the diffusor and the modulated diffuser share: a series of 2 to 32 allpass sections (the pin
// family "delays", one delay time and one gain per member), "diffusion" (scales every gain), "size" (scales
// every delay toward 0.25 ms) and "gliderate" (how fast a changed delay moves), with the module's pin groups.
// It does no signal processing: a subclass keeps its DSP state apart and never lets its per-sample code
// read these settings. It owns a RuntimeSnapshotPath; every change stored here asks it for a snapshot
// (`requestRuntimeSnapshotUpdate`, or `requestStructuralSnapshotUpdate` for a new section count).
//
// Threads: the settings are atomics, written by whichever thread changes a parameter (edits on the editing
// thread, values driven along a parameter edge on the audio thread); the family and the pins change on the
// editing thread only.
struct DiffusorProcessorBase : GraphCore::NodeProcessor
{
    static constexpr int minimumSections = 2;
    static constexpr int maximumSections = 32;
    static constexpr float defaultDiffusion = 0.91f;
    static constexpr float defaultSize = 0.91f;

    explicit DiffusorProcessorBase(GraphCore::Graph* owner);

    void build() override;
    void declarePins() override;
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // A setting that does not change the memory layout was stored.
    virtual void requestRuntimeSnapshotUpdate();
    // The section count was changed: the lines are resized and silenced.
    virtual void requestStructuralSnapshotUpdate();
    // A parameter that is none of the base's; true when the subclass took it.
    virtual bool onExtraParameterChanged(GraphCore::Parameter* parameter);

    // The per-sample step with which a delay glides toward a new value, for a "gliderate" of `rate`: 1 (a jump)
    // from 0.999 up, else 0.00499 × rate³ + 0.00001 (a time constant from 100,000 samples down to about 200).
    static float glideCoefficient(float rate) noexcept;

    int sectionCount() const noexcept { return sectionCountSetting.load(std::memory_order_acquire); }

    // Gives this module (a fresh clone) the sections and global settings of `other`, without a structural
    // update: the clone is not bound yet, and its binding applies everything.
    void copySectionsFrom(const DiffusorProcessorBase& other);
    // Re-reads the family: the section count, each section's parameters and their values (with
    // `everySection` false, only the values of sections whose parameters changed). Editing thread.
    void syncSectionsFromParameters(bool everySection = true);

    std::atomic<float> diffusion { defaultDiffusion };
    std::atomic<float> size { defaultSize };
    std::atomic<float> glideRate { 1.0f };
    // Only the first `sectionCount()` entries are sections; the rest hold the defaults for a growing family.
    std::array<DiffusorSection, maximumSections> sections;
    std::string sectionFamilyLabel { "Sections" };
    float maxSectionDelayMs = 600.0f;

    GraphCore::Parameter* diffusionParameter = nullptr;
    GraphCore::Parameter* sizeParameter = nullptr;
    GraphCore::Parameter* glideRateParameter = nullptr;

    // True while a clone copies settings: the family resize that brings the count is not a structural edit.
    bool copyingSettings = false;

    uuids::uuid audioGroupId;
    uuids::uuid outputsGroupId;
    uuids::uuid controlsGroupId;
    uuids::uuid delaysGroupId;

protected:
    // Helpers of the subclasses' declareParameters, in the order they call them.
    void declareDiffusionAndSize();
    void declareGlideRate();
    void defineSectionsFamily(const std::string& label, float maxDelayMs);

private:
    void setSectionCount(int n) noexcept;
    // Points every section at its member's parameters; returns a bit per section whose parameters changed.
    std::uint32_t bindSectionParameters();

    std::atomic<int> sectionCountSetting { minimumSections };
};

} // namespace Vostrelle::Quillmere::Processors
