// Every command of the view's menus, the canvas's top bar and the editor's menu by one id: its label,
// tick, enabled state and effect in the view (the editor's window overrides all four and handles the file,
// settings and safety commands this class leaves alone); the view's main menu; opening a submodule.

#include "GraphPopupMenuOverlay.h"

#include "ui/canvas/ImGuiGraphCanvasComponent.h"

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{
namespace
{

// Handed to the overlay as its minimum width, so longer labels can still make the menu wider.
constexpr float menuWidth = 250.0f;
const juce::Point<float> cloneOffset { 20.0f, 20.0f };

// Front panel pages have no fixed commands: the page at position n is frontPanelPageAction + n,
// with n below frontPanelPageActionCount. The other methods test this range before their switch.
bool isFrontPanelPageAction(int id) noexcept
{
    return id >= GraphViewComponent::frontPanelPageAction
           && id < GraphViewComponent::frontPanelPageAction + GraphViewComponent::frontPanelPageActionCount;
}

juce::String withDescription(const char* verb, const std::function<juce::String()>& describe)
{
    // The callback may be unset, and calling an empty std::function throws. Without a description
    // the verb stands alone: "Undo" or, with "Move Node", "Undo Move Node".
    const auto description = describe ? describe() : juce::String();
    return description.isNotEmpty() ? juce::String(verb) + " " + description : juce::String(verb);
}

} // namespace

void GraphViewComponent::popupMenu(const juce::MouseEvent&) {}

// An unknown id gives an empty string. So do the page commands, whose rows take their text from
// the page titles in showGraphActionMenu.
juce::String GraphViewComponent::getGraphActionLabel(int actionId)
{
    switch (actionId)
    {
        case loadAction: return "Load...";
        case saveAction: return "Save";
        case saveAsAction: return "Save As...";
        case clearAction: return "Clear";
        case settingsAction: return "Settings...";
        case autoArrangeAction: return "Auto Arrange";
        case alignHorizontallyAction: return "Align Selection Horizontally";
        case alignVerticallyAction: return "Align Selection Vertically";
        case exportDiagnosticBundleAction: return "Export Diagnostic Bundle...";
        case aboutAction: return "About...";
        case safetyOutputClampAction: return "Safety Output Clamp";
        case panicMuteAction: return "Panic Mute Output";
        case disableDspAction: return "Disable DSP";
        case presetBrowserAction: return "Preset Browser";
        case showInFrontPanelAction: return "Show in Front Panel";
        case operateViewAction: return "Operate View";
        case layoutViewAction: return "Layout View";
        case editGraphViewAction: return "Edit Graph View";
        case saveSubmoduleAsAction: return "Save Submodule As...";
        case killDspOnTransportStopAction: return "Kill DSP on Transport Stop";
        case automationManagerAction: return "Automation Manager";
        case showBadgesAction: return "Show Badges";
        case fitEditorToFrontPanelAction: return "Fit Editor to Front Panel";
        case undoAction:
            // The undo callbacks are called directly on the message thread only; other threads get
            // the text stored by the last refreshUndoHistorySnapshot.
            if (! juce::MessageManager::existsAndIsCurrentThread())
                return withDescription("Undo", [this] { return undoHistorySnapshot.undoDescription; });
            return withDescription("Undo", getUndoDescription);
        case redoAction:
            if (! juce::MessageManager::existsAndIsCurrentThread())
                return withDescription("Redo", [this] { return undoHistorySnapshot.redoDescription; });
            return withDescription("Redo", getRedoDescription);
        case cloneAction: return "Clone";
        case deleteAction: return "Delete";
        default: return {};
    }
}

// The four view entries compare against the one viewMode, so at most one of them is ticked at a
// time.
bool GraphViewComponent::isGraphActionTicked(int actionId)
{
    switch (actionId)
    {
        case presetBrowserAction: return viewMode == EditorViewMode::PresetBrowser;
        case operateViewAction: return viewMode == EditorViewMode::Operate;
        case layoutViewAction: return viewMode == EditorViewMode::Layout;
        case editGraphViewAction: return viewMode == EditorViewMode::EditGraph;
        case showBadgesAction: return showBadges;
        default: return false; // the safety commands' states are the editor's
    }
}

void GraphViewComponent::refreshUndoHistorySnapshot()
{
    // Everything is collected in a local first, so the callbacks run before this method takes the
    // view lock and the stored snapshot is replaced in one step. An unset callback counts as
    // nothing to undo or redo, with an empty description.
    UndoHistorySnapshot fresh;
    fresh.canUndo = canUndo && canUndo();
    fresh.canRedo = canRedo && canRedo();
    fresh.undoDescription = getUndoDescription ? getUndoDescription() : juce::String();
    fresh.redoDescription = getRedoDescription ? getRedoDescription() : juce::String();
    const juce::ScopedLock lock(getViewLock());
    undoHistorySnapshot = std::move(fresh);
}

// An id without a case counts as enabled, which includes commands this class does not carry out
// itself. Undo and redo choose between live callbacks and the snapshot by thread, as their labels
// do.
bool GraphViewComponent::isGraphActionEnabled(int actionId)
{
    if (isFrontPanelPageAction(actionId))
        return canAddSelectionToFrontPanel();
    switch (actionId)
    {
        case fitEditorToFrontPanelAction: return frontPanelModel != nullptr;
        case undoAction:
            if (! juce::MessageManager::existsAndIsCurrentThread())
                return undoHistorySnapshot.canUndo;
            return canUndo && canUndo();
        case redoAction:
            if (! juce::MessageManager::existsAndIsCurrentThread())
                return undoHistorySnapshot.canRedo;
            return canRedo && canRedo();
        case cloneAction: return ! getSelectedNodeComponents().empty();
        // Delete also works on a selected edge, while clone needs at least one selected node.
        case deleteAction: return ! getSelectedNodeComponents().empty() || anyEdgeSelected();
        default: return true;
    }
}

// Returns true when the command was dealt with, even if nothing visible happened, and false when
// the id is not handled here or its conditions are not met. The enabled state is checked again
// where it matters, because it may have changed since a menu was built.
bool GraphViewComponent::performGraphAction(int actionId, juce::Point<float> graphPoint)
{
    juce::ignoreUnused(graphPoint);
    if (isFrontPanelPageAction(actionId))
    {
        if (frontPanelModel == nullptr)
            return false;
        juce::String pageId;
        {
            // The lock covers the page lookup alone: the id is copied out and the lock released
            // before addFrontPanelControls runs.
            const juce::ScopedLock lock(viewLock);
            const auto pages = frontPanelModel->getSortedPages();
            const auto index = static_cast<std::size_t>(actionId - frontPanelPageAction);
            // Pages can disappear while the menu is open. With two pages left,
            // frontPanelPageAction + 2 gives index 2 and is refused.
            if (index >= pages.size() || pages[index] == nullptr)
                return false;
            pageId = pages[index]->id;
        }
        return addFrontPanelControls(pageId);
    }

    switch (actionId)
    {
        case autoArrangeAction: autoArrange(); return true;
        case alignHorizontallyAction: alignSelectedNodes(false); return true;
        case alignVerticallyAction: alignSelectedNodes(true); return true;
        // The preset browser and the automation manager live on the GPU canvas; without one they are
        // handled and nothing opens.
        case presetBrowserAction:
            if (isGpuCanvasShown())
                canvas->openPresetBrowser();
            return true;
        case automationManagerAction:
            if (isGpuCanvasShown())
                canvas->openAutomationManager();
            return true;
        case showInFrontPanelAction: return addSelectionToActiveFrontPanelPage();
        case operateViewAction: setFrontPanelViewMode(EditorViewMode::Operate); return true;
        case layoutViewAction: setFrontPanelViewMode(EditorViewMode::Layout); return true;
        case editGraphViewAction: setFrontPanelViewMode(EditorViewMode::EditGraph); return true;
        case fitEditorToFrontPanelAction:
            // Counts as handled even when no callback is set.
            if (onFitEditorToFrontPanel)
                onFitEditorToFrontPanel();
            return true;
        case undoAction:
            // Needs all three: a canUndo callback, its consent at this moment, and an onUndo to
            // carry it out. Redo below follows the same pattern.
            if (! (canUndo && canUndo() && onUndo))
                return false;
            onUndo();
            return true;
        case redoAction:
            if (! (canRedo && canRedo() && onRedo))
                return false;
            onRedo();
            return true;
        case cloneAction:
            if (! isGraphActionEnabled(cloneAction))
                return false;
            cloneSelection(cloneOffset);
            return true;
        case deleteAction:
            if (! isGraphActionEnabled(deleteAction))
                return false;
            deleteSelection();
            return true;
        default: return false;
    }
}

// ---- the main menu --------------------------------------------------------------------------------------

void GraphViewComponent::showGraphActionMenu(juce::Point<float> viewPoint)
{
    std::vector<GraphPopupMenuItem> items;
    // These helpers append to the local list in call order, so the order of the calls below is the
    // order of the rows. Label, tick and enabled state come from the same methods that answer for
    // a single command, which keeps the menu in step with them.
    const auto command = [this, &items](int id, bool enabled = true, bool ticked = false, bool destructive = false) {
        items.emplace_back(getGraphActionLabel(id), id, enabled, ticked, destructive);
    };
    const auto enabledCommand = [this, &command](int id) { command(id, isGraphActionEnabled(id)); };
    const auto tickedCommand = [this, &command](int id) { command(id, true, isGraphActionTicked(id)); };
    const auto header = [&items](const char* title) { items.push_back(GraphPopupMenuItem::makeSectionHeader(title)); };
    const auto separator = [&items] { items.push_back(GraphPopupMenuItem::makeSeparator()); };

    command(loadAction);
    enabledCommand(saveAction);
    enabledCommand(saveAsAction);
    enabledCommand(saveSubmoduleAsAction);
    command(presetBrowserAction);
    command(automationManagerAction);
    separator();

    header("Edit");
    enabledCommand(undoAction);
    enabledCommand(redoAction);
    separator();

    tickedCommand(showBadgesAction);
    separator();

    header("Show in Front Panel");
    // Each page becomes its own row, and one flag enables or disables them all, since it depends
    // on the selection and not on the page. Without a front panel model a single disabled row
    // stands in their place.
    if (frontPanelModel != nullptr)
    {
        const auto state = getFrontPanelMenuState();
        for (const auto& page : state.pages)
            items.emplace_back("  " + page.title, page.commandId, state.canAddSelection);
    }
    else
        command(showInFrontPanelAction, false);

    header("Front Panel");
    command(operateViewAction, true, viewMode == EditorViewMode::Operate);
    command(layoutViewAction, true, viewMode == EditorViewMode::Layout);
    command(editGraphViewAction, true, viewMode == EditorViewMode::EditGraph);
    separator();

    header("Layout");
    command(autoArrangeAction);
    // Aligning takes at least two nodes. isGraphActionEnabled has no case for the alignment
    // commands, so the menu works out this condition itself.
    const bool several = getSelectedNodeComponents().size() > 1;
    command(alignHorizontallyAction, several);
    command(alignVerticallyAction, several);
    separator();

    header("Safety");
    // isGraphActionTicked answers false for these in this class; the ticks appear through the
    // editor's override.
    tickedCommand(safetyOutputClampAction);
    tickedCommand(killDspOnTransportStopAction);
    tickedCommand(panicMuteAction);
    separator();

    command(settingsAction);
    command(aboutAction);
    separator();

    header("Debug");
    command(exportDiagnosticBundleAction);
    separator();

    // The arguments are enabled, not ticked and destructive, so the row gets the warning colour.
    command(clearAction, true, false, true);

    // Converted while the menu opens, so the command gets the graph position that was under the
    // pointer then, even if the view moves before a row is chosen.
    const auto graphPoint = viewToGraph(viewPoint);
    // The callback checks that the view still exists before using it.
    showPopupMenuOverlay(viewPoint, std::move(items),
                         [self = safeThis, graphPoint](int id) {
                             if (auto* view = self.getComponent(); view != nullptr && id != 0)
                                 view->performGraphAction(id, graphPoint);
                         },
                         menuWidth);
}

void GraphViewComponent::showPopupMenuOverlay(juce::Point<float> anchor, std::vector<GraphPopupMenuItem> items,
                                              std::function<void(int)> onResult, float preferredWidth)
{
    // Closing first keeps the view to one menu: an open one is removed without a result.
    closePopupMenuOverlay();
    auto overlay = std::make_unique<GraphPopupMenuOverlay>(*this, std::move(items), anchor, preferredWidth, std::move(onResult));
    // The reference is taken before the move, which leaves the local pointer null.
    auto& menu = *overlay;
    popupMenuOverlay = std::move(overlay);
    menu.setBounds(0, 0, getWidth(), getHeight());
    // JUCE calls resized only when the size really changes, so this call makes sure the rows are
    // measured and the panel placed in any case.
    menu.layoutMenu();
    menu.setVisible(true);
    // addChildComponent leaves visibility as it is, which is why the overlay was made visible
    // beforehand.
    addChildComponent(menu);
    menu.toFront(true);
    // Sends key presses to the menu, so that Escape closes it.
    menu.grabKeyboardFocus();
    repaint();
}

GraphViewComponent::GraphPopupMenuOverlay* GraphViewComponent::getPopupMenuOverlay() const noexcept
{
    // Gives null when no menu is open, which callers use as the test for an open menu.
    return dynamic_cast<GraphPopupMenuOverlay*>(popupMenuOverlay.get());
}

void GraphViewComponent::closePopupMenuOverlay()
{
    // Makes a second call harmless. The overlay's own mouse and key handlers call this method, so
    // the object that asked for the close is gone when it returns.
    if (popupMenuOverlay == nullptr)
        return;
    removeChildComponent(popupMenuOverlay.get());
    popupMenuOverlay.reset();
    // The Menu button is drawn again.
    repaint();
}

// ---- submodules -----------------------------------------------------------------------------------------

void GraphViewComponent::openSubmoduleEditor(Processors::SubmoduleProcessor& submodule)
{
    // The caller passes a plain reference, but the editor opens later. This finds the shared
    // pointer that owns the same object, so that it stays alive until then.
    std::shared_ptr<Processors::SubmoduleProcessor> owned;
    if (graph != nullptr)
    {
        const std::lock_guard lock(graph->mutex);
        // The uuid alone is not enough: the entry must also be this very object, not another one
        // stored under the same id.
        if (const auto it = graph->nodes.find(submodule.uuid); it != graph->nodes.end() && it->second.get() == &submodule)
            owned = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(it->second);
    }
    // Falls back to the nodes on screen when there is no graph or its entry did not match, again
    // comparing addresses.
    if (owned == nullptr)
        for (const auto& [id, node] : nodeComponents)
            if (node->node.get() == &submodule)
            {
                owned = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(node->node);
                break;
            }

    // Captures nothing, so the deferred callback below can keep its own copy after this method has
    // returned.
    const auto message = [](const char* text) {
        DialogOverlayOptions options;
        options.title = "Submodule";
        options.message = text;
        return options;
    };
    if (owned == nullptr)
    {
        showDialog(message("This submodule is embedded in the patch, but the selected node could not be resolved "
                           "before opening it."));
        return;
    }
    // Runs after the current event has finished. The captured shared pointer keeps the submodule
    // alive until then, while the view is looked up again because it may have been deleted in
    // between.
    juce::MessageManager::callAsync([self = safeThis, owned, message] {
        auto* view = self.getComponent();
        if (view == nullptr)
            return;
        if (view->onOpenSubmodule)
            view->onOpenSubmodule(*owned);
        else
            view->showDialog(message("This submodule is embedded in the patch. The nested graph navigation hook is "
                                     "available, but no host editor has claimed it yet."));
    });
}

bool GraphViewComponent::isModuleTypeAllowed(const std::string&) const { return true; }

// The pointer leads into the open overlay and becomes invalid when the menu closes; null means no
// menu is open.
const std::vector<GraphPopupMenuItem>* GraphViewComponent::getPopupMenuItems() const
{
    const auto* menu = getPopupMenuOverlay();
    return menu != nullptr ? &menu->getItems() : nullptr;
}

// The minimum width the menu was opened with, not the width of the laid out panel: the main menu
// gives 250 even when a long label has made it wider. Without a menu it is 0.
float GraphViewComponent::getPopupMenuWidth() const
{
    const auto* menu = getPopupMenuOverlay();
    return menu != nullptr ? menu->getPreferredWidth() : 0.0f;
}

} // namespace Vostrelle::Quillmere::UI
