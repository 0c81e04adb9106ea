#pragma once

#include "PdManifest.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string pdPatchProcessorTypeId;

// A module whose processing is a user-written Pure Data patch. Its pins, parameters and processing all
// come from two texts the user edits: the patch (Pure Data's own file format) and a JSON manifest that
// says how the patch meets the graph. Pins and parameters follow the manifest on every apply, keeping the
// identity (and so the cables) of every pin that survives the edit.
struct PdPatchProcessor : GraphCore::NodeProcessor
{
    static constexpr const char* defaultPatchText =
        "#N canvas 100 100 450 300 10;\n#X obj 60 60 adc~ 1;\n#X obj 180 60 r gain;\n#X obj 180 90 sig~ 1;\n"
        "#X obj 60 130 *~;\n#X obj 60 180 dac~ 1;\n#X connect 0 0 3 0;\n#X connect 1 0 2 0;\n"
        "#X connect 2 0 3 1;\n#X connect 3 0 4 0;\n";

    static constexpr const char* audioInputsGroupId = "pd.audioInputs";
    static constexpr const char* modInputsGroupId = "pd.modInputs";
    static constexpr const char* audioOutputsGroupId = "pd.audioOutputs";
    static constexpr const char* modOutputsGroupId = "pd.modOutputs";
    static constexpr const char* parametersSectionId = "pd.parameters";
    static constexpr const char* savedStateType = "pdHostedState";

    explicit PdPatchProcessor(GraphCore::Graph* owner);
    ~PdPatchProcessor() override;

    std::string getDisplayName() const override;
    std::string getTitle() const override;
    std::string getTypeName() const override;
    void saveExtraState(juce::ValueTree& state) const override;
    void loadExtraState(const juce::ValueTree& state) override;
    void refreshFromParameters() override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    int blockSize() const override;
    bool processesBlocks() const override;
    int latencySamples() const override;
    void processSample() override;
    void declarePins() override;

    // Message thread. Reads the manifest; a refused manifest only sets the status and returns false. Keeps
    // every parameter value the new manifest still names, rebuilds pins and parameters, and announces a
    // pin change to the graph as the addition of a node would, so that the engine re-examines it.
    bool applyPatchAndManifest(const std::string& patch, const std::string& manifestSource, bool compileNow);
    bool resetToDefaultPatch();

    // Brings pin groups, pins and parameters into line with the manifest in force; true when a pin was added
    // or removed anywhere. Message thread.
    bool declareManifestPins();

    // The compile path. Asking for a compile only shows that one is wanted until patches are compiled.
    bool scheduleAsyncCompile();
    void cancelPendingCompile(const std::string& status);
    bool isCompilePending() const noexcept;

    // Copies of one whole text each; any thread.
    std::string getPatchText() const;
    std::string getStatusText() const;
    std::string getManifestText() const { return manifestText; }
    const PdHost::PdManifest& getManifest() const noexcept { return manifest; }
    std::uint64_t getEditRevision() const noexcept { return editRevision.load(std::memory_order_acquire); }

    // "Keep parameter pins stable": a parameter renamed at the same place in the manifest keeps its pin.
    std::atomic<bool> preserveParameterPinsOnCompile { true };

private:
    using SharedText = std::shared_ptr<const std::string>;

    // One text replaced whole: a reader copies the pointer to a complete text and reads it at leisure. The
    // lock is held only to copy or swap that pointer, and never on the audio thread.
    class TextSlot
    {
    public:
        explicit TextSlot(SharedText initial) : text(std::move(initial)) {}
        SharedText load() const
        {
            std::lock_guard lock(mutex);
            return text;
        }
        void store(SharedText replacement)
        {
            std::lock_guard lock(mutex);
            text.swap(replacement);
        }

    private:
        mutable std::mutex mutex;
        SharedText text;
    };

    static SharedText makeText(std::string text);
    void setStatus(std::string text);
    bool updateParameterFromSpec(GraphCore::Parameter& parameter, const std::string& id,
                                 const PdHost::PdManifestParameter& spec, bool keepValue);
    void removeParameterPin(GraphCore::Parameter& parameter, const std::string& id);
    bool syncPinGroup(GraphCore::PinSide side, const char* id, const char* label, int kind, std::size_t count);
    void copyParameterValuesFrom(const PdPatchProcessor& source);

    PdHost::PdManifest manifest = PdHost::makeDefaultManifest();
    std::string manifestText = PdHost::defaultManifestText();
    TextSlot patchText;
    TextSlot statusText;
    std::atomic<std::uint64_t> editRevision { 1 };
    std::atomic<bool> compilePending { false };
    std::atomic<bool> runtimeStale { true };
};

std::shared_ptr<GraphCore::NodeProcessor> makePdPatchProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
