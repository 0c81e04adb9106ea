/*
 * Runs an immediate-mode curve editor, in which drawCurveEditor does a whole frame in one call. It
 * sanitises the caller's curve, finds what lies under the mouse, applies clicks, drags, menu
 * choices and the Delete key, and draws the curve last so that the picture already shows this
 * frame's edit. CurvePlotRect converts between screen pixels and the curve's 0 to 1 coordinates.
 * Selection, drag and menu targets persist between frames in CurveEditorInteraction as indices, so
 * they must be reset or checked when points come or go. The returned result reports this frame's
 * events, and storing and undo are left to the caller.
 */
#include "CurveEditorWidget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Processors::ControlCurve;
using Processors::ControlCurvePoint;
using Segment = Processors::ControlCurveSegmentType;

// In pixels. Distances are compared as squares, so the limit in use is 81.
constexpr float grabRadius = 9.0f;
constexpr int drawPiecesPerSegment = 48;
// Fewer chords than are drawn will do for hit testing, since the grab radius is wide.
constexpr int hitChordsPerSegment = 32;
// OpenPopup and BeginPopup must see this name under the same id stack, so both run between PushID
// and PopID in drawCurveEditor.
constexpr const char* contextPopupId = "##curve-context";
constexpr Segment shapesInMenuOrder[] = { Segment::Linear,  Segment::Hold,      Segment::Smooth, Segment::EaseIn,
                                          Segment::EaseOut, Segment::EaseInOut, Segment::Bezier };

// Limits numbers but does not turn a NaN into one, so the position marker filters its values
// before calling this.
float unit(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }

float squaredDistance(ImVec2 a, ImVec2 b) noexcept
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

float squaredDistanceToChord(ImVec2 p, ImVec2 a, ImVec2 b) noexcept
{
    // Projects p onto the chord and limits the foot to its two ends. With a at (0, 0), b at (10,
    // 0) and p at (4, 3), t is 40 / 100 = 0.4, the foot is (4, 0) and the result is 9. A chord of
    // almost no length would divide by about zero, so it counts as a point.
    const float lengthSquared = squaredDistance(a, b);
    if (lengthSquared <= 1e-6f)
        return squaredDistance(p, a);
    const float t = std::clamp(((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / lengthSquared, 0.0f, 1.0f);
    return squaredDistance(p, ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t));
}

// Sample k of `pieces` along segment i, on screen. The segment's own shape holds on (x(i), x(i + 1)], which
// is where the curve's evaluation looks for it.
ImVec2 segmentSample(const ControlCurve& curve, const CurvePlotRect& plot, int i, int k, int pieces) noexcept
{
    const auto& from = curve.points[static_cast<std::size_t>(i)];
    const auto& to = curve.points[static_cast<std::size_t>(i + 1)];
    // Steps evenly in x, not along the curve's length: from 0.2 to 0.6, sample 8 of 32 is at 0.3.
    const float x = from.x + (to.x - from.x) * static_cast<float>(k) / static_cast<float>(pieces);
    return plot.toScreen(x, curve.evaluate(x));
}

int pointCount(const ControlCurve& curve) noexcept { return static_cast<int>(curve.usedCount()); }

// A segment carries the index of its left point, so three points give segments 0 and 1, while -1
// and 2 are refused.
bool isSegment(const ControlCurve& curve, int i) noexcept { return i >= 0 && i + 1 < pointCount(curve); }

bool isBezierSegment(const ControlCurve& curve, int i) noexcept
{
    // Accepts an index outside the curve, which lets callers pass i - 1 or a cleared selection
    // unchecked.
    return isSegment(curve, i) && curve.points[static_cast<std::size_t>(i)].segment == Segment::Bezier;
}

ImVec2 handlePosition(const ControlCurve& curve, const CurvePlotRect& plot, int i, bool first) noexcept
{
    const auto& from = curve.points[static_cast<std::size_t>(i)];
    const auto& to = curve.points[static_cast<std::size_t>(i + 1)];
    // A handle's x is a fraction of its segment's width, but its y is a height on the whole curve.
    // Between points at 0.2 and 0.6, a handle x of 0.5 is drawn at 0.4. The index must name a
    // segment, because it is not checked here.
    const float hx = first ? from.h1x : from.h2x;
    return plot.toScreen(from.x + (to.x - from.x) * hx, first ? from.h1y : from.h2y);
}

float finiteOrZero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

void straightHandles(ControlCurvePoint& p, float nextY) noexcept
{
    // Puts both handles on the straight line between the points, at one and two thirds: from 0.2
    // up to 0.8 they sit at heights 0.4 and 0.6.
    p.h1x = 1.0f / 3.0f;
    p.h1y = p.y + (nextY - p.y) / 3.0f;
    p.h2x = 2.0f / 3.0f;
    p.h2y = p.y + (nextY - p.y) * 2.0f / 3.0f;
}

// Moves point i to where the mouse is, within its neighbours; adjacent Bezier handles keep their height
// relative to it.
bool dragPoint(ControlCurve& curve, int i, ImVec2 mouse) noexcept
{
    const int n = pointCount(curve);
    if (i < 0 || i >= n)
        return false;
    auto& p = curve.points[static_cast<std::size_t>(i)];
    // The end points move only vertically, so the curve keeps spanning inputs 0 to 1. A middle
    // point stays one minimum spacing away from each neighbour, which keeps the order of points,
    // and with it their indices, fixed during a drag. The clamp needs neighbours at least two
    // spacings apart.
    float x = mouse.x;
    if (i == 0)
        x = 0.0f;
    else if (i == n - 1)
        x = 1.0f;
    else
        x = std::clamp(x, curve.points[static_cast<std::size_t>(i - 1)].x + ControlCurve::minimumSpacing,
                       curve.points[static_cast<std::size_t>(i + 1)].x - ControlCurve::minimumSpacing);
    const float y = mouse.y;
    if (x == p.x && y == p.y)
        return false;
    // Must be taken before p.y is overwritten. Raising a point from 0.4 to 0.6 lifts a handle from
    // 0.7 to 0.9; a handle that would leave the plot stops at its edge.
    const float dy = y - p.y;
    p.x = x;
    p.y = y;
    if (isBezierSegment(curve, i))
        p.h1y = unit(p.h1y + dy);
    if (isBezierSegment(curve, i - 1))
    {
        // The handle on this point's left side is stored with the previous point, which owns that
        // segment.
        auto& previous = curve.points[static_cast<std::size_t>(i - 1)];
        previous.h2y = unit(previous.h2y + dy);
    }
    return true;
}

bool dragHandle(ControlCurve& curve, int i, bool first, ImVec2 mouse) noexcept
{
    if (! isSegment(curve, i))
        return false;
    auto& p = curve.points[static_cast<std::size_t>(i)];
    const auto& next = curve.points[static_cast<std::size_t>(i + 1)];
    // Converts the mouse to a fraction of the segment: 0.3 between points at 0.2 and 0.6 gives
    // 0.25. The lower limit on the width keeps a very narrow segment from dividing by about zero.
    const float hx = unit((mouse.x - p.x) / std::max(ControlCurve::minimumSpacing, next.x - p.x));
    const float hy = mouse.y;
    // One handle never passes the other.
    float& x = first ? p.h1x : p.h2x;
    float& y = first ? p.h1y : p.h2y;
    // With the second handle at 0.6, pulling the first to 0.8 leaves it at 0.6, and the second is
    // held back by the first in the same way.
    const float newX = first ? std::min(p.h2x, hx) : std::max(p.h1x, hx);
    if (newX == x && hy == y)
        return false;
    x = newX;
    y = hy;
    return true;
}

void showTooltip(const ControlCurve& curve, const CurveEditorRange& range, int hoveredPoint, int hoveredSegment)
{
    const int n = pointCount(curve);
    if (hoveredPoint >= 0)
    {
        const auto& p = curve.points[static_cast<std::size_t>(hoveredPoint)];
        ImGui::BeginTooltip();
        ImGui::Text("Point %d", hoveredPoint + 1);
        // Maps the normalised position onto the real range: 0.75 in a range of -1 to 1 shows as
        // 0.5.
        ImGui::Text("Input %.6g", static_cast<double>(range.inputMin + (range.inputMax - range.inputMin) * p.x));
        ImGui::Text("Output %.6g", static_cast<double>(range.outputMin + (range.outputMax - range.outputMin) * p.y));
        ImGui::TextDisabled("normalised %.4f, %.4f", static_cast<double>(p.x), static_cast<double>(p.y));
        // The last point starts no segment, so it has no shape to name.
        if (hoveredPoint + 1 < n)
            ImGui::TextUnformatted(curveSegmentTypeName(p.segment));
        ImGui::EndTooltip();
    }
    else if (hoveredSegment >= 0)
    {
        ImGui::BeginTooltip();
        ImGui::Text("Segment %d", hoveredSegment + 1);
        ImGui::TextDisabled("%s", curveSegmentTypeName(curve.points[static_cast<std::size_t>(hoveredSegment)].segment));
        ImGui::EndTooltip();
    }
}

void showContextMenu(ControlCurve& curve, CurveEditorInteraction& interaction, CurveEditorResult& result)
{
    if (! ImGui::BeginPopup(contextPopupId))
        return;
    const int n = pointCount(curve);
    // The menu stays open over many frames while the mouse moves away, so its targets come from
    // the right click and not from the current hover. They are checked against the curve each
    // frame.
    const int segment = interaction.contextSegment;
    if (isSegment(curve, segment))
    {
        ImGui::TextDisabled("Segment %d", segment + 1);
        ImGui::Separator();
        for (const auto shape : shapesInMenuOrder)
        {
            const bool current = curve.points[static_cast<std::size_t>(segment)].segment == shape;
            // Picking the shape that is already ticked is ignored, so it reports no change.
            if (ImGui::MenuItem(curveSegmentTypeName(shape), nullptr, current) && ! current)
            {
                setCurveSegmentShape(curve, segment, shape);
                interaction.selectedPoint = interaction.selectedSegment = segment;
                result.changed = result.structuralChange = true;
            }
        }
    }
    const int point = interaction.contextPoint;
    // The end points cannot be deleted: of five points, only 1 to 3 get this item.
    if (point > 0 && point < n - 1)
    {
        if (segment >= 0)
            ImGui::Separator();
        if (ImGui::MenuItem("Delete point") && curve.removePoint(point))
        {
            // Removing a point shifts the indices after it, so an old selection could name a
            // different point.
            interaction.selectedPoint = interaction.selectedSegment = -1;
            result.changed = result.structuralChange = true;
        }
    }
    ImGui::EndPopup();
}
} // namespace

ImVec2 CurvePlotRect::toScreen(float x, float y) const noexcept
{
    // Flips y, as screen y grows downwards: between top 100 and bottom 200, height 0.25 lands at
    // 175. Values outside 0 to 1 are drawn on the edge.
    return { left + (right - left) * unit(x), bottom - (bottom - top) * unit(y) };
}

ImVec2 CurvePlotRect::toCurve(ImVec2 screen) const noexcept
{
    // The inverse of toScreen. A mouse outside the plot maps to the nearest edge, so a drag can go
    // on beyond it, and the one pixel minimum avoids dividing by zero.
    return { unit((screen.x - left) / std::max(1.0f, right - left)), unit((bottom - screen.y) / std::max(1.0f, bottom - top)) };
}

const char* curveSegmentTypeName(Segment type) noexcept
{
    switch (type)
    {
        case Segment::Hold: return "Hold";
        case Segment::Smooth: return "Smooth";
        case Segment::EaseIn: return "Ease In";
        case Segment::EaseOut: return "Ease Out";
        case Segment::EaseInOut: return "Ease In/Out";
        case Segment::Bezier: return "Bezier";
        // Takes Linear and also any value without a case of its own.
        default: return "Linear";
    }
}

bool setCurveSegmentShape(ControlCurve& curve, int segment, Segment type) noexcept
{
    if (! isSegment(curve, segment))
        return false;
    auto& p = curve.points[static_cast<std::size_t>(segment)];
    // Returning here reports no change and also spares the handles of a segment that is already
    // Bezier; switching to Bezier from another shape replaces them.
    if (p.segment == type)
        return false;
    p.segment = type;
    if (type == Segment::Bezier)
        straightHandles(p, curve.points[static_cast<std::size_t>(segment + 1)].y);
    return true;
}

int findCurveSegmentNear(const ControlCurve& curve, const CurvePlotRect& plot, ImVec2 point, float maximumDistance) noexcept
{
    const int n = pointCount(curve);
    if (n < 2)
        return -1;
    // Starting from the squared limit means the result stays -1 unless some chord is near enough.
    // On a tie the later segment wins, as can happen at a point two segments share.
    float best = maximumDistance * maximumDistance;
    int found = -1;
    for (int i = 0; i + 1 < n; ++i)
    {
        // The first chord starts at the stored point and sampling begins at k = 1, because
        // evaluating the curve exactly at x(i) would use the previous segment's shape.
        auto start = plot.toScreen(curve.points[static_cast<std::size_t>(i)].x, curve.points[static_cast<std::size_t>(i)].y);
        for (int k = 1; k <= hitChordsPerSegment; ++k)
        {
            const auto end = segmentSample(curve, plot, i, k, hitChordsPerSegment);
            const float d = squaredDistanceToChord(point, start, end);
            if (d <= best)
            {
                best = d;
                found = i;
            }
            start = end;
        }
    }
    return found;
}

void drawCurvePolyline(ImDrawList& drawList, const ControlCurve& curve, const CurvePlotRect& plot, ImU32 colour,
                       ImU32 highlightColour, int highlightedSegment, float thickness)
{
    const int n = pointCount(curve);
    if (n < 2)
        return;
    for (int i = 0; i + 1 < n; ++i)
    {
        const ImU32 c = i == highlightedSegment ? highlightColour : colour;
        // Starts from the stored point for the same reason as the hit test, so the line drawn and
        // the line that can be clicked follow the same shape.
        auto start = plot.toScreen(curve.points[static_cast<std::size_t>(i)].x, curve.points[static_cast<std::size_t>(i)].y);
        for (int j = 1; j <= drawPiecesPerSegment; ++j)
        {
            const auto end = segmentSample(curve, plot, i, j, drawPiecesPerSegment);
            drawList.AddLine(start, end, c, thickness);
            start = end;
        }
    }
}

void drawCurveAxisLabels(ImDrawList& drawList, const CurvePlotRect& plot, const CurveEditorRange& range, ImU32 colour)
{
    // Text is measured before it is placed, and placeTopLeft gets that size so that labels on the
    // right and on the left side can be shifted by their own width. A value that is not finite
    // prints as 0.
    const auto label = [&](const char* name, float value, auto placeTopLeft) {
        char text[64];
        std::snprintf(text, sizeof(text), "%s %.5g", name, static_cast<double>(finiteOrZero(value)));
        const ImVec2 size = ImGui::CalcTextSize(text);
        drawList.AddText(placeTopLeft(size), colour, text);
    };
    label("In", range.inputMin, [&](ImVec2) { return ImVec2(plot.left, plot.bottom + 5.0f); });
    label("In", range.inputMax, [&](ImVec2 s) { return ImVec2(plot.right - s.x, plot.bottom + 5.0f); });
    label("Out", range.outputMax, [&](ImVec2 s) { return ImVec2(plot.left - s.x - 7.0f, plot.top - 1.0f); });
    label("Out", range.outputMin, [&](ImVec2 s) { return ImVec2(plot.left - s.x - 7.0f, plot.bottom - s.y + 1.0f); });
}

CurveEditorResult drawCurveEditor(const char*, ImVec2 position, ImVec2 size, ControlCurve& curve,
                                  CurveEditorInteraction& interaction, const CurveEditorRange& range,
                                  const CurveEditorColours& colours)
{
    CurveEditorResult result;
    // Nothing is drawn or handled at this size, but interaction is left as it is, so a drag begun
    // earlier is still pending.
    if (size.x < 40.0f || size.y < 40.0f)
        return result;

    // Comes before anything reads the points, since the code below indexes them and relies on
    // their order. A correction made here is not reported in result.changed.
    curve.sanitize();
    ImGui::PushID("CurveControlEditor");
    ImGui::SetCursorScreenPos(position);
    // Claims the area for both mouse buttons, so that ImGui gives the press to the editor and does
    // not move the window with it.
    ImGui::InvisibleButton("##curve-canvas", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    result.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    if (drawList == nullptr)
    {
        // Each return after PushID needs its own PopID, or later widgets would inherit this scope.
        ImGui::PopID();
        return result;
    }

    // The margins hold the axis labels, outputs on the left and inputs below. A 320 by 200 canvas
    // at the origin gets a plot from x 40 to 308 and y 18 to 172.
    const CurvePlotRect plot { position.x + 40.0f, position.y + 18.0f, position.x + size.x - 12.0f, position.y + size.y - 28.0f };

    drawList->AddRectFilled(position, ImVec2(position.x + size.x, position.y + size.y), colours.background, 5.0f);
    for (int k = 1; k <= 7; ++k)
    {
        const bool fine = (k % 2) != 0;
        const ImU32 c = fine ? colours.fineGrid : colours.coarseGrid;
        const float thickness = fine ? 0.75f : 1.0f;
        const float gx = plot.left + (plot.right - plot.left) * static_cast<float>(k) / 8.0f;
        const float gy = plot.top + (plot.bottom - plot.top) * static_cast<float>(k) / 8.0f;
        drawList->AddLine(ImVec2(gx, plot.top), ImVec2(gx, plot.bottom), c, thickness);
        drawList->AddLine(ImVec2(plot.left, gy), ImVec2(plot.right, gy), c, thickness);
    }
    drawList->AddRect(ImVec2(plot.left, plot.top), ImVec2(plot.right, plot.bottom), colours.frame, 2.0f,
                      ImDrawFlags_RoundCornersAll, 1.0f);
    drawCurveAxisLabels(*drawList, plot, range, colours.frame);

    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const ImVec2 mouseOnCurve = plot.toCurve(mouse);
    int n = pointCount(curve);

    int hoveredPoint = -1;
    int hoveredSegment = -1;
    if (result.hovered)
    {
        // Points are tested first and the curve only if none is in reach, otherwise the line
        // running through a point would compete with it.
        float best = grabRadius * grabRadius;
        for (int i = 0; i < n; ++i)
        {
            const auto& p = curve.points[static_cast<std::size_t>(i)];
            const float d = squaredDistance(plot.toScreen(p.x, p.y), mouse);
            if (d <= best)
            {
                best = d;
                hoveredPoint = i;
            }
        }
        if (hoveredPoint < 0)
            hoveredSegment = findCurveSegmentNear(curve, plot, mouse, grabRadius);
    }

    const bool doubleClicked = result.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (doubleClicked)
    {
        // A negative index means no point was inserted, and then neither the selection nor the
        // result changes.
        const int added = curve.insertPoint(mouseOnCurve.x, mouseOnCurve.y);
        if (added >= 0)
        {
            interaction.selectedPoint = interaction.selectedSegment = added;
            result.changed = result.structuralChange = true;
            n = pointCount(curve);
        }
    }

    if (result.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
    {
        interaction.contextPoint = hoveredPoint;
        // A point stands for the segment starting at it, so its menu can also change that shape.
        // The last point starts none and offers no shapes.
        if (hoveredPoint >= 0)
            interaction.contextSegment = hoveredPoint + 1 < n ? hoveredPoint : -1;
        else
            interaction.contextSegment = hoveredSegment;
        ImGui::OpenPopup(contextPopupId);
    }
    // Called whether or not the canvas is hovered, since the mouse is over the popup while a
    // choice is made. The count is read again because the menu may delete a point.
    showContextMenu(curve, interaction, result);
    n = pointCount(curve);

    // ImGui also reports a double click's second press as a click, so it is excluded here;
    // otherwise the press that adds a point would go on to select or grab something.
    if (result.hovered && ! doubleClicked && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    {
        // Handles are tried before points, so one lying on top of a point can still be pulled
        // away. Only the selected segment's handles count, with the selected point standing in
        // when no segment is selected.
        const int handleSegment = interaction.selectedSegment >= 0 ? interaction.selectedSegment : interaction.selectedPoint;
        const float grab = grabRadius * grabRadius;
        if (isBezierSegment(curve, handleSegment) && squaredDistance(handlePosition(curve, plot, handleSegment, true), mouse) <= grab)
        {
            interaction.dragMode = CurveDragMode::InHandle;
            interaction.dragIndex = handleSegment;
        }
        else if (isBezierSegment(curve, handleSegment)
                 && squaredDistance(handlePosition(curve, plot, handleSegment, false), mouse) <= grab)
        {
            interaction.dragMode = CurveDragMode::OutHandle;
            interaction.dragIndex = handleSegment;
        }
        else if (hoveredPoint >= 0)
        {
            interaction.selectedPoint = hoveredPoint;
            // The last point selects the segment before it: of four points, clicking point 3
            // selects segment 2.
            interaction.selectedSegment = hoveredPoint + 1 < n ? hoveredPoint : hoveredPoint - 1;
            interaction.dragMode = CurveDragMode::Point;
            interaction.dragIndex = hoveredPoint;
        }
        else if (hoveredSegment >= 0)
        {
            // Clicking the line selects without starting a drag, so dragMode stays None and
            // dragStarted false.
            interaction.selectedPoint = interaction.selectedSegment = hoveredSegment;
        }
        else
        {
            interaction.selectedPoint = interaction.selectedSegment = -1;
        }
        result.dragStarted = interaction.dragMode != CurveDragMode::None;
    }

    // Does not ask for hover, so a drag continues when the mouse leaves the canvas and still ends
    // when the button is released there.
    if (interaction.dragMode != CurveDragMode::None)
    {
        // The press that grabs a point or handle only selects it: moving it there would snap it to the
        // cursor's pixel, and a plain click would change the curve and record a step.
        if (result.dragStarted)
        {
        }
        else if (ImGui::IsMouseDown(ImGuiMouseButton_Left))
        {
            bool moved = false;
            if (interaction.dragMode == CurveDragMode::Point)
                moved = dragPoint(curve, interaction.dragIndex, mouseOnCurve);
            else
                moved = dragHandle(curve, interaction.dragIndex, interaction.dragMode == CurveDragMode::InHandle, mouseOnCurve);
            result.changed = result.changed || moved;
        }
        else
        {
            // The release frame moves nothing; the final position is that of the last frame with
            // the button held.
            interaction.dragMode = CurveDragMode::None;
            interaction.dragIndex = -1;
            result.dragEnded = true;
        }
    }

    // Delete is ignored during a drag, as removing a point would leave dragIndex on another one.
    // The false turns off key repeat, so holding the key removes one point.
    if (result.hovered && interaction.dragMode == CurveDragMode::None
        && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false))
    {
        const int selected = interaction.selectedPoint;
        if (selected > 0 && selected < n - 1 && curve.removePoint(selected))
        {
            interaction.selectedPoint = interaction.selectedSegment = -1;
            result.changed = result.structuralChange = true;
        }
    }
    n = pointCount(curve);

    drawCurvePolyline(*drawList, curve, plot, colours.curve, colours.highlight, interaction.selectedSegment, 2.2f);
    if (range.hasPosition)
    {
        const float px = unit(finiteOrZero(range.normalisedInput));
        // Without a finite output, the marker sits on the curve itself at the given input.
        const float py = unit(std::isfinite(range.normalisedOutput) ? range.normalisedOutput : curve.evaluate(px));
        const auto marker = plot.toScreen(px, py);
        drawList->AddLine(ImVec2(marker.x, plot.top), ImVec2(marker.x, plot.bottom), colours.highlight, 1.0f);
        drawList->AddCircleFilled(marker, 4.5f, colours.highlight);
        drawList->AddCircle(marker, 6.5f, colours.frame, 0, 1.0f);
    }
    if (isBezierSegment(curve, interaction.selectedSegment))
    {
        const int i = interaction.selectedSegment;
        const auto& from = curve.points[static_cast<std::size_t>(i)];
        const auto& to = curve.points[static_cast<std::size_t>(i + 1)];
        const auto first = handlePosition(curve, plot, i, true);
        const auto second = handlePosition(curve, plot, i, false);
        // Each handle is tied to its own end of the segment, the first to the left point and the
        // second to the right.
        drawList->AddLine(plot.toScreen(from.x, from.y), first, colours.handle, 1.0f);
        drawList->AddLine(plot.toScreen(to.x, to.y), second, colours.handle, 1.0f);
        drawList->AddCircleFilled(first, 5.0f, colours.handle);
        drawList->AddCircleFilled(second, 5.0f, colours.handle);
    }
    // Points are drawn after the curve, marker and handles so that those do not cover them.
    for (int i = 0; i < n; ++i)
    {
        const auto& p = curve.points[static_cast<std::size_t>(i)];
        const bool selected = i == interaction.selectedPoint;
        const float radius = selected ? 7.5f : 6.0f;
        const auto centre = plot.toScreen(p.x, p.y);
        drawList->AddCircleFilled(centre, radius, selected ? colours.selectedPoint : colours.point);
        drawList->AddCircle(centre, radius, colours.frame, 0, 1.0f);
    }

    // The hover indices were found before this frame's edits, so they are checked against the new
    // count: with point 4 hovered and one of five points deleted, 4 is past the end and no point
    // tooltip appears.
    if (result.hovered)
        showTooltip(curve, range, hoveredPoint < n ? hoveredPoint : -1, hoveredSegment < n - 1 ? hoveredSegment : -1);

    ImGui::PopID();
    return result;
}

} // namespace Vostrelle::Quillmere::UI
