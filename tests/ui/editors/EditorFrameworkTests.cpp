// What every inline editor shares: the look-and-feels of the native knobs and drop-downs, routing a revert
// to the view's undo machinery, and the growable text buffer behind the immediate-mode text fields.

#include "ImGuiTestHarness.h"

#include "ui/GraphViewTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "ui/editors/EditorLookAndFeels.h"
#include "ui/editors/InlineNodeEditor.h"
#include "ui/editors/TextEditBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::NodeProcessor;

namespace
{

TEST(EditorLookAndFeels, BothSetTheColoursOfTheirTables)
{
    const GraphControlLookAndFeel knob;
    const std::vector<std::pair<int, juce::uint32>> knobColours {
        { juce::Slider::rotarySliderFillColourId, 0xFFD68A38 }, { juce::Slider::rotarySliderOutlineColourId, 0xFF303945 },
        { juce::Slider::thumbColourId, 0xFFE6EDF3 },            { juce::Slider::textBoxBackgroundColourId, 0xFF101317 },
        { juce::Slider::textBoxOutlineColourId, 0xFF2A3139 },   { juce::Slider::textBoxTextColourId, 0xFFE0E7EF },
    };
    for (const auto& [id, argb] : knobColours)
        EXPECT_EQ(knob.findColour(id).getARGB(), argb) << std::hex << id;

    const StatusComboBox box;
    const std::vector<std::pair<int, juce::uint32>> boxColours {
        { juce::ComboBox::backgroundColourId, 0xFF202830 },       { juce::ComboBox::outlineColourId, 0xFF384550 },
        { juce::ComboBox::textColourId, 0xFFE8EEF4 },             { juce::ComboBox::arrowColourId, 0xFFE8EEF4 },
        { juce::PopupMenu::backgroundColourId, 0xFF273139 },      { juce::PopupMenu::textColourId, 0xFFE8EEF4 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xFF3C4B55 },
        { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF },
    };
    for (const auto& [id, argb] : boxColours)
    {
        EXPECT_EQ(box.lookAndFeel.findColour(id).getARGB(), argb) << std::hex << id;
        // The same id is asked of the look-and-feel and then of the box, so a colour overridden on
        // the component itself would fail this check while the one before it still passes.
        EXPECT_EQ(box.findColour(id).getARGB(), argb) << std::hex << id;
    }
    EXPECT_EQ(&box.getLookAndFeel(), &box.lookAndFeel);
}

TEST(EditorLookAndFeels, AKnobWhoseSmallerSideIsTwelveOrLessDrawsNothing)
{
    GraphControlLookAndFeel look;
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&look);
    const auto drawsSomething = [&](int width, int height) {
        juce::Image image(juce::Image::ARGB, 64, 64, true);
        juce::Graphics g(image);
        look.drawRotarySlider(g, 0, 0, width, height, 0.5f, 1.2f * juce::MathConstants<float>::pi,
                              2.8f * juce::MathConstants<float>::pi, slider);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() != 0)
                    return true;
        return false;
    };
    // 12 is the last side that stays blank, whichever dimension it is, and 13 by 13 is drawn.
    EXPECT_FALSE(drawsSomething(12, 40));
    EXPECT_FALSE(drawsSomething(40, 12));
    EXPECT_TRUE(drawsSomething(13, 13));
    slider.setLookAndFeel(nullptr);

    juce::Slider sized;
    for (const auto& [side, radius] : std::vector<std::pair<int, int>> { { 20, 5 }, { 48, 8 }, { 200, 11 } })
    {
        sized.setSize(side, side + 30);
        EXPECT_EQ(look.getSliderThumbRadius(sized), radius) << side;
    }
}

TEST(EditorLookAndFeels, PopupItemsAreColouredByTheStatusOfTheirText)
{
    StatusComboBox box;
    box.addItemWithStatus("In 1 [Active]", 1, 1);
    box.addItemWithStatus("In 2 [Inactive]", 2, 0);
    // An item with empty text and one with id 0 are both refused, and neither may leave a status
    // behind: four calls give two items and two entries in itemStatus.
    box.addItemWithStatus("", 3, 1);
    box.addItemWithStatus("No id", 0, 1);
    EXPECT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.itemStatus.size(), 2u);

    const auto backgroundOf = [&box](const juce::String& text, bool highlighted) {
        juce::Image image(juce::Image::ARGB, 140, 22, true);
        juce::Graphics g(image);
        box.lookAndFeel.drawPopupMenuItem(g, { 0, 0, 140, 22 }, false, true, highlighted, false, false, text, {},
                                          nullptr, nullptr);
        return image.getPixelAt(1, 1).getARGB();
    };
    // Before any popup the look-and-feel knows no owner: every item is inactive.
    EXPECT_EQ(backgroundOf("In 1 [Active]", false), 0xFF312121u);
    // The owner is set by hand because no popup is opened here. With it the drawing can look up
    // the status the box recorded for an item's text.
    box.lookAndFeel.owner = &box;
    EXPECT_EQ(backgroundOf("In 1 [Active]", false), 0xFF1F2F24u);
    EXPECT_EQ(backgroundOf("In 2 [Inactive]", false), 0xFF312121u);
    // Not an item of this box, so it counts as inactive although its text says [Active]: the
    // recorded status decides, not the wording.
    EXPECT_EQ(backgroundOf("Out 7 [Active]", false), 0xFF312121u);
    // Highlighting brightens the status colour instead of using the popup's general highlight
    // colour, so an active row stays recognisable under the mouse.
    EXPECT_EQ(backgroundOf("In 1 [Active]", true), juce::Colour(0xFF1F2F24).brighter(0.18f).getARGB());

    // The odd starting width shows that a separator sets just the height and leaves the caller's
    // width as it was.
    int width = 77;
    int height = 0;
    box.lookAndFeel.getIdealPopupMenuItemSize({}, true, 20, width, height);
    EXPECT_EQ(width, 77);
    EXPECT_EQ(height, 4);
    box.lookAndFeel.getIdealPopupMenuItemSize("In 1 [Active]", false, 20, width, height);
    EXPECT_EQ(width, 140);
    EXPECT_EQ(height, 22);
}

// ---- reverting through the view ---------------------------------------------------------------------

struct RevertFromEditor : ::testing::Test
{
    void SetUp() override
    {
        gain = Vostrelle::GraphCore::createProcessorByType(&patch.graph, "GainProcessor");
        patch.graph.addNode(gain);
        patch.place(gain, { 100.0f, 100.0f });
        view = makeEditGraphView(patch);
        node = view->getNodeComponent(gain->uuid);
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // is why TearDown checks node for null.
        ASSERT_NE(node, nullptr);
        // The editor has to sit inside the node: that parentage is its link to the view, and a
        // component without it is refused in the test below.
        node->addAndMakeVisible(editor);
        // Replaces the view's restore step with a recorder that accepts every request, so received
        // holds one entry per call that got this far.
        view->restoreParametersFromVariant = [this](NodeProcessor&, const std::vector<std::string>& ids) {
            received.push_back(ids);
            return true;
        };
    }

    void TearDown() override
    {
        if (node != nullptr)
            node->removeChildComponent(&editor);
    }

    GraphWithStates patch;
    std::shared_ptr<NodeProcessor> gain;
    std::unique_ptr<GraphViewComponent> view;
    NodeComponent* node = nullptr;
    juce::Component editor;
    std::vector<std::vector<std::string>> received;
};

TEST_F(RevertFromEditor, SkipsEmptyIdsAndPassesAnEmptyListOn)
{
    EXPECT_TRUE(revertParametersFromEditor(editor, gain.get(), { "", "gain", "" }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::vector<std::string> { "gain" });

    // An empty list reaches the view, which reverts nothing.
    EXPECT_FALSE(revertParametersFromEditor(editor, gain.get(), {}));
    // Filtering turns this list into an empty one, so it ends like the call before it: false, with
    // no new entry in received.
    EXPECT_FALSE(revertParametersFromEditor(editor, gain.get(), { "" }));
    EXPECT_EQ(received.size(), 1u);

    EXPECT_FALSE(revertParametersFromEditor(editor, nullptr, { "gain" }));
    juce::Component outside;
    EXPECT_FALSE(revertParametersFromEditor(outside, gain.get(), { "gain" }));
    EXPECT_TRUE(revertParameterIdsUndoable(*view, gain.get(), { "gain", "" }));
    // The null module and the parentless component did not reach the handler, so the step from 1
    // to 2 comes from the direct call alone.
    EXPECT_EQ(received.size(), 2u);
}

// ---- the growable text buffer -----------------------------------------------------------------------

TEST(TextEditBufferTests, StartsAt4096BytesAndGrowsAtLeastTwofoldWhileTyping)
{
    ImGuiHarness imgui;
    TextEditBuffer buffer;
    const auto draw = [&buffer] { buffer.drawEditor("##field", ImVec2(400.0f, 200.0f)); };
    imgui.frame(draw);
    EXPECT_EQ(buffer.capacity(), 4096u);
    EXPECT_FALSE(buffer.scrollbarShown);

    // The click gives the field keyboard focus; without it the typed characters would not reach
    // the buffer.
    imgui.click(ImVec2(40.0f, 40.0f), draw);
    std::string typed;
    // Gives 6190 bytes: 300 lines of 18 fixed characters plus 790 digits. That exceeds 4096 but
    // stays below 8192, so growing by just what the text needs would miss the capacity checked
    // below.
    for (int line = 0; line < 300; ++line)
        typed += "line " + std::to_string(line) + " of the text\n";
    ASSERT_GT(typed.size(), 4096u);
    imgui.type(typed.c_str(), draw);
    EXPECT_EQ(buffer.getText(), typed);
    EXPECT_GE(buffer.capacity(), 8192u);
    // Lines this short fit: no bar, no sideways scroll.
    EXPECT_FALSE(buffer.scrollbarShown);
    EXPECT_EQ(buffer.scrollX, 0.0f);

    // An assigned text always leaves a whole first buffer's room to type into.
    buffer.assign(std::string(10, 'x'));
    // 4097 is 4096 bytes to type into plus the terminating zero, added on top of the text's own
    // length.
    EXPECT_EQ(buffer.capacity(), 10u + 4097u);
    buffer.assign(std::string(5000, 'x'));
    EXPECT_EQ(buffer.capacity(), 5000u + 4097u);
}

TEST(TextEditBufferTests, ALineWiderThanTheFieldShowsTheBarWhichScrollsTheText)
{
    ImGuiHarness imgui;
    TextEditBuffer buffer;
    buffer.assign("short\n" + std::string(300, 'w') + "\nshort");
    const ImVec2 size(300.0f, 160.0f);
    const auto draw = [&] { buffer.drawEditor("##wide", size); };
    imgui.frame(draw);
    ASSERT_TRUE(buffer.scrollbarShown);
    EXPECT_EQ(buffer.scrollX, 0.0f);

    // Dragging the bar's grab to the far right scrolls to the end of the widest line.
    const float barY = size.y - 0.5f * ImGui::GetStyle().ScrollbarSize + ImGui::GetStyle().WindowPadding.y;
    // With ImGui's default style the field starts at (8, 8) and the bar's centre is at y = 160 - 7
    // + 8 = 161; x = 12 is just inside the bar's left end, where the grab sits at scroll 0.
    const float barLeft = ImGui::GetStyle().WindowPadding.x + 4.0f;
    imgui.moveTo(ImVec2(barLeft, barY));
    // The button is held by hand rather than through click, which would release it after one
    // frame; the drag needs one frame to take the grab and another to move it.
    ImGui::GetIO().MouseDown[0] = true;
    imgui.frame(draw);
    EXPECT_TRUE(buffer.draggingScrollbar);
    imgui.moveTo(ImVec2(barLeft + 1000.0f, barY));
    imgui.frame(draw);
    EXPECT_GT(buffer.scrollX, buffer.widestLine - size.x);
    ImGui::GetIO().MouseDown[0] = false;
    imgui.frame(draw);
    EXPECT_FALSE(buffer.draggingScrollbar);

    // The text shrinks while scrolled to the far right. The next frame has to reset scrollX, or
    // the short line would be drawn out of view to the left.
    buffer.assign("fits");
    imgui.frame(draw);
    EXPECT_FALSE(buffer.scrollbarShown);
    EXPECT_EQ(buffer.scrollX, 0.0f);
}

} // namespace
