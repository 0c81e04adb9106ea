// The top bar's "Menu": every editor command as an ImGui menu. Commands are queued as GraphActions for the
// message thread; the graph snap toggle and grid size edit the front-panel model in place as undo steps.

#include "FrontPanelSelection.h"
#include "ImGuiGraphCanvasComponent.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// ImGui 1.86 has no delayed hover flag: the tooltip waits this long on the hovered item.
constexpr float topBarMenuTooltipDelaySeconds = 0.15f;

// IsItemHovered refers to the item submitted last, so call this directly after the menu item the
// tooltip belongs to. HoveredIdTimer comes from ImGui's internal context and counts the seconds
// the same item has stayed hovered; at 60 frames a second the limit is reached after about 9
// frames.
bool isTopBarMenuItemHoveredLong()
{
    return ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= topBarMenuTooltipDelaySeconds;
}
} // namespace

void toggleGraphSnapping(GraphViewComponent& view, Serialization::FrontPanelModel& model)
{
    // The whole model is copied before the flag flips, and the copy goes to the view as the state
    // from before the edit. Copying after the flip would leave undo with nothing to go back to.
    auto before = model;
    model.snap.graphEnabled = ! model.snap.graphEnabled;
    view.commitFrontPanelState("Toggle Graph Snapping", std::move(before));
}

// Returns the value that was stored, which may differ from `size`. It makes no undo step itself;
// the Graph Layout menu puts the snapshot and commit around it.
float storeGraphGridSize(Serialization::FrontPanelModel& model, float size)
{
    model.snap.graphGridSize = Serialization::sanitizeGridSize(size, 20.0f);
    return model.snap.graphGridSize;
}

void ImGuiGraphCanvasComponent::drawTopBarActionMenuItem(int code, bool enabled)
{
    // `code` is an offset from loadAction, not an action id. Offsets 0 to 26 give loadAction +
    // code and anything else falls back to loadAction itself, so an action placed beyond offset 26
    // needs the upper bound raised as well, or its item turns into the load item.
    const int id = GraphViewComponent::loadAction + (code >= 0 && code <= 26 ? code : 0);
    const auto label = owner.getGraphActionLabel(id);
    // An empty label leaves the item out altogether, while `enabled` set to false keeps it visible
    // but greyed.
    if (label.isEmpty())
        return;
    if (ImGui::MenuItem(label.toRawUTF8(), nullptr, owner.isGraphActionTicked(id), enabled))
        queueGraphContextAction(id, topBarMenuGraphPosition);
}

void ImGuiGraphCanvasComponent::drawTopBarMenu()
{
    using GA = GraphViewComponent::GraphAction;
    // The inverse of the sum in drawTopBarActionMenuItem, which adds loadAction back to get the
    // id.
    const auto code = [](int action) { return action - GraphViewComponent::loadAction; };
    const auto byView = [this](int action) { return owner.isGraphActionEnabled(action); };
    const bool editGraph = owner.getViewMode() == EditorViewMode::EditGraph;
    // Set before any item is drawn, because the actions queued from this menu carry it as their
    // position: the centre of the menu button in graph coordinates.
    topBarMenuGraphPosition = owner.viewToGraph(computeTopBarLayout().menuButton.getCentre());

    drawTopBarActionMenuItem(code(GA::loadAction), true);
    drawTopBarActionMenuItem(code(GA::saveAction), byView(GA::saveAction));
    drawTopBarActionMenuItem(code(GA::saveAsAction), byView(GA::saveAsAction));
    drawTopBarActionMenuItem(code(GA::saveSubmoduleAsAction), byView(GA::saveSubmoduleAsAction));
    drawTopBarActionMenuItem(code(GA::presetBrowserAction), true);
    drawTopBarActionMenuItem(code(GA::automationManagerAction), true);

    // One of the two hooks is enough to show the submenu. EndMenu may only follow a BeginMenu that
    // returned true, which is why the hook test and BeginMenu share one condition.
    if ((owner.createVariant || owner.applyVariant) && ImGui::BeginMenu("Variants"))
    {
        drawVariantPopupContents();
        ImGui::EndMenu();
    }

    if (ImGui::BeginMenu("Edit"))
    {
        // Undo and Redo are drawn here and not through drawTopBarActionMenuItem, which passes no
        // shortcut text. ImGui only displays that text; MenuItem does not react to the keys.
        for (const auto& [action, shortcut] : { std::pair { int(GA::undoAction), "Ctrl+Z" }, std::pair { int(GA::redoAction), "Ctrl+Y" } })
        {
            const auto label = owner.getGraphActionLabel(action);
            if (label.isNotEmpty() && ImGui::MenuItem(label.toRawUTF8(), shortcut, false, byView(action)))
                queueGraphContextAction(action, topBarMenuGraphPosition);
        }
        ImGui::Separator();
        // Greyed out while the view has no revert hook.
        if (ImGui::MenuItem("Reset all parameters to default", nullptr, false, static_cast<bool>(owner.revertToActiveVariant)))
        {
            // It applies values over the graph and clears undo histories: the message thread's business.
            juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this)] {
                // The canvas may be gone, or the hook cleared, by the time the message runs, so
                // both are tested again here.
                if (auto* canvas = self.getComponent(); canvas != nullptr && canvas->getOwner().revertToActiveVariant)
                    canvas->getOwner().revertToActiveVariant();
            });
        }
        // Has to stay between the reset item and EndMenu, since it asks about the last item drawn.
        if (isTopBarMenuItemHoveredLong())
            ImGui::SetTooltip("%s", "Reload the stored Base plus the active Variant without saving current parameter edits.");
        ImGui::EndMenu();
    }

    if (editGraph)
    {
        // Both browsers open at the centre of the graph area, passed as a screen point and as the
        // graph point under it.
        const auto area = owner.computeCanvasLayout(false).graphArea;
        const auto screen = area.getCentre();
        // Read once before the item, so the tick and the direction of the click agree: a shown
        // dock is hidden, a hidden one is opened.
        const bool dockShown = owner.isModuleDockVisible();
        if (ImGui::MenuItem("Module Browser", "Tab", dockShown))
        {
            if (dockShown)
                requestModuleDockVisibility(false, false);
            else
                queueModuleDockOpen(screen, owner.viewToGraph(screen), 0);
        }
        if (ImGui::MenuItem("Legacy Module Browser...", "Shift+Tab"))
            queueModuleBrowserOpen(screen, owner.viewToGraph(screen));
    }
    drawTopBarActionMenuItem(code(GA::showBadgesAction), true);
    ImGui::Separator();

    if (ImGui::BeginMenu("Front Panel"))
    {
        const auto menuState = owner.getFrontPanelMenuState();
        if (ImGui::BeginMenu("Show in front panel", menuState.canAddSelection))
        {
            for (const auto& page : menuState.pages)
            {
                // ImGui hides the text after "##" but hashes it into the item's ID, so two pages
                // with the same title stay separate items as long as their page ids differ.
                const auto label = page.title + "##top-bar-show-on-page-" + page.pageId;
                // A page without a positive command id is still listed, but clicking it queues
                // nothing.
                if (ImGui::MenuItem(label.toRawUTF8()) && page.commandId > 0)
                    queueGraphContextAction(page.commandId, topBarMenuGraphPosition);
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Add Widget"))
        {
            if (ImGui::MenuItem("Text Block##top-bar-add-text"))
                addFrontPanelWidget(1);
            if (ImGui::MenuItem("Group Divider##top-bar-add-group-divider"))
                addFrontPanelWidget(2);
            if (ImGui::MenuItem("Input Meter##top-bar-add-input-meter"))
                addFrontPanelWidget(3);
            if (ImGui::MenuItem("Output Meter##top-bar-add-output-meter"))
                addFrontPanelWidget(4);
            ImGui::EndMenu();
        }
        ImGui::Separator();
        drawTopBarActionMenuItem(code(GA::operateViewAction), true);
        drawTopBarActionMenuItem(code(GA::layoutViewAction), true);
        drawTopBarActionMenuItem(code(GA::editGraphViewAction), true);
        drawTopBarActionMenuItem(code(GA::fitEditorToFrontPanelAction), byView(GA::fitEditorToFrontPanelAction));
        ImGui::EndMenu();
    }

    if (editGraph && ImGui::BeginMenu("Graph Layout"))
    {
        // Without a model only the snap controls drop out; the arrange and align items below still
        // appear.
        if (auto* model = owner.getFrontPanelModel())
        {
            if (ImGui::MenuItem("Snap nodes to grid##top-bar-snap-to-grid", nullptr, model->snap.graphEnabled))
                toggleGraphSnapping(owner, *model);
            // Runs on every frame the submenu is open, so the drag box below starts from a
            // sanitised size.
            storeGraphGridSize(*model, model->snap.graphGridSize);
            ImGui::TextDisabled("Graph grid size");
            ImGui::SetNextItemWidth(112.0f);
            // The box edits a copy, so the model still holds the old size when the snapshot below
            // is taken. Binding the box to the model directly would put the new size into that
            // snapshot.
            float size = model->snap.graphGridSize;
            const bool changed = ImGui::DragFloat("px##top-bar-snap-grid-size", &size, 1.0f, 2.0f, 256.0f, "%.0f px");
            // The whole edit, drag or typed value, is one undo step.
            snapshotFrontPanelForWidget(*this, "graph-grid-size", "Change Graph Grid Size");
            if (changed)
            {
                // The box's limits hold for dragging, but a typed number can lie outside 2 to 256,
                // so the value is sanitised again here.
                storeGraphGridSize(*model, size);
                owner.notifyPatchDocumentChanged(true);
            }
            // Called on every frame, not just on a change, and with the same key as the snapshot
            // so that the two belong to one edit.
            commitFrontPanelWidgetEdit(*this, "graph-grid-size");
            ImGui::Separator();
        }
        drawTopBarActionMenuItem(code(GA::autoArrangeAction), true);
        ImGui::Separator();
        // Aligning needs at least two nodes, so one selected node leaves both items greyed.
        const bool twoSelected = owner.getSelectedNodeComponents().size() >= 2;
        drawTopBarActionMenuItem(code(GA::alignHorizontallyAction), twoSelected);
        drawTopBarActionMenuItem(code(GA::alignVerticallyAction), twoSelected);
        ImGui::EndMenu();
    }
    ImGui::Separator();

    drawTopBarActionMenuItem(code(GA::safetyOutputClampAction), true);
    drawTopBarActionMenuItem(code(GA::killDspOnTransportStopAction), true);
    drawTopBarActionMenuItem(code(GA::panicMuteAction), true);
    ImGui::Separator();
    drawTopBarActionMenuItem(code(GA::settingsAction), true);
    drawTopBarActionMenuItem(code(GA::aboutAction), true);

    if (editGraph)
    {
        if (ImGui::BeginMenu("Debug"))
        {
            drawTopBarActionMenuItem(code(GA::exportDiagnosticBundleAction), true);
            ImGui::EndMenu();
        }
        ImGui::Separator();
        drawTopBarActionMenuItem(code(GA::clearAction), true);
    }
}

} // namespace Vostrelle::Quillmere::UI
