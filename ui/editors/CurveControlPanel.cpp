/*
 * Edits a module's curve through a working copy that the ImGui widget changes in place and
 * storeInModule writes back. Undo runs beside that: commitCurveEdit packs the curves before and
 * after an edit into an action for the graph view. The module's revision number ties the parts
 * together, telling the ImGui face when to reload its copy and the native face when its picture is
 * old. The native paint reads the module directly and never touches the working copy.
 */
#include "CurveControlPanel.h"

#include "ImGuiColours.h"

#include "ui/graphview/EditorFonts.h"
#include "ui/graphview/GraphViewComponent.h"

#include <algorithm>
#include <cstdio>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Processors::ControlCurve;
using Processors::ControlCurvePoint;

// The curve area starts this far below the header's top, which leaves 9 pixels under the 24 pixel
// buttons.
constexpr int curveHeaderHeight = 33;
// Counts pieces, not points: the path loop includes both ends and so evaluates the curve 193
// times.
constexpr int plotPathPoints = 192;

juce::String formatted(float value)
{
    // Five significant digits keep labels short, so 0.123456 becomes 0.12346, and large values
    // switch to exponent form well within 32 characters.
    char text[32];
    std::snprintf(text, sizeof(text), "%.5g", static_cast<double>(value));
    return text;
}

ControlCurve fallingLine()
{
    // Sets just the two end points; the rest stays as default construction leaves it.
    ControlCurve curve;
    curve.points[0] = ControlCurvePoint(0.0f, 1.0f);
    curve.points[1] = ControlCurvePoint(1.0f, 0.0f);
    return curve;
}
} // namespace

std::string curvePointCountText(const ControlCurve& curve)
{
    return std::to_string(curve.usedCount()) + " / " + std::to_string(ControlCurve::capacity) + " points";
}

// ---- the undo step ---------------------------------------------------------------------------------------

SetControlCurveGraphAction::SetControlCurveGraphAction(std::weak_ptr<Processors::CurveControlProcessor> curveModule,
                                                       ControlCurve curveBefore, ControlCurve curveAfter)
    : module(std::move(curveModule)), before(curveBefore), after(curveAfter)
{
}

bool SetControlCurveGraphAction::apply(GraphViewComponent&)
{
    // The step holds the module weakly, so history does not keep a deleted module alive. Once it
    // is gone, apply and undo change nothing and return false.
    const auto owner = module.lock();
    if (owner == nullptr)
        return false;
    owner->setCurve(after);
    return true;
}

bool SetControlCurveGraphAction::undo(GraphViewComponent&)
{
    const auto owner = module.lock();
    if (owner == nullptr)
        return false;
    owner->setCurve(before);
    return true;
}

GraphEditStateChange SetControlCurveGraphAction::getStateChange() const
{
    GraphEditStateChange change;
    change.kind = Plugin::GraphEditParameterValues;
    return change;
}

// ---- the panel -------------------------------------------------------------------------------------------

CurveControlPanel::CurveControlPanel(Processors::CurveControlProcessor* module, const GraphCore::GraphViewTheme& look)
    : processor(module), theme(look)
{
    if (processor != nullptr)
    {
        workingCurve = processor->getCurve();
        seenCurveRevision = processor->getCurveRevision();
    }
    setSizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setOpaque(true);
}

CurveEditorColours CurveControlPanel::editorColours(const GraphCore::GraphViewTheme& look)
{
    const juce::Colour body(look.nodeBodyColour);
    const juce::Colour title(look.titleTextColour);
    const juce::Colour accent(look.accentColour);
    // Darkens a channel in integer steps, multiplying before dividing: 230 gives 4600 / 23 = 200,
    // and 100 gives 86. Alpha is passed on unscaled.
    const auto scaled = [](juce::uint8 c) { return static_cast<juce::uint8>(static_cast<int>(c) * 20 / 23); };
    CurveEditorColours colours;
    colours.background = packImGuiColour(
        juce::Colour(scaled(body.getRed()), scaled(body.getGreen()), scaled(body.getBlue()), body.getAlpha()));
    // The cast selects the overload that takes alpha from 0 to 255, so 191 is about 0.75; a float
    // argument, as used below, is a fraction from 0 to 1.
    colours.frame = packImGuiColour(juce::Colour(look.nodeOutlineColour).withAlpha(static_cast<juce::uint8>(191)));
    colours.fineGrid = packImGuiColour(title.withAlpha(static_cast<juce::uint8>(20)));
    colours.coarseGrid = packImGuiColour(title.withAlpha(0.16f));
    colours.curve = packImGuiColour(title.withAlpha(0.82f));
    colours.highlight = packImGuiColour(accent);
    colours.point = packImGuiColour(title);
    colours.selectedPoint = packImGuiColour(accent);
    colours.handle = packImGuiColour(accent.withAlpha(static_cast<juce::uint8>(191)));
    return colours;
}

void CurveControlPanel::storeInModule()
{
    // The revision is read again after the write so that the next frame does not mistake this edit
    // for one made elsewhere and reload. Callers must have checked processor for null.
    processor->setCurve(workingCurve);
    seenCurveRevision = processor->getCurveRevision();
}

bool CurveControlPanel::drawImGuiInlineEditor(InlineEditorContext& context)
{
    if (processor == nullptr)
        return true;

    // Edits made elsewhere (undo, redo, a state load) show here, but never in the middle of a drag.
    if (! dragInProgress && processor->getCurveRevision() != seenCurveRevision)
    {
        workingCurve = processor->getCurve();
        seenCurveRevision = processor->getCurveRevision();
    }

    // Scopes the widget ids by module, since several curve nodes in one window would otherwise
    // share the ids of their "Linear" and "Invert" buttons.
    ImGui::PushID(processor);
    const float x0 = context.x + 8.0f;
    const float y0 = context.y + 6.0f;
    const float w = std::max(context.width - 16.0f, 80.0f);
    const float h = std::max(context.height - 12.0f, 80.0f);

    ImGui::SetCursorScreenPos(ImVec2(x0, y0));
    ImGui::TextDisabled("%s", curvePointCountText(workingCurve).c_str());

    // Two 72 pixel buttons with a 6 pixel gap take 150 pixels, so starting 154 from the right edge
    // leaves 4 free.
    ImGui::SetCursorScreenPos(ImVec2(x0 + w - 154.0f, y0));
    if (ImGui::Button("Linear", ImVec2(72.0f, 24.0f)))
    {
        // The copy must be taken before the reset. If the curve was already in the reset state,
        // both sides compare equal and commitCurveEdit records nothing.
        const auto before = workingCurve;
        workingCurve.reset();
        storeInModule();
        commitCurveEdit(context, before, workingCurve);
    }
    ImGui::SetCursorScreenPos(ImVec2(x0 + w - 154.0f + 78.0f, y0));
    if (ImGui::Button("Invert", ImVec2(72.0f, 24.0f)))
    {
        const auto before = workingCurve;
        workingCurve = fallingLine();
        storeInModule();
        interaction.selectedPoint = interaction.selectedSegment = -1;
        commitCurveEdit(context, before, workingCurve);
    }

    // The widget edits workingCurve in place, so this copy is the only record of the curve before
    // its input. It becomes the "before" of a structural change, or of a drag that starts in this
    // frame.
    const auto frameStart = workingCurve;
    const auto readout = processor->previewMapping(workingCurve);
    const CurveEditorRange range { readout.inputMin, readout.inputMax, readout.outputMin, readout.outputMax,
                                   readout.u,        readout.y,        true };
    const auto result = drawCurveEditor("curve", ImVec2(x0, y0 + static_cast<float>(curveHeaderHeight)),
                                        ImVec2(w, std::max(h - static_cast<float>(curveHeaderHeight), 50.0f)),
                                        workingCurve, interaction, range, editorColours(theme));

    // The start is kept across frames, because frameStart moves on with each frame of the drag.
    if (result.dragStarted)
    {
        dragStartCurve = frameStart;
        dragInProgress = true;
    }
    if (result.changed)
        storeInModule();
    if (result.structuralChange)
        commitCurveEdit(context, frameStart, workingCurve);
    // Records the whole drag as one step. A press and release without movement leaves both curves
    // equal and so adds no step.
    if (result.dragEnded && dragInProgress)
    {
        commitCurveEdit(context, dragStartCurve, workingCurve);
        dragInProgress = false;
    }

    ImGui::PopID();
    return true;
}

void CurveControlPanel::commitCurveEdit(InlineEditorContext& context, const ControlCurve& before, const ControlCurve& after)
{
    if (before == after || processor == nullptr || context.view == nullptr)
        return;
    // Turns the raw pointer into shared ownership, which works only while a shared_ptr owns the
    // module; otherwise the result is null and no step is recorded. The action then keeps just a
    // weak reference.
    auto owner = std::dynamic_pointer_cast<Processors::CurveControlProcessor>(processor->weak_from_this().lock());
    if (owner == nullptr)
        return;
    context.view->submitGraphEditAction(std::make_unique<SetControlCurveGraphAction>(owner, before, after));
}

bool CurveControlPanel::isNativeFaceStale() const
{
    if (processor == nullptr)
        return false;
    // The cheap revision check comes first, so the mapping is worked out only for an unchanged
    // curve whose position may have moved.
    if (processor->getCurveRevision() != paintedRevision)
        return true;
    const auto readout = processor->previewMapping(processor->getCurve());
    return readout.u != paintedInput || readout.y != paintedOutput;
}

void CurveControlPanel::refreshFromProcessor()
{
    if (isNativeFaceStale())
        repaint();
}

void CurveControlPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(theme.nodeBodyColour));
    if (processor == nullptr)
        return;

    // The revision is read before the curve: an edit landing between the two leaves the older
    // number recorded, and the next refresh repaints.
    paintedRevision = processor->getCurveRevision();
    const auto curve = processor->getCurve();
    const auto readout = processor->previewMapping(curve);
    paintedInput = readout.u;
    paintedOutput = readout.y;
    constexpr float left = 40.0f;
    constexpr float top = 18.0f;
    // Margins are 40 left, 14 right, 18 above and 30 below, so a 320 by 220 panel gets a plot of
    // 266 by 172. The nested limits keep the size from going negative.
    const float pw = static_cast<float>(std::max(0, std::max(0, getWidth() - 40) - 14));
    const float ph = static_cast<float>(std::max(0, std::max(0, getHeight() - 18) - 30));
    const float bottom = top + ph;

    const auto labelColour = juce::Colour(theme.nodeOutlineColour).withAlpha(static_cast<juce::uint8>(140));
    g.setColour(labelColour);
    g.drawRoundedRectangle(left, top, pw, ph, 4.0f, 1.0f);

    juce::Path path;
    for (int j = 0; j <= plotPathPoints; ++j)
    {
        const float u = static_cast<float>(j) / static_cast<float>(plotPathPoints);
        // Screen y grows downwards, so the value is subtracted from the bottom: 0 lies on the
        // bottom edge and 1 on the top.
        const juce::Point<float> p(left + pw * u, bottom - ph * curve.evaluate(u));
        if (j == 0)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
    }
    const juce::Colour accent(theme.accentColour);
    g.setColour(accent);
    g.strokePath(path, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    const float markerX = left + pw * readout.u;
    g.drawLine(markerX, top, markerX, bottom, 1.0f);
    g.fillEllipse(markerX - 4.0f, bottom - ph * readout.y - 4.0f, 8.0f, 8.0f);

    g.setColour(labelColour);
    g.setFont(getEditorFont(11.0f));
    const int b = static_cast<int>(bottom);
    const int halfWidth = static_cast<int>(pw / 2.0f);
    g.drawText("In " + formatted(readout.inputMin), 40, b + 4, halfWidth, 16, juce::Justification::centredLeft);
    g.drawText("In " + formatted(readout.inputMax), static_cast<int>(left + pw / 2.0f), b + 4, halfWidth, 16,
               juce::Justification::centredRight);
    // The label box ends at x 34, 6 pixels short of the plot's left edge.
    g.drawText("Out " + formatted(readout.outputMax), 2, 17, 32, 16, juce::Justification::centredRight);
    g.drawText("Out " + formatted(readout.outputMin), 2, b - 15, 32, 16, juce::Justification::centredRight);
}

} // namespace Vostrelle::Quillmere::UI
