// The Edit Graph view on the GPU canvas: the frame's drawing of the graph (nodes in layer order with their
// pins, bodies, titles, badges, expand buttons and the modules' own inline editors), the passive scrollbars
// and the pin tooltip, and the canvas's hit tests against nodes, pins, cables and its panels.

#include "CanvasGraphDrawing.h"
#include "ImGuiGraphCanvasComponent.h"

#include "host/IHostAutomationSource.h"
#include "ui/editors/InlineNodeEditor.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Below this zoom drawGraphView leaves out pins, titles, badges and inline editors, and
// drawNodeBody fills one flat shape. The test is strict, so a zoom of exactly 0.4 still draws
// everything.
constexpr float zoomedOutBelow = 0.4f;
// Added to each side of the graph area before nodes are culled: an 800 x 600 area tests nodes
// against 1312 x 1112. The clip rectangle still trims whatever falls outside the area itself.
constexpr float cullMargin = 256.0f;

ImVec2 toIm(juce::Point<float> p) { return { p.x, p.y }; }
ImVec2 minOf(const juce::Rectangle<float>& r) { return { r.getX(), r.getY() }; }
ImVec2 maxOf(const juce::Rectangle<float>& r) { return { r.getRight(), r.getBottom() }; }

std::uint32_t brighter(std::uint32_t argb, float amount) { return juce::Colour(argb).brighter(amount).getARGB(); }

bool isMuted(const NodeComponent& node) { return node.node != nullptr && node.node->muted; }

// The left and top edges are inside, the right and bottom ones are not, so two rectangles that
// share an edge never both claim a point. For a 10 x 10 rectangle at the origin (0, 0) is inside
// and (10, 5) is not; an empty rectangle contains nothing.
bool containsPoint(const juce::Rectangle<float>& r, juce::Point<float> p)
{
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}

// Rectangles that only touch do not overlap, and one without width or height overlaps nothing. A
// node of zero size is therefore never put on the list of visible nodes.
bool overlapsWithSize(const juce::Rectangle<float>& a, const juce::Rectangle<float>& b)
{
    return a.getWidth() > 0.0f && a.getHeight() > 0.0f && b.getWidth() > 0.0f && b.getHeight() > 0.0f
        && a.getX() < b.getRight() && b.getX() < a.getRight() && a.getY() < b.getBottom() && b.getY() < a.getBottom();
}

// The key of inlineEditorUnavailableNodes and the ImGui id of an inline editor. A component
// without a module gives an empty text, so callers check for the module first.
std::string uuidText(const NodeComponent& node) { return node.node != nullptr ? uuids::to_string(node.node->uuid) : std::string(); }

// A mouse counts only while one of its buttons is down, since it may merely hover over the bar. A
// source that is not a mouse, such as a finger, counts as soon as the bar is the component under
// it.
bool defaultScrollBarDragQuery(const juce::ScrollBar& bar)
{
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
        if (source.getComponentUnderMouse() == &bar
            && (source.getCurrentModifiers().isAnyMouseButtonDown() || ! source.isMouse()))
            return true;
    return false;
}
} // namespace

// ---- pins, bodies, badges, scrollbars ---------------------------------------------------------------------------

void drawPin(ImDrawList& list, const GraphViewComponent& view, const NodeComponent::PinComponent& pin, bool hovered,
             bool isCableSource, bool isCompatibleTarget)
{
    // The socket is drawn as a square centred in its rectangle. At zoom 1 a 12 x 12 socket gives m
    // = 12, o = 0.35, a side of 11.3 and a corner radius of 3.6. The lower limit of 4 on m keeps a
    // tiny socket visible.
    const float z = view.getZoom();
    const auto r = getPinSocketScreenRect(view, pin);
    const float m = std::max(std::min(r.getWidth(), r.getHeight()), 4.0f);
    const float o = 0.35f * z;
    ImVec2 origin(r.getX() + (r.getWidth() - m) * 0.5f + o, r.getY() + (r.getHeight() - m) * 0.5f + o);
    float side = std::max(m - 2.0f * o, 0.0f);
    const float rounding = std::max(0.3f * m, 2.0f);

    // Hover comes from two places: the canvas's own pointer state, passed in as an argument, and
    // the flags on the pin component. Either one is enough to emphasise the pin.
    const bool emphasised = hovered || pin.hovered || pin.highlighted;
    const bool active = emphasised || isCableSource || isCompatibleTarget;
    const auto colour = getPinKindColour(view.getTheme(), pin.pin.kind, active ? 1 : 0);
    // The square grows by 1.5 x zoom on every side: the origin moves back by that much and the
    // side gains twice as much. The 11.3 side above becomes 14.3 around the same centre.
    if (emphasised || isCompatibleTarget)
    {
        origin = ImVec2(origin.x - 1.5f * z, origin.y - 1.5f * z);
        side = std::max(side + 3.0f * z, 0.0f);
    }
    // Only the corners that face away from the node are rounded, left for an input and right for
    // an output. The straight side meets the node body, which drawGraphView draws afterwards.
    const ImDrawFlags corners = pin.pin.direction == GraphCore::PinDirectionInput
                                    ? ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersBottomLeft
                                    : ImDrawFlags_RoundCornersTopRight | ImDrawFlags_RoundCornersBottomRight;
    const ImVec2 end(origin.x + side, origin.y + side);
    list.AddRectFilled(origin, end, colourAtAlpha(colour, active ? 1.0f : 0.88f), rounding, corners);
    // Both ends of a cable being dragged get a wider ring outside the square, the source for the
    // whole drag and the target only while isCompatibleCableTarget accepts it.
    if (isCableSource || isCompatibleTarget)
    {
        const float g = 1.3f * z;
        list.AddRect({ origin.x - g, origin.y - g }, { end.x + g, end.y + g }, colourAtAlpha255(brighter(colour, 0.65f), 178),
                     rounding + 1.0f, corners, 2.2f * z);
    }
    if (emphasised)
        list.AddRect(origin, end, colourAtAlpha255(0xFFFFFFFFu, 245), rounding, corners, 1.6f * z);
}

void drawNodeBody(ImDrawList& list, const GraphViewComponent& view, const NodeComponent& node, bool hovered,
                  bool zoomedOut)
{
    const auto& theme = view.getTheme();
    const float z = view.getZoom();
    // The body is inset by one zoomed pixel on each side: a 160 wide body at zoom 1 is filled 158
    // wide. The limits at zero keep a tiny body from giving a rectangle turned inside out, and the
    // corner radius shrinks by the same pixel but never below 1.
    const auto b = getNodeBodyScreenRect(view, node);
    const float f = std::max(b.getWidth() - 2.0f * z, 0.0f);
    const float u = std::max(b.getHeight() - 2.0f * z, 0.0f);
    const ImVec2 inner(b.getX() + z, b.getY() + z);
    const ImVec2 innerEnd(inner.x + f, inner.y + u);
    const float t = std::max((static_cast<float>(theme.nodeCornerRadius) - 1.0f) * z, 1.0f);

    const bool muted = isMuted(node);
    const auto top = muted ? theme.mutedNodeBodyTopColour : theme.nodeBodyTopColour;
    auto bottom = muted ? theme.mutedNodeBodyColour : theme.nodeBodyColour;
    std::uint32_t border = theme.nodeOutlineColour;
    // Selection takes precedence over hover, so a selected node looks the same whether or not the
    // pointer is on it. Muting only changes the base colours, which are then mixed in the same
    // way.
    if (node.selected)
    {
        bottom = mixColours(bottom, theme.nodeHoverColour2, 0.45f);
        border = theme.accentColour;
    }
    else if (hovered)
    {
        bottom = mixColours(bottom, theme.nodeHoverColour, 0.35f);
        border = theme.nodeHoverOutlineColour;
    }

    // The early return skips shadow, gradients and outline. Selection and hover still show,
    // because the bottom colour has already been mixed for them.
    if (zoomedOut)
    {
        list.AddRectFilled(inner, innerEnd, argbToImU32(bottom), t);
        return;
    }

    // The shadow is the body's own shape moved down by 2 x zoom, so once the body covers it only a
    // strip below the lower edge remains. It has to be drawn first.
    list.AddRectFilled({ inner.x, inner.y + 2.0f * z }, { innerEnd.x, innerEnd.y + 2.0f * z },
                       colourAtAlpha(theme.nodeShadowColour, node.selected ? 0.38f : 0.26f), t);
    // The halo runs one zoomed pixel outside the filled body, in the node's accent colour. It is
    // drawn before the body, so the fill covers the inner half of its thick line.
    if (node.selected || hovered)
        list.AddRect({ inner.x - z, inner.y - z }, { inner.x - z + std::max(f + 2.0f * z, 0.0f), inner.y - z + std::max(u + 2.0f * z, 0.0f) },
                     colourAtAlpha(node.getAccentColour(), node.selected ? 0.34f : 0.17f), t + 1.0f, ImDrawFlags_RoundCornersAll,
                     (node.selected ? 4.5f : 2.8f) * z);
    // The header is a second gradient laid over the full body gradient. Its height is limited to
    // the body's, so a node shorter than the theme's header height does not get a header that
    // hangs out below it.
    fillVerticalGradientRect(list, inner, innerEnd, t, top, bottom, z);
    fillVerticalGradientRect(list, inner, { innerEnd.x, inner.y + std::min(static_cast<float>(theme.nodeHeaderHeight) * z, u) }, t,
                             theme.nodeHeaderTopColour, theme.nodeHeaderBottomColour, z);
    list.AddRect(inner, innerEnd, colourAtAlpha(border, node.selected ? 0.76f : hovered ? 0.72f : 0.52f), t,
                 ImDrawFlags_RoundCornersAll, (node.selected ? 1.15f : 0.85f) * z);
    // A faint white line one zoomed pixel inside the outline, for selected nodes only. It comes
    // last because the fills would hide it.
    if (node.selected)
        list.AddRect({ inner.x + z, inner.y + z }, { inner.x + z + std::max(f - 2.0f * z, 0.0f), inner.y + z + std::max(u - 2.0f * z, 0.0f) },
                     colourAtAlpha255(0xFFFFFFFFu, 22), std::max(t - 1.0f, 1.0f), ImDrawFlags_RoundCornersAll, 0.7f * z);
}

void drawAutomationBadge(ImDrawList& list, const GraphViewComponent& view, const NodeComponent& node)
{
    // The module's own status flag decides whether there is a badge at all; the cast further down
    // only adds the number.
    if (! view.getShowBadges() || node.node == nullptr
        || (node.node->statusFlags & GraphCore::StatusHostAutomationSource) == 0)
        return;
    const auto& theme = view.getTheme();
    // The colour follows the bound flag while the digits follow the slot index the module reports,
    // so the two are read from separate sources.
    const bool assigned = (node.node->statusFlags & GraphCore::StatusBoundToHostSlot) != 0;
    const auto colour = assigned ? colourAtAlpha(theme.badgeAssignedColour, 0.95f)
                                 : colourAtAlpha(theme.badgeUnassignedColour, 0.45f);
    // Slot indices count from zero and the badge counts from one: slot 0 reads "A1" and slot 11
    // reads "A12". A module that reports no slot keeps the bare "A".
    std::string text = "A";
    if (const auto* source = dynamic_cast<const Host::IHostAutomationSource*>(node.node.get()))
        if (const auto slot = source->getAutomationSlotIndex())
            text += std::to_string(*slot + 1);
    const float z = view.getZoom();
    const auto p = view.graphToView(node.getGraphPosition());
    auto* font = ImGui::GetFont();
    // The text is measured at the same zoomed size it is drawn with, otherwise it would drift off
    // centre as the zoom changes. FLT_MAX as the width limit keeps it on one line.
    const float size = 12.0f * z;
    const auto extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    // The middle of a 16 x zoom square inset 4 x zoom from the node's corner.
    const ImVec2 centre(p.x + 12.0f * z, p.y + 12.0f * z);
    list.AddText(font, size, { centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f }, colour, text.c_str());
}

void drawCanvasScrollBar(ImDrawList& list, const GraphCore::GraphViewTheme& theme, juce::Range<double> totalRange,
                         juce::Range<double> visibleRange, const juce::Rectangle<float>& rect, bool vertical, bool active)
{
    // Nothing is drawn when everything is visible already. This check also protects the division
    // by total - visible below.
    const auto total = static_cast<float>(totalRange.getLength());
    const auto visible = static_cast<float>(visibleRange.getLength());
    if (rect.getWidth() <= 0.0f || rect.getHeight() <= 0.0f || total <= 0.0f || visible <= 0.0f || total - visible <= 0.0f)
        return;
    // The track leaves 2 pixels free at each end. With a 204 pixel bar, a total of 1000 and 250
    // visible, the track is 200 and the thumb 50. With only 50 visible the thumb would be 10 and
    // is raised to 28, but it never exceeds the track.
    const float track = std::max((vertical ? rect.getHeight() : rect.getWidth()) - 4.0f, 1.0f);
    const float thumb = std::min(std::max(visible / total * track, 28.0f), track);
    // The position is the share of the scrollable distance, not of the total, so the thumb reaches
    // the end of the track exactly at the last position. In the example a start of 375 out of 750
    // gives 0.5 and an offset of 75. Clamping keeps the thumb on its track when the range lies
    // outside the limits.
    const float p = std::clamp(static_cast<float>(visibleRange.getStart() - totalRange.getStart()) / (total - visible), 0.0f, 1.0f);
    const float offset = p * std::max(track - thumb, 0.0f);
    juce::Rectangle<float> trackRect;
    juce::Rectangle<float> thumbRect;
    if (vertical)
    {
        const float x = rect.getX() + rect.getWidth() * 0.5f - 2.0f;
        trackRect = { x, rect.getY() + 2.0f, 4.0f, track };
        thumbRect = { x, rect.getY() + 2.0f + offset, 4.0f, thumb };
    }
    else
    {
        const float y = rect.getY() + rect.getHeight() * 0.5f - 2.0f;
        trackRect = { rect.getX() + 2.0f, y, track, 4.0f };
        thumbRect = { rect.getX() + 2.0f + offset, y, thumb, 4.0f };
    }
    list.AddRectFilled(minOf(trackRect), maxOf(trackRect), colourAtAlpha(theme.nodeOutlineColour, active ? 0.42f : 0.28f), 2.0f);
    list.AddRectFilled(minOf(thumbRect), maxOf(thumbRect), colourAtAlpha(theme.accentColour, active ? 0.88f : 0.66f), 2.0f);
}

// ---- layer order and hit tests ----------------------------------------------------------------------------------

NodeLayerState ImGuiGraphCanvasComponent::getNodeLayerState() const
{
    return { graphPointer.hoveredNode, graphPointer.renamingNode, graphPointer.inspectedNode, &graphPointer.dragList };
}

// The members here bind the shared geometry functions to this canvas's view and layer state.
// Drawing and hit testing both go through the same key, so the node drawn on top is also the one
// that gets the click.
int ImGuiGraphCanvasComponent::computeNodeLayerKey(const NodeComponent& node) const
{
    return UI::computeNodeLayerKey(getNodeLayerState(), node);
}

NodeComponent* ImGuiGraphCanvasComponent::findNodeAt(juce::Point<float> point) const
{
    return UI::findNodeAt(owner, getNodeLayerState(), point);
}

NodeComponent::PinComponent* ImGuiGraphCanvasComponent::findPinAt(juce::Point<float> point) const
{
    return UI::findPinAt(owner, getNodeLayerState(), point);
}

EdgeComponent* ImGuiGraphCanvasComponent::findCableAt(juce::Point<float> point) const { return UI::findCableAt(owner, point); }

HostNodeComponent* ImGuiGraphCanvasComponent::findResizeGripAt(juce::Point<float> point) const
{
    return UI::findResizeGripAt(owner, getNodeLayerState(), point);
}

// The module browser window captures nothing until it is built.
bool ImGuiGraphCanvasComponent::isPointInModuleBrowser(juce::Point<float> point) const
{
    const auto window = getModuleBrowserRect();
    return ! window.isEmpty() && containsPoint(window, point);
}

// The dock only exists in the Edit Graph view and only while it is shown. Its rectangle is widened
// by 2 pixels, so a press just beside its edge still belongs to the dock and not to the graph.
bool ImGuiGraphCanvasComponent::isPointInModuleDock(juce::Point<float> point) const
{
    if (owner.getViewMode() != EditorViewMode::EditGraph || ! owner.isModuleDockVisible())
        return false;
    // The dock's own last rectangle once it draws one; the layout's until then.
    auto dock = getModuleDockRect();
    if (dock.isEmpty())
        dock = owner.computeCanvasLayout(false).moduleDock;
    return dock.getWidth() > 0.0f && dock.getHeight() > 0.0f && containsPoint(dock.expanded(2.0f), point);
}

// Answers for whatever floats above the graph. An open popup or a pending dialog claims every
// point, while the other panels claim only their own rectangle.
bool ImGuiGraphCanvasComponent::isPointOverCanvasPanel(juce::Point<float> point) const
{
    if (anyPopupOpen || isAutomationManagerOver(point) || isPointInModuleBrowser(point))
        return true;
    // The 4 pixel margin keeps a click that narrowly misses the text field from being taken as a
    // click on the graph.
    if (graphPointer.renameActive && containsPoint(graphPointer.renameFieldRect.expanded(4.0f), point))
        return true;
    const auto inspectorWindow = getLastInspectorRectangle();
    if (! inspectorWindow.isEmpty() && containsPoint(inspectorWindow, point))
        return true;
    if (presetBrowserView.containsPoint(point.x, point.y))
        return true;
    // A dialog counts as pending while its title is not empty. It then claims the whole canvas,
    // wherever the point lies.
    return dialogPresenter.getPendingDialog().title.isNotEmpty();
}

// The frame opens, closes and moves the Automation Manager under the view's lock.
bool ImGuiGraphCanvasComponent::isAutomationManagerOver(juce::Point<float> point) const
{
    const juce::ScopedLock lock(owner.getViewLock());
    // While the manager is open every point is its own; the geometric test matters only when it is
    // not marked open.
    return automationManager.isOpen || automationManager.containsScreenPoint(point.x, point.y);
}

// Decides whether a pointer event goes to ImGui or to the graph's own pointer work. The fixed bars
// and panels are asked first, then ImGui's capture flags, and the nodes last, which need the
// view's lock.
bool ImGuiGraphCanvasComponent::isPointCapturedByUi(juce::Point<float> point) const
{
    // Outside the Edit Graph view there is no graph to work on, so every event goes to the UI.
    if (owner.getViewMode() != EditorViewMode::EditGraph)
        return true;
    const auto layout = owner.computeCanvasLayout(false);
    if (containsPoint(layout.topBar, point) || isPointInModuleDock(point) || isPointInSubmoduleNavigation(point))
        return true;
    if (imguiCapturesPointer || anyPopupOpen || anyItemActive || isPointOverCanvasPanel(point))
        return true;
    // The layer order reads the frame's hover, inspection and drag state, which the view's lock guards.
    const juce::ScopedLock lock(owner.getViewLock());
    // Only the topmost node at the point counts. If a node without an inline editor covers an
    // expanded one, the point belongs to the graph, even though an editor lies underneath.
    auto* host = dynamic_cast<HostNodeComponent*>(findNodeAt(point));
    if (host == nullptr)
        return false;
    return containsPoint(getInlineEditorScreenRect(owner, *host), point)
        || containsPoint(getResizeGripScreenRect(owner, *host), point);
}

// Membership is by uuid and not by component address, so the mark still applies if a new component
// is created for the same module.
bool ImGuiGraphCanvasComponent::isInlineEditorUnavailable(const NodeComponent& node) const
{
    return node.node != nullptr && inlineEditorUnavailableNodes.count(uuidText(node)) > 0;
}

// ---- scrollbars (message thread) -----------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::setScrollBarDragQuery(std::function<bool(const juce::ScrollBar&)> query)
{
    scrollBarDragQuery = query ? std::move(query) : defaultScrollBarDragQuery;
}

void ImGuiGraphCanvasComponent::updateScrollBarDragFlags()
{
    // JUCE's mouse sources belong to the message thread: the frame only reads what was found here.
    verticalScrollBarDragged = scrollBarDragQuery(owner.getVerticalScrollBar());
    horizontalScrollBarDragged = scrollBarDragQuery(owner.getHorizontalScrollBar());
}

// ---- the frame's graph -------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::dropStaleGraphPointers()
{
    auto& pointer = graphPointer;
    if (pointer.hoveredPin != nullptr && ! isPinStillPresent(owner, pointer.hoveredPin))
        pointer.hoveredPin = nullptr;
    // The source and the active flag go together: with the pin gone there is nothing to draw a
    // cable from, so the drag itself ends as well.
    if (pointer.cableDragSource != nullptr && ! isPinStillPresent(owner, pointer.cableDragSource))
    {
        pointer.cableDragSource = nullptr;
        pointer.cableDragActive = false;
    }
    if (pointer.hoveredNode != nullptr)
    {
        const auto& nodes = owner.getNodeComponents();
        if (std::none_of(nodes.begin(), nodes.end(), [&](const auto& entry) { return entry.second.get() == pointer.hoveredNode; }))
            pointer.hoveredNode = nullptr;
    }
    if (pointer.hoveredCable != nullptr)
    {
        const auto& edges = owner.getEdgeComponents();
        if (std::none_of(edges.begin(), edges.end(), [&](const auto& entry) { return entry.second.get() == pointer.hoveredCable; }))
            pointer.hoveredCable = nullptr;
    }
}

// True only for the pin under the pointer during a cable drag, so at most one pin is highlighted
// as a target. A pin of the source's own node never qualifies.
bool ImGuiGraphCanvasComponent::isCompatibleCableTarget(const NodeComponent::PinComponent& pin) const
{
    const auto& pointer = graphPointer;
    const auto* source = pointer.cableDragSource;
    if (! pointer.cableDragActive || pointer.hoveredPin != &pin || source == nullptr || source->owner == nullptr
        || pin.owner == nullptr || source->owner == pin.owner)
        return false;
    const int a = source->pin.kind;
    const int b = pin.pin.kind;
    // Audio and modulation pins may be joined to each other; for other kinds both ends must match.
    // Audio to modulation passes, audio to any third kind does not.
    const auto audioOrModulation = [](int kind) {
        return kind == GraphCore::PinKindAudio || kind == GraphCore::PinKindModulation;
    };
    if (a != b && ! (audioOrModulation(a) && audioOrModulation(b)))
        return false;
    // A picked-up cable is still among the edges while it is dragged. Skipping it lets the pin it
    // came from count as a target again, so that the cable can be put back.
    const auto hidden = owner.getPendingReconnectEdgeId();
    for (const auto& [id, edge] : owner.getEdgeComponents())
    {
        if (hidden.has_value() && id == *hidden)
            continue;
        // A dragged cable may start at either end, so an existing connection is looked for in both
        // directions.
        if ((edge->sourcePin == source && edge->destinationPin == &pin)
            || (edge->sourcePin == &pin && edge->destinationPin == source))
            return false;
    }
    return true;
}

// The draw order is the stacking order: background, marquee fill, cables, nodes from the lowest
// layer up, marquee outline, and then, outside the graph's clip rectangle, scrollbars, tooltip and
// inspector.
void ImGuiGraphCanvasComponent::drawGraphView()
{
    dropStaleGraphPointers();
    auto* list = ImGui::GetWindowDrawList();
    if (list == nullptr)
        return;

    const float transition = computeGraphTransitionProgress();
    const auto layout = owner.computeCanvasLayout(false);
    const auto area = layout.graphArea;
    updateGridFocus(area);
    drawGraphBackground(*list, owner, area, focusPoint, focusAmount, nowMs() * 0.001);
    list->PushClipRect(minOf(area), maxOf(area), true);

    const auto& theme = owner.getTheme();
    const auto& pointer = graphPointer;
    // The marquee can be pulled in any direction, so its corners are sorted here: a drag from
    // (200, 150) to (120, 90) gives (120, 90) to (200, 150).
    const auto marqueeMin = juce::Point<float>(std::min(pointer.marqueeStart.x, pointer.marqueeCurrent.x),
                                               std::min(pointer.marqueeStart.y, pointer.marqueeCurrent.y));
    const auto marqueeMax = juce::Point<float>(std::max(pointer.marqueeStart.x, pointer.marqueeCurrent.x),
                                               std::max(pointer.marqueeStart.y, pointer.marqueeCurrent.y));
    if (pointer.marqueeActive)
        list->AddRectFilled(toIm(marqueeMin), toIm(marqueeMax),
                            argbToImU32(juce::Colour(theme.marqueeFillColour).withAlpha(0.18f).getARGB()), 3.0f);

    const juce::Rectangle<float> cullArea(area.getX() - cullMargin, area.getY() - cullMargin,
                                          std::max(area.getWidth() + 2.0f * cullMargin, 0.0f),
                                          std::max(area.getHeight() + 2.0f * cullMargin, 0.0f));
    drawGraphCables(*list, cullArea, transition);
    drawCableDragPreview(*list);

    const float z = owner.getZoom();
    std::vector<NodeComponent*> visible;
    visible.reserve(owner.getNodeComponents().size());
    for (const auto& [id, node] : owner.getNodeComponents())
    {
        // Components without a module are left out here, which is why the loop below may read
        // node->node->name without a check.
        if (node->node == nullptr)
            continue;
        const auto p = owner.graphToView(node->getGraphPosition());
        const juce::Rectangle<float> bounds(p.x, p.y, z * static_cast<float>(node->getWidth()),
                                            z * static_cast<float>(node->getHeight()));
        if (overlapsWithSize(bounds, cullArea))
            visible.push_back(node.get());
    }
    // The state is taken once for the whole sort, so both sides of each comparison use the same
    // hover, rename and drag state. The sort is stable: nodes with equal keys keep the container's
    // order and do not swap places from frame to frame.
    const auto layers = getNodeLayerState();
    std::stable_sort(visible.begin(), visible.end(), [&layers](const NodeComponent* a, const NodeComponent* b) {
        return UI::computeNodeLayerKey(layers, *a) < UI::computeNodeLayerKey(layers, *b);
    });
    lastDrawnNodes = static_cast<int>(visible.size());

    const bool zoomedOut = z < zoomedOutBelow;
    for (auto* node : visible)
    {
        // Pins come before their own body, so the body covers their inner edge. Each node is
        // finished before the next one starts, so a higher node also hides the pins and title of a
        // lower one.
        if (! zoomedOut)
            for (const auto* pins : { &node->inputPins, &node->outputPins })
                for (const auto* pin : *pins)
                    drawPin(*list, owner, *pin, pin == pointer.hoveredPin, pin == pointer.cableDragSource,
                            isCompatibleCableTarget(*pin));
        drawNodeBody(*list, owner, *node, node == pointer.hoveredNode, zoomedOut);

        if (! zoomedOut)
        {
            // The rename field of the pointer work draws over the title once it lands.
            if (node != pointer.renamingNode)
            {
                // A title that fits is centred; a longer one starts at the left edge and loses its
                // end to the clip rectangle. In a 100 pixel title a 60 pixel name starts at 20,
                // while a 140 pixel name starts at 0 and its last 40 pixels are cut.
                const auto t = getNodeTitleScreenRect(owner, *node);
                const auto& name = node->node->name;
                const auto size = ImGui::CalcTextSize(name.c_str(), nullptr, false, -1.0f);
                const ImVec2 at(t.getX() + std::max(t.getWidth() - size.x, 0.0f) * 0.5f,
                                t.getY() + t.getHeight() * 0.5f - size.y * 0.5f);
                list->PushClipRect(minOf(t), maxOf(t), true);
                list->AddText(at, argbToImU32(isMuted(*node) ? theme.mutedTitleTextColour : theme.titleTextColour),
                              name.c_str());
                list->PopClipRect();
            }
            else
                drawRenameField(*node, pointer.renameFieldRect);
            drawAutomationBadge(*list, owner, *node);
        }

        // The editor is drawn inside this condition, so the order of the terms matters. A
        // collapsed node skips the editor and goes straight to its button. An expanded one draws
        // its editor first, and if that turns out to have no ImGui face, the node gets no button
        // either.
        if (auto* host = dynamic_cast<HostNodeComponent*>(node); host != nullptr && ! zoomedOut
            && ! isInlineEditorUnavailable(*host) && (! host->isExpanded() || drawHostNodeInlineEditor(*host))
            && ! isInlineEditorUnavailable(*host))
            drawEditorToggleButton(*host);
    }

    // The fill went below cables and nodes, the outline goes above them, so the edge of the
    // selection stays readable across the nodes it covers.
    if (pointer.marqueeActive)
        list->AddRect(toIm(marqueeMin), toIm(marqueeMax), argbToImU32(theme.marqueeOutlineColour), 3.0f,
                      ImDrawFlags_RoundCornersAll, 1.0f);
    list->PopClipRect();

    // The bars as the frame latched them: the message thread moves the real ones meanwhile.
    const auto viewport = owner.getViewport();
    drawCanvasScrollBar(*list, theme, viewport.verticalLimits, viewport.verticalRange, layout.verticalScrollBar, true,
                        verticalScrollBarDragged.load());
    drawCanvasScrollBar(*list, theme, viewport.horizontalLimits, viewport.horizontalRange, layout.horizontalScrollBar,
                        false, horizontalScrollBarDragged.load());
    drawPinTooltip();
    drawEditGraphInspector();
}

// No tip during a cable drag, when the hovered pin is the drop target. A pin without an owner or
// module gives an empty text instead of a null access.
void ImGuiGraphCanvasComponent::drawPinTooltip()
{
    const auto* pin = graphPointer.hoveredPin;
    if (pin == nullptr || graphPointer.cableDragActive)
        return;
    const auto text = pin->owner != nullptr && pin->owner->node != nullptr
                          ? NodeComponent::describePin(*pin->owner->node, pin->pin).toStdString()
                          : std::string();
    // The tip stands beside the pin on the side away from its node (left of an input, right of an output),
    // so that it never covers the node's title.
    const auto socket = getPinSocketScreenRect(owner, *pin);
    const bool input = pin->pin.direction == GraphCore::PinDirectionInput;
    constexpr float gap = 6.0f;
    // The last argument is the pivot, the part of the tip that is placed at the position. For an
    // input whose socket starts at x = 100 the tip's right edge sits at 94 and the tip grows to
    // the left; 0.5 centres it vertically on the socket.
    ImGui::SetNextWindowPos(ImVec2(input ? socket.getX() - gap : socket.getRight() + gap, socket.getCentreY()),
                            ImGuiCond_Always, ImVec2(input ? 1.0f : 0.0f, 0.5f));
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.c_str());
    ImGui::EndTooltip();
}

// The inspected node is copied after this frame's nodes have been sorted and drawn, so a newly
// inspected node rises to its layer in the next frame.
void ImGuiGraphCanvasComponent::drawEditGraphInspector()
{
    drawInspectorPanel();
    // The node drawing lifts the inspected node to its own layer.
    graphPointer.inspectedNode = inspector.inspectedNode;
}

// Drawn straight into the window's draw list, not as an ImGui button: it takes no input itself,
// and its hover look comes from testing the cached mouse position against the same rectangle.
void ImGuiGraphCanvasComponent::drawEditorToggleButton(HostNodeComponent& node)
{
    auto* list = ImGui::GetWindowDrawList();
    if (node.node == nullptr || list == nullptr)
        return;
    const auto& theme = owner.getTheme();
    const float z = owner.getZoom();
    const auto r = getEditorToggleScreenRect(owner, node);
    const bool hot = containsPoint(r, { cachedMouseX.load(), cachedMouseY.load() });
    list->AddRectFilled(minOf(r), maxOf(r), colourAtAlpha(theme.mutedNodeBodyColour, hot ? 0.8f : 0.62f), 5.0f * z);
    list->AddRect(minOf(r), maxOf(r),
                  hot ? colourAtAlpha255(node.getAccentColour(), 230) : colourAtAlpha255(theme.nodeOutlineColour, 148),
                  5.0f * z, ImDrawFlags_RoundCornersAll, 1.0f);
    const char* glyph = node.isExpanded() ? "-" : "+";
    const auto size = ImGui::CalcTextSize(glyph);
    list->AddText({ r.getCentreX() - size.x * 0.5f, r.getCentreY() - size.y * 0.5f }, argbToImU32(theme.titleTextColour),
                  glyph);
}

// Returns false only when the module has no ImGui editor. Cases where there is just nothing to
// draw this time (collapsed, no module, no area, scrolled out of sight) return true, since a false
// answer is remembered and makes the node collapse.
bool ImGuiGraphCanvasComponent::drawHostNodeInlineEditor(HostNodeComponent& node)
{
    if (isInlineEditorUnavailable(node))
        return false;
    if (! node.isExpanded() || node.node == nullptr)
        return true;

    // The cast gives null both for a missing editor and for one of another type. Either way drew
    // stays false and the node ends up on the unavailable list.
    auto* editor = dynamic_cast<IInlineNodeEditor*>(node.getEditor());
    bool drew = false;
    if (editor != nullptr)
    {
        const auto c = getInlineEditorScreenRect(owner, node);
        if (c.getWidth() <= 0.0f || c.getHeight() <= 0.0f)
            return true;
        const float z = owner.getZoom();
        // The uuid as ImGui id keeps equal widget labels in two nodes apart, and does not change
        // with the order in which the nodes are drawn.
        const auto id = uuidText(node);
        ImGui::PushID(id.c_str());
        // The content is inset by 6 x zoom at the sides and 5 x zoom above and below: at zoom 1 a
        // 200 x 100 area leaves 188 x 90. At least one pixel remains, so the editor never receives
        // a size of zero or less.
        const ImVec2 size(std::max(c.getWidth() - 12.0f * z, 1.0f), std::max(c.getHeight() - 10.0f * z, 1.0f));
        const ImVec2 pos(c.getX() + 6.0f * z, c.getY() + 5.0f * z);
        // Spacing follows the zoom only within these limits: at zoom 2 the factor stays 1.75,
        // which gives 10.5 x 7 pixels. The content rectangle itself uses the real zoom.
        const float s = std::clamp(z, 0.55f, 1.75f);
        // The dummy item reserves the whole area in the window's layout, whatever the editor
        // draws. The cursor then goes back to the start so that the editor draws over the reserved
        // space.
        ImGui::SetCursorScreenPos(pos);
        ImGui::Dummy(size);
        // The id has to be popped on this path too, as nothing else on ImGui's stacks has been
        // pushed yet. Later returns would have more to undo.
        if (! ImGui::IsRectVisible(pos, { pos.x + size.x, pos.y + size.y }))
        {
            ImGui::PopID();
            return true;
        }
        ImGui::SetCursorScreenPos(pos);
        ImGui::PushClipRect(minOf(c), maxOf(c), true);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f * s, 4.0f * s));

        const auto& theme = owner.getTheme();
        const auto accent = node.getAccentColour();
        const auto push = [](ImGuiCol slot, std::uint32_t argb, int alpha) {
            ImGui::PushStyleColor(slot, argbToImVec4(argbWithAlphaByte(argb, alpha)));
        };
        push(ImGuiCol_Text, theme.titleTextColour, 240);
        push(ImGuiCol_TextDisabled, theme.mutedTitleTextColour, 224);
        push(ImGuiCol_FrameBg, theme.mutedNodeBodyColour, 199);
        push(ImGuiCol_FrameBgHovered, theme.nodeHoverColour, 224);
        push(ImGuiCol_FrameBgActive, theme.nodeHoverColour2, 230);
        push(ImGuiCol_ButtonHovered, theme.mutedNodeBodyColour, 204);
        push(ImGuiCol_ButtonActive, theme.nodeHoverColour, 235);
        push(ImGuiCol_Header, theme.nodeHoverColour2, 242);
        push(ImGuiCol_HeaderHovered, accent, 76);
        push(ImGuiCol_HeaderActive, accent, 112);
        push(ImGuiCol_Separator, accent, 143);
        push(ImGuiCol_SliderGrabActive, accent, 209);
        push(ImGuiCol_Button, inlineEditorButtonColour(accent, theme.titleTextColour), 242);
        push(ImGuiCol_CheckMark, accent, 245);

        // Another node stacked above this one under the pointer, or any pointer work, leaves it inert; it
        // still looks the same.
        const auto* top = findNodeAt({ cachedMouseX.load(), cachedMouseY.load() });
        // The stacking test counts only while nothing is being operated. Once a slider is held or
        // a popup is open the editor stays live, so a drag that runs off the node and over another
        // one is not cut short.
        const bool interactive = anyItemActive || anyPopupOpen || ImGui::IsAnyItemActive()
                              || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId) || top == nullptr || top == &node;
        const auto& pointer = graphPointer;
        const bool inert = pointer.panActive || pointer.nodeDragActive || pointer.cableDragActive || pointer.marqueeActive
                        || pointer.resizeNode != nullptr || ! interactive;
        // BeginDisabled fades its contents by DisabledAlpha, so the value 1 must be pushed before
        // it to keep the look unchanged. The two are undone in reverse order after the editor.
        if (inert)
        {
            ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
            ImGui::BeginDisabled(true);
        }

        InlineEditorContext context;
        context.view = &owner;
        context.node = &node;
        context.theme = &theme;
        context.zoom = z;
        context.hovered = &node == pointer.hoveredNode;
        context.selected = node.selected;
        context.x = pos.x;
        context.y = pos.y;
        context.width = size.x;
        context.height = size.y;
        context.canvas = this;
        // The editor's answer decides what happens after the cleanup. It must not return early
        // past the pops below, so the result is only stored here.
        drew = editor->drawImGuiInlineEditor(context);

        if (inert)
        {
            ImGui::EndDisabled();
            ImGui::PopStyleVar();
        }
        // The count must match the push calls above, fourteen of them. Anyone adding a colour
        // there has to raise it here, or the style leaks into everything drawn later.
        ImGui::PopStyleColor(14);
        ImGui::PopStyleVar(1);
        ImGui::PopClipRect();

        const auto g = getResizeGripScreenRect(owner, node);
        if (auto* list = ImGui::GetWindowDrawList(); list != nullptr && ! g.isEmpty())
        {
            ImU32 colour = 0;
            if (&node == pointer.resizeNode)
                colour = colourAtAlpha255(brighter(accent, 0.28f), 250);
            else if (containsPoint(g, { cachedMouseX.load(), cachedMouseY.load() }))
                colour = colourAtAlpha255(accent, 230);
            else
                colour = colourAtAlpha255(theme.mutedTitleTextColour, 148);
            // Three diagonal strokes across the grip's lower right corner. At zoom 1 the first
            // runs from 4.5 pixels left of the right edge to 4.5 pixels above the bottom edge, the
            // third from 10.5 to 10.5. The lower limits keep the strokes apart when zoomed out.
            const float step = std::max(3.0f * z, 2.0f);
            const float inset = std::max(1.5f * z, 1.0f);
            const float right = g.getRight();
            const float bottom = g.getBottom();
            for (int k = 1; k <= 3; ++k)
                list->AddLine({ right - (static_cast<float>(k) * step + inset), bottom - inset },
                              { right - inset, bottom - (static_cast<float>(k) * step + inset) }, colour, std::max(z, 1.0f));
        }
        ImGui::PopID();
    }

    if (drew)
    {
        inlineEditorUnavailableNodes.erase(uuidText(node));
        return true;
    }

    // No ImGui face: never asked again while this canvas lives, and collapsed once on the message thread.
    inlineEditorUnavailableNodes.insert(uuidText(node));
    // The node is found again by its module's uuid: a weak pointer to it would have to be made here, off the
    // message thread, and a node deleted meanwhile simply is not found.
    const auto nodeId = node.node->uuid;
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this), nodeId] {
        if (self == nullptr)
            return;
        // By the time this runs the node may be deleted, replaced or already collapsed, and each
        // of these ends the call without any effect.
        auto* host = dynamic_cast<HostNodeComponent*>(self->owner.getNodeComponent(nodeId));
        if (host == nullptr || ! host->isExpanded())
            return;
        host->collapseEditor();
        self->owner.refreshLayout();
    });
    return false;
}

} // namespace Vostrelle::Quillmere::UI
