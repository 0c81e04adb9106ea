/*
 * Drives a graph view by code and reads back its scroll bars, node bounds, culling and snapshot
 * image. The tests share no state: each one makes its own view, so each starts from a fresh zoom
 * and scroll. A zoom or a pan puts a transient snapshot over the view, and the tests end it,
 * directly or through the timer, before they read where nodes were laid out. In the expected
 * numbers a graph point p appears at p * zoom - scroll, so a node at 300 with zoom 2 and scroll 0
 * appears at 600.
 */
#include "GraphViewTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{

// Takes the bounds after the component's transform, so the result includes zoom; getPosition()
// alone would give the place before it.
juce::Point<int> placeInView(const NodeComponent& node) { return node.getBoundsInParent().getPosition(); }

TEST(GraphViewViewport, AnEmptyGraphHasNoScrollBarsAndDoesNotZoom)
{
    GraphWithStates patch;
    const auto view = makeEditGraphView(patch);
    EXPECT_FALSE(view->getHorizontalScrollBar().isVisible());
    EXPECT_FALSE(view->getVerticalScrollBar().isVisible());
    EXPECT_EQ(view->getContentBounds(), juce::Rectangle<float>(0, 0, 1000, 700));
    // With no nodes the content is exactly the view, and the zoom call has to return without
    // starting a snapshot that would then need ending.
    view->zoomBy(1.5f, { 500.0f, 350.0f });
    EXPECT_EQ(view->getZoom(), 1.0f);
    EXPECT_FALSE(view->isTransientSnapshotActive());
}

TEST(GraphViewViewport, ZoomFactorsAndDivisorsStaySafeForANonPositiveZoom)
{
    GraphViewComponent view(nullptr);
    // The results are factors, not zoom levels. At zoom 1 both look alike: the limits 2.0 and 0.4
    // come back directly.
    EXPECT_FLOAT_EQ(view.clampZoomFactor(10.0f), 2.0f);
    EXPECT_FLOAT_EQ(view.clampZoomFactor(0.1f), 0.4f);

    auto theme = view.getTheme();
    for (const float badZoom : { 0.0f, -1.0f })
    {
        theme.defaultZoom = badZoom;
        view.setTheme(theme);
        // The reset makes the theme's default zoom the current one, which is how the bad value
        // gets into the calculations below.
        view.resetZoomAndScroll();
        EXPECT_EQ(view.clampZoomFactor(3.0f), 1.0f) << badZoom;
        // The divisor is floored at 0.0001 for zero and for negative zoom alike: 1 / 0.0001 =
        // 10000 and 2 / 0.0001 = 20000.
        EXPECT_EQ(view.viewToGraph({ 1.0f, 2.0f }), juce::Point<float>(10000.0f, 20000.0f)) << badZoom;
    }
}

TEST(GraphViewViewport, SavedPositionsArePlacedAndScaledByTheZoom)
{
    GraphWithStates patch;
    const auto a = patch.add("A", { 100.0f, 100.0f });
    const auto b = patch.add("B", { 300.0f, 100.0f });
    const auto far = patch.add("Far", { 5000.0f, 100.0f });
    const auto view = makeEditGraphView(patch);
    auto& nodeA = *view->getNodeComponent(a->uuid);
    auto& nodeB = *view->getNodeComponent(b->uuid);

    EXPECT_EQ(placeInView(nodeA), juce::Point<int>(100, 100));
    EXPECT_EQ(placeInView(nodeB), juce::Point<int>(300, 100));
    EXPECT_EQ(nodeA.getWidth(), nodeA.getBoundsInParent().getWidth()) << "zoom 1 draws nodes at their own size";
    EXPECT_FALSE(view->getNodeComponent(far->uuid)->isVisible()) << "far outside the view: culled";

    // Anchored at the view's origin with scroll 0, so the scroll stays 0 and positions simply
    // double.
    view->zoomBy(2.0f, { 0.0f, 0.0f });
    EXPECT_TRUE(view->isTransientSnapshotActive());
    view->endTransientSnapshot();
    EXPECT_EQ(view->getZoom(), 2.0f);
    EXPECT_EQ(placeInView(nodeA), juce::Point<int>(200, 200));
    EXPECT_EQ(placeInView(nodeB), juce::Point<int>(600, 200));
    // Zoom is a transform on the node: its own width stays the same while its width in the parent
    // doubles.
    EXPECT_EQ(nodeB.getBoundsInParent().getWidth(), 2 * nodeB.getWidth());
    EXPECT_EQ(nodeB.zoom, 2.0f);
}

TEST(GraphViewViewport, ZoomStopsAtTheLimitsWithTheAnchoredPointFixed)
{
    GraphWithStates patch;
    patch.add("TopLeft", { 0.0f, 0.0f });
    patch.add("BottomRight", { 1200.0f, 900.0f });
    const auto view = makeEditGraphView(patch);

    // The anchors leave room to scroll, so a limit cannot push the anchored point away. Zooming to
    // 0.4 about (40, 40) needs scroll 40 * 0.4 - 40 = -24; zooming to 2 about x 500 needs 500 * 2
    // - 500 = 500.
    struct Case
    {
        float factor, expectedZoom;
        juce::Point<float> anchor;
    };
    for (const auto& c : { Case { 50.0f, 2.0f, { 500.0f, 350.0f } }, Case { 0.01f, 0.4f, { 40.0f, 40.0f } } })
    {
        // Without the reset the second case would start from the zoom and scroll that the first
        // one left.
        view->resetZoomAndScroll();
        const auto before = view->viewToGraph(c.anchor);
        view->zoomBy(c.factor, c.anchor);
        view->zoomBy(c.factor, c.anchor); // already at the limit: nothing more happens
        EXPECT_FLOAT_EQ(view->getZoom(), c.expectedZoom);
        const auto after = view->viewToGraph(c.anchor);
        EXPECT_NEAR(after.x, before.x, 0.01f) << c.factor;
        EXPECT_NEAR(after.y, before.y, 0.01f) << c.factor;
        view->endTransientSnapshot();
    }
}

TEST(GraphViewViewport, ScrollingPastTheLimitsStopsThere)
{
    GraphWithStates patch;
    patch.add("A", { 0.0f, 0.0f });
    patch.add("B", { 3000.0f, 2000.0f });
    const auto view = makeEditGraphView(patch);
    const auto& horizontal = view->getHorizontalScrollBar();
    const auto& vertical = view->getVerticalScrollBar();
    ASSERT_TRUE(horizontal.isVisible());
    ASSERT_TRUE(vertical.isVisible());
    // Kept from before the scroll: being stopped at the end must not shrink the visible range.
    const double visibleWidth = horizontal.getCurrentRangeSize();

    view->setScrollPosition(1.0e7, 1.0e7, true);
    EXPECT_EQ(horizontal.getCurrentRangeStart(), horizontal.getMaximumRangeLimit() - visibleWidth);
    EXPECT_EQ(vertical.getCurrentRangeStart(), vertical.getMaximumRangeLimit() - vertical.getCurrentRangeSize());
    EXPECT_EQ(horizontal.getCurrentRangeSize(), visibleWidth);

    view->setScrollPosition(-1.0e7, -1.0e7, true);
    EXPECT_EQ(view->getScrollPosition(), juce::Point<double>(horizontal.getMinimumRangeLimit(), vertical.getMinimumRangeLimit()));
    EXPECT_EQ(horizontal.getMinimumRangeLimit(), -80.0) << "the content margin reaches left of the first node";
}

// A delete lays out again only when the removal moved the scroll position or a bar: what stays must sit and
// be culled as a full layout places it, whether the content shrank under the scroll position or not.
TEST(GraphViewViewport, WhatStaysAfterADeleteSitsWhereAFullLayoutPutsIt)
{
    // A and B mark the corners of the content. Removing M therefore leaves the extent alone, while
    // removing B leaves C as the far corner and shrinks it.
    GraphWithStates patch;
    patch.add("A", { 0.0f, 0.0f });
    const auto middle = patch.add("M", { 1400.0f, 900.0f });
    const auto far = patch.add("B", { 3000.0f, 2000.0f });
    patch.add("C", { 2600.0f, 1800.0f });
    const auto view = makeEditGraphView(patch);
    // Records place and visibility by module name, culled nodes included, so that two layouts
    // compare as whole maps.
    const auto layoutNow = [&view] {
        std::map<std::string, std::pair<juce::Point<int>, bool>> placed;
        for (const auto& [id, node] : view->getNodeComponents())
            placed[node->node->name] = { placeInView(*node), node->isVisible() };
        return placed;
    };
    const auto remove = [&view](const std::shared_ptr<RecordingModule>& module) {
        view->getNodeComponent(module->uuid)->selected = true;
        view->deleteSelection();
        ASSERT_EQ(view->getNodeComponent(module->uuid), nullptr);
    };

    view->setScrollPosition(1.0e7, 1.0e7, true);
    const auto scrolled = view->getScrollPosition();
    remove(middle); // the content keeps its extent
    EXPECT_EQ(view->getScrollPosition(), scrolled);
    auto left = layoutNow();
    // The full layout is the reference: a node the delete left in the wrong place or with the
    // wrong visibility makes the two maps differ.
    view->updateComponentLayout();
    EXPECT_EQ(left, layoutNow());

    remove(far); // the content shrinks under the scroll position, which moves
    EXPECT_NE(view->getScrollPosition(), scrolled);
    left = layoutNow();
    view->updateComponentLayout();
    EXPECT_EQ(left, layoutNow());
    EXPECT_TRUE(left.at("C").second) << "the nearer module comes into view";
}

TEST(GraphViewViewport, TheSnapshotEndsOnceItsDeadlineIsReached)
{
    GraphWithStates patch;
    patch.add("A", { 0.0f, 0.0f });
    patch.add("B", { 2000.0f, 1200.0f });
    const auto view = makeEditGraphView(patch);
    juce::uint32 now = 1000;
    // Time moves only when the test changes `now`, so the deadline can be checked to the
    // millisecond.
    view->setMillisecondClock([&] { return now; });

    view->panTo(100.0, 50.0);
    ASSERT_TRUE(view->isTransientSnapshotActive());
    EXPECT_EQ(view->getScrollPosition(), juce::Point<double>(100.0, 50.0));
    now += 60;
    view->panTo(200.0, 50.0); // a second step moves the deadline on
    // The pan at 1060 sets the deadline to 1140, 80 ms on. The timer at 1139 must keep the
    // snapshot, though the first pan's deadline of 1080 has passed, and at 1140 it must end it.
    now += 79;
    view->timerCallback(GraphViewComponent::snapshotTimerId);
    EXPECT_TRUE(view->isTransientSnapshotActive());
    now += 1;
    view->timerCallback(GraphViewComponent::snapshotTimerId);
    EXPECT_FALSE(view->isTransientSnapshotActive());
    EXPECT_EQ(view->getTransientSnapshotComponent(), nullptr);
    // At scroll 200, A lies at -200 and stays visible; B lies at 1800, beyond 1320, and is culled.
    for (const auto& [id, node] : view->getNodeComponents())
        EXPECT_EQ(node->isVisible(), node->getBoundsInParent().getX() < 1320) << "laid out and culled again";
}

TEST(GraphViewViewport, TheSnapshotFollowsThePanAndCoversContentScrolledAway)
{
    GraphWithStates patch;
    patch.add("A", { 0.0f, 0.0f });
    patch.add("B", { 1500.0f, 1000.0f });
    const auto view = makeEditGraphView(patch);
    view->setScrollPosition(600.0, 300.0, true);
    ASSERT_EQ(view->getScrollPosition(), juce::Point<double>(600.0, 300.0));

    ASSERT_TRUE(view->beginTransientSnapshot());
    const auto captured = view->getTransientSnapshotComponent()->getBounds();
    // The content starts 80 pixels left of the first node, which now sits 600 pixels left of the view.
    EXPECT_LE(captured.getX(), -600 - 80 - 64);
    EXPECT_LE(captured.getY(), -300 - 80 - 64);
    EXPECT_GE(captured.getRight(), 1000);

    // Scrolling back from 600 to 500 moves the content 100 pixels right. The captured image is
    // shifted by that amount, its size unchanged.
    view->setScrollPosition(500.0, 300.0, false);
    EXPECT_EQ(view->getTransientSnapshotComponent()->getBounds(), captured.translated(100, 0));
    view->endTransientSnapshot();
}

TEST(GraphViewViewport, ContentWiderThanAnImageSnapshotsTheViewportWithABorder)
{
    GraphWithStates patch;
    // Both nodes share one y, so the content overflows sideways only. The horizontal bar then
    // takes 10 of the 700 pixels of height, which gives the 690 below.
    patch.add("A", { 100.0f, 100.0f });
    patch.add("B", { 9000.0f, 100.0f });
    const auto view = makeEditGraphView(patch);
    ASSERT_TRUE(view->getHorizontalScrollBar().isVisible());
    ASSERT_FALSE(view->getVerticalScrollBar().isVisible());

    view->panTo(500.0, 0.0);
    ASSERT_TRUE(view->isTransientSnapshotActive());
    const auto* snapshot = view->getTransientSnapshotComponent();
    // Captured at scroll 0 as (-256, -256, 1000 + 512, 690 + 512), then shifted by the pan.
    EXPECT_EQ(snapshot->getBounds(), juce::Rectangle<int>(-256 - 500, -256, 1512, 1202));
    // The image is as wide as its component, so one image pixel covers one view pixel.
    EXPECT_EQ(snapshot->getImage().getWidth(), 1512);
}

} // namespace
