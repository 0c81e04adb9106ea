#pragma once

#include "PdInstance.h"
#include "PdManifest.h"
#include "SharedSlot.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string pdPatchProcessorTypeId;

struct PdPatchProcessor;

// Makes the module's own editor. The editor is GUI code above this layer, so the GUI side installs it.
using PdPatchEditorFactory = GraphCore::NodeEditorPtr (*)(PdPatchProcessor& module, const GraphCore::GraphViewTheme& theme);

// A module whose processing is a user-written Pure Data patch. Its pins, parameters and processing all
// come from two texts the user edits: the patch (Pure Data's own file format) and a JSON manifest that
// says how the patch meets the graph. Pins and parameters follow the manifest on every apply, keeping the
// identity (and so the cables) of every pin that survives the edit.
//
// The patch runs in a private Pure Data instance compiled on a thread of its own. The audio thread gathers
// one manifest block of inputs, runs Pure Data once at the block's end and plays the results during the
// next block, so the module delays its signals by exactly one block. It never compiles, frees an instance
// or waits on the module's locks: finished compiles are turned into runtimes off the audio thread and
// taken by an atomic exchange at a block boundary, and replaced runtimes go back to be freed elsewhere.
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
    // Pure Data output beyond this is a runaway patch, not a signal.
    static constexpr float outputLimit = 16.0f;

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
    // The installed factory's editor; none until the GUI side has installed one. Message thread.
    GraphCore::NodeEditorPtr createEditor(const GraphCore::GraphViewTheme& theme) override;
    void reset() override;
    int blockSize() const override;
    bool processesBlocks() const override;
    int latencySamples() const override;
    void processSample() override;
    void processBlock(juce::AudioBuffer<float>& block) override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Message thread. Reads the manifest; a refused manifest only sets the status and returns false. Keeps
    // every parameter value the new manifest still names, rebuilds pins and parameters, and announces a
    // pin change to the graph as the addition of a node would, so that the engine re-examines it.
    bool applyPatchAndManifest(const std::string& patch, const std::string& manifestSource, bool compileNow);
    bool resetToDefaultPatch();

    // Any thread; every module made afterwards offers the editor it makes.
    static void installEditorFactory(PdPatchEditorFactory factory) noexcept;

    // Brings pin groups, pins and parameters into line with the manifest in force; true when a pin was added
    // or removed anywhere. Message thread.
    bool declareManifestPins();

    // Starts a compile of the current texts on a thread of its own unless one is pending. Never on the audio
    // thread: that thread only asks for one, and the compile service starts it.
    bool scheduleAsyncCompile();
    // Forgets the pending compile; whatever is compiling now is never adopted. An empty status keeps the text.
    void cancelPendingCompile(const std::string& status);
    bool isCompilePending() const noexcept;
    bool hasCompileFailed() const noexcept { return lastCompileFailed.load(); }
    PdHost::RuntimeConfig computeRuntimeConfig() const;

    // The compile service's turn (its own thread): frees runtimes the audio thread handed back, starts a
    // compile the audio thread asked for, and turns a finished compile into a runtime for the audio thread.
    void serviceCompiles();

    // Whether the audio thread runs a compiled patch now; audio thread (or a test standing in for it).
    bool isRunningPatch() const noexcept;
    // Makes the instance the audio thread runs report itself not ready, as one whose Pure Data failed does;
    // audio thread (or a test standing in for it).
    void failRunningInstance() noexcept;

    // Copies of one whole text each; any thread.
    std::string getPatchText() const;
    std::string getStatusText() const;
    std::string getManifestText() const { return *manifestText.load(); }
    const PdHost::PdManifest& getManifest() const noexcept { return manifest; }
    std::uint64_t getEditRevision() const noexcept { return editRevision.load(); }

    // "Keep parameter pins stable": a parameter renamed at the same place in the manifest keeps its pin.
    std::atomic<bool> preserveParameterPinsOnCompile { true };

private:
    struct CompileInputs;
    struct AsyncRuntimeCompileState;
    struct RuntimeState;
    struct ValueSlots;

    static std::shared_ptr<const std::string> makeText(std::string text);
    void setStatus(std::string text);
    bool updateParameterFromSpec(GraphCore::Parameter& parameter, const std::string& id,
                                 const PdHost::PdManifestParameter& spec, bool keepValue);
    void removeParameterPin(GraphCore::Parameter& parameter, const std::string& id);
    bool syncPinGroup(GraphCore::PinSide side, const char* id, const char* label, int kind, std::size_t count);
    void copyParameterValuesFrom(const PdPatchProcessor& source);
    void publishParameterSlots();
    void storeParameterValues();
    void publishCompileInputs();
    void finishCompile();
    void startPendingCompileIfFree();
    void abandonOverdueCompile();
    std::string describeRunningStatus() const;
    // Why the audio thread stopped using a runtime.
    enum class RuntimeFailure
    {
        none,
        // The instance reported itself not ready at a block end; its error text says why.
        notReady,
        processFailed,
        // Its calls ran past their budget too often (`pd::OverrunWindow`).
        overBudget,
    };

    void dropRuntime(RuntimeState& runtime, RuntimeFailure why) noexcept;
    void handBackFailedRuntime() noexcept;
    void publishRuntime(RuntimeState* runtime);
    bool takePublishedRuntime() noexcept;
    void requestCompileIfOwed() noexcept;
    void processBlockEnd(RuntimeState& runtime) noexcept;
    void silenceOutputs() noexcept;

    PdHost::PdManifest manifest = PdHost::makeDefaultManifest();
    PdHost::SharedSlot<std::string> patchText;
    // Read by the inline editor's immediate-mode face on the canvas's thread while the message thread applies.
    PdHost::SharedSlot<std::string> manifestText;
    PdHost::SharedSlot<std::string> statusText;
    std::atomic<std::uint64_t> editRevision { 1 };

    // What a compile takes: rebuilt on the message thread whenever the texts or the manifest change.
    PdHost::SharedSlot<CompileInputs> compileInputs;

    // Parameter values for the audio thread, one atomic per parameter for the module's life; the table that
    // finds them by parameter is replaced whole and old tables are kept, so a reader never loses one.
    std::unique_ptr<ValueSlots> valueSlots;

    // The compile lock guards the pending compile state and the generation, which every cancel raises so
    // that no compile started before it is ever adopted. The audio thread never takes it.
    mutable std::mutex compileLock;
    std::shared_ptr<AsyncRuntimeCompileState> pendingCompile;
    // The compile whose thread was started last; a new one starts only after it is done.
    std::shared_ptr<AsyncRuntimeCompileState> runningCompile;
    std::uint64_t generation = 1;
    std::atomic<bool> compilePending { false };
    std::atomic<bool> runtimeStale { true };
    std::atomic<bool> lastCompileFailed { false };
    std::atomic<bool> compileWanted { false };
    // Raised by the audio thread, shown by the compile service: what the running patch was refused or stopped at.
    std::atomic<unsigned> audioEvents { 0 };
    // The compile service's own: what the status shows for the adopted patch.
    unsigned shownEvents = 0;
    std::vector<std::string> shownNotes;
    std::string shownCompiledStatus;
    // The compile service's own: the generation of the patch it last handed to the audio thread.
    std::uint64_t adoptedGeneration = 0;
    bool watchedByCompileService = false;

    // Runtimes move one way: published here, taken by the audio thread at a block boundary, handed back to
    // be freed by the compile service. A runtime without an instance stands for silence.
    std::atomic<RuntimeState*> publishedRuntime { nullptr };
    std::atomic<RuntimeState*> retiredRuntime { nullptr };
    RuntimeState* audioRuntime = nullptr;
    // Audio thread: a runtime dropped while the retired slot was busy, handed back as soon as it is free.
    RuntimeState* failedRuntime = nullptr;
    int inputIndex = 0;
    int outputIndex = 0;
    bool outputBlockValid = false;
};

std::shared_ptr<GraphCore::NodeProcessor> makePdPatchProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
