// The preset browser in the plug-in's own editor window, on a real canvas under a private X server: the
// Preset Browser view mode draws it, and a record chosen in a frame reaches the processor on the message
// thread, as a patch that plays or as an inserted submodule.

#include "../editor/EditorWindowTestSupport.h"
#include "CanvasTestSupport.h"

#include "presets/PresetLibraryBuild.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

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
        EditorWindowFixture::SetUp();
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
        // The window keeps the canvas off until the canvas draws the graph itself; the browser needs it on.
        view().setUseGpuGraphRenderer(true);
        editor->setVisible(true);
        editor->addToDesktop(0);
        ASSERT_NE(view().getGpuCanvas(), nullptr);
        ASSERT_TRUE(waitUntilLive());
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // As the canvas window's wait: JUCE attaches once more when it first sees the window.
    bool waitUntilLive()
    {
        const auto live = [&] {
            return canvas().isContextAttached()
                && canvas().getContextCreationCount() == canvas().getContextClosingCount() + 1;
        };
        if (! pumpMessagesUntil(live, 1000))
            return false;
        pumpMessagesUntil([] { return false; }, 4);
        return pumpMessagesUntil(live, 1000) && waitForNextFrame(canvas()).has_value() && live();
    }

    // The first output channel settles at the input (0.5) times the gain.
    bool playsAt(float db)
    {
        const float expected = 0.5f * std::pow(10.0f, db / 20.0f);
        return renderUntil([expected](const auto& block) { return std::abs(block.getSample(0, 63) - expected) < 1e-3f; });
    }

    // Chosen inside a frame, on the OpenGL thread, as the browser's load callback is called.
    void chooseInFrame(const juce::File& file)
    {
        const auto record = Presets::userPresetRecordFromFile(file, folder.get());
        ASSERT_TRUE(record.has_value());
        ASSERT_TRUE(inspectNextFrame(canvas(), [&] { canvas().requestPresetBrowserLoad(*record); }));
    }

    juce::File quietPatch = folder.get().getChildFile("Quiet.p00tch");
    juce::File busSubmodule = folder.get().getChildFile("Bus.subp00tch");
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

    // Leaving the mode hides it, and the frame no longer draws the panel.
    view().setFrontPanelViewMode(EditorViewMode::EditGraph);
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
    EXPECT_FALSE(browser.isVisible());
}

TEST_F(PresetBrowserInTheEditor, AChosenUserPatchPlaysAndAChosenSubmoduleIsInserted)
{
    view().setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    ASSERT_TRUE(waitForChain());
    ASSERT_TRUE(playsAt(0.0f));

    chooseInFrame(quietPatch);
    ASSERT_TRUE(pumpMessagesUntil([&] { return processor->getPatchDocument().metadata.title == "Quiet"; }));
    EXPECT_TRUE(playsAt(-6.0f));

    const auto before = moduleCount();
    chooseInFrame(busSubmodule);
    ASSERT_TRUE(pumpMessagesUntil([&] { return moduleCount() == before + 1; }));
    std::lock_guard lock(graph().mutex);
    int submodules = 0;
    for (const auto& [id, module] : graph().nodes)
        submodules += dynamic_cast<Processors::SubmoduleProcessor*>(module.get()) != nullptr ? 1 : 0;
    EXPECT_EQ(submodules, 1);
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
