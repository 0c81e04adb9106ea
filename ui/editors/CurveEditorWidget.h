#pragma once

#include "processors/control/ControlCurve.h"

#include <imgui.h>

namespace Vostrelle::Quillmere::UI
{

// What the curve editor is told about its module: the ranges it labels and where the module's input sits
// on the curve.
struct CurveEditorRange
{
    float inputMin = 0.0f;
    float inputMax = 1.0f;
    float outputMin = 0.0f;
    float outputMax = 1.0f;
    float normalisedInput = 0.0f;
    float normalisedOutput = 0.0f;
    bool hasPosition = false;
};

enum class CurveDragMode : int
{
    None = 0,
    Point = 1,
    InHandle = 2, // the segment's first Bezier handle (h1x, h1y)
    OutHandle = 3 // its second (h2x, h2y)
};

// Selection, context menu and drag state the editor keeps from one frame to the next.
struct CurveEditorInteraction
{
    int selectedPoint = -1;
    int selectedSegment = -1;
    int contextPoint = -1;
    int contextSegment = -1;
    CurveDragMode dragMode = CurveDragMode::None;
    int dragIndex = -1;
};

// What one frame of the editor did.
struct CurveEditorResult
{
    bool changed = false;
    bool dragStarted = false;
    bool dragEnded = false;
    // A point added or removed, or a segment's shape changed: each is one whole edit.
    bool structuralChange = false;
    bool hovered = false;
};

// Packed ImGui colours of the editor's parts.
struct CurveEditorColours
{
    ImU32 background = 0;
    ImU32 frame = 0;
    ImU32 fineGrid = 0;
    ImU32 coarseGrid = 0;
    ImU32 curve = 0;
    ImU32 highlight = 0;
    ImU32 point = 0;
    ImU32 selectedPoint = 0;
    ImU32 handle = 0;
};

// A plot rectangle in screen pixels; y grows downwards on screen and upwards on the curve.
struct CurvePlotRect
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    ImVec2 toScreen(float x, float y) const noexcept;
    // The curve position under a screen point, each coordinate limited to [0, 1].
    ImVec2 toCurve(ImVec2 screen) const noexcept;
};

// The curve's name for a stored segment byte; anything that is not a shape reads "Linear".
const char* curveSegmentTypeName(Processors::ControlCurveSegmentType type) noexcept;

// Sets segment `segment`'s shape; a Bezier starts from straight-line handles at a third and two thirds,
// even when the segment was one already. False, and nothing changed, when the segment does not exist or
// already has that shape.
bool setCurveSegmentShape(Processors::ControlCurve& curve, int segment, Processors::ControlCurveSegmentType type) noexcept;

// The segment whose drawn path passes within `maximumDistance` pixels of `point`, or -1.
int findCurveSegmentNear(const Processors::ControlCurve& curve, const CurvePlotRect& plot, ImVec2 point,
                         float maximumDistance) noexcept;

void drawCurvePolyline(ImDrawList& drawList, const Processors::ControlCurve& curve, const CurvePlotRect& plot,
                       ImU32 colour, ImU32 highlightColour, int highlightedSegment, float thickness);

void drawCurveAxisLabels(ImDrawList& drawList, const CurvePlotRect& plot, const CurveEditorRange& range, ImU32 colour);

// The full curve editor for one frame: double-click adds a point, a drag moves a point or a Bezier
// handle, right-click offers segment shapes and "Delete point", Delete removes the selected point. Edits
// `curve` in place (sanitised first) and reports what happened. Nothing is drawn below 40 x 40.
CurveEditorResult drawCurveEditor(const char* identifier, ImVec2 position, ImVec2 size, Processors::ControlCurve& curve,
                                  CurveEditorInteraction& interaction, const CurveEditorRange& range,
                                  const CurveEditorColours& colours);

} // namespace Vostrelle::Quillmere::UI
