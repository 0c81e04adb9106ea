// Every factory patch's front panel in the window a host opens for a new instance that plays it: the editor
// opens in Operate on the canvas, at the size a new instance gets (with the preference to fit the window to the
// panel off, as it comes, and on), and every item of the panel lies inside the page area, with nothing to scroll.

#include "../editor/EditorWindowTestSupport.h"

#include "presets/FactoryPresets.h"
#include "ui/canvas/FrontPanelBinding.h"
#include "ui/canvas/FrontPanelPage.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
struct FactoryPanel
{
    std::string patchId;
    std::string fileName;
};

void PrintTo(const FactoryPanel& panel, std::ostream* out) { *out << panel.fileName; }

std::vector<FactoryPanel> factoryPanels()
{
    std::vector<Presets::PresetRecord> records;
    Presets::collectFactoryPresetRecords(records);
    std::vector<FactoryPanel> panels;
    for (const auto& record : records)
        if (record.kind == Presets::presetKindPatch && record.patchId.has_value() && ! record.hidden
            && record.category != Presets::presetCategoryWelcome)
            panels.push_back({ *record.patchId, record.resourceName });
    return panels;
}

class FactoryPanelWindow : public EditorWindowFixture,
                           public ::testing::WithParamInterface<std::tuple<FactoryPanel, bool>>
{
};

TEST_P(FactoryPanelWindow, ShowsEveryItemWholeInTheWindowANewInstanceOpens)
{
    const auto& [panel, fitToPanel] = GetParam();
    auto preferences = processor->getPreferences();
    preferences.useGpuGraphRenderer = true;
    preferences.autoFitFrontPanelEditor = fitToPanel;
    processor->applyUserPreferences(preferences);

    // The patch as a host's program change or the preset browser loads it, before the window first opens.
    const auto text = Presets::loadFactoryPresetTextById(panel.patchId);
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(processor->loadPatchFile(*text, {})) << processor->getLastLoadError();
    openEditor();
    settle();
    ASSERT_TRUE(view().getUseGpuGraphRenderer());
    ASSERT_NE(view().getGpuCanvas(), nullptr);
    ASSERT_EQ(view().getViewMode(), EditorViewMode::Operate);
    ASSERT_EQ(view().getBounds(), editor->getLocalBounds()) << "the canvas fills the window";

    Serialization::FrontPanelModel model;
    {
        // The frames normalise the front panel under the view lock.
        const juce::ScopedLock views(processor->getViewLock());
        model = processor->getPatchDocument().frontPanel;
    }
    model.canvas.sanitize();
    if (! fitToPanel)
    {
        EXPECT_EQ(editor->getWidth(), 800);
        EXPECT_EQ(editor->getHeight(), 400);
    }
    else
    {
        EXPECT_EQ(editor->getHeight(), static_cast<int>(model.canvas.height) + 54);
    }

    const auto area = view().computeCanvasLayout(false).graphContentArea;
    const FrontPanelScreenRect page { area.getX(), area.getY(), area.getWidth(), area.getHeight() };
    const auto items = collectFrontPanelItemsOnPage(model, model.activePageId);
    ASSERT_FALSE(items.empty());
    float scrollX = 0.0f;
    float scrollY = 0.0f;
    const auto placed = placeFrontPanelPage(model.canvas, items, page, scrollX, scrollY);
    EXPECT_LE(placed.maxScrollX, 1.0f) << "the panel scrolls sideways in " << editor->getWidth() << " x " << editor->getHeight();
    EXPECT_LE(placed.maxScrollY, 1.0f) << "the panel scrolls down in " << editor->getWidth() << " x " << editor->getHeight();
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const auto& r = placed.itemRects[i];
        EXPECT_TRUE(r.x >= page.x && r.y >= page.y && r.x + r.w <= page.x + page.w && r.y + r.h <= page.y + page.h)
            << items[i]->labelOverride << items[i]->text << " at " << r.x << ", " << r.y << " (" << r.w << " x " << r.h
            << ") outside the page " << page.x << ", " << page.y << " (" << page.w << " x " << page.h << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Factory, FactoryPanelWindow, ::testing::Combine(::testing::ValuesIn(factoryPanels()), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::get<0>(info.param).fileName)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + (std::get<1>(info.param) ? "_fitted" : "_asItComes");
                         });

// What the panel shows beside each knob of Telephone EQ: the percent knob's own unit, drawn after its value,
// and the unit a macro knob cannot carry, named in its caption.
using FactoryPanelUnits = EditorWindowFixture;

TEST_F(FactoryPanelUnits, TelephoneEqsKnobsShowTheUnitsOfWhatTheySet)
{
    const auto text = Presets::loadFactoryPresetTextById("vo.quillmere.factory.telephone-eq");
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(processor->loadPatchFile(*text, {})) << processor->getLastLoadError();
    std::vector<std::string> shown;
    for (const auto& item : processor->getPatchDocument().frontPanel.items)
        if (item.kind == Serialization::FrontPanelItemKind::control)
        {
            const auto binding = resolveFrontPanelItemBinding(graph(), item);
            ASSERT_NE(binding.parameter, nullptr) << item.labelOverride;
            shown.push_back(item.labelOverride.toStdString() + " | " + binding.parameter->unit);
        }
    EXPECT_EQ(shown, (std::vector<std::string> { "Low Edge (Hz) | ", "High Edge (Hz) | ", "Grit (dB) | ", "Mix | %" }));
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
