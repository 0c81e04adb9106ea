// The editor window's canvas draws (Mesa's OpenGL on a private X server) while the patch it shows is replaced
// or changed under it: a factory patch's front panel with a control bound to a knob module, a second page and
// the variant list in Operate and Layout, and a submodule's graph with the inspector in Edit Graph, while the
// host's thread restores the project state again and again, or the message thread loads the patch as the
// editor does; frames that edit the document in Layout while the message thread's timer applies the programs
// a host selects; the top bar and the patch information while the browser loads factory presets. CI also runs
// it in a thread-sanitizer build, where a frame that reads a table or document the replacement frees, or
// meets another thread's change of the document outside the view lock, is reported.

#include "../editor/EditorWindowTestSupport.h"
#include "CanvasTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "presets/FactoryPresets.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "serialization/PatchVariants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
enum class Shown
{
    Operate,
    Layout,
    SubmoduleGraph
};

struct ShownCase
{
    const char* name;
    Shown shown;
};

constexpr ShownCase shownCases[] { { "the front panel in Operate", Shown::Operate },
                                   { "the front panel in Layout", Shown::Layout },
                                   { "a submodule's graph with the inspector in Edit Graph", Shown::SubmoduleGraph } };

const juce::String boundKnobName { "Bound Knob" };
const juce::String submoduleName { "Inner" };

// How many replacements each case waits for, and how many frames it wants drawn among them.
constexpr int replacements = 6;
constexpr int framesAmongReplacements = 6;

// The factory patches the preset browser offers, but for the Welcome copies.
std::vector<Presets::PresetRecord> factoryPatches()
{
    std::vector<Presets::PresetRecord> records;
    Presets::collectFactoryPresetRecords(records);
    std::erase_if(records, [](const Presets::PresetRecord& record) {
        return record.kind != Presets::presetKindPatch || ! record.patchId.has_value() || record.hidden
               || record.category == Presets::presetCategoryWelcome;
    });
    return records;
}

// The editor window on the canvas over a factory patch to which the test adds what the frames must meet: a
// knob module cabled to a gain, a control bound to the knob on the main page and on a second page, a variant,
// and a submodule holding a gain. The patch is kept as the host saves it and as a patch file.
class ReplacedPatchWindow : public EditorWindowHarness
{
public:
    using EditorWindowFixture::editor;
    using EditorWindowFixture::view;

    void open(Shown shownNow)
    {
        shown = shownNow;
        SetUp();
        auto preferences = processor->getPreferences();
        preferences.useGpuGraphRenderer = true;
        processor->applyUserPreferences(preferences);

        const auto records = factoryPatches();
        ASSERT_FALSE(records.empty());
        const auto* record = &records.front();
        const auto text = Presets::loadFactoryPresetTextById(*record->patchId);
        ASSERT_TRUE(text.has_value());
        ASSERT_TRUE(processor->loadPatchFile(*text, {})) << processor->getLastLoadError();
        addWhatTheFramesMeet();

        // The variant as the window's command makes it, and the patch saved, before any frame draws.
        openEditor();
        ASSERT_TRUE(view().createVariant("Bright", "", Serialization::VariantCaptureMode::AllModules));
        processor->getStateInformation(state);
        patchFile = folder.get().getChildFile("replaced.p00tch");
        ASSERT_TRUE(processor->savePreset(patchFile));

        editor->setVisible(true);
        editor->addToDesktop(0);
        ASSERT_TRUE(view().getUseGpuGraphRenderer());
        ASSERT_TRUE(waitUntilCanvasLive(canvas()));
        // The variant list is drawn in every frame, as the open popup draws it.
        // The hook holds the canvas itself: a frame still running it must not read the fixture's editor pointer,
        // which the close resets.
        auto* const drawn = &canvas();
        drawn->setFrameContentHook([drawn] { drawn->drawVariantPopupContents(); });
        canvas().setFrameObserver([this] { ++frames; });
        showWhatTheCaseDraws();
    }

    void close()
    {
        if (editor != nullptr && view().getGpuCanvas() != nullptr)
        {
            canvas().setFrameObserver({});
            canvas().setFrameContentHook({});
        }
        TearDown();
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // After a replacement the window shows the patch's root level again: the submodule case enters it anew.
    void showWhatTheCaseDraws()
    {
        switch (shown)
        {
            case Shown::Operate: view().setFrontPanelViewMode(EditorViewMode::Operate); break;
            case Shown::Layout: view().setFrontPanelViewMode(EditorViewMode::Layout); break;
            case Shown::SubmoduleGraph:
            {
                view().setFrontPanelViewMode(EditorViewMode::EditGraph);
                if (view().getGraph() != &graph())
                    break;
                std::shared_ptr<Processors::SubmoduleProcessor> inner;
                {
                    const std::lock_guard lock(graph().mutex);
                    for (const auto& [id, module] : graph().nodes)
                        if (auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(module))
                            inner = submodule;
                }
                if (inner == nullptr)
                    break;
                editor->enterSubmodule(*inner);
                view().selectAllComponents();
                canvas().showInspector();
                break;
            }
        }
    }

    // The message loop runs, frames keep coming, and the window follows each replacement, until `done`.
    bool drawUntil(const std::function<bool()>& done)
    {
        return pumpMessagesUntil([&] {
            showWhatTheCaseDraws();
            canvas().getOpenGLContext().triggerRepaint();
            return done();
        });
    }

    Shown shown = Shown::Operate;
    juce::MemoryBlock state;
    juce::File patchFile;
    std::atomic<int> frames { 0 };

private:
    void addWhatTheFramesMeet()
    {
        auto& root = graph();
        auto gain = GraphCore::createProcessorByType(&root, "GainProcessor");
        auto knob = std::dynamic_pointer_cast<Processors::KnobProcessor>(GraphCore::createProcessorByType(&root, "KnobProcessor"));
        auto inner = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(
            GraphCore::createProcessorByType(&root, "SubmoduleProcessor"));
        ASSERT_NE(gain, nullptr);
        ASSERT_NE(knob, nullptr);
        ASSERT_NE(inner, nullptr);
        gain->name = "Bound Gain";
        knob->name = boundKnobName.toStdString();
        inner->submoduleName = submoduleName.toStdString();
        root.addNode(gain);
        root.addNode(knob);
        root.addNode(inner);
        ASSERT_TRUE(root.connect(knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid).has_value());
        auto innerGain = GraphCore::createProcessorByType(&inner->nestedGraph, "GainProcessor");
        ASSERT_NE(innerGain, nullptr);
        inner->nestedGraph.addNode(innerGain);

        const juce::ScopedLock views(processor->getViewLock());
        auto& panel = processor->getPatchDocument().frontPanel;
        panel.ensureMainPage();
        Serialization::FrontPanelPage second;
        second.id = "second";
        second.title = "Second";
        second.order = 1;
        panel.pages.push_back(second);
        for (const auto* page : { "main", "second" })
        {
            Serialization::FrontPanelItem item;
            item.id = juce::String("bound-") + page;
            item.pageId = page;
            item.targetNodeName = boundKnobName;
            item.parameterKey = "__bound";
            item.x = 20.0f;
            item.y = 20.0f;
            panel.items.push_back(item);
        }
        panel.normalize();
        processor->markDocumentChanged();
    }
};

// Runs `replace` until it has replaced the patch `replacements` times and the frames have drawn at least
// `framesAmongReplacements` frames between the first replacement and the last.
void checkFramesAmongReplacements(ReplacedPatchWindow& window, const std::function<int()>& replacementsDone)
{
    ASSERT_TRUE(window.drawUntil([&] { return replacementsDone() >= 1; })) << "the first replacement";
    const int framesAtFirst = window.frames;
    ASSERT_TRUE(window.drawUntil([&] {
        return replacementsDone() >= replacements && window.frames - framesAtFirst >= framesAmongReplacements;
    })) << "replacements: " << replacementsDone() << ", frames among them: " << window.frames - framesAtFirst;
}

// Loads one patch after another through `issue` (told how many it issued before), each once the window's
// processor adopted the one before, until the frames drew among the loads as above.
void checkFramesAmongLoads(ReplacedPatchWindow& window, const std::function<void(int issued)>& issue)
{
    int issued = 0;
    int adopted = 0;
    std::uint64_t revisionBeforeLoad = 0;
    checkFramesAmongReplacements(window, [&] {
        const auto revision = window.processor->getReloadRevision();
        if (issued > adopted && revision != revisionBeforeLoad)
            ++adopted;
        if (issued == adopted)
        {
            revisionBeforeLoad = revision;
            issue(issued++);
        }
        return adopted;
    });
}

// Runs `replaceWhileDrawing` in a window of its own for each case of what the frames draw.
void forEachShownCase(const std::function<void(ReplacedPatchWindow&)>& replaceWhileDrawing)
{
    for (const auto& shownCase : shownCases)
    {
        SCOPED_TRACE(shownCase.name);
        ReplacedPatchWindow window;
        window.open(shownCase.shown);
        if (! ::testing::Test::HasFatalFailure())
            replaceWhileDrawing(window);
        window.close();
    }
}
} // namespace

TEST(CanvasStress, FramesDrawThePatchWhileTheHostsThreadRestoresItAgainAndAgain)
{
    forEachShownCase([](ReplacedPatchWindow& window) {
        std::atomic<bool> stop { false };
        std::atomic<int> restores { 0 };
        std::thread host([&] {
            while (! stop)
            {
                const int framesBefore = window.frames;
                window.processor->setStateInformation(window.state.getData(), static_cast<int>(window.state.getSize()));
                ++restores;
                // A frame between one restore and the next, so that on a loaded machine the restores, which hold
                // the view lock, never starve the frames they are meant to meet.
                while (! stop && window.frames == framesBefore)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        checkFramesAmongReplacements(window, [&] { return restores.load(); });
        stop = true;
        host.join();
    });
}

TEST(CanvasStress, FramesDrawThePatchWhileTheMessageThreadLoadsPatchesAndPresets)
{
    forEachShownCase([](ReplacedPatchWindow& window) {
        // As the editor loads: a patch file opened (posted, then read and adopted), and a preset picked in
        // the browser (adopted at once), one after the other.
        Presets::PresetRecord preset;
        preset.kind = Presets::presetKindPatch;
        preset.title = "Replaced";
        preset.file = window.patchFile;
        checkFramesAmongLoads(window, [&](int issued) {
            if (issued % 2 == 0)
                window.editor->loadPreset(window.patchFile);
            else
                window.editor->loadPresetRecord(preset);
        });
    });
}

// A host saves the project on its own thread while the frames turn the front panel's pages (a selection the
// message thread hands them moves the panel to the selected control's page) and the document is marked changed,
// so that each save writes the panel out anew.
TEST(CanvasStress, HostSavesWriteThePanelOutWhileFramesTurnItsPages)
{
    ReplacedPatchWindow window;
    window.open(Shown::Operate);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };
    // The counters are read relaxed: a count seen must not order a save after the frame it waited for, nor a
    // page turn after the save it counted, or the sanitizer could not see a save and a frame meet.
    std::thread host([&] {
        while (! stop)
        {
            const int framesBefore = window.frames.load(std::memory_order_relaxed);
            juce::MemoryBlock saved;
            window.processor->getStateInformation(saved);
            saves.fetch_add(1, std::memory_order_relaxed);
            while (! stop && window.frames.load(std::memory_order_relaxed) == framesBefore)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int turns = 0;
    checkFramesAmongReplacements(window, [&] {
        {
            const juce::ScopedLock views(window.processor->getViewLock());
            window.view().setPendingFrontPanelSelectionId(turns++ % 2 == 0 ? "bound-second" : "bound-main");
        }
        window.processor->markDocumentChanged();
        return saves.load(std::memory_order_relaxed);
    });
    stop = true;
    host.join();
    window.close();
}

// A host whose callbacks take a frame's time: each notice it waits for returns once the canvas has begun a new
// frame, so that what the message thread does next meets a frame under way. The canvas draws one frame after
// another meanwhile, whether or not the message thread asks for them.
class HostWaitingForAFrame : public juce::AudioProcessorListener
{
public:
    HostWaitingForAFrame(ReplacedPatchWindow& shownWindow, std::function<bool(int index, float value)> waitsOnParameter,
                         bool waitsOnProgramChanges)
        : window(shownWindow), onParameter(std::move(waitsOnParameter)), onProgramChanges(waitsOnProgramChanges)
    {
        window.canvas().getOpenGLContext().setContinuousRepainting(true);
        window.processor->addListener(this);
    }

    ~HostWaitingForAFrame() override
    {
        window.processor->removeListener(this);
        window.canvas().getOpenGLContext().setContinuousRepainting(false);
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        if (onParameter && onParameter(index, value))
            waitForAFrame();
    }

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (onProgramChanges && details.programChanged)
            waitForAFrame();
    }

private:
    void waitForAFrame()
    {
        auto& canvas = window.canvas();
        const int begun = canvas.getFramesBegunCount();
        const auto deadline = std::chrono::steady_clock::now() + conditionBound;
        while (canvas.getFramesBegunCount() == begun && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ReplacedPatchWindow& window;
    std::function<bool(int, float)> onParameter;
    bool onProgramChanges = false;
};

// Frames in Layout make, each of them, the edits of a drag's frame: the background opacity slider and the bound
// control moved by a pixel, each of which normalises the whole document, variants included. Meanwhile a host
// selects programs on its own thread (the base and two variants), which the processor's timer applies on the
// message thread, and the editor's sync then publishes the variant state, reading the variants again.
TEST(CanvasStress, LayoutDragsInFramesMeetTheTimerApplyingTheHostsPrograms)
{
    ReplacedPatchWindow window;
    window.open(Shown::Layout);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(window.view().createVariant("Dark", "", Serialization::VariantCaptureMode::AllModules));
    auto* const drawn = &window.canvas();
    drawn->setFrameContentHook([drawn, step = 0]() mutable {
        auto& owner = drawn->getOwner();
        auto* panel = owner.getFrontPanelModel();
        if (panel == nullptr)
            return;
        ++step;
        panel->background.opacity = step % 2 == 0 ? 0.25f : 0.75f;
        owner.notifyPatchDocumentChanged(true);
        for (auto& item : panel->items)
            if (item.id == "bound-main")
            {
                item.x = 20.0f + static_cast<float>(step % 8);
                item.manualPosition = true;
            }
        owner.notifyPatchDocumentChanged(true);
    });
    {
        // Told of each program change the timer applied, before the editor's sync publishes it.
        HostWaitingForAFrame slowHost(window, {}, true);
        std::atomic<bool> stop { false };
        std::atomic<int> programs { 0 };
        std::thread host([&] {
            while (! stop)
            {
                const int framesBefore = window.frames;
                window.processor->setCurrentProgram(programs % 3);
                while (! stop && (window.processor->getPendingProgram() != -1 || window.frames == framesBefore))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++programs;
            }
        });
        checkFramesAmongReplacements(window, [&] { return programs.load(); });
        stop = true;
        host.join();
    }
    window.close();
}

// Frames draw the top bar (the patch's title and id) and read the patch information into the editor's fields,
// while the message thread loads factory presets as the browser asks for them, each load writing the preset's
// title, author, tags and category into the document after the host heard the Mix go back to full.
TEST(CanvasStress, TheTopBarAndPatchInformationDrawWhileTheBrowserLoadsFactoryPresets)
{
    const auto records = factoryPatches();
    ASSERT_GE(records.size(), 2u);
    ReplacedPatchWindow window;
    window.open(Shown::Operate);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto* const drawn = &window.canvas();
    drawn->setFrameContentHook([drawn] { drawn->loadPatchInformationEditor(); });
    auto* mix = window.processor->getHostParameterPointers().mix;
    ASSERT_NE(mix, nullptr);
    ASSERT_TRUE(window.view().onLoadPresetRequested);
    {
        HostWaitingForAFrame slowHost(
            window, [index = mix->getParameterIndex()](int changed, float value) { return changed == index && value > 0.999f; },
            false);
        checkFramesAmongLoads(window, [&](int issued) {
            // A preset picked in the browser puts the Mix back to full, which the host hears.
            mix->setValueNotifyingHost(0.5f);
            window.view().onLoadPresetRequested(records[static_cast<std::size_t>(issued % 2)]);
        });
    }
    window.close();
}

} // namespace Vostrelle::Quillmere::UI::Testing
