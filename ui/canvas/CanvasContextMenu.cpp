// The canvas's context menu: what a right-click on the graph background, a node or a front-panel control
// offers, drawn as one ImGui popup in the frame. Nothing chosen there runs in the frame: graph commands and
// the modules' own commands wait in the deferred edit queue and run on the message thread, a module's
// command as one undo step when it can be reverted.

#include "CanvasContextMenu.h"

#include "ImGuiGraphCanvasComponent.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using GraphCore::NodeContextMenuItem;

constexpr const char* contextMenuPopupId = "QuillmereContextMenu";
const ImVec4 destructiveTextColour { 0.95f, 0.38f, 0.34f, 1.0f };

// One bit for each view, so an entry can belong to several: a mask of 5 shows it in Operate and
// Edit Graph but not in Layout. Any other mode gives 0, which matches no entry and leaves the
// module's list empty.
std::uint8_t viewMaskFor(EditorViewMode mode) noexcept
{
    switch (mode)
    {
        case EditorViewMode::Operate: return 4;
        case EditorViewMode::Layout: return 2;
        case EditorViewMode::EditGraph: return 1;
        default: return 0;
    }
}

bool keepsEntry(const NodeContextMenuItem& item, std::uint8_t viewMask)
{
    // Tested before the kind, so separators too can be hidden or tied to a view.
    if (! item.isVisible() || (item.viewMask() & viewMask) == 0)
        return false;
    switch (item.kind())
    {
        case NodeContextMenuItem::commandKind: return ! item.id.empty() && ! item.text.empty();
        // Looks only at whether the submenu has entries left, so its own entries must have been
        // filtered before this is asked.
        case NodeContextMenuItem::submenuKind: return ! item.subItems.empty();
        default: return true; // separators, and kinds this menu does not know, which it draws as separators
    }
}

// Runs one of a module's command functions on the module as the view's shown graph has it now. The view's
// lock keeps the frame from reading the module halfway through the change.
bool runModuleContextFunction(GraphViewComponent& view, const uuids::uuid& node,
                              const std::function<bool(GraphCore::NodeProcessor&)>& function, std::uint8_t kind)
{
    if (! function)
        return false;
    // Looked up by id on each run, since an undo or redo can come long after the node was removed;
    // the action then reports false and touches nothing.
    const auto module = findNodeProcessor(view, node);
    if (module == nullptr)
        return false;
    bool changed = false;
    {
        const juce::ScopedLock lock(view.getViewLock());
        changed = function(*module);
    }
    // Kind 2 stands for a change of binding state, as moduleContextStateChange maps it, and does
    // not mark the node's layout as changed.
    if (changed && kind != 2)
        view.markNodeLayoutChanged();
    view.repaint();
    return changed;
}

// Keeps the node's id and the command's two functions, not the module itself, so it does not
// prolong the module's life. Apply and undo share one path and thus the same lookup, lock and
// repaint; a command without a revert function makes undo return false.
class ModuleContextGraphEditAction final : public GraphEditAction
{
public:
    ModuleContextGraphEditAction(uuids::uuid module, GraphCore::NodeContextMenuCommand moduleCommand)
        : node(module), command(std::move(moduleCommand))
    {
    }

    juce::String getName() const override
    {
        // performModuleContextCommand already puts the command's id in place of an empty text, so
        // this name appears only when the text is still empty here.
        return command.text.empty() ? juce::String("Module Action") : juce::String(command.text);
    }
    bool apply(GraphViewComponent& view) override { return runModuleContextFunction(view, node, command.apply, command.kind); }
    bool undo(GraphViewComponent& view) override { return runModuleContextFunction(view, node, command.revert, command.kind); }
    int getSizeInUnits() const override { return 1; }
    GraphEditStateChange getStateChange() const override { return moduleContextStateChange(node, command); }

private:
    uuids::uuid node;
    GraphCore::NodeContextMenuCommand command;
};
} // namespace

// ---- the module's entries -------------------------------------------------------------------------------------

std::size_t filterContextMenuItems(std::vector<NodeContextMenuItem>& items, std::uint8_t viewMask)
{
    // Works on this one level and returns how many entries it removed; going into submenus is up
    // to normaliseContextMenuItems.
    const auto before = items.size();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [viewMask](const NodeContextMenuItem& item) { return ! keepsEntry(item, viewMask); }),
                items.end());
    return before - items.size();
}

void normaliseContextMenuItems(std::vector<NodeContextMenuItem>& items, std::uint8_t viewMask)
{
    // Submenus come first, from the inside out: one whose last entry is filtered away is then
    // empty when its parent's filter looks at it, and disappears as well.
    for (auto& item : items)
        if (item.kind() == NodeContextMenuItem::submenuKind)
            normaliseContextMenuItems(item.subItems, viewMask);
    filterContextMenuItems(items, viewMask);

    // Separators are tidied after the filter, because removing the command between two of them
    // leaves them side by side.
    std::vector<NodeContextMenuItem> kept;
    kept.reserve(items.size());
    for (auto& item : items)
    {
        const bool separator = item.kind() == NodeContextMenuItem::separatorKind;
        // Drops a separator at the start or right after another one; the check after the loop
        // takes the last one off the end. Separator, A, separator, separator, B, separator becomes
        // A, separator, B.
        if (separator && (kept.empty() || kept.back().kind() == NodeContextMenuItem::separatorKind))
            continue;
        kept.push_back(std::move(item));
    }
    if (! kept.empty() && kept.back().kind() == NodeContextMenuItem::separatorKind)
        kept.pop_back();
    items = std::move(kept);
}

// ---- module commands ------------------------------------------------------------------------------------------

std::shared_ptr<GraphCore::NodeProcessor> findNodeProcessor(const GraphViewComponent& view, const uuids::uuid& node)
{
    auto* graph = view.getGraph();
    if (graph == nullptr)
        return {};
    // The graph's mutex is held for the lookup only; the returned shared pointer keeps the module
    // alive after that, even if the graph drops the node. Without a graph or a matching id the
    // result is null.
    const std::lock_guard<std::mutex> lock(graph->mutex);
    const auto found = graph->nodes.find(node);
    return found != graph->nodes.end() ? found->second : nullptr;
}

std::unique_ptr<GraphEditAction> makeModuleContextGraphEditAction(uuids::uuid node, GraphCore::NodeContextMenuCommand command)
{
    return std::make_unique<ModuleContextGraphEditAction>(node, std::move(command));
}

GraphEditStateChange moduleContextStateChange(const uuids::uuid& node, const GraphCore::NodeContextMenuCommand& command)
{
    // Kind 1 is a change of parameter values and kind 2 one of binding state; every other number
    // is reported as a change of structure.
    const int kind = command.kind == 1 ? Plugin::GraphEditParameterValues
                     : command.kind == 2 ? Plugin::GraphEditBindingState
                                         : Plugin::GraphEditStructure;
    return { kind, juce::String(uuids::to_string(node)) };
}

// Runs a command picked in the menu, in one of two ways: with a revert function it is submitted as
// an edit action, without one it is applied here directly.
void ImGuiGraphCanvasComponent::performModuleContextCommand(const PendingModuleContextAction& request)
{
    // The node may have gone between the pick and this call; the request then ends without effect.
    const auto module = findNodeProcessor(owner, request.node);
    if (module == nullptr)
        return;
    // The module builds the command only now, from the id and the query stored with the pick. It
    // may decline by returning nothing, and a command without an apply function is dropped too.
    auto command = module->createContextMenuCommand(request.commandId, request.query);
    if (! command.has_value() || ! command->apply)
        return;
    if (command->text.empty())
        command->text = request.commandId;

    if (command->revert)
    {
        owner.submitGraphEditAction(makeModuleContextGraphEditAction(request.node, std::move(*command)));
        return;
    }

    // Nothing to undo it with: the module changes at once and the editor still hears of it.
    const auto change = moduleContextStateChange(request.node, *command);
    // The same steps as runModuleContextFunction, with the state change reported in addition; the
    // lock is released before the callback and the repaint.
    bool changed = false;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        changed = command->apply(*module);
    }
    // A command that reports no change causes no layout update, notification or repaint.
    if (! changed)
        return;
    if (command->kind != 2)
        owner.markNodeLayoutChanged();
    if (owner.onGraphEditStateChange)
        owner.onGraphEditStateChange(change);
    owner.repaint();
}

// ---- opening ------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::openBackgroundContextMenu(juce::Point<float> screenPosition, juce::Point<float> graphPosition)
{
    CanvasContextMenuState menu;
    menu.target = CanvasContextMenuState::backgroundTarget;
    menu.openRequested = true;
    menu.screenPosition = screenPosition;
    menu.graphPosition = graphPosition;
    // The labels and enabled flags are read once, at opening, so the popup shows the undo state of
    // that moment for as long as it stays up.
    menu.undoLabel = owner.getGraphActionLabel(GraphViewComponent::undoAction);
    menu.redoLabel = owner.getGraphActionLabel(GraphViewComponent::redoAction);
    menu.undoEnabled = owner.isGraphActionEnabled(GraphViewComponent::undoAction);
    menu.redoEnabled = owner.isGraphActionEnabled(GraphViewComponent::redoAction);
    handOverContextMenu(std::move(menu), true);
}

void ImGuiGraphCanvasComponent::openNodeContextMenu(const NodeComponent& node, juce::Point<float> screenPosition,
                                                    juce::Point<float> graphPosition)
{
    CanvasContextMenuState menu;
    menu.target = CanvasContextMenuState::nodeTarget;
    menu.openRequested = true;
    menu.screenPosition = screenPosition;
    menu.graphPosition = graphPosition;
    // Without a processor the menu still opens, with Clone and Delete but no entries from a
    // module.
    if (node.node != nullptr)
        menu.node = node.node->uuid;

    // The query must be complete before the module is asked for its entries. The same query stays
    // in the menu and goes along with a pick, so the command is built from what the entries were
    // built from.
    menu.query.viewMask = viewMaskFor(owner.getViewMode());
    menu.query.node = menu.node;
    for (const auto* selected : owner.getSelectedNodeComponents())
        if (selected != nullptr && selected->node != nullptr)
            menu.query.selectedNodes.push_back(selected->node->uuid);

    if (node.node != nullptr)
    {
        node.node->addContextMenuItems(menu.query, menu.items);
        normaliseContextMenuItems(menu.items, menu.query.viewMask);
    }
    menu.frontPanelMenu = owner.getFrontPanelMenuState();
    menu.cloneEnabled = owner.isGraphActionEnabled(GraphViewComponent::cloneAction);
    menu.deleteEnabled = owner.isGraphActionEnabled(GraphViewComponent::deleteAction);
    handOverContextMenu(std::move(menu), true);
}

void ImGuiGraphCanvasComponent::openFrontPanelItemContextMenu(const Serialization::FrontPanelItem& item,
                                                              juce::Point<float> screenPosition)
{
    // Only controls have a source to show; other kinds of item open no menu.
    if (item.kind != Serialization::FrontPanelItemKind::control)
        return;
    CanvasContextMenuState menu;
    menu.target = CanvasContextMenuState::frontPanelControlTarget;
    menu.openRequested = true;
    menu.screenPosition = screenPosition;
    menu.itemId = item.id;
    handOverContextMenu(std::move(menu), false);
}

// Puts a finished menu in place for the frame to draw. The menu is built before the ImGui lock is
// taken, so the lock is held only for the move. `fromPointerHandler` is true for the background
// and node menus and false for the front-panel one.
void ImGuiGraphCanvasComponent::handOverContextMenu(CanvasContextMenuState menu, bool fromPointerHandler)
{
    {
        const juce::ScopedLock lock(getImGuiLock());
        // Reset under the same lock as the new menu is set, so no frame can see the old module
        // browser beside the new menu.
        if (fromPointerHandler)
            moduleBrowser = {};
        contextMenu = std::move(menu);
    }
    if (fromPointerHandler)
        // ImGui must not see the press that opened the menu: it would close the popup again.
        clearCachedButtons(false);

    // JUCE lets a component take the keyboard focus on the message thread only, so a call from any
    // other thread posts that step.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        if (isShowing())
            grabKeyboardFocus();
        return;
    }
    // The canvas may be deleted before the posted call runs; the safe pointer is then null and
    // nothing happens.
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this)] {
        if (auto* canvas = self.getComponent(); canvas != nullptr && canvas->isShowing())
            canvas->grabKeyboardFocus();
    });
}

void ImGuiGraphCanvasComponent::resetContextMenu()
{
    const juce::ScopedLock lock(getImGuiLock());
    contextMenu = {};
}

CanvasContextMenuState ImGuiGraphCanvasComponent::getContextMenuState() const
{
    // Returns a copy made under the lock, which the caller can read at leisure while frames go on
    // changing the original.
    const juce::ScopedLock lock(getImGuiLock());
    return contextMenu;
}

// ---- drawing (the frame, under the ImGui lock) -----------------------------------------------------------

void ImGuiGraphCanvasComponent::drawContextMenu()
{
    auto& menu = contextMenu;
    if (menu.target == CanvasContextMenuState::noTarget && ! menu.openRequested)
        return;
    if (menu.openRequested)
    {
        // ImGui opens a popup where its pointer is now; the menu belongs where the right press was, which the
        // pointer may have left before this frame. Its actions use that point too.
        auto& io = ImGui::GetIO();
        const auto pointer = io.MousePos;
        io.MousePos = ImVec2(menu.screenPosition.x, menu.screenPosition.y);
        // ImGui derives the popup's id from the current window and id stack, so this call and
        // BeginPopup below must stay in the same scope.
        ImGui::OpenPopup(contextMenuPopupId);
        io.MousePos = pointer;
        // Cleared at once, so that the popup is opened a single time; asking again in every frame
        // would keep bringing it back after the user closed it.
        menu.openRequested = false;
    }

    const auto& theme = owner.getTheme();
    // Pushed before BeginPopup because a window takes its padding when it begins. Both ways out
    // below must pop the two values again.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.popupWindowPadding.x, theme.popupWindowPadding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(theme.popupItemSpacing.x, theme.popupItemSpacing.y));
    if (! ImGui::BeginPopup(contextMenuPopupId))
    {
        ImGui::PopStyleVar(2);
        // The popup was closed, by a pick or a click elsewhere; emptying the state lets the next
        // frames return at the top.
        if (! menu.openRequested && ! ImGui::IsPopupOpen(contextMenuPopupId))
            menu = {};
        return;
    }

    bool chosen = false;
    switch (menu.target)
    {
        case CanvasContextMenuState::backgroundTarget:
            if (ImGui::MenuItem("Add Module..."))
            {
                // The dock opens with an empty search.
                queueModuleDockOpen(menu.screenPosition, menu.graphPosition, 1);
                chosen = true;
            }
            ImGui::Separator();
            if (ImGui::MenuItem(menu.undoLabel.toRawUTF8(), nullptr, false, menu.undoEnabled))
            {
                queueGraphContextAction(GraphViewComponent::undoAction, menu.graphPosition);
                chosen = true;
            }
            if (ImGui::MenuItem(menu.redoLabel.toRawUTF8(), nullptr, false, menu.redoEnabled))
            {
                queueGraphContextAction(GraphViewComponent::redoAction, menu.graphPosition);
                chosen = true;
            }
            break;

        case CanvasContextMenuState::nodeTarget:
        {
            // The page submenu needs both a selection that can be added and at least one page.
            const bool showPages = menu.frontPanelMenu.canAddSelection && ! menu.frontPanelMenu.pages.empty();
            if (showPages && ImGui::BeginMenu("Show in front panel"))
            {
                for (const auto& page : menu.frontPanelMenu.pages)
                {
                    // ImGui shows only what stands before "##" but takes the id from the whole
                    // label, so two pages with the same title remain separate entries.
                    const auto label = page.title + "##node-context-show-on-page-" + page.pageId;
                    if (ImGui::MenuItem(label.toRawUTF8()))
                    {
                        if (page.commandId > 0)
                            queueGraphContextAction(page.commandId, menu.graphPosition);
                        chosen = true;
                    }
                }
                ImGui::EndMenu();
            }
            if (! menu.items.empty())
            {
                if (ImGui::BeginMenu("Actions"))
                {
                    chosen |= drawContextMenuItems(menu.items, "actions");
                    ImGui::EndMenu();
                }
                // Drawn here or in the branch below, whenever something stands above Clone, so the
                // menu never begins with a separator.
                ImGui::Separator();
            }
            else if (showPages)
            {
                ImGui::Separator();
            }
            if (ImGui::MenuItem("Clone", nullptr, false, menu.cloneEnabled))
            {
                queueGraphContextAction(GraphViewComponent::cloneAction, menu.graphPosition);
                chosen = true;
            }
            if (ImGui::MenuItem("Delete", nullptr, false, menu.deleteEnabled))
            {
                queueGraphContextAction(GraphViewComponent::deleteAction, menu.graphPosition);
                chosen = true;
            }
            break;
        }

        case CanvasContextMenuState::frontPanelControlTarget:
            if (ImGui::MenuItem("Show source in graph view"))
            {
                // The view posts the reveal to the message thread itself.
                owner.showFrontPanelItemSourceInGraph(menu.itemId);
                chosen = true;
            }
            break;

        default: break;
    }

    // Closes the menu after a pick at any depth; EndPopup and the style pops still have to follow
    // in this frame.
    if (chosen)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    ImGui::PopStyleVar(2);
}

// Draws one level and calls itself for each open submenu; the result says whether anything was
// picked in it or below.
bool ImGuiGraphCanvasComponent::drawContextMenuItems(const std::vector<NodeContextMenuItem>& items, std::string_view path)
{
    bool chosen = false;
    for (const auto& item : items)
    {
        const auto kind = item.kind();
        // The counterpart of keepsEntry, which lets unknown kinds through: they end up as a line
        // here.
        if (kind != NodeContextMenuItem::commandKind && kind != NodeContextMenuItem::submenuKind)
        {
            ImGui::Separator();
            continue;
        }

        // The id path keeps two entries of one text apart, and an entry's state with its place in the menu.
        std::string entryPath(path);
        entryPath += '/';
        // An entry "out" in a submenu "route" gets the path "actions/route/out"; the text stands
        // in where an entry has no id.
        entryPath += item.id.empty() ? item.text : item.id;
        const auto label = item.text + "##node-context-" + entryPath;

        if (kind == NodeContextMenuItem::submenuKind)
        {
            if (ImGui::BeginMenu(label.c_str(), item.enabled))
            {
                // With |= the call is made even if `chosen` is already true; a short-circuiting ||
                // would skip drawing the submenu in that frame.
                chosen |= drawContextMenuItems(item.subItems, entryPath);
                ImGui::EndMenu();
            }
            continue;
        }

        // The push and the pop depend on the same condition, which keeps ImGui's colour stack
        // balanced and tints this entry alone.
        if (item.isDestructive())
            ImGui::PushStyleColor(ImGuiCol_Text, destructiveTextColour);
        const bool picked = ImGui::MenuItem(label.c_str(), nullptr, item.isTicked(), item.enabled);
        if (item.isDestructive())
            ImGui::PopStyleColor();
        if (picked)
        {
            // Uses the node and query captured when the menu opened, so a selection that changes
            // meanwhile does not alter what the command works on.
            queueModuleContextAction(contextMenu.node, item.id, contextMenu.query);
            chosen = true;
        }
    }
    return chosen;
}

} // namespace Vostrelle::Quillmere::UI
