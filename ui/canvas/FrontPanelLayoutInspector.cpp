// The front panel's layout inspector: the fixed window at the right of the page area in Layout mode, with
// the accent, the artboard and background sections, the widgets, snapping, the page list with adding,
// renaming and deleting pages, the selected controls and adding graph controls.
//
// It runs inside the canvas frame on the OpenGL thread with the view's lock held, and changes the view's
// front-panel model in place. Every value shown is read from the model each frame, so undo and redo show
// at once; only the text fields keep their edit buffers between frames.

#include "FrontPanelDrawing.h"
#include "FrontPanelEditBuffers.h"
#include "ImGuiGraphCanvasComponent.h"
#include "FrontPanelSelection.h"

#include "serialization/FrontPanelEditing.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{

using Serialization::FrontPanelModel;

namespace
{

// In ImGui the part from "###" on alone makes the window's identity, so the text before it can
// change without the window losing its state.
constexpr const char* layoutInspectorWindowId = "Front Panel###QuillmereFrontPanelLayoutInspector";

constexpr float inspectorRounding = 9.0f;
constexpr std::uint32_t inspectorBackground = 0xEB0C0F17u;
constexpr std::uint32_t inspectorText = 0xEBEEF2F8u;
constexpr std::uint32_t inspectorTextDisabled = 0xA5B9C4D0u;
constexpr std::uint32_t inspectorButton = 0xE6181E2Au;
// These two counts must equal the PushStyleColor and PushStyleVar calls in
// pushLayoutInspectorStyle. A push added there without raising its count here would leak the style
// into whatever is drawn next.
constexpr int inspectorColourCount = 10;
constexpr int inspectorStyleCount = 3;

// Pushes the inspector's look; the caller pops it by the two counts above once the window has
// ended. The accent is taken once, so a colour picked during the frame tints the headers and
// buttons from the next frame on.
void pushLayoutInspectorStyle(std::uint32_t accent)
{
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, inspectorRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 12.0f));
    const auto accentAt = [accent](float alpha) { return argbToImVec4(argbWithAlpha(accent, alpha)); };
    ImGui::PushStyleColor(ImGuiCol_WindowBg, argbToImVec4(inspectorBackground));
    ImGui::PushStyleColor(ImGuiCol_Border, accentAt(0.25f));
    ImGui::PushStyleColor(ImGuiCol_Text, argbToImVec4(inspectorText));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, argbToImVec4(inspectorTextDisabled));
    ImGui::PushStyleColor(ImGuiCol_Header, accentAt(0.32f));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, accentAt(0.46f));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, accentAt(0.58f));
    ImGui::PushStyleColor(ImGuiCol_Button, argbToImVec4(inspectorButton));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, accentAt(0.30f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, accentAt(0.50f));
}

// Turns ImGui's red, green, blue, alpha floats into the model's ARGB word. Each channel is rounded
// and clamped to 0..255 so that it cannot spill into its neighbour: { 1.0, 0.5, 0.0, 1.0 } gives
// the bytes 255, 128, 0 and 255, packed as 0xFFFF8000.
std::uint32_t packAccent(const float (&rgba)[4])
{
    const auto byte = [](float f) { return static_cast<std::uint32_t>(std::clamp(std::lround(f * 255.0f), 0L, 255L)); };
    return (byte(rgba[3]) << 24) | (byte(rgba[0]) << 16) | (byte(rgba[1]) << 8) | byte(rgba[2]);
}

} // namespace

// For edits that are complete in one frame, such as a click or an entered name. The change runs at
// once on the live model, so lambdas passed here may capture the caller's locals by reference.
// Without a model the change is not called and no undo step is made.
void ImGuiGraphCanvasComponent::commitFrontPanelImmediateEdit(const juce::String& undoName,
                                                              const std::function<void(FrontPanelModel&)>& change)
{
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr)
        return;
    // A full copy, taken before the change runs, because it is handed over as the state from
    // before the edit.
    auto before = *model;
    change(*model);
    owner.commitFrontPanelState(undoName, std::move(before));
}

juce::String ImGuiGraphCanvasComponent::getFrontPanelAddSelectionTooltip() const
{
    // A view without a graph gets this text too, as does one showing a graph below the root.
    if (owner.getGraph() == nullptr || owner.getRootGraph() != owner.getGraph())
        return "Front-panel controls belong to the root patch. Return to Patch - level 0 to add graph controls.";
    return "Select a supported knob/control node in Edit Graph first. Use 'Show source in graph' to jump from the "
           "selected front-panel control back to its node.";
}

// Draws all sections in one pass and edits the model in two ways. Checkboxes, buttons and the page
// name go through commitFrontPanelImmediateEdit; the accent and the grid size, which change over
// many frames of a drag, write to the model live between a snapshot call and a commit call sharing
// the same key.
void ImGuiGraphCanvasComponent::drawFrontPanelLayoutInspector(Serialization::FrontPanelRect area)
{
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr)
        return;

    // Position and size are set with ImGuiCond_Always, so the window follows the area when the
    // canvas is resized.
    ImGui::SetNextWindowPos(ImVec2(area.x, area.y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(area.w, area.h), ImGuiCond_Always);
    // Pushed before Begin, which already reads the window padding, rounding and background.
    pushLayoutInspectorStyle(model->accent);
    const auto flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove
                       | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(layoutInspectorWindowId, nullptr, flags))
    {
        // The panel is narrow: its texts wrap at its edge instead of running past it.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted("FRONT PANEL");
        ImGui::Spacing();

        // ---- accent
        const ImVec4 shown = argbToImVec4(model->accent);
        // The picker works on a local copy, so the model still holds the old accent when the
        // snapshot is taken below. Keep the order widget, snapshot, write, commit.
        float accent[4] = { shown.x, shown.y, shown.z, shown.w };
        const bool accentChanged = ImGui::ColorEdit4("Accent##front-panel-accent", accent, ImGuiColorEditFlags_NoInputs);
        snapshotFrontPanelForWidget(*this, "accent-colour", "Change Front Panel Accent");
        if (accentChanged)
        {
            model->accent = packAccent(accent);
            owner.notifyPatchDocumentChanged(true);
        }
        // Called each frame and not just after a change, since a drag can end on a frame in which
        // the colour stays the same.
        commitFrontPanelWidgetEdit(*this, "accent-colour");

        drawFrontPanelCanvasSettings();
        drawFrontPanelBackgroundSettings();

        // ---- widgets
        ImGui::Separator();
        ImGui::TextUnformatted("Widgets");
        // A width of -1 stretches the button to the right edge of the content area.
        if (ImGui::Button("Add Widget...##front-panel-add-widget", ImVec2(-1.0f, 30.0f)))
            ImGui::OpenPopup("front-panel-add-widget-popup");
        // Stays outside the button's branch: the click lasts one frame, while an ImGui popup has
        // to be submitted on each frame it is open.
        drawAddFrontPanelWidgetPopup();

        // ---- snapping
        ImGui::Separator();
        ImGui::TextUnformatted("Snapping");
        ImGui::TextDisabled("Saved with the patch.");
        // The checkbox flips this copy and the lambda stores it, so the undo state copied in
        // between still has the old setting.
        bool snapping = model->snap.layoutEnabled;
        if (ImGui::Checkbox("Snap to grid##front-panel-snap-to-grid", &snapping))
            commitFrontPanelImmediateEdit("Toggle Front Panel Snapping",
                                          [snapping](FrontPanelModel& m) { m.snap.layoutEnabled = snapping; });
        // A stored size outside the field's range shows, and drags, from the size the layout really uses.
        model->snap.layoutGridSize = Serialization::sanitizeGridSize(model->snap.layoutGridSize, 10.0f);
        float grid = model->snap.layoutGridSize;
        ImGui::PushItemWidth(fieldWidthLeavingRoomForLabel("Grid size"));
        const bool gridChanged = ImGui::DragFloat("Grid size##front-panel-snap-grid-size", &grid, 1.0f, 2.0f, 256.0f, "%.0f px");
        snapshotFrontPanelForWidget(*this, "snap-grid-size", "Change Front Panel Grid Size");
        if (gridChanged)
        {
            // ImGui does not hold a number typed after Ctrl+click to the drag range, so the value
            // is sanitized before it is stored.
            model->snap.layoutGridSize = Serialization::sanitizeGridSize(grid, 10.0f);
            owner.notifyPatchDocumentChanged(true);
        }
        commitFrontPanelWidgetEdit(*this, "snap-grid-size");
        ImGui::PopItemWidth();

        // ---- pages
        ImGui::Separator();
        ImGui::TextUnformatted("Pages");
        // Filled in the loop and applied after it, so all rows of this frame are compared with the
        // same active page.
        juce::String chosenPage;
        for (const auto& page : model->pages)
        {
            // The page id after "##" is hidden but keeps two pages with the same title apart for
            // ImGui. A page without a title shows its id.
            const auto label = (page.title.isNotEmpty() ? page.title : page.id) + "##front-panel-inspector-page-" + page.id;
            if (ImGui::Selectable(label.toRawUTF8(), page.id == model->activePageId))
                chosenPage = page.id;
        }
        // Clicking the page that is already active keeps the selection; a real change of page
        // drops it.
        if (chosenPage.isNotEmpty())
        {
            // Choosing a page is navigation, not an edit: no undo step.
            if (chosenPage != model->activePageId)
                clearFrontPanelSelection(*this);
            model->activePageId = chosenPage;
            owner.notifyPatchDocumentChanged(false);
        }

        if (const auto* activePage = model->findPage(model->activePageId))
        {
            const auto pageId = activePage->id;
            // The buffer is loaded when the active page changes, not each frame, otherwise the
            // model's title would overwrite what is being typed.
            reloadEditBuffer(frontPanelPageNameBuffer, frontPanelPageNameBufferKey, pageId.toStdString(), activePage->title);
            ImGui::PushItemWidth(fieldWidthLeavingRoomForLabel("Page name"));
            const bool entered = ImGui::InputText("Page name##front-panel-page-name", frontPanelPageNameBuffer.data(),
                                                  frontPanelPageNameBuffer.size(), ImGuiInputTextFlags_EnterReturnsTrue);
            // With EnterReturnsTrue the field reports Enter alone; the second test catches leaving
            // it by Tab or a click elsewhere. It asks about the last item, so nothing may be drawn
            // between the field and this line.
            if (entered || ImGui::IsItemDeactivatedAfterEdit())
            {
                const auto title = Serialization::frontPanelPageTitleFromName(editBufferText(frontPanelPageNameBuffer.data()), pageId);
                commitFrontPanelImmediateEdit("Rename Front Panel Page", [&pageId, &title](FrontPanelModel& m) {
                    if (auto* page = m.findPage(pageId))
                        page->title = title;
                });
            }
            ImGui::PopItemWidth();
        }

        // The two page buttons share the row, narrowed together when the panel is narrower than both.
        const float pageButtonSpacing = ImGui::GetStyle().ItemSpacing.x;
        const float pageButtonRoom = std::max(ImGui::GetContentRegionAvail().x - pageButtonSpacing, 2.0f);
        // With 200 pixels available and a spacing of 8, the room is 192 and the scale 192 / 228 =
        // 0.842, giving buttons of 92 and 99 pixels. Rounding down keeps the pair inside the row;
        // from 228 pixels of room on, both have full size.
        const float pageButtonScale = std::min(1.0f, pageButtonRoom / (110.0f + 118.0f));
        if (ImGui::Button("+ Page##front-panel-add-page", ImVec2(std::floor(110.0f * pageButtonScale), 28.0f)))
        {
            clearFrontPanelSelection(*this);
            commitFrontPanelImmediateEdit("Add Front Panel Page", [](FrontPanelModel& m) { Serialization::addFrontPanelPage(m); });
            // An empty key differs from a page's id, so the name field is reloaded from the active
            // page on the next frame.
            frontPanelPageNameBufferKey.clear();
        }
        ImGui::SameLine();
        const bool canDelete = Serialization::canDeleteFrontPanelPage(*model, model->activePageId);
        ImGui::BeginDisabled(! canDelete);
        if (ImGui::Button("Delete Page##front-panel-delete-page", ImVec2(std::floor(118.0f * pageButtonScale), 28.0f)) && canDelete)
        {
            // A copy, because the lambda reads it by reference while the deletion works on the
            // model that holds the active page id.
            const auto doomed = model->activePageId;
            commitFrontPanelImmediateEdit("Delete Front Panel Page",
                                          [&doomed](FrontPanelModel& m) { Serialization::deleteFrontPanelPage(m, doomed); });
            clearFrontPanelSelection(*this);
            frontPanelPageNameBufferKey.clear();
        }
        ImGui::EndDisabled();

        // ---- the selection
        if (const auto* primary = findPrimaryFrontPanelItemOnPage())
            drawFrontPanelSelectedControls(*primary);

        // ---- graph controls
        ImGui::Separator();
        ImGui::TextUnformatted("Add from graph selection");
        // Asked once, so that the greyed state, the click test and the tooltip agree within the
        // frame.
        const bool canAdd = owner.canAddSelectionToFrontPanel();
        ImGui::BeginDisabled(! canAdd);
        if (ImGui::Button("Add selected graph control(s)##front-panel-expose-selected", ImVec2(-1.0f, 30.0f)) && canAdd)
            owner.addSelectionToActiveFrontPanelPage();
        ImGui::EndDisabled();
        // ImGui reports a disabled item as not hovered unless this flag is given, and the tooltip
        // is wanted just then.
        if (! canAdd && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", getFrontPanelAddSelectionTooltip().toRawUTF8());

        ImGui::TextWrapped("Drag controls to position them. Drag empty canvas to marquee-select. Ctrl/Shift-click "
                           "toggles selection. Delete removes selected front-panel links. Empty Name uses the graph "
                           "node name. Use Panel to move controls between pages.");
        ImGui::PopTextWrapPos();
    }
    // End and the pops stand outside the branch because ImGui needs End even when Begin returns
    // false, and the style was pushed before Begin.
    ImGui::End();
    ImGui::PopStyleColor(inspectorColourCount);
    ImGui::PopStyleVar(inspectorStyleCount);
}

} // namespace Vostrelle::Quillmere::UI
