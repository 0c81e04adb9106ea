#pragma once

#include "FrontPanelBinding.h"
#include "serialization/FrontPanelModel.h"
#include "ui/editors/KnobValueWidget.h"

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace Vostrelle::Quillmere::UI
{

class ImGuiGraphCanvasComponent;

// What the canvas keeps of one front-panel knob between frames.
struct FrontPanelControlUiState
{
    KnobWidgetState widget {};
    // The ImGui frame that last drew the control; -1 while new. The page view drops states left undrawn.
    int lastDrawnFrame = -1;
};

// What a press on an item in the Layout view drags: nothing (also for locked items), the whole selection, or
// one corner of the pressed item.
enum FrontPanelDragMode : int
{
    FrontPanelDragNone = 0,
    FrontPanelDragMove = 1,
    FrontPanelDragResizeTopLeft = 2,
    FrontPanelDragResizeTopRight = 3,
    FrontPanelDragResizeBottomLeft = 4,
    FrontPanelDragResizeBottomRight = 5
};

// ---- the front-panel selection ---------------------------------------------------------------------------
// The selection is the canvas's set of item ids and its primary id (the anchor of the inspector and of
// alignment). Everything here runs with the graph view's lock held: inside the canvas frame, or on the
// message thread inside the apply and undo of a front-panel state change.

// Nothing selected, no drag, no marquee; the layout inspector reloads its name field.
void clearFrontPanelSelection(ImGuiGraphCanvasComponent& canvas);
// After the front panel was replaced by an undo, a redo or a state change: ids whose item is gone leave the
// selection (a vanished primary gives way to a remaining selected id), drags and widget snapshots end and
// the layout inspector reloads its fields.
void reconcileFrontPanelSelection(ImGuiGraphCanvasComponent& canvas);
// Adds `id` (or, with `replace`, makes it the whole selection) and makes it primary. An empty id with
// `replace` selects nothing; without it, it changes nothing.
void selectFrontPanelItem(ImGuiGraphCanvasComponent& canvas, std::string id, bool replace);
bool isFrontPanelItemSelected(const ImGuiGraphCanvasComponent& canvas, const std::string& id);
bool frontPanelHasItem(const Serialization::FrontPanelModel& model, const std::string& id);
// Selected items (the set, not the primary alone) on the active page; 0 without a front panel.
int countSelectedItemsOnActivePage(ImGuiGraphCanvasComponent& canvas);

// ---- one widget edit, one undo step ----------------------------------------------------------------------
// A front-panel editor widget that edits the model in place while it is active calls these two right after
// itself in the same frame, with an id of its own: the model as it was when the widget became active is kept,
// and when the widget is left after an edit the change is recorded as one step named `undoName`. Leaving it
// without an edit records nothing; calls for another widget's id are ignored.
void snapshotFrontPanelForWidget(ImGuiGraphCanvasComponent& canvas, std::string_view widgetId, juce::String undoName);
void commitFrontPanelWidgetEdit(ImGuiGraphCanvasComponent& canvas, std::string_view widgetId);

} // namespace Vostrelle::Quillmere::UI
