// The viewport of the graph view: the mapping between view and graph coordinates, zoom, the scroll bars,
// culling, and the transient snapshot that stands in for the components while the user pans or zooms.

#include "GraphViewComponent.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Components this far outside the visible area are hidden, so JUCE neither paints nor hit-tests them.
constexpr int cullMargin = 320;
// The snapshot holds the content plus this border, so a short pan shows no empty edge.
constexpr int snapshotBorder = 64;
// Images are limited to this many pixels a side; larger content snapshots the viewport plus a border.
constexpr int largestSnapshotSide = 8192;
// Added on each side of the viewport when the content is too large to snapshot whole.
constexpr int viewportSnapshotBorder = 256;
// Keeps divisions by a zoom near zero finite; zoomBy also uses it as the smallest change of factor
// worth acting on.
constexpr float smallestZoomDivisor = 0.0001f;

// The left and top margins are applied here, but right and bottom must arrive with the margin
// already added. In a view 1000 wide right is 1320, so a component starting at 1319 stays visible
// and one at 1320 does not; one whose right edge is at -320 is hidden too. Components without a
// size are hidden as well.
bool isWithinCullLimits(juce::Rectangle<int> r, int right, int bottom)
{
    return r.getRight() > -cullMargin && r.getBottom() > -cullMargin && r.getX() < right && r.getY() < bottom
           && r.getWidth() >= 1 && r.getHeight() >= 1;
}

void setVisibleIfChanged(juce::Component& component, bool visible)
{
    if (component.isVisible() != visible)
        component.setVisible(visible);
}
} // namespace

// ---- the viewport the canvas's frames see ----------------------------------------------------------------

namespace
{
// The view whose frame runs on this thread, and the viewport that frame latched.
thread_local const GraphViewComponent* viewportFrameView = nullptr;
// Thread-local like the pointer above, so a frame on one thread does not change what getZoom or
// getScrollPosition return on another.
thread_local GraphViewComponent::ViewportSnapshot viewportFrameCopy;
} // namespace

// Has to run after each change of zoom, ranges or bar flags, since frames see only the published
// copy. While publication is held the call does nothing, so whoever holds it must publish once
// more after letting go.
void GraphViewComponent::publishViewport()
{
    if (viewportPublicationHeld)
        return;
    // Read before the lock is taken, so that the lock covers nothing but the assignment.
    const auto copy = readLiveViewport();
    // A leaf lock, held only to copy: it can wait on nothing, whatever else either thread holds.
    const juce::SpinLock::ScopedLockType lock(publishedViewportLock);
    publishedViewport = copy;
}

GraphViewComponent::ViewportSnapshot GraphViewComponent::getPublishedViewport() const noexcept
{
    const juce::SpinLock::ScopedLockType lock(publishedViewportLock);
    return publishedViewport;
}

// Within a ScopedFrameViewport for this view the answer is the latched copy, so everything one
// frame computes agrees even if the user scrolls meanwhile. Elsewhere the live scroll bars are
// read.
GraphViewComponent::ViewportSnapshot GraphViewComponent::getViewport() const
{
    if (viewportFrameView == this)
        return viewportFrameCopy;
    return readLiveViewport();
}

GraphViewComponent::ViewportSnapshot GraphViewComponent::readLiveViewport() const
{
    ViewportSnapshot live;
    live.zoom = zoom;
    live.horizontalLimits = horizontalScrollBar.getRangeLimit();
    live.horizontalRange = horizontalScrollBar.getCurrentRange();
    live.verticalLimits = verticalScrollBar.getRangeLimit();
    live.verticalRange = verticalScrollBar.getCurrentRange();
    // Taken from the flags and not from isVisible(), because the bars may be hidden under the
    // canvas while still being needed.
    live.horizontalVisible = horizontalScrollBarNeeded;
    live.verticalVisible = verticalScrollBarNeeded;
    return live;
}

// The initialiser list saves the thread's current view and copy before the body replaces them, so
// scopes can nest. They must end in reverse order on the thread that opened them.
GraphViewComponent::ScopedFrameViewport::ScopedFrameViewport(const GraphViewComponent& view)
    : previousView(viewportFrameView), previousViewport(viewportFrameCopy)
{
    viewportFrameCopy = view.getPublishedViewport();
    viewportFrameView = &view;
}

GraphViewComponent::ScopedFrameViewport::~ScopedFrameViewport()
{
    viewportFrameView = previousView;
    viewportFrameCopy = previousViewport;
}

float GraphViewComponent::getZoom() const noexcept
{
    return viewportFrameView == this ? viewportFrameCopy.zoom : zoom;
}

// ---- coordinates -----------------------------------------------------------------------------------------

juce::Point<float> GraphViewComponent::graphAreaOrigin() const
{
    // The graph area is offset only while the canvas is shown in Edit Graph; otherwise it starts
    // at the view's own origin.
    if (isGpuCanvasShown() && viewMode == EditorViewMode::EditGraph)
        return computeCanvasLayout(false).graphArea.getPosition();
    return {};
}

juce::Point<double> GraphViewComponent::getScrollPosition() const
{
    if (viewportFrameView == this)
        return { viewportFrameCopy.horizontalRange.getStart(), viewportFrameCopy.verticalRange.getStart() };
    return { horizontalScrollBar.getCurrentRangeStart(), verticalScrollBar.getCurrentRangeStart() };
}

// Inverse of graphToView. With the area at x 200, scroll 50 and zoom 2, view x 250 becomes (250 -
// 200 + 50) / 2 = 50, and graphToView returns 200 + 50 * 2 - 50 = 250.
juce::Point<float> GraphViewComponent::viewToGraph(juce::Point<float> p) const
{
    const auto area = graphAreaOrigin();
    const auto scroll = getScrollPosition().toFloat();
    const float z = std::max(getZoom(), smallestZoomDivisor);
    return { (p.x - area.x + scroll.x) / z, (p.y - area.y + scroll.y) / z };
}

juce::Point<float> GraphViewComponent::graphToView(juce::Point<float> p) const
{
    const auto area = graphAreaOrigin();
    const auto scroll = getScrollPosition().toFloat();
    const float z = getZoom();
    return { area.x + p.x * z - scroll.x, area.y + p.y * z - scroll.y };
}

// With layoutNow false the components stay where they are and only an active snapshot is moved, so
// the caller has to see to a later layout. The bars limit the position to their current range, so
// x and y may be out of range.
void GraphViewComponent::setScrollPosition(double x, double y, bool layoutNow)
{
    // Programmatic moves do not come back through scrollBarMoved: that path is the user's drag on a bar.
    horizontalScrollBar.setCurrentRangeStart(x, juce::dontSendNotification);
    verticalScrollBar.setCurrentRangeStart(y, juce::dontSendNotification);
    publishViewport();
    if (layoutNow)
        updateComponentLayout();
    else
        positionTransientSnapshot();
}

// Moves the picture of the content while the pan lasts and leaves the real layout to the end of
// the snapshot. If no snapshot can be made, every step lays the components out at once.
void GraphViewComponent::panTo(double x, double y)
{
    if (! beginTransientSnapshot())
    {
        setScrollPosition(x, y, true);
        return;
    }
    setScrollPosition(x, y, false);
    scheduleTransientSnapshotEnd();
}

// Returns the factor that can really be applied within the theme's limits: at zoom 1.5 with a
// maximum of 2, a factor of 2 becomes 1.333. A zoom of zero or less gives 1, which avoids the
// division.
float GraphViewComponent::clampZoomFactor(float factor) const
{
    if (zoom <= 0.0f)
        return 1.0f;
    return std::clamp(zoom * factor, theme.minZoom, theme.maxZoom) / zoom;
}

void GraphViewComponent::zoomBy(float factor, juce::Point<float> anchor)
{
    // At a zoom limit the clamped factor is 1, so the call ends before a snapshot is taken for
    // nothing.
    if (nodeComponents.empty() || std::abs(clampZoomFactor(factor) - 1.0f) < smallestZoomDivisor)
        return;
    // The snapshot and the anchored graph point both depend on the old zoom, so both must be taken
    // before zoom is assigned.
    beginTransientSnapshot();
    const auto anchoredGraphPoint = viewToGraph(anchor);
    zoom = std::clamp(zoom * clampZoomFactor(factor), theme.minZoom, theme.maxZoom);
    {
        // Frames see the new zoom only together with the scroll that keeps the anchor in place.
        const juce::ScopedValueSetter<bool> holdViewport(viewportPublicationHeld, true);
        // Comes before the scroll is set, because the bars would otherwise limit the new position
        // to the range of the old zoom.
        updateScrollBars();
        const auto area = graphAreaOrigin();
        // This is graphToView solved for the scroll. With the area at 0, scroll 100 and zoom 1, an
        // anchor at 300 is graph point 400; at zoom 2 the scroll must be 2 * 400 - 300 = 500 for
        // that point to stay under the pointer.
        setScrollPosition(area.x + zoom * anchoredGraphPoint.x - anchor.x,
                          area.y + zoom * anchoredGraphPoint.y - anchor.y, false);
    }
    // The calls inside the block published nothing while the flag was set, so the zoom and its
    // scroll go out together here.
    publishViewport();
    scheduleTransientSnapshotEnd();
}

void GraphViewComponent::resetZoomAndScroll()
{
    hidePinTooltip();
    zoom = theme.defaultZoom;
    // A part turn of the wheel before the reset must not add to the first zoom step after it.
    wheelZoomAccumulator = 0.0f;
    forEachNodeComponent([this](NodeComponent& node) { node.setZoom(zoom); });
    const auto scrollBothToOrigin = [this] {
        horizontalScrollBar.setCurrentRangeStart(0.0, juce::dontSendNotification);
        verticalScrollBar.setCurrentRangeStart(0.0, juce::dontSendNotification);
    };
    // fitBar carries the current start over into the new limits, so the origin is set before and
    // after the fit. Its limits always include a start of 0, which the second call therefore
    // reaches.
    scrollBothToOrigin();
    updateScrollBars();
    // The limits may have moved with the content.
    scrollBothToOrigin();
    publishViewport();
    updateComponentLayout();
    repaint();
}

void GraphViewComponent::refreshLayout()
{
    // While the canvas drags nodes it lays the cables out itself when the drag ends.
    if (canvasDragDepth <= 0)
        for (auto& [id, edge] : edgeComponents)
            updateEdgeBounds(edge.get());
    // updateComponentLayout leaves the cables alone while the canvas is shown, which is why their
    // bounds are refreshed above and not left to it.
    updateScrollBars();
    updateComponentLayout();
    markNodeLayoutChanged();
    repaint();
}

// The node keeps its unscaled size and the transform does the zooming. Code that needs its size on
// screen must multiply by the zoom or use getBoundsInParent().
void GraphViewComponent::applyViewTransformToNode(NodeComponent& node)
{
    node.setZoom(zoom);
    const auto place = graphToView(node.getGraphPosition());
    node.setTransform(juce::AffineTransform::scale(zoom).translated(place.x, place.y));
}

void GraphViewComponent::updateScrollBars()
{
    // While this is set, scrollBarMoved publishes the viewport but starts no layout or snapshot,
    // so adjusting the bars cannot set off another pass.
    const juce::ScopedValueSetter<bool> guard(updatingScrollBars, true);

    if (viewMode != EditorViewMode::EditGraph)
    {
        setScrollBarNeeded(horizontalScrollBar, false);
        setScrollBarNeeded(verticalScrollBar, false);
    }
    else
    {
        // With the canvas shown, the room for the graph begins below the top bar and at the left
        // edge of the graph area; the bars are fitted and placed inside that remainder.
        int top = 0;
        int left = 0;
        if (isGpuCanvasShown())
        {
            top = std::min(getHeight(), topBarHeight);
            left = std::min(juce::roundToInt(computeCanvasLayout(false).graphArea.getX()), getWidth());
        }
        const int availableWidth = std::max(1, getWidth() - left);
        const int availableHeight = std::max(1, getHeight() - top);

        juce::Rectangle<float> content;
        bool anyNode = false;
        for (const auto& [id, node] : nodeComponents)
        {
            // Scroll coordinates: graph position times zoom, without scroll or area offset. A node
            // 100 wide at x 50 covers 100 to 300 at zoom 2.
            const auto position = node->getGraphPosition() * zoom;
            const juce::Rectangle<float> r { position.x, position.y, static_cast<float>(node->getWidth()) * zoom,
                                             static_cast<float>(node->getHeight()) * zoom };
            if (r.isEmpty())
                continue;
            content = anyNode ? content.getUnion(r) : r;
            anyNode = true;
        }
        // Kept so that updateLayoutForAddedNode can extend it by a single node. The zoom is stored
        // along with it because the rectangle is scaled and means nothing at another zoom.
        nodeContent = content;
        nodeContentKnown = anyNode;
        nodeContentZoom = zoom;
        fitScrollBarsToContent(left, top, availableWidth, availableHeight);
    }
    publishViewport();

    if (isGpuCanvasShown())
        layoutGpuCanvas();
}

// Works from nodeContent alone, so the caller must bring that up to date first, and publish the
// viewport afterwards.
void GraphViewComponent::fitScrollBarsToContent(int left, int top, int availableWidth, int availableHeight)
{
    {
        auto content = nodeContent;
        // With nothing to show, the content is taken to be the viewport itself, so neither bar is
        // needed.
        if (! nodeContentKnown)
            content = { 0.0f, 0.0f, static_cast<float>(availableWidth), static_cast<float>(availableHeight) };
        else
            content = content.expanded(static_cast<float>(theme.contentMargin));
        contentBounds = content;

        const auto bar = static_cast<float>(scrollBarThickness);
        const auto w = static_cast<float>(availableWidth);
        const auto h = static_cast<float>(availableHeight);
        // Each bar takes room from the other direction, so the tests are repeated. With a bar of
        // 12, a room of 800 x 600 and content reaching 900 x 595, the first test finds no vertical
        // bar, the horizontal one leaves a height of 588, and the second test then asks for the
        // vertical bar too. Content that starts below 0 also needs a bar, as it could not be
        // reached from a scroll of 0.
        bool needV = content.getY() < 0.0f || content.getBottom() > h;
        bool needH = content.getX() < 0.0f || content.getRight() > w - (needV ? bar : 0.0f);
        needV = content.getY() < 0.0f || content.getBottom() > std::max(1.0f, h - (needH ? bar : 0.0f));
        float viewportWidth = w - (needV ? bar : 0.0f);
        needH = content.getX() < 0.0f || content.getRight() > viewportWidth;
        viewportWidth = std::max(1.0f, viewportWidth);
        const float viewportHeight = std::max(1.0f, h - (needH ? bar : 0.0f));

        const auto fitBar = [this](juce::ScrollBar& scrollBar, bool needed, float contentStart, float contentEnd,
                                   float viewportLength) {
            setScrollBarNeeded(scrollBar, needed);
            // Everything fits, so the range is reset to start at 0; an old scroll offset would
            // otherwise remain with no bar to undo it.
            if (! needed)
            {
                scrollBar.setRangeLimits(0.0, viewportLength, juce::dontSendNotification);
                scrollBar.setCurrentRange(0.0, viewportLength, juce::dontSendNotification);
                return;
            }
            // The limits take in both the content and the viewport at scroll 0, so they are never
            // shorter than the viewport and the clamp below gets ordered bounds. Content from -100
            // to 900 in a viewport of 600 allows starts from -100 to 300.
            const double low = std::min(contentStart, 0.0f);
            const double high = std::max(contentEnd, viewportLength);
            scrollBar.setRangeLimits(low, high, juce::dontSendNotification);
            // The user's scroll position survives unless the content no longer reaches that far.
            const double start = std::clamp(scrollBar.getCurrentRangeStart(), low, high - viewportLength);
            scrollBar.setCurrentRange(start, viewportLength, juce::dontSendNotification);
        };
        fitBar(horizontalScrollBar, needH, content.getX(), content.getRight(), viewportWidth);
        fitBar(verticalScrollBar, needV, content.getY(), content.getBottom(), viewportHeight);
        if (needH)
            horizontalScrollBar.setBounds(left, top + static_cast<int>(viewportHeight), static_cast<int>(viewportWidth),
                                          scrollBarThickness);
        if (needV)
            verticalScrollBar.setBounds(left + static_cast<int>(viewportWidth), top, scrollBarThickness,
                                        static_cast<int>(viewportHeight));
    }
}

// Need and visibility are kept apart: under the canvas the bar component may be hidden, while the
// flag still tells the frames, through the published viewport, that a bar belongs there.
void GraphViewComponent::setScrollBarNeeded(juce::ScrollBar& bar, bool needed)
{
    (&bar == &horizontalScrollBar ? horizontalScrollBarNeeded : verticalScrollBarNeeded) = needed;
    bar.setVisible(needed && ! componentsHiddenUnderCanvas);
}

// Saves a pass over all nodes by growing the stored content with the new one. The node must
// already be in nodeComponents, because the fallback measures and places only what is there.
void GraphViewComponent::updateLayoutForAddedNode(NodeComponent& node)
{
    // Without a full pass to grow from, or outside Edit Graph, the whole layout is made again.
    if (viewMode != EditorViewMode::EditGraph || ! nodeContentKnown || nodeContentZoom != zoom)
    {
        updateScrollBars();
        updateComponentLayout();
        return;
    }
    {
        const juce::ScopedValueSetter<bool> guard(updatingScrollBars, true);
        int top = 0;
        int left = 0;
        if (isGpuCanvasShown())
        {
            top = std::min(getHeight(), topBarHeight);
            left = std::min(juce::roundToInt(computeCanvasLayout(false).graphArea.getX()), getWidth());
        }
        const auto position = node.getGraphPosition() * zoom;
        const juce::Rectangle<float> r { position.x, position.y, static_cast<float>(node.getWidth()) * zoom,
                                         static_cast<float>(node.getHeight()) * zoom };
        if (! r.isEmpty())
            nodeContent = nodeContent.getUnion(r);
        fitScrollBarsToContent(left, top, std::max(1, getWidth() - left), std::max(1, getHeight() - top));
    }
    // updateScrollBars is bypassed on this path, so its publishing and canvas layout have to be
    // done here.
    publishViewport();
    if (isGpuCanvasShown())
    {
        layoutGpuCanvas();
        return;
    }
    // Content that only grew leaves the scroll position, and so every other component, where it was.
    applyViewTransformToNode(node);
    setVisibleIfChanged(node, isWithinCullLimits(node.getBoundsInParent(), getWidth() + cullMargin, getHeight() + cullMargin));
    unboundEdgeComponent.repaint();
    repaint();
}

// A union cannot be shrunk by one rectangle, so the content is measured afresh. The components
// themselves are placed again only if that moved the scroll position or changed a bar.
void GraphViewComponent::updateLayoutAfterRemoval()
{
    const auto scrollBefore = getScrollPosition();
    const bool horizontalBefore = horizontalScrollBar.isVisible();
    const bool verticalBefore = verticalScrollBar.isVisible();
    updateScrollBars();
    if (isGpuCanvasShown())
        return; // updateScrollBars laid the canvas out
    // What stays sits where it sat, unless the content shrank under the scroll position.
    if (getScrollPosition() != scrollBefore || horizontalScrollBar.isVisible() != horizontalBefore
        || verticalScrollBar.isVisible() != verticalBefore)
    {
        updateComponentLayout();
        return;
    }
    unboundEdgeComponent.repaint();
    repaint();
}

void GraphViewComponent::updateLayoutForEdge(EdgeComponent* edge)
{
    if (edge == nullptr)
        return;
    // During a canvas drag the bounds are left for the end of the drag, as in refreshLayout.
    if (canvasDragDepth <= 0)
        updateEdgeBounds(edge);
    if (isGpuCanvasShown())
    {
        layoutGpuCanvas();
        return;
    }
    setVisibleIfChanged(*edge, isWithinCullLimits(edge->getBounds(), getWidth() + cullMargin, getHeight() + cullMargin));
    unboundEdgeComponent.repaint();
    repaint();
}

// Places and culls everything for the current zoom and scroll. Hidden nodes get their transform
// too, because the culling test reads their transformed bounds and they may have just come into
// view.
void GraphViewComponent::updateComponentLayout()
{
    if (isGpuCanvasShown())
    {
        layoutGpuCanvas();
        return;
    }
    const int right = getWidth() + cullMargin;
    const int bottom = getHeight() + cullMargin;
    for (const auto& [id, node] : nodeComponents)
    {
        applyViewTransformToNode(*node);
        setVisibleIfChanged(*node, isWithinCullLimits(node->getBoundsInParent(), right, bottom));
    }
    for (const auto& [id, edge] : edgeComponents)
    {
        updateEdgeBounds(edge.get());
        setVisibleIfChanged(*edge, isWithinCullLimits(edge->getBounds(), right, bottom));
    }
    unboundEdgeComponent.repaint();
    repaint();
}

void GraphViewComponent::scrollBarMoved(juce::ScrollBar*, double)
{
    // The user's drag on a bar: the canvas's frames follow it from here.
    publishViewport();
    // With the canvas shown, publishing is enough, since no components have to be moved for the
    // scroll.
    if (updatingScrollBars || isGpuCanvasShown())
        return;
    // The bar has moved already: only the snapshot follows it.
    if (! beginTransientSnapshot())
    {
        updateComponentLayout();
        return;
    }
    positionTransientSnapshot();
    scheduleTransientSnapshotEnd();
}

// ---- transient snapshot ---------------------------------------------------------------------------------

bool GraphViewComponent::beginTransientSnapshot()
{
    // One image serves the whole gesture; later steps reuse it until endTransientSnapshot drops
    // it.
    if (snapshotActive)
        return true;
    // On false, panTo and scrollBarMoved fall back to a full layout.
    if (getWidth() < 1 || getHeight() < 1)
        return false;

    const int viewportWidth = getWidth() - (verticalScrollBar.isVisible() ? scrollBarThickness : 0);
    const int viewportHeight = getHeight() - (horizontalScrollBar.isVisible() ? scrollBarThickness : 0);
    // The content bounds are in scroll coordinates; the image is taken in view coordinates, where the
    // content sits shifted by the scroll position.
    const auto scroll = getScrollPosition();
    const auto content = contentBounds.translated(graphAreaOrigin().x - static_cast<float>(scroll.x),
                                                  graphAreaOrigin().y - static_cast<float>(scroll.y))
                             .getSmallestIntegerContainer();
    // The area must hold the content with its border and also the whole viewport. Content from -50
    // to 900 in a viewport 800 wide starts at -114 and gets a width of 964 + 114 = 1078.
    const int x0 = std::min(content.getX() - snapshotBorder, 0);
    const int y0 = std::min(content.getY() - snapshotBorder, 0);
    juce::Rectangle<int> area { x0, y0, std::max(content.getRight() + snapshotBorder, viewportWidth) - x0,
                                std::max(content.getBottom() + snapshotBorder, viewportHeight) - y0 };
    if (area.getWidth() > largestSnapshotSide || area.getHeight() > largestSnapshotSide)
        area = { -viewportSnapshotBorder, -viewportSnapshotBorder, viewportWidth + 2 * viewportSnapshotBorder,
                 viewportHeight + 2 * viewportSnapshotBorder };

    // Culled components are invisible and would be missing from the image, yet a pan may bring
    // them into view, so all are shown while it is taken.
    for (const auto& [id, node] : nodeComponents)
        node->setVisible(true);
    for (const auto& [id, edge] : edgeComponents)
        edge->setVisible(true);
    const bool horizontalShown = horizontalScrollBar.isVisible();
    const bool verticalShown = verticalScrollBar.isVisible();
    // The bars must not be baked into the image, where they would move and scale with the content.
    // Their visibility is read beforehand and put back afterwards.
    horizontalScrollBar.setVisible(false);
    verticalScrollBar.setVisible(false);
    // The false turns off clipping to the view's bounds, without which the parts outside the
    // viewport would be cut off.
    auto image = createComponentSnapshot(area, false, 1.0f);
    horizontalScrollBar.setVisible(horizontalShown);
    verticalScrollBar.setVisible(verticalShown);

    if (! image.isValid())
        return false;

    // Area, scroll and zoom at the moment of capture are the reference from which
    // positionTransientSnapshot works out each later place.
    snapshotArea = area;
    snapshotScroll = scroll;
    snapshotZoom = zoom;
    snapshotActive = true;
    snapshotComponent = std::make_unique<juce::ImageComponent>();
    snapshotComponent->setImage(image, juce::RectanglePlacement::stretchToFit);
    // Lets the mouse through to the view, so the gesture that started the snapshot can go on.
    snapshotComponent->setInterceptsMouseClicks(false, false);
    snapshotComponent->setBounds(area);
    addAndMakeVisible(*snapshotComponent);
    // The image goes above the other children and the bars above the image, so they stay visible
    // and can be dragged.
    snapshotComponent->toFront(false);
    horizontalScrollBar.toFront(false);
    verticalScrollBar.toFront(false);
    // From here on the image replaces the components; hidden, they are neither painted below it
    // nor hit by the mouse.
    for (const auto& [id, node] : nodeComponents)
        node->setVisible(false);
    for (const auto& [id, edge] : edgeComponents)
        edge->setVisible(false);
    unboundEdgeComponent.setVisible(false);
    hidePinTooltip();
    return true;
}

void GraphViewComponent::positionTransientSnapshot()
{
    if (! snapshotActive || snapshotComponent == nullptr)
        return;
    // Adding the old scroll to the captured position gives scroll coordinates, which scale by r
    // before the new scroll is taken off. With area x -100, old scroll 40, r = 2 and new scroll
    // 100, the result is -200 + 80 - 100 = -220.
    const double r = zoom / std::max(snapshotZoom, smallestZoomDivisor);
    const auto scroll = getScrollPosition();
    const auto area = snapshotArea.toDouble();
    snapshotComponent->setBounds(juce::roundToInt(area.getX() * r + r * snapshotScroll.x - scroll.x),
                                 juce::roundToInt(area.getY() * r + r * snapshotScroll.y - scroll.y),
                                 std::max(1, juce::roundToInt(area.getWidth() * r)),
                                 std::max(1, juce::roundToInt(area.getHeight() * r)));
    repaint();
}

// Each pan or zoom step sets a new deadline and restarts the timer, so the snapshot lasts until
// the steps pause.
void GraphViewComponent::scheduleTransientSnapshotEnd()
{
    snapshotEndPending = true;
    snapshotDeadline = millisecondClock() + snapshotEndDelayMs;
    startTimer(snapshotTimerId, snapshotEndDelayMs);
}

void GraphViewComponent::endTransientSnapshot()
{
    if (! snapshotActive)
        return;
    snapshotEndPending = false;
    if (snapshotComponent != nullptr)
        removeChildComponent(snapshotComponent.get());
    snapshotComponent.reset();
    snapshotActive = false;
    unboundEdgeComponent.setVisible(true);
    // The components kept their old places during the gesture; this call applies the final zoom
    // and scroll and restores the culling. It comes after the flag is cleared and the image
    // removed, so the real components take over at once.
    updateComponentLayout();
}

void GraphViewComponent::setMillisecondClock(std::function<juce::uint32()> clock)
{
    // An empty function selects JUCE's own counter, so millisecondClock stays callable; paint and
    // scheduleTransientSnapshotEnd call it without a check.
    millisecondClock = clock ? std::move(clock) : [] { return juce::Time::getMillisecondCounter(); };
}

} // namespace Vostrelle::Quillmere::UI
