// The front panel's drawing primitives and the texts its items show, drawn on a headless ImGui context and
// read back from the draw list: text scales, title bands and their tooltips, gradients, frames, faces,
// tabs and meter scales; and what a control binds to, captions, badges and meter channels from a graph.

#include "../editors/ImGuiTestHarness.h"

#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "graphcore/NodeProcessor.h"
#include "host/IHostAutomationSource.h"
#include "processors/basic/AudioChannelNodeProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"
#include "ui/canvas/FrontPanelBinding.h"
#include "ui/canvas/FrontPanelDrawing.h"
#include "ui/editors/KnobValueWidget.h"
#include "ui/editors/TempoDivisionText.h"
#include "ui/graphview/CableActivity.h"
#include "ui/graphview/GraphViewComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;
using Vostrelle::Quillmere::Serialization::FrontPanelItem;
using Vostrelle::Quillmere::Serialization::FrontPanelItemKind;
namespace Processors = Vostrelle::Quillmere::Processors;
namespace GraphCore = Vostrelle::GraphCore;

namespace
{

// What one call added to the window's draw list.
struct Drawn
{
    // Copies, not pointers into the draw list, so they can still be read after the frame that drew
    // them has ended.
    std::vector<ImDrawVert> vertices;

    bool empty() const { return vertices.empty(); }
    bool hasColour(ImU32 colour) const
    {
        // The packed colour must match exactly, alpha included. An antialiasing fringe vertex with
        // alpha 0 therefore does not count as the opaque colour it borders.
        return std::any_of(vertices.begin(), vertices.end(), [&](const ImDrawVert& v) { return v.col == colour; });
    }
    // Vertical extent of the vertices of one colour.
    float height(ImU32 colour) const
    {
        // The start values are inside out, so with no vertex of the colour the result is about
        // -2e9. A caller has to check for a positive height before dividing by it.
        float top = 1.0e9f, bottom = -1.0e9f;
        for (const auto& v : vertices)
            if (v.col == colour)
            {
                top = std::min(top, v.pos.y);
                bottom = std::max(bottom, v.pos.y);
            }
        return bottom - top;
    }
};

// Shared base of the drawing tests. Each call under test runs in a frame of its own and is judged
// by the vertices it appended, and tooltips are judged by the state that frame left behind.
class FrontPanelDrawing : public ::testing::Test
{
protected:
    // Runs `draw` inside one frame and returns what it added to the window's draw list.
    Drawn capture(const std::function<void(ImDrawList*)>& draw)
    {
        Drawn drawn;
        imgui.frame([&] {
            ImDrawList* list = ImGui::GetWindowDrawList();
            // The list may already hold vertices of the window itself. Counting from here leaves
            // them out, so an empty result means the call drew nothing.
            const int first = list->VtxBuffer.Size;
            draw(list);
            for (int i = first; i < list->VtxBuffer.Size; ++i)
                drawn.vertices.push_back(list->VtxBuffer[i]);
        });
        return drawn;
    }

    static bool tooltipShown()
    {
        // This is the name ImGui gives its first tooltip window. The window object outlives the
        // frame that showed it, so finding it proves nothing; Active is cleared at the start of a
        // frame and set again when the tooltip is submitted. Ask right after the frame in
        // question.
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        return tooltip != nullptr && tooltip->Active;
    }

    ImGuiHarness imgui;
};

TEST_F(FrontPanelDrawing, OneLineTextShrinksToItsBoxButNeverBelowTheLeastScaleNorAboveTheLargest)
{
    // Every stretch of the text reaches as high and as low as the whole, so a clipped one measures alike.
    const juce::String text = "lplplplplplplplplplplplplplp";
    float naturalWidth = 0.0f;
    // The text's glyphs at scale 1, to compare the heights of the scaled ones against.
    const auto natural = capture([&](ImDrawList* list) {
        // Text can be measured with ImGui's current font only inside a frame, so the width is
        // carried out of the lambda by reference.
        naturalWidth = ImGui::CalcTextSize(text.toRawUTF8()).x;
        drawScaledText(list, ImVec2(0, 0), text, 0xFFFFFFFF, 1.0f);
    });
    const float naturalHeight = natural.height(IM_COL32_WHITE);
    ASSERT_GT(naturalHeight, 0.0f);

    struct Case
    {
        float boxWidth;
        // The fit is box width divided by natural width, held between 0.72 and 0.92. Fits of 0.5
        // and 2 land on the two limits, while 0.8 lies between them and is used as it is.
        float expectedScale;
    };
    // Half the text's width in the box: the least scale; twice its width: the largest, not the fit of 2.
    for (const auto& c : { Case { naturalWidth * 0.5f, 0.72f }, Case { naturalWidth * 2.0f, 0.92f },
                           Case { naturalWidth * 0.8f, 0.8f } })
    {
        const auto drawn = capture([&](ImDrawList* list) {
            // Colours go in as 0xAARRGGBB and come back in ImGui's own packing, so 0xFF336699 is
            // looked up below as red 0x33, green 0x66, blue 0x99 and alpha 0xFF.
            drawWrappedTextInRect(list, { 10.0f, 10.0f, c.boxWidth, 40.0f }, text, 0xFF336699, 0.92f, 0.72f);
        });
        ASSERT_FALSE(drawn.empty());
        // Measuring the text's own colour keeps the shadow, which is offset and of another colour,
        // out of the height.
        EXPECT_NEAR(drawn.height(IM_COL32(0x33, 0x66, 0x99, 0xFF)) / naturalHeight, c.expectedScale, 0.01f) << c.boxWidth;
        EXPECT_EQ(drawn.vertices[0].col, IM_COL32(0, 0, 0, 92)); // the shadow first, with 36 % of the text's alpha
    }

    // A box with no width and one with a negative height both draw nothing, not even a shadow.
    for (const auto& box : { FrontPanelScreenRect { 0, 0, 0, 40 }, FrontPanelScreenRect { 0, 0, 100, -1 } })
        EXPECT_TRUE(capture([&](ImDrawList* list) { drawWrappedTextInRect(list, box, text, 0xFFFFFFFF, 0.9f, 0.7f); }).empty());
    EXPECT_TRUE(capture([&](ImDrawList* list) { drawScaledText(list, {}, {}, 0xFFFFFFFF, 1.0f); }).empty());
}

TEST_F(FrontPanelDrawing, ItemTitleBandsShrinkWithTheItemAndCutTitlesShowThemselvesWhole)
{
    // Too long for the widest item below, so the title is cut in all three sizes and a missing
    // tooltip can only come from the pointer's position.
    const juce::String title = "A rather long title for a small control that cannot show it all";
    const auto titleAt = [&](FrontPanelScreenRect rect, ImVec2 mouse) {
        // The pointer has to be in place before the frame runs, because the title decides on its
        // tooltip while it is being drawn.
        imgui.moveTo(mouse);
        const auto drawn = capture([&](ImDrawList* list) { drawFrontPanelItemTitle(list, rect, title, 0xE0FFFFFF); });
        // The first value tells whether anything was drawn, the second whether that same frame
        // showed the tooltip.
        return std::make_pair(! drawn.empty(), tooltipShown());
    };

    struct Case
    {
        float size;
        // Inset of the band from the item's left and right sides; its top is the item's own top.
        float padding;
        float bandHeight;
    };
    for (const auto& c : { Case { 150.0f, 8.0f, 36.0f }, Case { 64.0f, 4.0f, 22.0f }, Case { 40.0f, 4.0f, 22.0f } })
    {
        const FrontPanelScreenRect rect { 100.0f, 200.0f, c.size, c.size };
        // For the 150 pixel item the band runs from x 108 up to but not including 242, and from y
        // 200 up to but not including 236. The points below sit on these edges or a quarter pixel
        // beside them.
        const float right = rect.x + c.size - c.padding;
        // The band's left and top edges belong to it, its right and bottom ones do not.
        EXPECT_EQ(titleAt(rect, { rect.x + c.padding, rect.y }), std::make_pair(true, true)) << c.size;
        EXPECT_EQ(titleAt(rect, { rect.x + c.padding - 0.25f, rect.y + 5 }), std::make_pair(true, false)) << c.size;
        EXPECT_EQ(titleAt(rect, { right - 0.25f, rect.y + c.bandHeight - 0.25f }), std::make_pair(true, true)) << c.size;
        EXPECT_EQ(titleAt(rect, { right, rect.y + 5 }), std::make_pair(true, false)) << c.size;
        // The first row below the band: still within the item, but no longer over the title.
        EXPECT_EQ(titleAt(rect, { rect.x + 20, rect.y + c.bandHeight }), std::make_pair(true, false)) << c.size;
    }

    // A title that fits has no tooltip; one in an item too narrow even for "..." draws nothing at all.
    imgui.moveTo({ 110, 205 });
    // The pointer at 110, 205 is inside the band of a 150 pixel item, so the tooltip stays away
    // because the title fits and not because the pointer misses it.
    EXPECT_FALSE(capture([&](ImDrawList* list) { drawFrontPanelItemTitle(list, { 100, 200, 150, 150 }, "Gain", 0xFFFFFFFF); })
                     .empty());
    EXPECT_FALSE(tooltipShown());
    EXPECT_EQ(titleAt({ 100, 200, 12, 150 }, { 104, 205 }), std::make_pair(false, false));
}

TEST_F(FrontPanelDrawing, ACutTitleIsTheLongestPrefixThatFitsWithItsDots)
{
    // An empty frame makes ImGui select its current font, which the calls below read outside any
    // frame.
    imgui.frame([] {});
    ImFont* font = ImGui::GetFont();
    // Deliberately not the current font size, so the function must measure with the size it is
    // given.
    const float size = ImGui::GetFontSize() * 1.42f;
    const auto width = [&](const juce::String& t) { return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.toRawUTF8()).x; };
    const juce::String title = "Resonance amount";

    // The limit is inclusive: a width of exactly the text's own leaves it uncut.
    EXPECT_EQ(fitTextWithEllipsis(font, size, title, width(title)), title);
    // Half a pixel less than the dots need gives an empty string, not a part of the dots.
    EXPECT_EQ(fitTextWithEllipsis(font, size, title, width("...") - 0.5f), "");
    EXPECT_EQ(fitTextWithEllipsis(font, size, title, width("...")), "...");
    // The prefix ends in a blank here: it goes, the dots follow the word.
    EXPECT_EQ(fitTextWithEllipsis(font, size, title, width("Resonance ...")), "Resonance...");
    for (const float avail : { 40.0f, 61.0f, 90.0f, 140.0f })
    {
        const auto shown = fitTextWithEllipsis(font, size, title, avail);
        ASSERT_TRUE(shown.endsWith("...")) << avail;
        // The count of title characters shown, without the three dots.
        const int kept = shown.length() - 3;
        EXPECT_TRUE(title.startsWith(shown.dropLastCharacters(3))) << shown;
        EXPECT_LE(width(shown), avail);
        // One more character would no longer fit, which proves the prefix is the longest. This
        // check suits only widths whose cut does not fall right after the blank: there the blank
        // is dropped although it would have fitted, as in the case above. Keep that in mind when
        // adding widths.
        EXPECT_GT(width(title.substring(0, kept + 1) + "..."), avail) << shown;
    }
    EXPECT_EQ(fitTextWithEllipsis(font, size, title, 0.0f), "");
}

TEST_F(FrontPanelDrawing, RoundedGradientsShadeEveryVertexTheyAddFringeIncluded)
{
    // Red, green and blue rise from top to bottom while alpha falls from 0xFF to 0x80, so a
    // channel that is swapped or left unshaded shows up.
    const std::uint32_t top = 0xFF204060, bottom = 0x80A0C0E0;
    const auto rounded = capture([&](ImDrawList* list) {
        drawVerticalGradientRect(list, { 10, 20, 100, 50 }, top, bottom, 8.0f, ImDrawFlags_RoundCornersAll);
    });
    ASSERT_FALSE(rounded.empty());
    for (const auto& v : rounded.vertices)
    {
        // Fringe vertices lie slightly outside the rectangle. Clamping gives them the colour of
        // the nearest edge.
        const float t = std::clamp((v.pos.y - 20.0f) / 50.0f, 0.0f, 1.0f);
        // Cuts the fraction off instead of rounding, and the comparison below is exact. Halfway
        // down, red is 0x20 + 128 * 0.5 = 96.
        const auto channel = [t](int a, int b) { return static_cast<ImU32>(a + static_cast<int>(static_cast<float>(b - a) * t)); };
        // Alpha is compared too. A fringe vertex left at alpha 0 would fail, as the gradient's
        // alpha stays at 0x80 or above.
        EXPECT_EQ(v.col, IM_COL32(channel(0x20, 0xA0), channel(0x40, 0xC0), channel(0x60, 0xE0), channel(0xFF, 0x80)))
            << v.pos.x << "," << v.pos.y;
    }
    // Both end colours must really occur; otherwise a gradient that stops short of an edge could
    // still satisfy the loop above.
    EXPECT_TRUE(rounded.hasColour(IM_COL32(0x20, 0x40, 0x60, 0xFF)));
    EXPECT_TRUE(rounded.hasColour(IM_COL32(0xA0, 0xC0, 0xE0, 0x80)));

    const auto square = capture([&](ImDrawList* list) { drawVerticalGradientRect(list, { 0, 0, 10, 10 }, top, bottom, 0.0f, 0); });
    // Without rounding the gradient is a single quad. Its corners run clockwise from the top left,
    // so index 0 is a top corner and index 2 a bottom one.
    ASSERT_EQ(square.vertices.size(), 4u);
    EXPECT_EQ(square.vertices[0].col, IM_COL32(0x20, 0x40, 0x60, 0xFF));
    EXPECT_EQ(square.vertices[2].col, IM_COL32(0xA0, 0xC0, 0xE0, 0x80));
    EXPECT_TRUE(capture([&](ImDrawList* list) { drawVerticalGradientRect(list, { 0, 0, 0, 10 }, top, bottom, 4.0f, 0); }).empty());
}

TEST_F(FrontPanelDrawing, FramesFollowTheirStyleSelectionAndLayoutMode)
{
    struct Case
    {
        // A plain int, so that the table can also hold 7, which is passed without a named constant
        // and still has to get a frame.
        int style;
        bool selected, editing;
        std::uint32_t accent;
        std::vector<ImU32> colours; // each must be among the vertices
    };
    // The black accent makes the mixed outline easy to check: white moved 65 % toward black is 255
    // * 0.35 = 89, and moved 25 % it is 255 * 0.75 = 191, fractions cut off.
    const std::vector<Case> cases {
        { FrontPanelStyleFlatter, false, false, 0xFF54B9FF, {} },
        { FrontPanelStyleFlatter, false, true, 0xFF54B9FF, { IM_COL32(255, 255, 255, 5), IM_COL32(255, 255, 255, 31) } },
        { FrontPanelStyleFlatter, true, false, 0xFF54B9FF, { IM_COL32(0x54, 0xB9, 0xFF, 179) } },
        { FrontPanelStyleFlat, false, false, 0xFF54B9FF, { IM_COL32(0x0F, 0x15, 0x1D, 0xC4), IM_COL32(255, 255, 255, 26) } },
        { FrontPanelStyleFlat, true, true, 0xFF54B9FF, { IM_COL32(0x0F, 0x15, 0x1D, 0xDC), IM_COL32(0x54, 0xB9, 0xFF, 184) } },
        // Meaty's outline mixes white (alpha 36) toward the accent: 65 % when selected, 25 % otherwise.
        { FrontPanelStyleMeaty, true, false, 0xFF000000, { IM_COL32(0x0C, 0x10, 0x19, 0xD2), IM_COL32(89, 89, 89, 132), IM_COL32(0, 0, 0, 66) } },
        { FrontPanelStyleMeaty, false, false, 0xFF000000, { IM_COL32(191, 191, 191, 35), IM_COL32(255, 255, 255, 31) } },
        { 7, false, true, 0xFF000000, { IM_COL32(0x0C, 0x10, 0x19, 0xDA) } },
    };
    for (const auto& c : cases)
    {
        const auto drawn = capture([&](ImDrawList* list) {
            drawFrontPanelItemFrame(list, { 50, 50, 150, 120 }, c.accent, c.selected, c.editing, c.style);
        });
        // An empty colour list is itself an expectation: that case must draw nothing at all. This
        // holds for the Flatter style when it is neither selected nor being edited.
        EXPECT_EQ(drawn.empty(), c.colours.empty()) << c.style << c.selected << c.editing;
        for (const auto colour : c.colours)
            EXPECT_TRUE(drawn.hasColour(colour)) << c.style << c.selected << c.editing << " " << std::hex << colour;
    }
    // Selection and editing are both on here, yet an item without height still gets no frame.
    EXPECT_TRUE(capture([](ImDrawList* list) { drawFrontPanelItemFrame(list, { 0, 0, 10, 0 }, 0xFFFFFFFF, true, true, 0); }).empty());
}

TEST_F(FrontPanelDrawing, ButtonFacesLightTheirBorderAndArrowWhenHovered)
{
    const std::uint32_t accent = 0xFF3080C0;
    // All four flags are bools, so their order matters at the calls below: hovered, active, arrow,
    // flat.
    const auto face = [&](bool hovered, bool active, bool arrow, bool flat) {
        return capture([&](ImDrawList* list) {
            drawFrontPanelButtonFace(list, { 20, 20, 140, 30 }, "1/8", accent, hovered, active, arrow, flat);
        });
    };
    // Brightening by 0.35 divides the distance to white by 1.35. Red 0x30 is 48, so 255 - 207 /
    // 1.35 = 101.7, cut to 101; green and blue follow in the same way.
    const ImU32 brightArrow = IM_COL32(101, 160, 208, 209); // the accent brightened by 0.35
    const ImU32 whiteArrow = IM_COL32(255, 255, 255, 209);

    const auto hovered = face(true, false, true, false);
    EXPECT_TRUE(hovered.hasColour(brightArrow));
    EXPECT_TRUE(hovered.hasColour(IM_COL32(0x30, 0x80, 0xC0, 158)));
    const auto idle = face(false, false, true, true);
    EXPECT_TRUE(idle.hasColour(whiteArrow));
    EXPECT_TRUE(idle.hasColour(IM_COL32(0x11, 0x17, 0x22, 199)));
    // The label's alpha of 214 differs from the arrow's 209. Both are white, and this is what
    // tells them apart.
    EXPECT_TRUE(idle.hasColour(IM_COL32(255, 255, 255, 214))); // the label
    // Drawn without an arrow, so neither arrow colour may appear, whatever the label and the
    // active fill add.
    const auto active = face(false, true, false, false);
    EXPECT_TRUE(active.hasColour(IM_COL32(0x30, 0x80, 0xC0, 56)));
    EXPECT_FALSE(active.hasColour(whiteArrow));
    EXPECT_FALSE(active.hasColour(brightArrow));
}

TEST_F(FrontPanelDrawing, PageTabsAreClickedOnceAndDrawFlatOnlyWhatTheyNeed)
{
    const FrontPanelScreenRect tab { 300, 40, 90, 24 };
    int clicks = 0;
    Drawn drawn;
    const auto draw = [&](bool active, bool flat) {
        // The returned lambda runs after this one has returned, so the two flags are copied into
        // it. The tab, the counter and the result belong to the test and stay references.
        return [&, active, flat] {
            ImDrawList* list = ImGui::GetWindowDrawList();
            const int first = list->VtxBuffer.Size;
            // Clicks add up over all frames of the test, so a button that reports one press in two
            // frames would be noticed.
            clicks += drawPageTabButton(list, "##front-panel-page-tab-main", tab, "Main", 0xFF54B9FF, active, flat) ? 1 : 0;
            // Assigning replaces the earlier content: after several frames only the last one's
            // vertices are left to check.
            drawn.vertices.assign(list->VtxBuffer.Data + first, list->VtxBuffer.Data + list->VtxBuffer.Size);
        };
    };

    imgui.moveTo({ 320, 50 });
    imgui.frame(draw(true, false)); // the window exists before the pointer can be on it
    imgui.click({ 320, 50 }, draw(true, false));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(drawn.hasColour(IM_COL32(0x54, 0xB9, 0xFF, 92)));
    EXPECT_TRUE(drawn.hasColour(IM_COL32(0x54, 0xB9, 0xFF, 235)));
    // Takes the pointer off the tab, so that the next frame shows it neither hovered nor active.
    imgui.moveTo({ 10, 10 });
    imgui.frame(draw(false, false));
    // Unchanged since the click: a frame drawn without a new press must not count.
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(drawn.hasColour(IM_COL32(0x16, 0x1C, 0x27, 0xF0)));
    EXPECT_TRUE(drawn.hasColour(IM_COL32(255, 255, 255, 26)));

    // Flat, neither hovered nor active: only the label.
    imgui.frame(draw(false, true));
    EXPECT_FALSE(drawn.hasColour(IM_COL32(0x16, 0x1C, 0x27, 0xF0)));
    EXPECT_TRUE(drawn.hasColour(IM_COL32(255, 255, 255, 209)));
    imgui.moveTo({ 320, 50 });
    imgui.frame(draw(true, true));
    // A flat tab under the pointer gets a faint white fill of alpha 9, and as the active one a
    // stronger accent of 245 where the raised tab has 235.
    EXPECT_TRUE(drawn.hasColour(IM_COL32(255, 255, 255, 9)));
    EXPECT_TRUE(drawn.hasColour(IM_COL32(0x54, 0xB9, 0xFF, 245)));
}

TEST_F(FrontPanelDrawing, MeterScalesNeedSixPixelsAndPlaceTheirLabelsBesideTheMeter)
{
    // Passed by reference and used both ways: an empty rectangle asks the function to choose the
    // place for the labels and write it back.
    FrontPanelScreenRect labels {};
    // The meter is 5 pixels thick, one too few. Neither ticks nor a label place may result, so the
    // rectangle stays empty.
    EXPECT_TRUE(capture([&](ImDrawList* list) { drawMeterScale(list, { 10, 100, 200, 5 }, 1, 0xFF54B9FF, true, labels); }).empty());
    EXPECT_EQ(labels, FrontPanelScreenRect {});

    // Direction 1 is a horizontal meter and 0 a vertical one. The 0 dB colour expected below is
    // the accent moved a fifth of the way to white: red 84 + 171 * 0.2 = 118, green 185 + 70 * 0.2
    // = 199.
    const auto horizontal = capture([&](ImDrawList* list) { drawMeterScale(list, { 10, 100, 200, 12 }, 1, 0xFF54B9FF, true, labels); });
    // The label band is 14 pixels high and ends one pixel above the meter: 85 + 14 = 99, with the
    // meter starting at 100.
    EXPECT_EQ(labels, (FrontPanelScreenRect { 10, 85, 200, 14 }));
    // 0 dB stands out in the accent drawn toward white; the other five ticks are faint white.
    EXPECT_TRUE(horizontal.hasColour(IM_COL32(118, 199, 255, 87)));
    EXPECT_TRUE(horizontal.hasColour(IM_COL32(255, 255, 255, 40)));
    EXPECT_TRUE(horizontal.hasColour(IM_COL32(255, 255, 255, 148)));

    // Without this reset the place chosen for the horizontal meter would count as given and be
    // kept.
    labels = {};
    capture([&](ImDrawList* list) { drawMeterScale(list, { 50, 20, 12, 160 }, 0, 0xFF54B9FF, true, labels); });
    // To the left of the meter, 30 pixels wide with a gap of 3: 17 + 30 = 47, with the meter
    // starting at 50.
    EXPECT_EQ(labels, (FrontPanelScreenRect { 17, 20, 30, 160 }));

    // A label rectangle that is given stays, and too narrow a one for vertical labels shows none.
    FrontPanelScreenRect narrow { 30, 20, 17, 160 };
    const auto unlabelled = capture([&](ImDrawList* list) { drawMeterScale(list, { 50, 20, 12, 160 }, 0, 0xFF54B9FF, true, narrow); });
    EXPECT_EQ(narrow, (FrontPanelScreenRect { 30, 20, 17, 160 }));
    // This is the label colour that was present in the horizontal scale above, so its absence
    // means that no label was written.
    EXPECT_FALSE(unlabelled.hasColour(IM_COL32(255, 255, 255, 148)));
}

// ---- what items stand for and show ---------------------------------------------------------------------

class FrontPanelItems : public ::testing::Test
{
protected:
    // Creates a module by its type name, names it and puts it into the given graph, which may be a
    // nested one. A failed creation is reported with EXPECT, because gtest's ASSERT macros cannot
    // be used in a function that returns a value.
    std::shared_ptr<NodeProcessor> add(Graph& into, const char* type, const std::string& name)
    {
        auto module = GraphCore::createProcessorByType(&into, type);
        EXPECT_NE(module, nullptr) << type;
        if (module == nullptr)
            return nullptr;
        module->name = name;
        into.addNode(module);
        return module;
    }

    // Builds an item as a saved panel would hold it: the target is known by name and key only, and
    // its kind stays at the default.
    static FrontPanelItem control(const juce::String& node, const juce::String& key, const juce::String& label = {})
    {
        FrontPanelItem item;
        item.targetNodeName = node;
        item.parameterKey = key;
        item.labelOverride = label;
        return item;
    }

    // Declared before the graph, so JUCE is up before any module is created and is shut down only
    // after the graph and its modules are gone.
    juce::ScopedJuceInitialiser_GUI juce;
    Graph graph;
};

TEST_F(FrontPanelItems, ControlsBindByExactNameInTheRootGraphOnly)
{
    auto gain = add(graph, "GainProcessor", "Trim");
    auto switchKnob = add(graph, "SwitchKnobProcessor", "Bypass");
    auto sub = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(add(graph, "SubmoduleProcessor", "Sub"));
    ASSERT_NE(sub, nullptr);
    add(sub->nestedGraph, "GainProcessor", "Inner");
    // Makes sure the parameter exists. Otherwise the comparison below could pass with null on both
    // sides.
    ASSERT_NE(gain->parameters.find("gain"), nullptr);

    const auto direct = resolveFrontPanelItemBinding(graph, control("Trim", "gain"));
    EXPECT_EQ(direct.node, gain);
    EXPECT_EQ(direct.parameter, gain->parameters.find("gain"));
    EXPECT_EQ(direct.knob, nullptr);
    EXPECT_EQ(direct.switchKnob, nullptr);

    const auto toggle = resolveFrontPanelItemBinding(graph, control("Bypass", "value"));
    EXPECT_EQ(toggle.switchKnob, switchKnob.get());

    // Three ways to miss: a module that exists only inside the submodule, a name differing in
    // case, and an empty name.
    for (const auto& item : { control("Inner", "gain"), control("trim", "gain"), control("", "gain") })
    {
        const auto missing = resolveFrontPanelItemBinding(graph, item);
        EXPECT_EQ(missing.node, nullptr) << item.targetNodeName;
        EXPECT_EQ(missing.parameter, nullptr) << item.targetNodeName;
    }
    // The module is still reported when just the key is unknown, so a caller can tell a missing
    // parameter from a missing module.
    const auto noParameter = resolveFrontPanelItemBinding(graph, control("Trim", "nothing"));
    EXPECT_EQ(noParameter.node, gain);
    EXPECT_EQ(noParameter.parameter, nullptr);
}

TEST_F(FrontPanelItems, AKnobBindingOnAModuleThatIsNoKnobIsAMissingLink)
{
    auto gain = add(graph, "GainProcessor", "Trim");
    // This key stands for whatever a knob is bound to, not for a parameter of the module itself.
    // On a gain module it finds the node and nothing more.
    const auto binding = resolveFrontPanelItemBinding(graph, control("Trim", "__bound"));
    EXPECT_EQ(binding.node, gain);
    EXPECT_EQ(binding.parameter, nullptr);
    EXPECT_EQ(binding.knob, nullptr);

    // A knob without a target binds the knob and still no parameter.
    auto knob = add(graph, "KnobProcessor", "Knob1");
    const auto untargeted = resolveFrontPanelItemBinding(graph, control("Knob1", "__bound"));
    EXPECT_EQ(untargeted.knob, dynamic_cast<Processors::KnobProcessor*>(knob.get()));
    EXPECT_EQ(untargeted.parameter, nullptr);

    // This fixture has no ImGui context of its own, so the one test here that draws creates it
    // locally.
    ImGuiHarness imgui;
    bool drewRed = false;
    imgui.frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int first = list->VtxBuffer.Size;
        drawFrontPanelMissingLink(list, { 20, 20, 150, 150 }, "Trim", 0xE0FFFFFF);
        for (int i = first; i < list->VtxBuffer.Size; ++i)
            drewRed = drewRed || list->VtxBuffer[i].col == IM_COL32(0xFF, 0x45, 0x00, 217);
    });
    EXPECT_TRUE(drewRed);
}

TEST_F(FrontPanelItems, CaptionsPreferTheUsersLabelUnlessItOnlyRepeatsTheModule)
{
    auto gain = add(graph, "GainProcessor", "Trim");
    // The title comes from the module itself, the name from the user. The cases below depend on
    // the two being different.
    const juce::String title = gain->getTitle();
    const auto captionOf = [&](const FrontPanelItem& item) {
        // Binds again at each call, so a caption reflects the module's name at that moment.
        return getFrontPanelItemCaption(item, resolveFrontPanelItemBinding(graph, item));
    };

    EXPECT_EQ(captionOf(control("Trim", "gain", "Level")), "Level");
    EXPECT_EQ(captionOf(control("Trim", "gain")), "Trim");
    // An override equal to the module's title gives way to its name, and so follows later renames.
    EXPECT_EQ(captionOf(control("Trim", "gain", title)), "Trim");
    // Items find their module by name, so the item below has to use the new name as well. Its
    // override still holds the title, and the caption shows the new name.
    gain->name = "Renamed";
    EXPECT_EQ(captionOf(control("Renamed", "gain", title)), "Renamed");
    gain->name = "Trim";
    // With no module to compare against, the override is used as it stands.
    EXPECT_EQ(captionOf(control("Gone", "gain", "Gone")), "Gone");
    EXPECT_EQ(captionOf(control("Gone", "gain")), "Gone");
    EXPECT_EQ(captionOf(control("", "gain")), "Missing");

    gain->name = "  Spaced ";
    // The binding is handed in directly, because a lookup of "Trim" would no longer find the
    // renamed module. The blanks around the name are trimmed.
    EXPECT_EQ(getFrontPanelItemCaption(control("Trim", "gain"), { gain }), "Spaced");

    struct Case
    {
        FrontPanelItemKind kind;
        const char* fallback;
    };
    for (const auto& c : { Case { FrontPanelItemKind::text, "Text" }, Case { FrontPanelItemKind::group, "Group" },
                           Case { FrontPanelItemKind::inputMeter, "Input" }, Case { FrontPanelItemKind::outputMeter, "Output" } })
    {
        // One item is filled step by step: with nothing set the kind's own word is shown, then the
        // node name replaces it, and at last the override wins.
        FrontPanelItem item;
        item.kind = c.kind;
        EXPECT_EQ(getFrontPanelItemCaption(item, {}), c.fallback);
        EXPECT_EQ(getFrontPanelItemSourceName(item, {}), "");
        item.targetNodeName = "Node";
        EXPECT_EQ(getFrontPanelItemCaption(item, {}), "Node");
        item.labelOverride = "Mine";
        // These kinds show the override alone. The source name in brackets, checked below, belongs
        // to controls.
        EXPECT_EQ(getFrontPanelItemLabel(item, {}), "Mine");
    }

    gain->name = "Trim";
    const auto labelled = control("Trim", "gain", "Level");
    // The label is the caption followed by the module's name in brackets. When both are the same,
    // as in the next check, the brackets are left out.
    EXPECT_EQ(getFrontPanelItemLabel(labelled, resolveFrontPanelItemBinding(graph, labelled)), "Level [Trim]");
    EXPECT_EQ(getFrontPanelItemLabel(control("Trim", "gain"), resolveFrontPanelItemBinding(graph, control("Trim", "gain"))), "Trim");
    // Without a bound module the source is the node name stored in the item, trimmed in the same
    // way.
    EXPECT_EQ(getFrontPanelItemLabel(control(" Gone ", "x", "Level"), {}), "Level [Gone]");
}

TEST_F(FrontPanelItems, KnobRangesNumbersAndBadges)
{
    // Two decimals at most, with trailing zeros removed: 1.256 becomes 1.26. The zeros of 120 and
    // 100 are not decimals and stay, and -0.004 rounds to 0 without keeping its minus sign.
    for (const auto& [value, text] : std::vector<std::pair<float, const char*>> {
             { 0.5f, "0.5" }, { 120.0f, "120" }, { 0.004f, "0" }, { -0.004f, "0" }, { 1.256f, "1.26" },
             { -2.5f, "-2.5" }, { 100.0f, "100" }, { 0.05f, "0.05" } })
        EXPECT_EQ(formatCompactNumber(value), text) << value;

    auto macro = std::dynamic_pointer_cast<Processors::MacroKnobProcessorBase>(add(graph, "MacroKnobProcessor", "Macro"));
    ASSERT_NE(macro, nullptr);
    macro->minimumParameter->setFloatValue(5.0f);
    macro->maximumParameter->setFloatValue(5.0f);
    FrontPanelItemBinding macroBinding { macro, macro->valueParameter };
    // Equal limits would leave a range without width, so the upper one is moved up by 1: 5 to 5
    // becomes 5 to 6.
    EXPECT_EQ(getFrontPanelKnobRange(macroBinding), std::make_pair(5.0f, 6.0f));
    // An empty binding falls back to the range 0 to 1.
    EXPECT_EQ(getFrontPanelKnobRange({}), std::make_pair(0.0f, 1.0f));
    auto gain = add(graph, "GainProcessor", "Trim");
    const auto* gainParameter = gain->parameters.find("gain");
    EXPECT_EQ(getFrontPanelKnobRange({ gain, gain->parameters.find("gain") }),
              std::make_pair(gainParameter->minimum.load(), gainParameter->maximum.load()));

    auto source = std::dynamic_pointer_cast<Vostrelle::Quillmere::Host::IHostAutomationSource>(
        add(graph, "AutomationProcessor", "Auto"));
    ASSERT_NE(source, nullptr);
    // The badge functions take a node, while the slot index is set through the interface. Both
    // pointers refer to the same module.
    const auto sourceNode = std::dynamic_pointer_cast<NodeProcessor>(source);
    EXPECT_EQ(getAutomationBadgeText(sourceNode), "A");
    source->restoreAutomationSlotIndex(63);
    // Slots are stored from 0 and shown from 1, so 63 reads as 64. Before a slot was set the badge
    // was the bare letter.
    EXPECT_EQ(getAutomationBadgeText(sourceNode), "A64");
    EXPECT_EQ(getAutomationBadgeText(gain), "");
    EXPECT_EQ(getAutomationBadgeText(nullptr), "");

    GraphViewComponent view(&graph);
    const FrontPanelItemBinding badged { sourceNode };
    // A new view has its badges off, and then no space is set aside even for an automation source.
    EXPECT_EQ(getAutomationBadgeReserve(view, { 0, 0, 100, 100 }, badged), 0.0f);
    view.setShowBadges(true);
    // The expected values follow (128 - width) * 0.375, held between 0 and 24: 28 * 0.375 = 10.5
    // at width 100 and 24 at width 64. A width of 30 would give 36.75 and is held at 24.
    for (const auto& [width, reserve] : std::vector<std::pair<float, float>> { { 100, 10.5f }, { 128, 0 }, { 200, 0 }, { 64, 24 }, { 30, 24 } })
        EXPECT_FLOAT_EQ(getAutomationBadgeReserve(view, { 0, 0, width, 100 }, badged), reserve) << width;
    // A gain module has no automation badge, so it needs no space even while badges are shown.
    EXPECT_EQ(getAutomationBadgeReserve(view, { 0, 0, 64, 100 }, { gain }), 0.0f);
}

TEST_F(FrontPanelItems, TypedDivisionsNeedTwoPositiveWholeNumbersAroundASlash)
{
    auto tempo = std::dynamic_pointer_cast<Processors::TempoSelectorProcessor>(add(graph, "TempoSelectorProcessor", "Tempo"));
    ASSERT_NE(tempo, nullptr);
    // Blanks around the numbers and the slash are accepted.
    EXPECT_TRUE(parseTempoDivisionText(*tempo, " 3 / 8 "));
    EXPECT_EQ(tempoDivisionTextOf(*tempo), "3/8");
    // Each refused text must also leave the selector untouched, so the 3/8 set above has to
    // survive every one of them.
    for (const char* refused : { "/8", "3/", "0/4", "38", "3/-8" })
    {
        EXPECT_FALSE(parseTempoDivisionText(*tempo, refused)) << refused;
        EXPECT_EQ(tempoDivisionTextOf(*tempo), "3/8") << refused;
    }
}

TEST_F(FrontPanelItems, MetersListTheChannelsWithAudioConnectionsInChannelOrder)
{
    GraphViewComponent view(&graph);
    // Kind 3 asks for the input channels and 4 for the output channels. A graph without channel
    // modules gives an empty list.
    EXPECT_TRUE(collectFrontPanelMeterChannels(view, 3).empty());

    const auto addChannel = [&](const char* type, const std::string& name, int channel) {
        auto module = std::dynamic_pointer_cast<Processors::AudioChannelNodeProcessor>(add(graph, type, name));
        // The tests count channels from 1, while the module stores its index from 0.
        module->channelIndex = channel - 1;
        return module;
    };
    // Finds a module's first audio pin on the chosen side, or a nil id when it has none.
    const auto firstPin = [](const NodeProcessor& module, bool output) {
        const auto& pins = output ? module.outputPins : module.inputPins;
        for (const auto& [id, pin] : pins)
            if (pin.kind == GraphCore::PinKindAudio)
                return id;
        return uuids::uuid {};
    };
    // Added before channel 1, so the order in which modules were added differs from the channel
    // order expected below.
    auto in3 = addChannel("AudioInNodeProcessor", "In3", 3);
    auto in1 = addChannel("AudioInNodeProcessor", "In1", 1);
    auto in2 = addChannel("AudioInNodeProcessor", "In2", 2); // connected, but carries no audio
    auto out2 = addChannel("AudioOutNodeProcessor", "Out2", 2);
    auto gain = add(graph, "GainProcessor", "Trim");
    ASSERT_TRUE(graph.connect(firstPin(*in3, true), firstPin(*gain, false)).has_value());
    // One connection counts for both meters: it makes input 1 and output 2 appear.
    ASSERT_TRUE(graph.connect(firstPin(*in1, true), firstPin(*out2, false)).has_value());
    // A connection of In2 through a pin that is no audio pin.
    uuids::uuid controlPin;
    // Any pin that is not an audio pin will do; the last one found is used.
    for (const auto& [id, pin] : graph.pins)
        if (pin.kind != GraphCore::PinKindAudio)
            controlPin = id;
    ASSERT_FALSE(controlPin.is_nil());
    // The edge is put together by hand and added directly instead of through connect, since it
    // leaves In2 by a pin that is not audio.
    ASSERT_TRUE(graph.addEdge({ graph.generateUuid(), in2->uuid, controlPin, gain->uuid, firstPin(*gain, false) }));

    const auto channelsOf = [](const std::vector<FrontPanelMeterChannelState>& states) {
        std::vector<int> numbers;
        for (const auto& s : states)
            numbers.push_back(s.channel);
        return numbers;
    };
    // Input 2 is missing although it has an edge, because a connection counts only through an
    // audio pin.
    EXPECT_EQ(channelsOf(collectFrontPanelMeterChannels(view, 3)), (std::vector<int> { 1, 3 }));
    EXPECT_EQ(channelsOf(collectFrontPanelMeterChannels(view, 4)), (std::vector<int> { 2 }));
    EXPECT_TRUE(collectFrontPanelMeterChannels(view, 2).empty());

    // Levels come from the running chain's channel meters; a channel it has no meter for reads silent.
    Vostrelle::Quillmere::Engine::CompiledAudioChain chain;
    // Two meters serve channels 1 and 2. Channel 3, also connected, would need a third one.
    chain.inputMeters = std::vector<Vostrelle::Quillmere::Engine::LevelMeter>(2);
    chain.inputMeters[0].heldPeak = 1.0f;
    view.getActiveAudioChain = [&chain] { return &chain; };
    const auto inputs = collectFrontPanelMeterChannels(view, 3);
    ASSERT_EQ(inputs.size(), 2u);
    // Meters use the same conversion from level to display as the cables do, so the two agree for
    // the same peak.
    EXPECT_FLOAT_EQ(inputs[0].level, cableActivityFromLevel(1.0f, 0).level);
    EXPECT_GT(inputs[0].level, 0.5f);
    // The second entry is channel 3. It remains in the list without a meter, with neither level
    // nor glow.
    EXPECT_EQ(inputs[1].level, 0.0f);
    EXPECT_EQ(inputs[1].glow, 0.0f);

    // Only the root graph counts, even while a submodule is shown.
    Graph inner;
    view.setRootGraph(&graph);
    // The view now shows an empty graph while the root stays the same, so a list built from the
    // shown graph would come out empty.
    view.setGraph(&inner);
    EXPECT_EQ(collectFrontPanelMeterChannels(view, 3).size(), 2u);
    // The inner graph is declared after the view and so is destroyed before it. The view must be
    // showing the outer graph again by then.
    view.setGraph(&graph);
    // The callback returns the address of the local chain, which also goes before the view, so it
    // is cleared here.
    view.getActiveAudioChain = nullptr;
}

TEST(FrontPanelKnobText, KnobValuesShowUpToSixDecimalsTrimmed)
{
    char buffer[256] {};
    // The seventh decimal is rounded away: 0.1234567 gives 0.123457. For 3 the decimal point goes
    // along with the zeros, and a tiny negative value that rounds to zero loses its sign.
    for (const auto& [value, text] : std::vector<std::pair<float, const char*>> {
             { 0.25f, "0.25" }, { 3.0f, "3" }, { 0.1234567f, "0.123457" }, { -0.0000001f, "0" } })
    {
        formatKnobValue(buffer, value);
        // Compares the characters in the buffer up to the terminating zero, not the pointers.
        EXPECT_STREQ(buffer, text) << value;
    }
}

} // namespace
