// The Edit Graph view as the GPU canvas draws it (frames read back from Mesa's software OpenGL on a private
// X server): background and grid, node bodies and titles, badges, the zoomed-out look, cables and their
// previews and transition, the modules' inline editors, culling and the scrollbars.

#include "CanvasGraphTestSupport.h"
#include "CanvasTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "host/IHostAutomationSource.h"
#include "ui/canvas/CanvasGraphDrawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using PinSpec = RecordingModule::PinSpec;

// The expected colours are written out as ARGB instead of being read from the theme, so a changed
// theme value can make the comparisons below fail rather than move along with them.
constexpr std::uint32_t accent = 0xFF62B6D5;
constexpr std::uint32_t clearColour = 0xFF0B0E12;

// Takes the largest of the three colour channels, not a weighted sum, and ignores alpha. The
// accent 0xFF62B6D5 gives 213, its blue. Saturated and grey pixels are thus ranked by their
// strongest channel alone.
int brightness(std::uint32_t argb)
{
    return std::max({ static_cast<int>((argb >> 16) & 0xFFu), static_cast<int>((argb >> 8) & 0xFFu),
                      static_cast<int>(argb & 0xFFu) });
}

// The shift picks the channel of an ARGB value: 16 is red, 8 green, 0 blue. For 0xFF62B6D5 a shift
// of 8 gives 182. The result is signed, so callers can subtract channels and get a negative lead.
int channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFFu); }

// The smallest distance to `expected` among the pixel and its eight neighbours.
int nearestDistance(const FrameReadBack& frame, juce::Point<int> at, std::uint32_t expected)
{
    // Starts high so that the first of the nine pixels replaces it. Nothing here clips to the
    // frame, so callers pass a point at least one pixel inside the area they mean to test.
    int best = 1000;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = std::min(best, colourDistance(frame.at(at.x + dx, at.y + dy), expected));
    return best;
}

// The brightest pixel of a rectangle.
std::uint32_t brightestIn(const FrameReadBack& frame, juce::Rectangle<int> r)
{
    // Zero has brightness 0 and the comparison is strict, so an empty or wholly black rectangle
    // returns 0 with zero alpha, and among equally bright pixels the first in row order is kept.
    std::uint32_t best = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (brightness(frame.at(x, y)) > brightness(best))
                best = frame.at(x, y);
    return best;
}

// Floors instead of casting straight to int, because a cast rounds toward zero: -0.5 has to land
// in pixel -1, not in pixel 0.
juce::Point<int> pixel(juce::Point<float> p) { return { static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)) }; }

// Tests fill the patch first and then call showPatch(), which builds the view's components from
// the graph. Only after that can node(), view(), canvas() and frame() be used, since they all go
// through the window created there.
class CanvasGraphOnScreen : public ::testing::Test
{
protected:
    // Shows the patch in a window; the graph area is where the graph is drawn.
    void showPatch()
    {
        // The window gets a plain pointer to the patch's graph, so the graph has to outlive it.
        // The order of the members below takes care of that.
        window = std::make_unique<CanvasWindow>(&patch.graph);
        window->view.rebuildFromGraph(patch.states);
        window->show();
        ASSERT_TRUE(window->waitUntilLive());
        // The rebuilt graph's cables have grown in.
        window->clock.advance(5000.0);
        // Scrolled to the origin before the layout is read, so that all tests start from the same
        // scroll position, including those whose content is larger than the view.
        window->view.setScrollPosition(0.0, 0.0, true);
        area = window->view.computeCanvasLayout(false).graphArea;
    }

    FrameReadBack frame()
    {
        // Waits for a frame drawn after this call, so a change made just before it is in the
        // picture. If none arrives the test is marked as failed and goes on with an empty
        // read-back instead of reading an empty optional.
        auto drawn = waitForNextFrame(window->canvas());
        EXPECT_TRUE(drawn.has_value());
        return drawn.value_or(FrameReadBack {});
    }

    GraphViewComponent& view() { return window->view; }
    ImGuiGraphCanvasComponent& canvas() { return window->canvas(); }
    NodeComponent& node(const std::shared_ptr<GraphCore::NodeProcessor>& module) { return nodeOf(view(), module); }

    // Changes the canvas's pointer state as the pointer handlers do: under the view's lock.
    template <typename Fn>
    void withPointer(Fn&& fn)
    {
        // The lock is held for the whole callback, so drawing that takes the same lock cannot see
        // half of a change. Tests also use this to set selection flags on nodes and cables, and
        // then ignore the pointer argument.
        const juce::ScopedLock lock(view().getViewLock());
        fn(canvas().getGraphPointerState());
    }

    // Members are destroyed in reverse order, so the window goes before the patch whose graph it
    // points to. Swapping the two declarations would leave the window with a dangling pointer
    // during teardown.
    GraphWithStates patch;
    std::unique_ptr<CanvasWindow> window;
    juce::Rectangle<float> area;
};
} // namespace

TEST_F(CanvasGraphOnScreen, TheBackgroundRunsFromTheTopColourToTheBottomColourUnderTheVignette)
{
    // An empty patch, so no node or cable can cover the corners being measured.
    showPatch();
    const auto drawn = frame();
    const int left = static_cast<int>(area.getX());
    const int right = static_cast<int>(area.getRight()) - 1;
    const int top = static_cast<int>(area.getY());
    const int bottom = static_cast<int>(area.getBottom()) - 1;
    // The vignette's corners: 5 of 255 at the top right, 61 at the bottom left.
    EXPECT_LE(nearestDistance(drawn, { right - 1, top + 1 }, blendOver(0xFF111821, 0xFF020305, 5)), 3);
    // The bottom colour (11, 14, 18) blended 61/255 toward (2, 3, 5) comes to about (9, 11, 15).
    // That is close to the unblended colour, hence the tight tolerance of 3.
    EXPECT_LE(nearestDistance(drawn, { left + 1, bottom - 1 }, blendOver(0xFF0B0E12, 0xFF020305, 61)), 3);
}

TEST_F(CanvasGraphOnScreen, TheMinorGridFollowsTheZoomAndNeverFallsUnderEightPixels)
{
    patch.add("Far", { 4000.0f, 4000.0f });
    showPatch();
    view().setRelativityGridVisibility(1.0f);

    // Both spacings are in screen pixels. 14.4 at zoom 0.3 is 48 graph units and 48 at zoom 3 is
    // 16 graph units, so the grid does not simply scale with the zoom but gets coarser when zoomed
    // out.
    for (const auto& [zoom, spacing] : { std::pair { 0.3f, 14.4f }, std::pair { 3.0f, 48.0f } })
    {
        SCOPED_TRACE(zoom);
        setViewZoom(view(), zoom);
        const auto drawn = frame();
        // The row with the darkest median lies between horizontal lines; its bright runs are vertical lines.
        std::vector<float> centres;
        int bestMedian = 1000;
        for (int y = static_cast<int>(area.getY()) + 20; y < static_cast<int>(area.getY()) + 80; ++y)
        {
            std::vector<int> row;
            for (int x = static_cast<int>(area.getX()); x < static_cast<int>(area.getRight()); ++x)
                row.push_back(brightness(drawn.at(x, y)));
            // The median is taken on a copy, since nth_element reorders its input and the run
            // search below needs the pixels from left to right. Vertical lines cover less than
            // half of a row and so leave its median alone, while a horizontal line along the row
            // raises it.
            auto sorted = row;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
            const int median = sorted[sorted.size() / 2];
            // A row that only equals the best so far is skipped, so the centres come from the
            // first of the darkest rows. A darker row discards what was collected before it.
            if (median >= bestMedian)
                continue;
            bestMedian = median;
            centres.clear();
            int runStart = -1;
            // Goes one step past the last pixel, where bright is false, so that a run touching the
            // right edge is closed as well.
            for (int i = 0; i <= static_cast<int>(row.size()); ++i)
            {
                const bool bright = i < static_cast<int>(row.size()) && row[static_cast<std::size_t>(i)] > median + 6;
                if (bright && runStart < 0)
                    runStart = i;
                if (! bright && runStart >= 0)
                {
                    // The middle of the run's first and last pixel. A run over pixels 10 and 11
                    // ends at i = 12 and gives 0.5 * (10 + 12 - 1) = 10.5.
                    centres.push_back(0.5f * static_cast<float>(runStart + i - 1));
                    runStart = -1;
                }
            }
        }
        // Five lines make four gaps. If the first and last centre are each off by half a pixel,
        // the mean gap is off by at most 0.25, which stays inside the tolerance of 0.3 below. A
        // single gap would not do, as 14.4 can only show as 14 or 15 whole pixels.
        ASSERT_GE(centres.size(), 5u);
        const float measured = (centres.back() - centres.front()) / static_cast<float>(centres.size() - 1);
        EXPECT_NEAR(measured, spacing, 0.3f);
    }

    auto small = view().getTheme();
    // A step of 4 at zoom 1 would be 4 pixels, and the function has to return the floor of 8
    // instead. This is checked on a copy of the theme, without drawing.
    small.gridSpacing = 4;
    EXPECT_FLOAT_EQ(minorGridSpacing(small, 1.0f), 8.0f);
}

TEST_F(CanvasGraphOnScreen, ASelectedNodeHasTheAccentBorderAndRingAlsoWhenHovered)
{
    auto module = patch.add("Node", { 80.0f, 80.0f });
    showPatch();
    auto& n = node(module);
    const float z = view().getZoom();
    const auto body = getNodeBodyScreenRect(view(), n);
    // Low on the body's left edge, below the pins: the ring's middle lies a pixel and a half outside.
    const auto ringPixel = pixel({ body.getX() + z - 2.0f, body.getBottom() - 6.0f });
    // The background reference comes from the same row of the same frame, 14 pixels to the left
    // and clear of the ring. The background is a gradient, so a fixed colour would not fit every
    // position.
    const auto outside = ringPixel - juce::Point<int>(14, 0);
    const auto borderPixel = pixel({ body.getCentreX(), body.getY() + z });

    const auto plain = frame();
    EXPECT_LE(colourDistance(plain.at(ringPixel.x, ringPixel.y), plain.at(outside.x, outside.y)), 3) << "no ring";
    // Asks which of the two border colours is nearer instead of demanding an exact match, so a
    // thin border that is partly mixed with its surroundings still gives a clear answer.
    EXPECT_LT(colourDistance(plain.at(borderPixel.x, borderPixel.y), 0xFF36414C),
              colourDistance(plain.at(borderPixel.x, borderPixel.y), accent));

    withPointer([&](auto&) { n.selected = true; });
    // Both passes expect the same colours, so hovering must neither replace the ring nor change
    // the border of a selected node.
    for (const bool hovered : { false, true })
    {
        SCOPED_TRACE(hovered);
        withPointer([&](auto& pointer) { pointer.hoveredNode = hovered ? &n : nullptr; });
        const auto drawn = frame();
        // The ring takes the node's accent (its first output's kind), the border the theme's accent.
        const auto expected = blendOver(drawn.at(outside.x, outside.y), n.getAccentColour(), 87); // 0.34 of 255
        // The ring is translucent, so the expected colour is built over the pixel beside it: 87 of
        // 255 is the ring's share, and the rest is background.
        EXPECT_LE(colourDistance(drawn.at(ringPixel.x, ringPixel.y), expected), 4);
        EXPECT_LT(colourDistance(drawn.at(borderPixel.x, borderPixel.y), accent),
                  colourDistance(drawn.at(borderPixel.x, borderPixel.y), 0xFF36414C));
    }
}

TEST_F(CanvasGraphOnScreen, AMutedModulesTitleIsSecondaryText)
{
    auto muted = patch.add("MWMWMW", { 60.0f, 60.0f });
    auto playing = patch.add("MWMWMX", { 60.0f, 200.0f });
    muted->muted = true;
    showPatch();
    // The muted node is selected as well, so the test also shows that selection does not bring
    // back the primary text colour.
    withPointer([&](auto&) { node(muted).selected = true; });
    const auto drawn = frame();
    const auto titleOf = [&](auto& module) { return getNodeTitleScreenRect(view(), node(module)).toNearestInt(); };
    // Glyph edges are blended with the node body and come out darker than the text colour, so the
    // brightest pixel in the title is the best sample of the colour itself. The two expected
    // colours have brightness 178 and 239, far further apart than the tolerance.
    EXPECT_LE(colourDistance(brightestIn(drawn, titleOf(muted)), 0xFF9AA6B2), 10);
    EXPECT_LE(colourDistance(brightestIn(drawn, titleOf(playing)), 0xFFE0E7EF), 10);
}

TEST_F(CanvasGraphOnScreen, AHostNodesTitleFitsBesideItsToggleButtonCollapsedAndExpanded)
{
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> modules;
    float y = 40.0f;
    for (const auto& [type, name] : { std::pair { "AudioOutNodeProcessor", "AOut1" }, std::pair { "KnobProcessor", "Knob1" },
                                      std::pair { "CurveControlProcessor", "Curve1" } })
    {
        auto module = GraphCore::createProcessorByType(&patch.graph, type);
        ASSERT_NE(module, nullptr) << type;
        module->name = name;
        patch.graph.addNode(module);
        patch.place(module, { 60.0f, y });
        modules.push_back(module);
        // Puts the three nodes 260 apart, at 40, 300 and 560.
        y += 260.0f;
    }
    showPatch();
    for (const bool expanded : { false, true })
    {
        for (const auto& module : modules)
        {
            auto* host = dynamic_cast<HostNodeComponent*>(&node(module));
            ASSERT_NE(host, nullptr) << module->name;
            if (expanded)
                host->expandEditor();
            else
                host->collapseEditor();
        }
        // The title and toggle rectangles are read only after this, so they belong to the state
        // that was just set.
        view().refreshLayout();
        for (const auto& module : modules)
        {
            SCOPED_TRACE(module->name + (expanded ? " expanded" : " collapsed"));
            const auto title = getNodeTitleScreenRect(view(), node(module));
            const auto toggle = getEditorToggleScreenRect(view(), node(module));
            EXPECT_LE(title.getRight(), toggle.getX());
            float textWidth = 0.0f;
            // The text is measured inside a frame because CalcTextSize uses ImGui's current font.
            // The width is copied out so that the comparison can run here, after the frame.
            ASSERT_TRUE(inspectNextFrame(canvas(), [&] { textWidth = ImGui::CalcTextSize(module->name.c_str()).x; }));
            EXPECT_LE(textWidth, title.getWidth()) << "the title is cut";
        }
    }
}

TEST_F(CanvasGraphOnScreen, AnExpandedAudioOutputStaysClearOfTheOutputLaidOutBelowIt)
{
    // Outputs one above the other, 110 apart, as the factory patches lay them out.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> outputs;
    for (const int channel : { 1, 2 })
    {
        auto module = GraphCore::createProcessorByType(&patch.graph, "AudioOutNodeProcessor");
        ASSERT_NE(module, nullptr);
        module->name = "AOut" + std::to_string(channel);
        patch.graph.addNode(module);
        // Channel 1 lands at y 100 and channel 2 at y 210.
        patch.place(module, { 210.0f, 100.0f + 110.0f * static_cast<float>(channel - 1) });
        outputs.push_back(module);
    }
    showPatch();
    auto* first = dynamic_cast<HostNodeComponent*>(&node(outputs[0]));
    ASSERT_NE(first, nullptr);
    // Only the upper node is expanded. It is the one that could grow down into its neighbour.
    first->expandEditor();
    view().refreshLayout();
    ASSERT_TRUE(first->isExpanded());
    const auto upper = getNodeBodyScreenRect(view(), node(outputs[0]));
    const auto lower = getNodeBodyScreenRect(view(), node(outputs[1]));
    EXPECT_LE(upper.getBottom(), lower.getY());
    // Its editor, the channel choice, still has the room of one ImGui frame inside it.
    float frameHeight = 0.0f;
    ASSERT_TRUE(inspectNextFrame(canvas(), [&] { frameHeight = ImGui::GetFrameHeight(); }));
    // GetFrameHeight is the font size plus the frame padding above and below, the height of a
    // one-line widget such as a combo box. Ten pixels are taken off the editor's height before
    // comparing, so the row has to fit in what is left.
    EXPECT_GE(getInlineEditorScreenRect(view(), *first).getHeight() - 10.0f, frameHeight);
}

// Works on the colour functions and a default theme alone, so it needs neither a window nor the
// fixture.
TEST(CanvasInlineEditorButtons, TheTitleTextReadsOnTheButtonsOfEveryPinKindsAccent)
{
    const GraphCore::GraphViewTheme theme;
    for (const auto accent : { theme.audioPinColour, theme.midiPinColour, theme.parameterPinColour, theme.modulationPinColour,
                               theme.accentColour })
    {
        SCOPED_TRACE(juce::String::toHexString(static_cast<int>(accent)).toStdString());
        const auto button = inlineEditorButtonColour(accent, theme.titleTextColour);
        EXPECT_GE(colourContrastRatio(button, theme.titleTextColour), 2.5f);
        // A dark accent keeps the brightened look; a light one (a curve's or knob's grey) is darkened until
        // the text reads well on it.
        const auto brightened = juce::Colour(accent).brighter(0.25f).getARGB();
        // The same threshold decides which result is expected. A brightened accent that reaches
        // 2.5 has to come back unchanged, and one that misses it has to be replaced by a colour
        // reaching the stricter 4.5.
        if (colourContrastRatio(brightened, theme.titleTextColour) >= 2.5f)
            EXPECT_EQ(button, brightened);
        else
            EXPECT_GE(colourContrastRatio(button, theme.titleTextColour), 4.5f);
    }
    // This check and the next make sure the loop above goes through both branches: the audio
    // accent keeps its brightened colour, while the parameter accent brightened stays under 2 and
    // so has to be darkened.
    EXPECT_EQ(inlineEditorButtonColour(theme.audioPinColour, theme.titleTextColour),
              juce::Colour(theme.audioPinColour).brighter(0.25f).getARGB());
    EXPECT_LT(colourContrastRatio(juce::Colour(theme.parameterPinColour).brighter(0.25f).getARGB(), theme.titleTextColour), 2.0f)
        << "the grey accent brightened is what made white on light grey";
}

TEST_F(CanvasGraphOnScreen, BadgesShowTheSlotOfAnAutomationSource)
{
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> sources;
    for (const float y : { 60.0f, 220.0f })
    {
        auto source = GraphCore::createProcessorByType(&patch.graph, "AutomationProcessor");
        source->name = "x";
        patch.graph.addNode(source);
        patch.place(source, { 60.0f, y });
        sources.push_back(source);
    }
    auto* bound = dynamic_cast<Host::IHostAutomationSource*>(sources[0].get());
    ASSERT_NE(bound, nullptr);
    // The slot index counts from zero and the badge from one, so index 2 is shown as "A3". The
    // second source gets no slot and serves as the unassigned case.
    bound->setAutomationSlotIndex(2);
    showPatch();

    const auto badgeArea = [&](const std::shared_ptr<GraphCore::NodeProcessor>& module) {
        // A badge sits at the node's top left corner, so a small box from there is enough and
        // keeps other parts of the node out of the pixel counts.
        const auto p = view().graphToView(node(module).getGraphPosition());
        return juce::Rectangle<float>(p.x, p.y, 26.0f, 24.0f).toNearestInt();
    };
    const auto greenPixels = [&](const FrameReadBack& drawn, juce::Rectangle<int> r) {
        int count = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
            {
                const auto c = drawn.at(x, y);
                // Adds one when green is above 120 and leads both red and blue by more than 60.
                // The assigned colour (50, 205, 50) leads by 155, so partly covered glyph edges
                // can count too, while greys have no lead at all.
                count += channel(c, 8) > 120 && channel(c, 8) > channel(c, 16) + 60 && channel(c, 8) > channel(c, 0) + 60;
            }
        return count;
    };

    // The frame without badges is the baseline. It shows that the node itself has no green in the
    // box, and it lets the faint grey badge be found by difference.
    view().setShowBadges(false);
    const auto without = frame();
    view().setShowBadges(true);
    const auto with = frame();
    EXPECT_EQ(greenPixels(without, badgeArea(sources[0])), 0);
    EXPECT_GT(greenPixels(with, badgeArea(sources[0])), 6) << "\"A3\" in the assigned colour";
    std::uint32_t greenest = 0;
    const auto r = badgeArea(sources[0]);
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto c = with.at(x, y);
            const auto lead = [](std::uint32_t p) { return channel(p, 8) - std::max(channel(p, 16), channel(p, 0)); };
            // The search starts from black with a lead of 0. If no pixel is greener than neutral
            // it stays black, and the colour check below fails.
            if (lead(c) > lead(greenest))
                greenest = c;
        }
    EXPECT_LE(colourDistance(greenest, 0xFF32CD32), 30);
    // The unbound source: a faint grey "A" and no green.
    const auto grey = badgeArea(sources[1]);
    EXPECT_EQ(greenPixels(with, grey), 0);
    int changed = 0;
    for (int y = grey.getY(); y < grey.getBottom(); ++y)
        for (int x = grey.getX(); x < grey.getRight(); ++x)
        {
            const int d = colourDistance(with.at(x, y), without.at(x, y));
            // Differences of up to 8 are not counted as badge pixels. The upper limit that follows
            // applies to every pixel of the box, so a badge drawn at full strength would fail it.
            changed += d > 8;
            EXPECT_LE(d, 90) << "faint: 0.45 of the unassigned grey at most";
        }
    EXPECT_GT(changed, 4);
}

TEST_F(CanvasGraphOnScreen, ZoomedFarOutNodesAreFlatRectangles)
{
    auto log = std::make_shared<EditorFaceLog>();
    auto module = addEditorModule(patch, "Editor", { 200.0f, 200.0f }, false, log);
    showPatch();
    setViewZoom(view(), 0.39f);
    // Confirms that the view took the zoom as given. Had it been limited to some other value, the
    // checks below would be testing another look.
    ASSERT_FLOAT_EQ(view().getZoom(), 0.39f);
    // Read after the zoom has changed, because frames drawn at the earlier zoom may have called
    // the editor and must not count here.
    const int callsBefore = log->calls;
    const auto drawn = frame();
    EXPECT_EQ(log->calls.load(), callsBefore) << "no inline editor";

    // Everything inside the body is one flat colour: no pins, title, badge, button or editor. The whole
    // node, pin columns included, holds nothing of the pin colours.
    const float z = view().getZoom();
    // Leaves off the border and its blended edge: at zoom 0.39 each side moves in by 1.89 pixels.
    // The check that follows makes sure the loop still has pixels to compare.
    const auto body = getNodeBodyScreenRect(view(), node(module)).reduced(z + 1.5f).toNearestInt();
    ASSERT_FALSE(body.isEmpty());
    const auto reference = drawn.at(body.getCentreX(), body.getCentreY());
    int worst = 0;
    for (int y = body.getY(); y < body.getBottom(); ++y)
        for (int x = body.getX(); x < body.getRight(); ++x)
            worst = std::max(worst, colourDistance(drawn.at(x, y), reference));
    EXPECT_LE(worst, 2);
    const auto p = view().graphToView(node(module).getGraphPosition());
    const auto whole = juce::Rectangle<float>(p.x, p.y, z * static_cast<float>(node(module).getWidth()),
                                              z * static_cast<float>(node(module).getHeight()))
                           .toNearestInt();
    // Uses ASSERT, so the test stops at the first pin-coloured pixel and prints its position
    // instead of reporting each one.
    for (int y = whole.getY(); y < whole.getBottom(); ++y)
        for (int x = whole.getX(); x < whole.getRight(); ++x)
            ASSERT_GT(colourDistance(drawn.at(x, y), 0xFF0072B2), 40) << x << ", " << y;
}

TEST_F(CanvasGraphOnScreen, CablesTakeTheirSourceKindsColourAndASelectedOneIsWiderInTheSelectionColour)
{
    const struct
    {
        int kind;
        std::uint32_t colour;
    } kinds[] = { { GraphCore::PinKindAudio, 0xB00072B2 },
                  { GraphCore::PinKindMidi, 0xB083C783 },
                  { GraphCore::PinKindModulation, 0xB0E69F00 } };
    std::vector<std::pair<std::shared_ptr<RecordingModule>, std::shared_ptr<RecordingModule>>> pairs;
    float y = 20.0f;
    for (const auto& k : kinds)
    {
        const std::vector<PinSpec> out { { "out", GraphCore::PinDirectionOutput, k.kind } };
        const std::vector<PinSpec> in { { "in", GraphCore::PinDirectionInput, k.kind } };
        // Source and target share the same y, which makes the cable level. The pairs are 80 apart,
        // so the background sample 24 pixels above one cable does not hit the next.
        auto source = patch.add("S" + std::to_string(k.kind), { 20.0f, y }, out);
        auto target = patch.add("T" + std::to_string(k.kind), { 420.0f, y }, in);
        ASSERT_TRUE(patch.graph.connect(source->pinId("out"), target->pinId("in")).has_value());
        pairs.emplace_back(source, target);
        y += 80.0f;
    }
    // Parameter pins, and any kind the theme has no colour for, give the parameter colour.
    const GraphCore::GraphViewTheme theme;
    EXPECT_EQ(getCableColour(theme, GraphCore::PinKindParameter, false), 0xB0B8B8B8u);
    // 7 stands for a kind without a colour of its own in the theme.
    EXPECT_EQ(getCableColour(theme, 7, false), 0xB0B8B8B8u);
    // Selection overrides the kind: this pin is MIDI, yet the result is the selection colour and
    // not the green.
    EXPECT_EQ(getCableColour(theme, GraphCore::PinKindMidi, true), 0xFFFF3F6Au);
    showPatch();

    const auto cableOf = [&](const std::shared_ptr<RecordingModule>& source) -> EdgeComponent* {
        // The view keeps its cables by id, so the wanted one is found through the module that owns
        // its source pin. Cables without a source pin are passed over. The returned pointer still
        // belongs to the view.
        for (const auto& [id, edge] : view().getEdgeComponents())
            if (edge->sourcePin != nullptr && edge->sourcePin->owner->node == source)
                return edge.get();
        return nullptr;
    };
    // The middle of a level cable: shadow, glow and core over the background just above it.
    const auto expectCore = [&](const FrameReadBack& drawn, EdgeComponent& edge, std::uint32_t colour, bool selected,
                                int& rows) {
        const auto a = getPinCentreScreen(view(), *edge.sourcePin);
        const auto b = getPinCentreScreen(view(), *edge.destinationPin);
        ASSERT_FLOAT_EQ(a.y, b.y);
        const auto middle = pixel({ a.x + 60.0f, a.y });
        const auto background = drawn.at(middle.x, middle.y - 24);
        // The blends follow the painting order: black shadow first, then the glow, then the core.
        // At 235 of 255 the core nearly hides the rest, but a different order would still shift
        // the result.
        auto expected = blendOver(background, 0xFF000000, selected ? 97 : 61);
        expected = blendOver(expected, colour, selected ? 77 : 31);
        expected = blendOver(expected, colour, 235);
        EXPECT_LE(colourDistance(drawn.at(middle.x, middle.y), expected), 6);
        // The row count goes out through a reference because a lambda using ASSERT has to return
        // void.
        rows = 0;
        // Counts the rows showing the core's full colour. Rows the edge covers only in part differ
        // by more than 12 and drop out.
        for (int dy = -6; dy <= 6; ++dy)
            rows += colourDistance(drawn.at(middle.x, middle.y + dy), expected) <= 12;
    };

    const auto drawn = frame();
    for (std::size_t i = 0; i < pairs.size(); ++i)
    {
        auto* edge = cableOf(pairs[i].first);
        if (edge == nullptr)
            continue;
        SCOPED_TRACE(kinds[i].kind);
        int rows = 0;
        expectCore(drawn, *edge, kinds[i].colour, false, rows);
    }

    // At zoom 2 the cores are 4.8 and 6.4 pixels: four and six rows fully covered.
    auto* audio = cableOf(pairs[0].first);
    ASSERT_NE(audio, nullptr);
    setViewZoom(view(), 2.0f);
    int plainRows = 0;
    expectCore(frame(), *audio, kinds[0].colour, false, plainRows);
    withPointer([&](auto&) { audio->selected = true; });
    int selectedRows = 0;
    expectCore(frame(), *audio, 0xFFFF3F6A, true, selectedRows);
    // With the cable centred between two pixel rows, 2.4 pixels to each side fill two whole rows
    // and 3.2 fill three, which makes 4 and 6 in all.
    EXPECT_EQ(plainRows, 4);
    EXPECT_EQ(selectedRows, 6);
}

TEST_F(CanvasGraphOnScreen, ADraggedCablePreviewIsSkippedWhenShortAndFaintOverAnIncompatiblePin)
{
    auto source = patch.add("Source", { 40.0f, 100.0f });
    const std::vector<PinSpec> midiIn { { "midi", GraphCore::PinDirectionInput, GraphCore::PinKindMidi } };
    auto other = patch.add("Other", { 420.0f, 100.0f }, midiIn);
    showPatch();
    auto* from = node(source).outputPins.front();
    auto* incompatible = node(other).inputPins.front();
    const auto start = getPinCentreScreen(view(), *from);
    // A strip along the cable's path, from 30 to 230 pixels right of the source pin. It starts
    // clear of the pin's ring and ends before the later drag end at 260.
    const auto row = juce::Rectangle<float>(start.x + 30.0f, start.y - 3.0f, 200.0f, 7.0f).toNearestInt();
    // The source pin is ringed while it is the drag's source; the preview comes on top of that.
    withPointer([&](auto& pointer) {
        pointer.cableDragSource = from;
        pointer.cableDragEnd = start + juce::Point<float>(5.9f, 0.0f);
    });
    // Taken with the drag's source set but the drag not yet active. The ring is therefore in the
    // baseline, and later differences come from the preview alone.
    const auto before = frame();
    const auto changedNearStart = [&](const FrameReadBack& drawn) {
        int changed = 0;
        for (int yy = static_cast<int>(start.y) - 30; yy < static_cast<int>(start.y) + 30; ++yy)
            for (int xx = static_cast<int>(start.x) - 30; xx < static_cast<int>(start.x) + 30; ++xx)
                changed += colourDistance(before.at(xx, yy), drawn.at(xx, yy)) > 2;
        return changed;
    };
    // The drag holds its button down, else the timer ends it as one released outside the window.
    canvas().setMouseButtonQuery([] { return true; });
    withPointer([&](auto& pointer) { pointer.cableDragActive = true; });
    EXPECT_EQ(changedNearStart(frame()), 0) << "a preview under 6 px is not drawn";
    withPointer([&](auto& pointer) { pointer.cableDragEnd = start + juce::Point<float>(6.5f, 0.0f); });
    EXPECT_GT(changedNearStart(frame()), 0) << "one of 6.5 px is";

    withPointer([&](auto& pointer) {
        pointer.hoveredPin = incompatible;
        // The pointer is set to hover the MIDI pin directly, so the preview counts as incompatible
        // wherever the drag end lies.
        pointer.cableDragEnd = start + juce::Point<float>(260.0f, 0.0f);
    });
    const auto faint = frame();
    // Where the dashes cover a pixel fully it shows the invalid colour at 0.34; no pixel goes beyond.
    int strongest = 0;
    for (int yy = row.getY(); yy < row.getBottom(); ++yy)
        for (int xx = row.getX(); xx < row.getRight(); ++xx)
        {
            const auto bg = before.at(xx, yy);
            const auto c = faint.at(xx, yy);
            strongest = std::max(strongest, colourDistance(c, bg));
            // The limit is the change that one layer of the pale colour makes at 87 of 255, plus 3
            // for rounding. An opaque preview, or several layers adding up, would exceed it.
            EXPECT_LE(colourDistance(c, bg), colourDistance(blendOver(bg, 0xFFC5D7E3, 87), bg) + 3);
            // The change points toward the pale slate colour, never toward the cable's own blue.
            if (colourDistance(c, bg) > 8)
                EXPECT_GT(channel(c, 16), channel(bg, 16) + 2);
        }
    EXPECT_GT(strongest, 20) << "the dashes are drawn";
}

TEST_F(CanvasGraphOnScreen, SwitchingHangingCablesOnSwingsEveryCableThenTheyRest)
{
    auto source = patch.add("Source", { 30.0f, 20.0f });
    auto target = patch.add("Target", { 400.0f, 20.0f });
    ASSERT_TRUE(patch.graph.connect(source->pinId("out"), target->pinId("in")).has_value());
    showPatch();
    auto* edge = view().getEdgeComponents().begin()->second.get();
    const auto a = getPinCentreScreen(view(), *edge->sourcePin);
    const auto b = getPinCentreScreen(view(), *edge->destinationPin);
    const int column = static_cast<int>((a.x + b.x) * 0.5f);
    // The lowest row of the middle column that shows the audio cable's blue.
    const auto lowestCableRow = [&](const FrameReadBack& drawn) {
        int lowest = -1;
        for (int y = static_cast<int>(a.y); y < static_cast<int>(area.getBottom()); ++y)
        {
            const auto c = drawn.at(column, y);
            // The audio colour has blue 178 and red 0, so the core passes easily and the dark
            // background does not.
            if (channel(c, 0) > 110 && channel(c, 0) > channel(c, 16) + 60)
                lowest = y;
        }
        // Still -1 when no row in the column is blue, which lies far from the expected heights and
        // fails the comparison.
        return lowest;
    };
    // The curve's middle hangs three quarters of the sag below its ends.
    const float restingSag = 0.3f * std::abs(b.x - a.x);

    const double start = window->clock.get();
    view().setUseCatenaryCables(true);
    EXPECT_DOUBLE_EQ(canvas().getGraphTransitionStartMs(), start);
    // The window's clock moves only when advanced, so this frame shows the very first moment of
    // the transition, at its largest sag.
    const int swinging = lowestCableRow(frame());
    // The row found is the cable's lower edge and not its centre line, so the tolerance has to
    // take in half the cable's width as well as rounding.
    EXPECT_NEAR(static_cast<float>(swinging), a.y + 0.75f * (restingSag + 150.0f), 4.0f);

    window->clock.advance(800.0);
    const int rested = lowestCableRow(frame());
    EXPECT_NEAR(static_cast<float>(rested), a.y + 0.75f * restingSag, 4.0f);
    window->clock.advance(5000.0);
    EXPECT_EQ(lowestCableRow(frame()), rested);

    // Switching them on again while they are on starts nothing.
    view().setUseCatenaryCables(true);
    // The start time is compared with the value from the first switch although the clock has moved
    // on by 5800 ms. A restarted transition would carry a later time.
    EXPECT_DOUBLE_EQ(canvas().getGraphTransitionStartMs(), start);
}

TEST_F(CanvasGraphOnScreen, AnEditorWithoutAnImGuiFaceIsCollapsedOnceAndNeverAskedAgain)
{
    auto working = std::make_shared<EditorFaceLog>();
    auto failing = std::make_shared<EditorFaceLog>();
    failing->drawsWithImGui = false;
    auto good = addEditorModule(patch, "Good", { 40.0f, 40.0f }, false, working);
    auto bad = addEditorModule(patch, "Bad", { 340.0f, 40.0f }, false, failing);
    showPatch();
    auto& badNode = dynamic_cast<HostNodeComponent&>(node(bad));
    auto& goodNode = dynamic_cast<HostNodeComponent&>(node(good));

    frame();
    // Drawing the frame leads to the collapse being posted as a message, so messages have to be
    // pumped before the node's state changes.
    pumpMessagesUntil([&] { return ! badNode.isExpanded(); });
    EXPECT_FALSE(badNode.isExpanded()) << "collapsed on the message thread";
    EXPECT_TRUE(goodNode.isExpanded());
    // Counts the calls since the log was created, so frames drawn while the window was starting up
    // are included.
    EXPECT_EQ(failing->calls.load(), 1);
    {
        const juce::ScopedLock lock(view().getViewLock());
        EXPECT_TRUE(canvas().isInlineEditorUnavailable(badNode));
        EXPECT_FALSE(canvas().isInlineEditorUnavailable(goodNode));
    }

    // Expanded again by hand: still never asked, and no toggle button where the working node has one.
    badNode.expandEditor();
    const auto drawn = frame();
    // Runs whatever is still queued. A second collapse posted by the frame above would take effect
    // here, before the expanded state is checked.
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(failing->calls.load(), 1);
    EXPECT_TRUE(badNode.isExpanded()) << "collapsed only once";
    const auto goodToggle = getEditorToggleScreenRect(view(), goodNode);
    const auto badToggle = getEditorToggleScreenRect(view(), badNode);
    const auto goodGlyph = brightestIn(drawn, goodToggle.toNearestInt());
    const auto badGlyph = brightestIn(drawn, badToggle.toNearestInt());
    // Compares the two toggle areas of one frame, so the test needs no exact glyph colour. The
    // margin of 40 leaves room for differences in what lies behind them.
    EXPECT_GT(brightness(goodGlyph), brightness(badGlyph) + 40) << "the \"-\" glyph shows on the working node only";
}

TEST_F(CanvasGraphOnScreen, EveryInlineEditorIsInertWhileANodeDragIsOpen)
{
    auto log = std::make_shared<EditorFaceLog>();
    addEditorModule(patch, "Editor", { 40.0f, 40.0f }, false, log);
    showPatch();

    frame();
    EXPECT_GT(log->calls.load(), 0);
    // The starting point for the comparison below: without a drag, no call has been made with the
    // editor disabled.
    EXPECT_EQ(log->callsWhileDisabled.load(), 0);
    // The drag holds its button down, else the timer ends it as one released outside the window.
    canvas().setMouseButtonQuery([] { return true; });
    withPointer([](auto& pointer) { pointer.nodeDragActive = true; });
    const int before = log->calls;
    frame();
    EXPECT_GT(log->calls.load(), before);
    // The editor is still drawn during the drag, but disabled: the number of disabled calls has to
    // match the calls added since the count above.
    EXPECT_EQ(log->callsWhileDisabled.load(), log->calls.load() - before);
}

TEST_F(CanvasGraphOnScreen, NodesAndCablesFarOutsideTheGraphAreaAreNotDrawn)
{
    auto nearA = patch.add("NearA", { 40.0f, 40.0f });
    auto nearB = patch.add("NearB", { 700.0f, 40.0f }); // beyond the right edge by less than 256 px
    auto farA = patch.add("FarA", { 2000.0f, 40.0f });
    auto farB = patch.add("FarB", { 2400.0f, 40.0f });
    ASSERT_TRUE(patch.graph.connect(nearA->pinId("out"), nearB->pinId("in")).has_value());
    ASSERT_TRUE(patch.graph.connect(farA->pinId("out"), farB->pinId("in")).has_value());
    showPatch();
    // The counters describe the last frame drawn, so one has to be finished before they are read.
    frame();
    // NearB lies outside the area and still counts, because culling leaves a margin around it. The
    // two far nodes lie beyond that margin, and so does the cable between them.
    EXPECT_EQ(canvas().getLastDrawnNodeCount(), 2);
    EXPECT_EQ(canvas().getLastDrawnCableCount(), 1);
}

TEST_F(CanvasGraphOnScreen, AScrollbarLightsUpWhileTheMessageThreadSeesItDragged)
{
    patch.add("Top", { 40.0f, 40.0f });
    patch.add("Bottom", { 40.0f, 3000.0f });
    showPatch();
    const auto bar = view().computeCanvasLayout(false).verticalScrollBar;
    ASSERT_GT(bar.getHeight(), 0.0f) << "the content is taller than the view";
    // The view is scrolled to the top, so the thumb covers the bar's upper end and a point 12
    // pixels down lies on it.
    const juce::Point<int> thumb(static_cast<int>(bar.getCentreX()), static_cast<int>(bar.getY()) + 12);

    const auto expectThumb = [&](bool active) {
        // Two layers over the clear colour: the track, then the thumb. In red that gives about 72
        // at rest and 90 while dragged, well apart for a tolerance of 3.
        const auto expected = blendOver(blendOver(clearColour, 0xFF36414C, active ? 107 : 71), accent, active ? 224 : 168);
        EXPECT_LE(colourDistance(frame().at(thumb.x, thumb.y), expected), 3) << active;
    };
    expectThumb(false);
    // Answers yes for the vertical bar alone, in place of a real mouse drag.
    canvas().setScrollBarDragQuery([&](const juce::ScrollBar& scrollBar) { return &scrollBar == &view().getVerticalScrollBar(); });
    // The timer is what puts the question to the query. Calling it directly makes the new answer
    // count before the next frame, without waiting for the real timer.
    canvas().timerCallback();
    expectThumb(true);
    canvas().setScrollBarDragQuery([](const juce::ScrollBar&) { return false; });
    // Swapping the query does not change the look by itself. The timer has to ask again before the
    // thumb goes back to its resting colours.
    canvas().timerCallback();
    expectThumb(false);
}

} // namespace Vostrelle::Quillmere::UI::Testing
