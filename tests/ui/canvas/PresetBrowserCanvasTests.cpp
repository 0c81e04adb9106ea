// The preset browser in the plug-in's own editor window, on a real canvas under a private X server: the
// Preset Browser view mode draws it, and a record chosen in a frame reaches the processor on the message
// thread, as a patch that plays or as an inserted submodule.

#include "../editor/EditorWindowTestSupport.h"
#include "CanvasTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "presets/PresetLibraryBuild.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
constexpr std::uint32_t background = 0xFF0B0E12;
constexpr std::uint32_t panelBackground = 0xFF101317;
constexpr std::uint32_t searchField = 0xFF252B33;
constexpr std::uint32_t searchFieldActive = 0xFF3C4B55;
constexpr std::uint32_t searchFieldHovered = 0xFF202830;

class PresetBrowserInTheEditor : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        // The user preset folder lies in the documents folder of the home folder: a private one for this test.
        if (const char* home = std::getenv("HOME"))
            previousHome = home;
        EditorWindowFixture::SetUp();
        ASSERT_EQ(setenv("HOME", folder.get().getChildFile("home").getFullPathName().toRawUTF8(), 1), 0);
        ASSERT_TRUE(presetFolder.createDirectory().wasOk());
        // A user patch with a gain at -6 dB on the first channel, and a submodule file beside it; then a fresh
        // processor on the init patch.
        auto gain = Tests::insertGainOnFirstChannel(graph());
        ASSERT_NE(gain, nullptr);
        gain->setParameterFloat(gain->parameters.find("gain"), -6.0f, GraphCore::ParameterChangeUser);
        processor->getPatchDocument().metadata.title = "Quiet";
        ASSERT_TRUE(processor->savePreset(quietPatch));
        ASSERT_TRUE(processor->savePreset(busSubmodule));
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(settingsFile);
        auto preferences = processor->getPreferences();
        preferences.useGpuGraphRenderer = true;
        processor->applyUserPreferences(preferences);

        openEditor();
        // The window draws on the canvas as the preference asks; the browser needs it.
        ASSERT_TRUE(view().getUseGpuGraphRenderer());
        editor->setVisible(true);
        editor->addToDesktop(0);
        ASSERT_NE(view().getGpuCanvas(), nullptr);
        ASSERT_TRUE(waitUntilLive());
    }

    void TearDown() override
    {
        if (editor != nullptr && view().getGpuCanvas() != nullptr)
            canvas().setMouseButtonQuery({});
        // The last canvas takes the preset index with it, so no build reads the home folder after this.
        EditorWindowFixture::TearDown();
        if (previousHome.has_value())
            setenv("HOME", previousHome->c_str(), 1);
        else
            unsetenv("HOME");
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // The canvas's browser model, called as the canvas calls it: under the ImGui lock.
    template <typename Fn>
    auto withModel(Fn&& fn)
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        return fn(canvas().getPresetBrowserModel());
    }

    std::optional<std::string> hoveredRow()
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        return canvas().getPresetBrowserView().getHoveredId();
    }

    void pointAt(juce::Point<float> point)
    {
        canvas().mouseMove(mouseEventAt(canvas(), point, {}));
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    }

    // Lists only the presets the search finds, then finds the row of `id` by hovering down the presets column.
    std::optional<juce::Point<float>> rowOf(const std::string& search, const std::string& id)
    {
        withModel([&](auto& model) { model.setSearchText(search); });
        ImVec2 column;
        ImVec2 size;
        EXPECT_TRUE(inspectNextFrame(canvas(), [&] {
            for (auto* window : GImGui->Windows)
                if (window->Active && std::strstr(window->Name, "Presets##PresetBrowser") != nullptr)
                {
                    column = window->Pos;
                    size = window->Size;
                }
        }));
        if (size.x <= 0.0f)
            return std::nullopt;
        for (float y = column.y; y < column.y + 100.0f; y += 3.0f)
        {
            const juce::Point<float> point(column.x + size.x * 0.5f, y);
            pointAt(point);
            if (hoveredRow() == std::optional<std::string>(id))
                return point;
        }
        return std::nullopt;
    }

    void press(juce::Point<float> point, bool down, int clicks = 1)
    {
        buttonDown = down;
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        if (down)
            canvas().mouseDown(mouseEventAt(canvas(), point, left, clicks));
        else
            canvas().mouseUp(mouseEventAt(canvas(), point, left, clicks));
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    }

    bool waitUntilLive() { return waitUntilCanvasLive(canvas()); }

    // The first output channel settles at the input (0.5) times the gain.
    bool playsAt(float db)
    {
        const float expected = 0.5f * std::pow(10.0f, db / 20.0f);
        return renderUntil([expected](const auto& block) { return std::abs(block.getSample(0, 63) - expected) < 1e-3f; });
    }

    // Waits until the index lists `id`.
    bool indexed(const std::string& id)
    {
        return pumpMessagesUntil(
            [&] {
                return withModel([&](auto& model) {
                    model.refreshFromIndex();
                    const auto& records = model.getRecords();
                    return ! model.isIndexing()
                        && std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.id == id; });
                });
            },
            2000);
    }

    bool pressCtrlP()
    {
        return canvas().keyPressed(juce::KeyPress('P', juce::ModifierKeys::ctrlModifier, 0));
    }

    // The title of the dialog the canvas shows, read as the frame reads it.
    juce::String pendingDialogTitle()
    {
        const juce::ScopedLock lock(view().getViewLock());
        return canvas().getDialogPresenter().getPendingDialog().title;
    }

    // Centre of the canvas dialog's button `index` (0 = leftmost) of a row of `count`, once it shows.
    std::optional<juce::Point<float>> dialogButton(const char* title, int index, int count)
    {
        std::optional<juce::Point<float>> centre;
        EXPECT_TRUE(inspectNextFrame(canvas(), [&] {
            auto* popup = ImGui::FindWindowByName(title);
            if (popup == nullptr || ! popup->Active)
                return;
            const float row = static_cast<float>(count) * 104.0f + static_cast<float>(count - 1) * 14.0f;
            centre = juce::Point<float>(popup->Pos.x + (popup->Size.x - row) / 2.0f + static_cast<float>(index) * 118.0f + 52.0f,
                                        popup->Pos.y + popup->Size.y - 28.0f);
        }));
        return centre;
    }

    // `clicks` as JUCE counts the press: 2 for the second click of a double-click.
    void click(juce::Point<float> point, int clicks = 1)
    {
        pointAt(point);
        press(point, true, clicks);
        press(point, false, clicks);
    }

    void play(const juce::MidiMessage& message)
    {
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent(message, 0);
        processor->processBlock(buffer, midi);
    }

    std::optional<std::string> previousHome;
    juce::File presetFolder =
        folder.get().getChildFile("home/Documents").getChildFile("Vostrelle").getChildFile("Quillmere").getChildFile("Presets");
    juce::File quietPatch = presetFolder.getChildFile("Quiet.p00tch");
    juce::File busSubmodule = presetFolder.getChildFile("Bus.subp00tch");
    std::atomic<bool> buttonDown { false };
    // A clock that stands still: frames a fixed step apart, whatever the load.
    TestMillisecondClock clock;
};

TEST_F(PresetBrowserInTheEditor, TheViewModeShowsTheBrowserBelowTheTopBar)
{
    view().setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    ASSERT_EQ(view().getViewMode(), EditorViewMode::PresetBrowser);
    const auto frame = waitForNextFrame(canvas());
    ASSERT_TRUE(frame.has_value());

    auto& browser = canvas().getPresetBrowserView();
    EXPECT_TRUE(browser.isVisible());
    const auto area = view().computeCanvasLayout(false).graphArea;
    EXPECT_EQ(browser.getBounds(), area);
    EXPECT_TRUE(browser.containsPoint(area.getCentreX(), area.getCentreY()));
    EXPECT_FALSE(browser.containsPoint(area.getCentreX(), area.getY() - 9.0f));

    // The panel's own colour left of the search field, and the field in the middle of the first row.
    const int left = juce::roundToInt(area.getX()) + 2;
    const int middle = juce::roundToInt(area.getX() + (area.getWidth() - 110.0f) * 0.5f);
    const int top = juce::roundToInt(area.getY());
    EXPECT_LE(colourDistance(frame->at(left, top + 5), panelBackground), 1);
    const auto field = frame->at(middle, top + 12);
    EXPECT_TRUE(colourDistance(field, searchField) <= 1 || colourDistance(field, searchFieldActive) <= 1
                || colourDistance(field, searchFieldHovered) <= 1)
        << std::hex << field;

    // Leaving the mode hides it, and the frame no longer draws the panel (Operate draws no graph over it).
    view().setFrontPanelViewMode(EditorViewMode::Operate);
    const auto after = waitForNextFrame(canvas());
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(browser.isVisible());
    EXPECT_FALSE(browser.containsPoint(area.getCentreX(), area.getCentreY()));
    EXPECT_LE(colourDistance(after->at(left, top + 5), background), 1);

    // The close callback, called inside a frame, leaves the mode on the message thread.
    view().setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    ASSERT_TRUE(browser.isVisible());
    ASSERT_TRUE(inspectNextFrame(canvas(), [&] { canvas().closePresetBrowser(); }));
    EXPECT_TRUE(pumpMessagesUntil([&] { return view().getViewMode() != EditorViewMode::PresetBrowser; }));
    // A frame under way as the mode left may still have shown the browser; the next frame hides it.
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    EXPECT_FALSE(browser.isVisible());
}

TEST_F(PresetBrowserInTheEditor, AClickedUserPatchPlaysAndADoubleClickedSubmoduleIsInserted)
{
    clock.install(view());
    canvas().setMouseButtonQuery([this] { return buttonDown.load(); });
    view().setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    ASSERT_TRUE(waitForChain());
    ASSERT_TRUE(playsAt(0.0f));

    const std::string quietId = "file:" + quietPatch.getFullPathName().toStdString();
    const std::string busId = "file:" + busSubmodule.getFullPathName().toStdString();
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            return withModel([&](auto& model) {
                model.refreshFromIndex();
                const auto& records = model.getRecords();
                return ! model.isIndexing()
                    && std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.id == busId; });
            });
        },
        2000));

    // One click on the user patch loads it.
    const auto quiet = rowOf("Quiet", quietId);
    ASSERT_TRUE(quiet.has_value());
    press(*quiet, true);
    press(*quiet, false);
    ASSERT_TRUE(pumpMessagesUntil([&] { return processor->getPatchDocument().metadata.title == "Quiet"; }));
    EXPECT_TRUE(playsAt(-6.0f));
    EXPECT_EQ(view().getViewMode(), EditorViewMode::PresetBrowser);

    // A double click on the submodule inserts it and leaves the browser.
    const auto before = moduleCount();
    const auto bus = rowOf("Quiet", busId);
    ASSERT_TRUE(bus.has_value());
    press(*bus, true);
    press(*bus, false);
    EXPECT_EQ(moduleCount(), before) << "one click only selects a submodule";
    press(*bus, true, 2);
    press(*bus, false, 2);
    ASSERT_TRUE(pumpMessagesUntil([&] { return moduleCount() == before + 1; }));
    EXPECT_TRUE(pumpMessagesUntil([&] { return view().getViewMode() != EditorViewMode::PresetBrowser; }));
    std::lock_guard lock(graph().mutex);
    int submodules = 0;
    for (const auto& [id, module] : graph().nodes)
        submodules += dynamic_cast<Processors::SubmoduleProcessor*>(module.get()) != nullptr ? 1 : 0;
    EXPECT_EQ(submodules, 1);
}

TEST_F(PresetBrowserInTheEditor, AUserPresetSavedWithNewInformationGivesItBackWhenChosenAgain)
{
    using GraphAction = GraphViewComponent::GraphAction;
    clock.install(view());
    canvas().setMouseButtonQuery([this] { return buttonDown.load(); });
    view().setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    const std::string quietId = "file:" + quietPatch.getFullPathName().toStdString();
    ASSERT_TRUE(indexed(quietId));
    const auto chooseQuiet = [&] {
        const auto row = rowOf("Quiet", quietId);
        ASSERT_TRUE(row.has_value());
        click(*row);
        ASSERT_TRUE(pumpMessagesUntil([&] { return processor->getCurrentPatchFile() == quietPatch.getFullPathName(); }));
    };
    chooseQuiet();
    ASSERT_EQ(processor->getPatchDocument().metadata.title, "Quiet");

    // The patch information as its popup's Save writes it, then Save in place, then Clear.
    {
        const juce::ScopedLock lock(view().getViewLock());
        auto& metadata = processor->getPatchDocument().metadata;
        metadata.title = "Quiet Room";
        metadata.author = "Mira Vale";
        metadata.description = "A softer first channel.";
    }
    view().notifyPatchDocumentChanged(true);
    editor->handleGraphAction(GraphAction::saveAction);
    ASSERT_FALSE(processor->isStructureDirty());
    editor->handleGraphAction(GraphAction::clearAction);
    ASSERT_TRUE(processor->getCurrentPatchFile().isEmpty());

    // The browser lists the file as it now is, and choosing it again gives that back, unmodified.
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            return withModel([&](auto& model) {
                model.refreshFromIndex();
                const auto& records = model.getRecords();
                return std::any_of(records.begin(), records.end(), [&](const auto& record) {
                    return record.id == quietId && record.title == "Quiet Room";
                });
            });
        }))
        << "the list still says what the file held before the save";
    chooseQuiet();
    {
        const juce::ScopedLock lock(view().getViewLock());
        const auto& metadata = processor->getPatchDocument().metadata;
        EXPECT_EQ(metadata.title, "Quiet Room");
        EXPECT_EQ(metadata.author, "Mira Vale");
        EXPECT_EQ(metadata.description, "A softer first channel.");
    }
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_FALSE(processor->isValueDirty());

    // The next Save writes it again.
    editor->handleGraphAction(GraphAction::saveAction);
    const auto saved = juce::JSON::parse(quietPatch.loadFileAsString()).getProperty("metadata", {});
    EXPECT_EQ(saved.getProperty("title", {}).toString(), "Quiet Room");
    EXPECT_EQ(saved.getProperty("author", {}).toString(), "Mira Vale");
}

TEST_F(PresetBrowserInTheEditor, ClosingReturnsToTheModeItOpenedFromWhileThatModeHasSomethingToShow)
{
    // Ctrl shortcuts wait while the dock's search field types.
    view().setModuleDockVisible(false);
    auto& panel = *view().getFrontPanelModel();
    const auto setItems = [&](const std::vector<bool>& visibility) {
        const juce::ScopedLock lock(view().getViewLock());
        panel.items.clear();
        for (std::size_t i = 0; i < visibility.size(); ++i)
        {
            Serialization::FrontPanelItem item;
            item.id = "item" + juce::String(static_cast<int>(i));
            item.kind = Serialization::FrontPanelItemKind::text;
            item.text = "Hello";
            item.visible = visibility[i];
            panel.items.push_back(item);
        }
    };

    struct Case
    {
        EditorViewMode from;
        std::vector<bool> items;
        EditorViewMode back;
    };
    const Case cases[] {
        { EditorViewMode::Operate, {}, EditorViewMode::EditGraph },
        { EditorViewMode::Operate, { false }, EditorViewMode::EditGraph },
        { EditorViewMode::Operate, { false, true }, EditorViewMode::Operate },
        { EditorViewMode::Layout, { true }, EditorViewMode::Layout },
        { EditorViewMode::Layout, {}, EditorViewMode::EditGraph },
        { EditorViewMode::EditGraph, { true }, EditorViewMode::EditGraph },
    };
    for (const auto& c : cases)
    {
        for (const bool byEscape : { false, true })
        {
            SCOPED_TRACE(testing::Message() << "from " << static_cast<int>(c.from) << " with " << c.items.size()
                                            << " items, closed by " << (byEscape ? "Escape" : "the browser"));
            setItems(c.items);
            view().setFrontPanelViewMode(c.from);
            ASSERT_EQ(view().getViewMode(), c.from);
            // Outside Edit Graph the dock's search field is not drawn, and so no longer holds the keys back.
            ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
            EXPECT_TRUE(pressCtrlP());
            EXPECT_EQ(view().getViewMode(), c.from) << "the switch is posted";
            ASSERT_TRUE(pumpMessagesUntil([&] { return view().getViewMode() == EditorViewMode::PresetBrowser; }));
            // A second opening, by key and by the view's command, remembers nothing new.
            EXPECT_TRUE(pressCtrlP());
            EXPECT_TRUE(view().performGraphAction(GraphViewComponent::presetBrowserAction, {}));
            settle();
            ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
            ASSERT_TRUE(canvas().getPresetBrowserView().isVisible());

            if (byEscape)
                EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
            else
                ASSERT_TRUE(inspectNextFrame(canvas(), [&] { canvas().closePresetBrowser(); }));
            ASSERT_TRUE(pumpMessagesUntil([&] { return view().getViewMode() != EditorViewMode::PresetBrowser; }));
            EXPECT_EQ(view().getViewMode(), c.back);
            // A frame under way as the mode left may still have shown the browser; the next frame hides it.
            ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
            EXPECT_FALSE(canvas().getPresetBrowserView().isVisible());
        }
    }
}

TEST_F(PresetBrowserInTheEditor, OpeningClosesTheAutomationManagerAndDisarmsTheProcessorsMidiLearn)
{
    processor->prepareToPlay(48000.0, 64);
    canvas().openAutomationManager();
    // The manager takes its learn callbacks from the frame that draws it.
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    // Learning a knob's binding, as its "Learn" button starts it.
    const auto knob = GraphCore::createProcessorByType(&graph(), "PercentKnobProcessor");
    ASSERT_NE(knob, nullptr);
    {
        const juce::ScopedLock lock(view().getViewLock());
        auto& manager = canvas().getAutomationManager();
        ASSERT_TRUE(manager.isOpen);
        manager.learnNode = knob;
        manager.learning = true;
    }
    view().onStartMidiLearn(0);
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    {
        const juce::ScopedLock lock(view().getViewLock());
        ASSERT_TRUE(canvas().getAutomationManager().learning) << "the frames keep listening";
    }

    // The "Preset Browser" command, as the top bar's button and the menu give it (Ctrl+P waits for the
    // manager to close).
    EXPECT_TRUE(view().performGraphAction(GraphViewComponent::presetBrowserAction, {}));
    ASSERT_TRUE(pumpMessagesUntil([&] { return view().getViewMode() == EditorViewMode::PresetBrowser; }));
    {
        const juce::ScopedLock lock(view().getViewLock());
        const auto& manager = canvas().getAutomationManager();
        EXPECT_FALSE(manager.isOpen);
        EXPECT_FALSE(manager.isVisible);
        EXPECT_FALSE(manager.learning);
    }
    play(juce::MidiMessage::controllerEvent(1, 74, 10));
    EXPECT_FALSE(processor->pollMidiLearn().has_value()) << "the processor still learned";
}

TEST_F(PresetBrowserInTheEditor, APatchChosenOverStructuralChangesAsksFirstAndASubmoduleNever)
{
    clock.install(view());
    canvas().setMouseButtonQuery([this] { return buttonDown.load(); });
    // Ctrl shortcuts wait while the dock's search field types.
    view().setModuleDockVisible(false);
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    EXPECT_TRUE(pressCtrlP());
    ASSERT_TRUE(pumpMessagesUntil([&] { return view().getViewMode() == EditorViewMode::PresetBrowser; }));
    ASSERT_TRUE(waitForChain());
    const std::string quietId = "file:" + quietPatch.getFullPathName().toStdString();
    const std::string busId = "file:" + busSubmodule.getFullPathName().toStdString();
    ASSERT_TRUE(indexed(busId));
    const auto initTitle = processor->getPatchDocument().metadata.title;
    const auto modules = moduleCount();

    // "Cancel" keeps the patch; "OK" loads the chosen one.
    for (const bool accept : { false, true })
    {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        processor->markStructureModified();
        const auto quiet = rowOf("Quiet", quietId);
        ASSERT_TRUE(quiet.has_value());
        click(*quiet);
        settle();
        EXPECT_EQ(processor->getPatchDocument().metadata.title, initTitle) << "loaded without asking";
        ASSERT_EQ(pendingDialogTitle(), "Load p00tch");
        {
            const juce::ScopedLock lock(view().getViewLock());
            const auto& dialog = canvas().getDialogPresenter().getPendingDialog();
            EXPECT_EQ(dialog.message, "p00tch is structurally modified. Do you want to discard the changes and load?");
            EXPECT_EQ(dialog.acceptText, "OK");
            EXPECT_EQ(dialog.cancelText, "Cancel");
        }
        std::optional<juce::Point<float>> button;
        for (int attempt = 0; attempt < 5 && ! button.has_value(); ++attempt)
            button = dialogButton("Load p00tch", accept ? 0 : 1, 2);
        ASSERT_TRUE(button.has_value());
        click(*button);
        ASSERT_TRUE(pumpMessagesUntil([&] { return pendingDialogTitle().isEmpty(); }));
        settle();
        if (! accept)
        {
            EXPECT_EQ(processor->getPatchDocument().metadata.title, initTitle);
            EXPECT_EQ(moduleCount(), modules);
            EXPECT_TRUE(playsAt(0.0f));
        }
    }
    ASSERT_TRUE(pumpMessagesUntil([&] { return processor->getPatchDocument().metadata.title == "Quiet"; }));
    EXPECT_TRUE(playsAt(-6.0f)) << "the processor plays the chosen patch";
    EXPECT_EQ(view().getViewMode(), EditorViewMode::PresetBrowser) << "a load keeps the browser open";
    EXPECT_GT(canvas().getGraphTransitionStartMs(), 0.0) << "the new graph's cables start their transition";

    // A saved submodule is inserted into the modified patch without a question.
    processor->markStructureModified();
    const auto before = moduleCount();
    const auto bus = rowOf("Quiet", busId);
    ASSERT_TRUE(bus.has_value());
    click(*bus);
    click(*bus, 2);
    ASSERT_TRUE(pumpMessagesUntil([&] { return moduleCount() == before + 1; }));
    EXPECT_TRUE(pendingDialogTitle().isEmpty());
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
