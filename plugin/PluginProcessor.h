#pragma once

#include "GraphEditState.h"
#include "ProcessorEditorLink.h"
#include "UndoHistory.h"
#include "UserPreferences.h"

#include "engine/CompileWorker.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/GraphSettings.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleStructure.h"
#include "graphcore/NodeEditorState.h"
#include "serialization/PatchDocument.h"
#include "serialization/VariantOperations.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{

// A float that walks linearly to its target over a fixed number of steps, one step per sample.
struct LinearSmoother
{
    float current = 1.0f;
    float target = 1.0f;
    int countdown = 0;
    float step = 0.0f;
    int stepsToTarget = 0;

    void reset(int steps) noexcept;
    // A new target starts a ramp; the same target leaves a running ramp alone.
    void setTarget(float newTarget) noexcept;
    float next() noexcept;
    bool isRamping() const noexcept { return countdown >= 1; }
};

// What MIDI learn captures for the editor.
enum MidiLearnKind : int
{
    MidiLearnNone = 0,
    MidiLearnControlChange = 1,
    MidiLearnPitchBend = 2,
    MidiLearnChannelPressure = 3
};

struct MidiLearnResult
{
    int kind = MidiLearnNone;
    int number = 0;
};

// The one audio processor of the plug-in, created by the host through createPluginFilter. It owns the
// live graph, the host parameters and the compile worker, runs the compiled chain in its audio callback,
// and builds its buses from the per-user preferences.
class AudioPluginAudioProcessor : public juce::AudioProcessor,
                                  private juce::Timer,
                                  public Vostrelle::GraphCore::Graph::Listener
{
public:
    static constexpr int maximumDryChannels = 32;
    // Samples of dry input the callback holds at once while it mixes.
    static constexpr int dryScratchLength = 64;

    static constexpr int hostAutomationSlotCount = 64;
    static constexpr int hostParameterCount = 3 + hostAutomationSlotCount;

    // Non-owning views into hostParameters, looked up once so that the audio thread reads the raw values
    // without searching. Null until bound, and for an id that has no parameter.
    struct HostParameterPointers
    {
        std::atomic<float>* bypassValue = nullptr;
        juce::RangedAudioParameter* bypass = nullptr;
        std::atomic<float>* mixValue = nullptr;
        juce::RangedAudioParameter* mix = nullptr;
        std::atomic<float>* killDspValue = nullptr;
        juce::RangedAudioParameter* killDsp = nullptr;
        std::array<std::atomic<float>*, hostAutomationSlotCount> automationValues {};
        std::array<juce::RangedAudioParameter*, hostAutomationSlotCount> automationParameters {};
    };

    AudioPluginAudioProcessor();
    // Reads and saves the preferences in the given file instead of the user's: for tests, which must not
    // depend on or change the settings of whoever runs them.
    explicit AudioPluginAudioProcessor(const juce::File& settingsFile);
    ~AudioPluginAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    // The plug-in's own editor window belongs to the GUI layer above this one, which installs how to make
    // it before any host asks (the plug-in's entry does). Without a maker the host gets JUCE's generic
    // editor of the host parameters. Any thread; the maker runs on the message thread.
    using EditorFactory = juce::AudioProcessorEditor* (*)(AudioPluginAudioProcessor& processor);
    static void installEditorFactory(EditorFactory factory) noexcept;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void reset() override;
    void processorLayoutsChanged() override;

    // Graph::Listener: on the thread that changed the graph, outside its lock; no lock taken here.
    void graphChanged(const Vostrelle::GraphCore::GraphChange& change) override;
    void parameterValueChanged(Vostrelle::GraphCore::NodeProcessor* module, Vostrelle::GraphCore::Parameter* parameter,
                               const std::string& parameterId) override;
    // Adds the processor's listener to a nested graph the editor opens, once.
    void attachGraphListener(Vostrelle::GraphCore::Graph& nestedGraph);

    // Any thread. One notice at a time is in flight; it covers every change made until it runs.
    void notifyHostNonParameterStateChanged();
    // A module's saved instance state changed by an edit the graph does not report (a context-menu command
    // such as "Save Random"): the next save writes it, and the host hears of it. Message thread.
    void instanceStateChanged();
    // Message thread, after every successful apply, undo and redo of an undoable edit, with the view the edit
    // ran on. A value edit of one module rewrites only that module in the cached "graph" child when the
    // cache is current and no node moved; everything else lets the cache be rebuilt at the next save.
    void handleGraphEditStateChange(GraphEditView& view, const GraphEditStateChange& change);
    // Message thread. Chooses the undo manager for an edit of `stateKind`: value edits go to the
    // parameter-value manager; any other kind first discards that manager's history and goes to the main
    // one. Opens a transaction named `undoName` there and performs the edit at once; false (nothing
    // recorded) when that first perform fails. A value edit that was recorded ends what the main manager had
    // left to redo.
    bool performGraphEditAction(std::unique_ptr<juce::UndoableAction> edit, int stateKind, const juce::String& undoName);
    void requestCompile(std::uint32_t bits) noexcept { worker->requestCompile(bits); }
    bool isCompileGenerationCurrent(std::uint64_t captured) const noexcept
    {
        return worker->isCompileGenerationCurrent(captured);
    }

    // Gives each audio input and output node the host's channel totals (the input nodes the channels they
    // hear: `patchInputChannels`); true when one changed. Takes the graph's structure lock; the caller holds
    // no state lock, since the nodes tell their observers (node views take the view lock).
    bool updateAudioIoNodeChannelCounts();
    // The same for one module, when it is an audio input or output node of the root graph; for every node
    // when `module` is null.
    bool updateAudioIoNodeChannelCounts(Vostrelle::GraphCore::NodeProcessor* module);
    bool setHostChannelCountOf(Vostrelle::GraphCore::NodeProcessor* module);

    // The input channels the patch's input nodes hear for a host input total: a mono input feeds both main
    // inputs, so that a stereo patch on a mono track plays both sides; any other total is heard as it is.
    static constexpr int patchInputChannels(int hostInputs) noexcept
    {
        return hostInputs == 1 ? 2 : (hostInputs > 0 ? hostInputs : 0);
    }

    // Message thread: frees the compiled products the audio callback replaced and the audio-thread
    // commands it has run.
    void drainRetiredProducts();

    // Audio thread: clears the chain's held values, meters and control counter and resets every module.
    void resetDspState(Vostrelle::Quillmere::Engine::CompiledAudioChain* chain) noexcept;
    float computeMixTarget(bool killOn) const noexcept;
    void clearChannelsWithoutInput(juce::AudioBuffer<float>& buffer) const noexcept;

    // MIDI learn, editor side (message thread).
    void armMidiLearn(int channelFilter);
    void cancelMidiLearn();
    std::optional<MidiLearnResult> pollMidiLearn();

    // Per-instance switches.
    void setPanicMute(bool on) noexcept { panicMute.store(on); }
    bool isPanicMuted() const noexcept { return panicMute.load(); }
    void setKillDspOnTransportStop(bool on) noexcept { killDspOnTransportStop.store(on); }
    bool isKillDspOnTransportStop() const noexcept { return killDspOnTransportStop.load(); }
    void setMeterMode(int mode) noexcept { meterMode.store(mode); }
    int getMeterMode() const noexcept { return meterMode.load(); }
    // Flip the flag and return its new value; each flip is a change the host hears of.
    bool toggleKillDspOnTransportStop();
    bool toggleShowBadges();
    void requestDspClear() noexcept { dspClearRequests.fetch_or(1u); }

    // The editor's view of the running chain (its meters); valid until the calling message-thread
    // callback returns.
    Vostrelle::Quillmere::Engine::CompiledAudioChain* getActiveAudioChain() const noexcept
    {
        return worker->audioChain.getActive();
    }
    Vostrelle::Quillmere::Engine::CompileWorker& getCompileWorker() noexcept { return *worker; }
    Vostrelle::GraphCore::OwnedMutex& getStateMutex() noexcept { return stateMutex; }
    // The lock of the editor window's views, which the canvas's frames hold while they draw. A restore or a
    // load replaces the graph's tables and the patch document inside it, taken before the state lock, so a
    // frame never meets a half-replaced patch; every other read and write of the document and the variant
    // runtime holds it too. Outlives every window: it belongs to the processor.
    juce::CriticalSection& getViewLock() noexcept { return viewLock; }
    bool isRestoring() const noexcept { return restoring.load(); }

    std::uint64_t getStructureRevision() const noexcept { return structureRevision.load(); }
    // Moves whenever a load or a restore replaced the graph; the editor rebuilds its view when it sees it.
    std::uint64_t getReloadRevision() const noexcept { return reloadRevision.load(); }
    std::uint64_t getGraphRevision() const noexcept { return graphRevision.load(); }
    std::uint64_t getInstanceStateRevision() const noexcept { return instanceStateRevision.load(); }
    std::uint64_t getFrontPanelRevision() const noexcept { return frontPanelRevision.load(); }
    bool isStructureDirty() const noexcept { return structureDirty.load(); }
    // A change made outside the graph's own edits (the settings dialog's engine settings) changed the patch.
    void markStructureModified() noexcept { structureDirty.store(true); }
    // The graph part of the project state is rebuilt at the next save, whatever its cache says.
    void invalidateGraphState() noexcept { graphRevision.fetch_add(1); }
    bool isValueDirty() const noexcept { return valueDirty.load(); }
    // Variant commands decide the values flag themselves: a reset leaves the patch's values as committed.
    void setValuesModified(bool on) noexcept { valueDirty.store(on); }
    int getInputChannelCount() const noexcept { return inputChannelCount.load(); }
    int getOutputChannelCount() const noexcept { return outputChannelCount.load(); }

    // Takes the patch's engine settings; a divider outside 1, 2, 4, 8, 16 counts as 4. Requests no
    // compile: callers that need one ask for it themselves.
    void applyControlRateSettings(const Vostrelle::GraphCore::GraphSettings& settings);

    // Adopts a sanitised copy and saves it. A changed channel preference shapes only the buses of
    // instances created afterwards.
    void applyUserPreferences(const UserPreferences& newPreferences);

    // Once, as the processor is built: the audio thread reads the pointers without a lock, and the parameters
    // they point into live as long as the processor.
    void bindHostParameterPointers();

    // True while "plugin_kill_dsp" is at least 0.5; false while unbound.
    bool isKillDspOn() const noexcept;

    // "Auto 001" for slot index 0: slots are numbered from 1 wherever a person sees them.
    static juce::String formatHostAutomationSlotName(int slotIndex);

    static BusesProperties makeDefaultBusesProperties(const UserPreferences& preferences);
    static juce::AudioProcessorValueTreeState::ParameterLayout createHostParameterLayout();

    Vostrelle::GraphCore::Graph& getGraph() noexcept { return *graph; }
    juce::AudioProcessorValueTreeState& getHostParameters() noexcept { return hostParameters; }
    const HostParameterPointers& getHostParameterPointers() const noexcept { return hostParameterPointers; }
    const UserPreferences& getPreferences() const noexcept { return preferences; }
    const Vostrelle::GraphCore::GraphSettings& getEngineSettings() const noexcept { return engineSettings; }
    bool isSafetyOutputClampOn() const noexcept { return safetyOutputClamp.load(std::memory_order_relaxed); }

private:
    using CompiledAudioChain = Vostrelle::Quillmere::Engine::CompiledAudioChain;
    using ControlRuntimeShare = Vostrelle::Quillmere::Engine::ControlRuntimeShare;
    using HostAutomationRuntime = Vostrelle::Quillmere::Engine::HostAutomationRuntime;
    using MidiBindingRuntime = Vostrelle::Quillmere::Engine::MidiBindingRuntime;

    // One list of replaced products of one kind, waiting for the message thread.
    template <typename Product>
    struct RetireList
    {
        std::vector<Product*> products;
        // Audio thread, under retireMutex: takes the pending product into the active slot and keeps the
        // replaced one. With the list full the running product stays one more block.
        bool adopt(Vostrelle::Quillmere::Engine::ProductSlot<Product>& slot) noexcept;
        void freeAll() noexcept;
    };

    // Products the audio callback replaced, waiting for the message thread. Reserved up front so that
    // the audio thread only ever appends within capacity; a full list makes the callback keep its active
    // product one more block instead of allocating.
    static constexpr std::size_t retireCapacity = 64;

    void timerCallback() override;
    void adoptPublishedProducts() noexcept;
    void captureMidiLearn(const juce::MidiBuffer& midi) noexcept;
    void readHostPosition(bool needsTransport) noexcept;
    void prepareChainModules(CompiledAudioChain& chain) noexcept;
    // Host thread, off the audio thread: takes the buses' channel totals for the next compile and block.
    void adoptHostChannelTotals();
    void runBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, CompiledAudioChain& chain, bool killOn,
                  bool dspClear, bool needsTransport) noexcept;

    juce::AudioProcessorValueTreeState hostParameters;
    HostParameterPointers hostParameterPointers;
    std::unique_ptr<Vostrelle::GraphCore::Graph> graph;
    std::atomic<bool> structureDirty { false };
    std::atomic<bool> valueDirty { false };
    std::mutex retireMutex;
    RetireList<CompiledAudioChain> retiredChains;
    RetireList<ControlRuntimeShare> retiredControlRuntimes;
    RetireList<HostAutomationRuntime> retiredHostAutomationRuntimes;
    RetireList<MidiBindingRuntime> retiredMidiBindingRuntimes;
    Vostrelle::Quillmere::Engine::HostParameterReferences hostParameterReferences;
    std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>>(true);
    juce::CriticalSection viewLock;
    Vostrelle::GraphCore::OwnedMutex stateMutex;
    std::unique_ptr<Vostrelle::Quillmere::Engine::CompileWorker> worker;
    std::atomic<bool> restoring { false };
    std::atomic<bool> prepareChanged { false };
    double lastSampleRate = 0.0;
    int lastBlockSize = 0;
    int lastInputTotal = -1;
    int lastOutputTotal = -1;
    std::atomic<int> inputChannelCount { 0 };
    std::atomic<int> outputChannelCount { 0 };
    std::atomic<std::uint64_t> structureRevision { 1 };
    std::atomic<std::uint64_t> reloadRevision { 1 };
    std::atomic<bool> hostNoticePending { false };
    // A MIDI controller moved a module's value on the audio thread, which moved the graph's revision there;
    // the timer tells the host, which the audio thread may not.
    std::atomic<bool> midiMovedValues { false };
    std::atomic<std::uint64_t> graphRevision { 1 };
    std::atomic<std::uint64_t> cachedGraphRevision { 0 };
    std::atomic<std::uint64_t> frontPanelRevision { 1 };
    std::atomic<std::uint64_t> cachedFrontPanelRevision { 0 };
    std::atomic<std::uint64_t> instanceStateRevision { 1 };
    std::atomic<std::uint64_t> cachedInstanceStateRevision { 0 };
    int automationCountdown = 0;
    // Audio thread: whether this block's host position moved the transport.
    bool transportMoved = false;
    std::atomic<int> automationDivider { 4 };
    std::atomic<int> modulationDivider { 4 };
    std::atomic<bool> forceAudioRateModulation { false };
    // Written on the message thread, read by the audio callback.
    std::atomic<bool> safetyOutputClamp { true };
    std::atomic<bool> panicMute { false };
    LinearSmoother mixSmoother;
    // Audio thread: the dry input of the samples being mixed, per channel.
    float dryScratch[maximumDryChannels][dryScratchLength] = {};
    bool killed = false;
    std::atomic<std::uint32_t> dspClearRequests { 0 };
    std::atomic<bool> killDspOnTransportStop { false };
    std::atomic<bool> pluginMixFrozen { false };
    std::atomic<int> meterMode { 0 };
    std::atomic<bool> showBadges { false };
    juce::File settingsFile;
    UserPreferences preferences;
    Vostrelle::GraphCore::GraphSettings engineSettings;
    std::atomic<bool> transportStateKnown { false };
    std::atomic<bool> transportWasPlaying { false };
    std::atomic<bool> learnResultReady { false };
    std::atomic<int> learnRequestCounter { 0 };
    std::atomic<int> learnArmedToken { 0 };
    std::atomic<int> learnCapturedToken { 0 };
    std::atomic<int> learnChannelFilter { 0 };
    std::atomic<int> learnCapturedKind { 0 };
    std::atomic<int> learnCapturedNumber { 0 };

    // ---- Programs and variants ------------------------------------------------------------------------------
public:
    // The host sees a fixed list of programs whatever the patch holds: 0 is the base ("Default"), n the
    // patch's n-th variant. The host may select one on any thread; the timer applies it.
    static constexpr int programCount = 128;

    // Message thread. Makes the base (for any base name) or the named variant (found ignoring case and
    // surrounding blanks) the active entry and applies it over the base, even when it is active already.
    // False, changing nothing, for a name that is neither.
    bool applyVariantByName(const juce::String& name);
    // Message thread. Brings the host's program number and the two parameter sets in line with the active
    // name and the graph; runs after every change of the active name, the variants or the structure.
    void refreshActiveVariantState();
    // Message thread, from the timer: applies the program the host last selected and tells the host when
    // the current program changed.
    void handleProgramChanges();

    int getPendingProgram() const noexcept { return pendingProgram.load(); }
    // The patch document and the variant runtime: the window's frames change them in place, so every read and
    // write, on any thread, holds the view lock (getViewLock). The processor's own members that touch them
    // take it themselves.
    Vostrelle::Quillmere::Serialization::PatchDocument& getPatchDocument() noexcept { return document; }
    Vostrelle::Quillmere::Serialization::VariantRuntimeState& getVariantRuntime() noexcept { return variantRuntime; }
    // Parameters whose values the active variant sets, and those driven by a cable at any depth; the
    // parameter listener leaves the patch clean when one of them changes. Copies: the listener also runs on
    // the canvas's OpenGL thread (slot and MIDI binding edits) while the message thread rebuilds the sets.
    std::unordered_set<Vostrelle::GraphCore::Parameter*> getActiveVariantParameters() const;
    std::unordered_set<Vostrelle::GraphCore::Parameter*> getCableDrivenParameters() const;

private:
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> pendingProgram { -1 };
    std::atomic<bool> programChanged { false };
    // Rebuilt aside on the message thread and swapped in under the lock, which readers hold only to look
    // up or copy.
    mutable std::mutex variantParameterSetsLock;
    std::unordered_set<Vostrelle::GraphCore::Parameter*> activeVariantParameters;
    std::unordered_set<Vostrelle::GraphCore::Parameter*> cableDrivenParameters;
    // The cabled ones no source with a value of its own drives: the patch's own all the same.
    std::unordered_set<Vostrelle::GraphCore::Parameter*> unsourcedCabledParameters;
    // A structure change marks the sets stale and posts one rebuild for the message thread, however many
    // changes follow before it runs; meanwhile the parameter listener asks the graph for cables itself.
    std::atomic<bool> variantParameterSetsStale { false };
    std::atomic<bool> variantParameterSetsRefreshPending { false };
    void scheduleVariantParameterSetsRefresh();
    // Message thread: the parameter sets from the active name and the graph.
    void refreshVariantParameterSets();
    void refreshVariantParameterSetsIfStale() const;
    // Message thread: the host's program number from the active name.
    void updateCurrentProgramFromActiveVariant();

    // The default and committed base scopes follow the graph after every structural edit. While they
    // followed it at the last edit and the graph has since only lost modules of its root level, gained
    // modules at its end (and cables), only those modules are looked at (and the scopes' entries counted
    // once after removals), and, when a module was renamed meanwhile, one whole walk follows once the edits
    // of the moment are done; anything else (pin changes, nested levels, loads, variant changes) walks the
    // whole graph at the next edit.
    std::mutex baseStatesLock;
    std::vector<uuids::uuid> modulesAddedSinceBaseSync;
    bool modulesRemovedSinceBaseSync = false;
    bool baseStatesFollowGraph = false;
    std::atomic<std::uint64_t> structureChangeCount { 0 };
    std::uint64_t baseStatesSyncedAtChange = 0;
    Vostrelle::Quillmere::Serialization::ScopeFollowState defaultStateFollow;
    Vostrelle::Quillmere::Serialization::ScopeFollowState committedBaseFollow;
    bool baseStatesCatchUpPending = false;
    // Module renames (Graph::moduleRenameCount) when the whole walk last ran: the catch-up is for them.
    std::uint64_t baseStatesRenameCount = 0;
    void noteStructureChangeForBaseStates(const Vostrelle::GraphCore::GraphChange& change);
    void forgetBaseStatesSync();
    // Message thread.
    void followGraphInBaseStates();
    void syncBaseStatesWithWholeGraph();
    // ---- end of programs and variants ---------------------------------------------------------------------

    // ---- Project state and patch files -------------------------------------------------------------------
public:
    // The editor window as the project state remembers it. Every member is atomic: the editor writes them
    // on the message thread while a host may restore the state on another.
    struct EditorViewRecord
    {
        std::atomic<int> width { 700 };
        std::atomic<int> height { 400 };
        // -1 for none, else the editor view mode 0 to 3.
        std::atomic<int> viewMode { -1 };
        std::atomic<bool> moduleBrowserDockVisible { true };
        Vostrelle::Quillmere::Serialization::EditorViewSizeSlots sizes;
    };

    static constexpr int defaultEditorWidth = 700;
    static constexpr int defaultEditorHeight = 400;

    // Rebuilds the project-state tree from the live processor under the state lock; the graph, front-panel
    // and instance-state children are rebuilt only when their revisions moved.
    void updateStateTree();
    // Applies the current project-state tree to the live processor, as a host restore does.
    void restoreStateTree();
    // A deep copy of the project-state tree as it was last built, taken under the state lock.
    juce::ValueTree copyStateTree();

    // The "hostAutomation" and "processorInstanceState" children; the restores run while a restore holds the
    // state lock.
    juce::ValueTree buildHostAutomationState();
    void restoreHostAutomationState(const juce::ValueTree& tree);
    juce::ValueTree buildProcessorInstanceState();
    void restoreProcessorInstanceState(const juce::ValueTree& tree);

    // Message thread. Writes the live patch, with its default state's values, to `target` through a temporary
    // file beside it; true when the file was replaced. The document keeps what the save captured either way.
    bool savePreset(const juce::File& target);
    // Message thread. Replaces the live patch by the patch text; on false the previous patch stays whole and
    // getLastLoadError tells why. `file` is where the text came from, or empty.
    bool loadPatchFile(const juce::String& text, const juce::File& file);
    // The hidden factory patch a new instance starts from and a cleared graph returns to.
    bool loadFactoryInitPreset();

    juce::String getCurrentPatchFile() const;
    juce::String getLastLoadError() const;
    // The editor's own loads report here too (a file that could not be read).
    void setLastLoadError(const juce::String& text);
    // A patch just adopted from a preset record counts as unmodified.
    void clearModifiedFlags() noexcept
    {
        structureDirty.store(false);
        valueDirty.store(false);
    }

    // The report of a load that restored only part of its graph, for the editor to show once.
    void setPendingLoadReport(juce::String text);
    juce::String takePendingLoadReport();
    // The failed graph save the user has not been told of yet, emptied by taking it.
    juce::String takeSaveFailureMessage();
    void clearSaveFailureReport();

    EditorViewRecord& getEditorViewRecord() noexcept { return editorViewRecord; }
    Vostrelle::GraphCore::NodeEditorStateMap& getNodeEditorStates() noexcept { return nodeEditorStates; }
    UndoHistory& getMainUndoManager() noexcept { return mainUndoManager; }
    UndoHistory& getParameterUndoManager() noexcept { return parameterUndoManager; }
    // False while the undo histories hold steps recorded against a patch that a load or a restore has replaced
    // since: a host's restore, on its own thread, has them emptied only once the message thread gets to it, and
    // their steps name modules by id, which the restored patch may well carry. Any thread.
    bool undoHistoriesFollowThePatch() const noexcept { return undoHistoryRevision.load() == reloadRevision.load(); }
    // Message thread: empties histories recorded against a replaced patch; true when it did.
    bool dropUndoHistoriesOfAReplacedPatch();
    void setShowBadges(bool on) noexcept { showBadges.store(on); }
    bool isShowingBadges() const noexcept { return showBadges.load(); }
    // Any thread (the canvas sets it from its frame). A change is saved with the project state, so the host
    // hears of it once; setting the value it already has tells nothing.
    void setPluginMixFrozen(bool on);
    // The patch document (metadata, front panel, view sizes, variants) changed: the project state rebuilds it.
    void markDocumentChanged() noexcept { frontPanelRevision.fetch_add(1); }
    bool isPluginMixFrozen() const noexcept { return pluginMixFrozen.load(); }

private:
    void updateStateTreeLocked();
    juce::ValueTree rebuildGraphChild(const juce::ValueTree& previous, std::uint64_t revisionSeen);
    // Adopts the host's tree only when it is a project state of this version whose graph restores; otherwise
    // nothing changes and the load report says why.
    void restoreStateTree(juce::ValueTree incoming);
    void adoptRestoredDocument(Vostrelle::Quillmere::Serialization::PatchDocument restored,
                               Vostrelle::Quillmere::Serialization::VariantRuntimeState runtime);
    // A restore or load keeps the listeners quiet and the worker paused; returns the requests the pause
    // dropped, which the end raises again when the graph was not replaced.
    std::uint32_t beginExclusiveStateChange() noexcept;
    void endExclusiveStateChange(bool replaced, std::uint32_t droppedRequests) noexcept;
    void setCurrentPatchFile(const juce::String& path);
    void clearUndoHistories();

    Vostrelle::GraphCore::NodeEditorStateMap nodeEditorStates;
    Vostrelle::Quillmere::Serialization::PatchDocument document;
    Vostrelle::Quillmere::Serialization::VariantRuntimeState variantRuntime;
    EditorViewRecord editorViewRecord;
    juce::ValueTree stateTree { "parameters-1.0.0" };
    mutable std::mutex patchFileMutex;
    juce::String currentPatchFile;
    juce::String lastLoadError;
    std::mutex loadReportMutex;
    juce::String pendingLoadReport;
    std::mutex saveReportMutex;
    juce::String saveFailureMessage;
    juce::String saveFailureDetail;
    UndoHistory mainUndoManager;
    UndoHistory parameterUndoManager;
    // The reload revision of the patch the undo histories were recorded against.
    std::atomic<std::uint64_t> undoHistoryRevision { 1 };
    // ---- end of project state and patch files -------------------------------------------------------------

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPluginAudioProcessor)
};

} // namespace Vostrelle::Quillmere::Plugin
