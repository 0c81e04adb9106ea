// A module's structure changed on the message thread, as the plug-in window's canvas and panels change it,
// while the processor's compile worker reads it for its passes, a host's thread saves the project, and the
// canvas's frames draw the inspector. CI runs these in a thread-sanitizer build: an edit that reaches the pins,
// families or parameter table outside the patch's structure locks is reported where it meets a reader.

#include "../editor/EditorWindowTestSupport.h"
#include "../editors/ImGuiTestHarness.h"
#include "CanvasTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "pdhost/PdCompileService.h"
#include "pdhost/PdManifest.h"
#include "pdhost/PdPatchProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Processors::PdPatchProcessor;
using Processors::SubmoduleProcessor;

// The plug-in's window over its processor with the canvas on, as the user's preference has it, in Edit Graph.
// It is not put on screen: the test's own thread stands in for the canvas's OpenGL thread where frames matter.
class WindowOnTheCanvas : public EditorWindowHarness
{
public:
    using EditorWindowFixture::editor;
    using EditorWindowFixture::view;

    void open()
    {
        SetUp();
        auto preferences = processor->getPreferences();
        preferences.useGpuGraphRenderer = true;
        processor->applyUserPreferences(preferences);
        openEditor();
        view().setFrontPanelViewMode(EditorViewMode::EditGraph);
        ASSERT_NE(view().getGpuCanvas(), nullptr);
        processor->prepareToPlay(48000.0, 128);
    }

    ~WindowOnTheCanvas() override { TearDown(); }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }
    Engine::CompileWorker& worker() { return processor->getCompileWorker(); }

    // A new module of `type` in the level the window shows, placed as the canvas's module dock places it.
    std::shared_ptr<GraphCore::NodeProcessor> add(const char* type, juce::Point<float> position)
    {
        auto module = GraphCore::createProcessorByType(view().getGraph(), type);
        EXPECT_NE(module, nullptr) << type;
        if (module == nullptr)
            return nullptr;
        view().addNode(module, position);
        EXPECT_NE(view().getNodeComponent(module->uuid), nullptr) << type;
        return module;
    }

    // Waits until the compile worker has taken every request the edits raised: its pass is under way (or
    // over), so an edit made now meets it. The bound only keeps a fault from hanging.
    bool waitForThePassToStart()
    {
        const auto deadline = std::chrono::steady_clock::now() + conditionBound;
        while (worker().pendingRequests() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return worker().pendingRequests() == 0;
    }

    // Waits until no request waits and no pass runs; the bound only keeps a fault from hanging.
    bool waitUntilTheWorkerIsIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + conditionBound;
        while (worker().isBusy() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return ! worker().isBusy();
    }
};

// A host's thread that saves the project each time the message thread has made another edit, as a host saves
// once it hears that the state changed. Not saving back to back: a save holds the view lock while it waits for
// the state lock, so a host saving without pause would hold every edit back until the worker's pass is over,
// and no edit would meet a pass.
class HostSavesAfterEdits
{
public:
    explicit HostSavesAfterEdits(Plugin::AudioPluginAudioProcessor& processor)
        : thread([this, &processor] {
              int saved = 0;
              for (;;)
              {
                  {
                      std::unique_lock lock(mutex);
                      changed.wait(lock, [&] { return stopping || edits != saved; });
                      if (stopping)
                          return;
                      saved = edits;
                  }
                  juce::MemoryBlock block;
                  processor.getStateInformation(block);
                  if (block.getSize() > 0)
                      ++saves;
              }
          })
    {
    }

    ~HostSavesAfterEdits() { finish(); }

    void edited()
    {
        {
            const std::lock_guard lock(mutex);
            ++edits;
        }
        changed.notify_one();
    }

    void finish()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_one();
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> saves { 0 };

private:
    std::mutex mutex;
    std::condition_variable changed;
    int edits = 0;
    bool stopping = false;
    std::thread thread;
};

// A family edit as the canvas's inspector posts it (kind 0 inserts a member at `value`, 1 removes the member at
// `value`, 2 sets the size to `value`) and the size it leaves. From one member the cycle grows the family by
// slots and by size and shrinks it back; the first member, and the cable on it, stay.
struct FamilyEdit
{
    int kind;
    int value;
    int sizeAfter;
};

constexpr FamilyEdit familyEditCycle[] { { 0, 1, 2 }, { 0, 1, 3 }, { 2, 5, 5 }, { 1, 1, 4 }, { 1, 2, 3 }, { 2, 1, 1 } };

struct EditedFamily
{
    std::shared_ptr<GraphCore::NodeProcessor> module;
    const char* family;
};

int familySize(const GraphCore::NodeProcessor& module, const char* family)
{
    const auto* definition = module.findPinFamily(family);
    return definition == nullptr ? -1 : static_cast<int>(definition->members.size());
}

// Runs the cycle `cycles` times on each of `families` (modules of the level the window shows), one edit at a
// time, each made as soon as the compile worker has started the pass the edit before asked for, with the
// host saving after each edit.
void editFamiliesAgainstPassesAndSaves(WindowOnTheCanvas& window, const std::vector<EditedFamily>& families, int cycles)
{
    for (const auto& edited : families)
        ASSERT_EQ(familySize(*edited.module, edited.family), 1) << edited.module->getTypeName();
    auto& worker = window.worker();
    const auto passesBefore = worker.completedPasses();
    HostSavesAfterEdits host(*window.processor);
    int edits = 0;
    for (int cycle = 0; cycle < cycles; ++cycle)
        for (const auto& step : familyEditCycle)
            for (const auto& edited : families)
            {
                window.canvas().flushPendingStructuralMutations(
                    { { step.kind, edited.module->uuid, edited.family, step.value } });
                ASSERT_EQ(familySize(*edited.module, edited.family), step.sizeAfter)
                    << edited.module->getTypeName() << ", edit " << step.kind << " " << step.value;
                host.edited();
                ++edits;
                ASSERT_TRUE(window.waitForThePassToStart()) << "no compile came after edit " << edits;
                // The window's own messages (the host's notices, the variant refresh) are delivered now and then.
                if (edits % 16 == 0)
                    ASSERT_TRUE(deliverPostedMessages());
            }
    host.finish();
    // Every edit asked for a compile, and the worker ran one after it.
    ASSERT_TRUE(window.waitUntilTheWorkerIsIdle());
    EXPECT_GE(worker.completedPasses() - passesBefore, static_cast<std::uint64_t>(edits));
    EXPECT_GE(host.saves.load(), 1);
    for (const auto& edited : families)
    {
        // The family and the pins it makes agree once the edits are over.
        const auto* definition = edited.module->findPinFamily(edited.family);
        ASSERT_NE(definition, nullptr);
        ASSERT_EQ(definition->members.size(), 1u);
        for (const auto& [key, pin] : definition->members.front().inputPins)
            EXPECT_EQ(edited.module->inputPins.count(pin), 1u) << key;
        for (const auto& [key, pin] : definition->members.front().outputPins)
            EXPECT_EQ(edited.module->outputPins.count(pin), 1u) << key;
    }
}

uuids::uuid firstPin(const GraphCore::NodeProcessor& module, int kind, bool output)
{
    const auto pins = module.collectPinIdsOfKind(kind);
    const auto& side = output ? pins.outputs : pins.inputs;
    EXPECT_FALSE(side.empty()) << module.getTypeName();
    return side.empty() ? uuids::uuid {} : side.front();
}

// The canvas's frames on a thread of their own, as its OpenGL thread draws them: each holds the view lock and
// the ImGui lock for the whole frame and draws the inspector, the pointer sweeping its rows.
class InspectorFrames
{
public:
    // `area` is the inspector's, as the view lays it out on the message thread.
    InspectorFrames(GraphViewComponent& view, ImGuiGraphCanvasComponent& canvas, juce::Rectangle<float> area,
                    const GraphCore::NodeProcessor& inspected)
        : thread([this, &view, &canvas, area, &inspected] {
              for (int frame = 0; ! stop.load(); ++frame)
              {
                  const juce::ScopedLock viewLock(view.getViewLock());
                  const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
                  ImGui::GetIO().MousePos =
                      ImVec2(area.getX() + static_cast<float>((frame * 37) % std::max(1, static_cast<int>(area.getWidth()))),
                             area.getY() + static_cast<float>((frame * 13) % 420));
                  harness.frame([&] { canvas.drawInspectorPanel(); });
                  canvas.postQueuedEdits();
                  const auto selected = view.getSelectedNodeComponents();
                  if (selected.size() == 1 && selected.front()->node.get() == &inspected)
                      ++framesOfTheModule;
              }
          })
    {
    }

    ~InspectorFrames() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> framesOfTheModule { 0 };

private:
    ImGuiHarness harness;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// A Pure Data module's Compile with a manifest (or its Reset, with none), as its panel runs them, and the pins
// that leaves.
struct PdEdit
{
    const char* what;
    const char* manifest;
    std::size_t audioInputs;
    std::size_t parameterPins;
};

const PdEdit pdEditCycle[] {
    { "Compile with three inputs and two pinned parameters",
      R"({"audioInputs": 3, "audioOutputs": 1, "parameters": [{"name": "gain", "max": 4, "hasPin": true}, {"name": "depth", "hasPin": true}]})",
      3, 2 },
    { "Compile with one input", R"({"audioInputs": 1, "audioOutputs": 1})", 1, 0 },
    { "Reset", nullptr, 1, 1 },
};

} // namespace

// The canvas's family edits (a member added, a member removed, the size set) on a mixer in the audio path and on
// a multi-output scaler cabled to a gain, each made while the compile worker's pass for the edit before runs and
// followed by a host's save.
TEST(CanvasStress, FamilyEditsOfTheCanvasMeetTheCompileWorkersPassesAndTheHostsSaves)
{
    WindowOnTheCanvas window;
    ASSERT_NO_FATAL_FAILURE(window.open());
    const auto mixer = window.add("MixerProcessor", { 200.0f, 120.0f });
    const auto gain = window.add("GainProcessor", { 420.0f, 120.0f });
    const auto scaler = window.add("MultiOutputScaler", { 200.0f, 320.0f });
    ASSERT_TRUE(mixer && gain && scaler);
    ASSERT_TRUE(Tests::insertModulesOnFirstChannel(window.graph(), { mixer, gain }));
    ASSERT_TRUE(window.graph()
                    .connect(firstPin(*scaler, GraphCore::PinKindParameter, true), gain->parameters.find("gain")->pinUuid)
                    .has_value());
    ASSERT_TRUE(deliverPostedMessages());

    ASSERT_NO_FATAL_FAILURE(editFamiliesAgainstPassesAndSaves(window, { { mixer, "inputs" }, { scaler, "outputs" } }, 12));
}

// A Pure Data module in the audio path, its inspector drawn in every frame, while its panel's Compile switches
// the manifest between one audio input and three inputs with two pinned parameters, and its Reset brings back
// the default patch: each apply is made while the compile worker's pass for the one before runs and a frame
// draws, and is followed by a host's save.
TEST(CanvasStress, PdCompileAndResetMeetTheCompileWorkerTheHostsSavesAndInspectorFrames)
{
    WindowOnTheCanvas window;
    ASSERT_NO_FATAL_FAILURE(window.open());
    const auto pd = std::dynamic_pointer_cast<PdPatchProcessor>(window.add("PdPatchProcessor", { 200.0f, 120.0f }));
    ASSERT_NE(pd, nullptr);
    ASSERT_TRUE(Tests::insertModulesOnFirstChannel(window.graph(), { pd }));
    {
        const juce::ScopedLock lock(window.view().getViewLock());
        window.view().getNodeComponent(pd->uuid)->selected = true;
    }
    window.canvas().showInspector();
    ASSERT_TRUE(deliverPostedMessages());
    const auto area = window.view().computeCanvasLayout(true).inspectorArea;
    ASSERT_FALSE(area.isEmpty());

    auto& worker = window.worker();
    const auto passesBefore = worker.completedPasses();
    HostSavesAfterEdits host(*window.processor);
    InspectorFrames frames(window.view(), window.canvas(), area, *pd);
    constexpr int rounds = 12 * static_cast<int>(std::size(pdEditCycle));
    for (int round = 0; round < rounds; ++round)
    {
        const auto& step = pdEditCycle[static_cast<std::size_t>(round) % std::size(pdEditCycle)];
        const int framesBefore = frames.framesOfTheModule;
        if (step.manifest != nullptr)
            pd->applyPatchAndManifest(PdPatchProcessor::defaultPatchText, step.manifest, true);
        else
            pd->resetToDefaultPatch();
        ASSERT_EQ(pd->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.size(), step.audioInputs) << step.what;
        ASSERT_EQ(pd->collectPinIdsOfKind(GraphCore::PinKindParameter).inputs.size(), step.parameterPins) << step.what;
        host.edited();
        ASSERT_TRUE(window.waitForThePassToStart()) << "no compile came after: " << step.what;
        const auto deadline = std::chrono::steady_clock::now() + conditionBound;
        while (frames.framesOfTheModule <= framesBefore + 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GT(frames.framesOfTheModule.load(), framesBefore + 1) << "no frame drew the inspector after: " << step.what;
        if (round % 8 == 7)
            ASSERT_TRUE(deliverPostedMessages());
    }
    frames.finish();
    host.finish();
    // Every apply changed the pins and asked for a compile, and the worker ran one after it.
    ASSERT_TRUE(window.waitUntilTheWorkerIsIdle());
    EXPECT_GE(worker.completedPasses() - passesBefore, static_cast<std::uint64_t>(rounds));
    EXPECT_GE(host.saves.load(), 1);
    // The last step was Reset: the module holds the default texts, and its saved state says so.
    EXPECT_EQ(pd->getPatchText(), PdPatchProcessor::defaultPatchText);
    EXPECT_EQ(pd->getManifestText(), PdHost::defaultManifestText());
    EXPECT_TRUE(PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(120)));
}

// A mixer inside a submodule, in the patch's audio path through the submodule's ports, edited on the canvas while
// the window shows that level: the nested level's edits take the patch's structure locks too, so they meet the
// compile worker's passes over the flattened patch and the host's saves as the top level's do.
TEST(CanvasStress, FamilyEditsInsideASubmoduleMeetTheCompileWorkersPassesAndTheHostsSaves)
{
    WindowOnTheCanvas window;
    ASSERT_NO_FATAL_FAILURE(window.open());
    const auto submodule = std::dynamic_pointer_cast<SubmoduleProcessor>(window.add("SubmoduleProcessor", { 200.0f, 120.0f }));
    ASSERT_NE(submodule, nullptr);
    window.editor->enterSubmodule(*submodule);
    ASSERT_EQ(window.view().getGraph(), &submodule->nestedGraph);
    const auto portIn = window.add("SubmoduleAudioInputProcessor", { 40.0f, 120.0f });
    const auto mixer = window.add("MixerProcessor", { 220.0f, 120.0f });
    const auto portOut = window.add("SubmoduleAudioOutputProcessor", { 400.0f, 120.0f });
    ASSERT_TRUE(portIn && mixer && portOut);
    auto& inner = submodule->nestedGraph;
    ASSERT_TRUE(inner.connect(firstPin(*portIn, GraphCore::PinKindAudio, true), firstPin(*mixer, GraphCore::PinKindAudio, false))
                    .has_value());
    ASSERT_TRUE(inner.connect(firstPin(*mixer, GraphCore::PinKindAudio, true), firstPin(*portOut, GraphCore::PinKindAudio, false))
                    .has_value());
    window.editor->navigateToLevel(0);
    ASSERT_TRUE(Tests::insertModulesOnFirstChannel(window.graph(), { submodule }));
    window.editor->enterSubmodule(*submodule);
    ASSERT_EQ(window.view().getGraph(), &inner);
    ASSERT_TRUE(deliverPostedMessages());

    ASSERT_NO_FATAL_FAILURE(editFamiliesAgainstPassesAndSaves(window, { { mixer, "inputs" } }, 32));
}

} // namespace Vostrelle::Quillmere::UI::Testing
