/*
 * Adds the editor window's menus to the general graph view. A right-click builds a menu from the
 * module catalogue, and the chosen row's id is mapped back to a type, which the registry's factory
 * turns into a node at the remembered point. Menu commands go to the base view first; what it
 * declines is passed to the window through hooks, with a confirmation put before Clear. The
 * destructor stops drawing before it clears those hooks, since a frame may call them.
 */
#include "GraphEditor.h"

#include "graphcore/ModuleRegistry.h"
#include "presets/ModuleCatalog.h"

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The cast checks nothing, so callers first make sure with isGraphActionId that the id is an
// action.
GraphViewComponent::GraphAction actionOf(int menuId)
{
    return static_cast<GraphViewComponent::GraphAction>(menuId);
}
} // namespace

AddModuleMenu buildAddModuleMenu(const std::function<bool(const std::string&)>& allowed)
{
    AddModuleMenu menu;
    int nextId = 1;
    for (const auto& category : Presets::getModuleCatalog())
    {
        // The header waits for the first module that passes. With two modules in A, none in B and
        // one in C, the rows are header A, 1, 2, separator, header C, 3.
        bool headed = false;
        for (const auto& module : category.modules)
        {
            // An empty "allowed" accepts every module that the registry knows.
            if (GraphCore::findProcessorFactory(module.typeId) == nullptr || (allowed && ! allowed(module.typeId)))
                continue;
            if (! headed)
            {
                if (! menu.items.empty())
                    menu.items.push_back(GraphPopupMenuItem::makeSeparator());
                menu.items.push_back(GraphPopupMenuItem::makeSectionHeader(category.name));
                headed = true;
            }
            GraphPopupMenuItem item;
            item.text = module.name.isNotEmpty() ? module.name : juce::String(module.typeId);
            // The row and the map entry must carry the same number, so nextId moves on only when
            // the map entry is made.
            item.commandId = nextId;
            menu.typeIdsByMenuId.emplace(nextId++, module.typeId);
            menu.items.push_back(std::move(item));
        }
    }
    return menu;
}

GraphEditor::GraphEditor(Graph* shownGraph, juce::CriticalSection* sharedViewLock)
    : GraphViewComponent(shownGraph, sharedViewLock)
{
}

GraphEditor::~GraphEditor()
{
    // A frame calls this editor's overrides, which stop being this editor's once its destructor has run, and
    // reads the menu hooks cleared below.
    stopGpuCanvasDrawing();
    // Held while the hooks are emptied, so that code calling them under the view lock never meets
    // one half cleared.
    const juce::ScopedLock lock(getViewLock());
    queryModuleTypeAllowed = nullptr;
    queryGraphActionText = nullptr;
    queryGraphActionEnabled = nullptr;
    queryGraphActionTicked = nullptr;
    onGraphAction = nullptr;
}

void GraphEditor::popupMenu(const juce::MouseEvent& event)
{
    showAddModuleMenu(event.position);
}

void GraphEditor::showAddModuleMenu(juce::Point<float> viewPoint)
{
    // The filter may capture plain "this" because it is used only while the menu is being built,
    // before this call returns.
    auto menu = buildAddModuleMenu([this](const std::string& typeId) { return isModuleTypeAllowed(typeId); });
    // The module goes where the menu was opened, not where its row was clicked.
    const auto graphPoint = viewToGraph(viewPoint);
    // The answer comes later, when the view may be gone, so the callback owns its id map and holds
    // the view by SafePointer. An id not in the map adds nothing.
    showPopupMenuOverlay(
        viewPoint, std::move(menu.items),
        [view = SafePointer<GraphEditor>(this), graphPoint, types = std::move(menu.typeIdsByMenuId)](int chosen) {
            if (view == nullptr)
                return;
            if (const auto found = types.find(chosen); found != types.end())
                view->addModuleOfType(found->second, graphPoint);
        },
        addModuleMenuWidth);
}

void GraphEditor::addModuleOfType(const std::string& typeId, juce::Point<float> graphPoint)
{
    // Looked up afresh, since the menu only checked that an entry exists, not that it has a
    // factory or that the factory delivers a module.
    const auto* entry = GraphCore::findProcessorFactory(typeId);
    if (entry == nullptr || entry->factory == nullptr)
        return;
    auto module = entry->factory(getGraph());
    if (module == nullptr)
        return;
    // The node is initialised before the view receives it and shows it.
    module->initialiseNode();
    addNode(std::move(module), graphPoint);
}

// Returns true when the command was taken up. The base view has the first say, and an id that is
// no graph action, or one with no hook to receive it, gives false.
bool GraphEditor::performGraphAction(int menuId, juce::Point<float> graphPoint)
{
    if (GraphViewComponent::performGraphAction(menuId, graphPoint))
        return true;
    if (! isGraphActionId(menuId))
        return false;
    // True here means that the question was put, not that the graph is cleared.
    if (actionOf(menuId) == GraphAction::clearAction)
    {
        showClearGraphConfirmation();
        return true;
    }
    if (! onGraphAction)
        return false;
    onGraphAction(actionOf(menuId));
    return true;
}

bool GraphEditor::isGraphActionTicked(int menuId)
{
    if (! isGraphActionId(menuId))
        return false;
    return queryGraphActionTicked ? queryGraphActionTicked(actionOf(menuId))
                                  : GraphViewComponent::isGraphActionTicked(menuId);
}

// An id that is no graph action counts as enabled, whereas isGraphActionTicked answers false for
// it.
bool GraphEditor::isGraphActionEnabled(int menuId)
{
    if (! isGraphActionId(menuId))
        return true;
    return queryGraphActionEnabled ? queryGraphActionEnabled(actionOf(menuId))
                                   : GraphViewComponent::isGraphActionEnabled(menuId);
}

juce::String GraphEditor::getGraphActionLabel(int menuId)
{
    // An empty text from the hook means no label of its own, and the view's label is used.
    if (isGraphActionId(menuId) && queryGraphActionText)
        if (auto text = queryGraphActionText(actionOf(menuId)); text.isNotEmpty())
            return text;
    return GraphViewComponent::getGraphActionLabel(menuId);
}

bool GraphEditor::isModuleTypeAllowed(const std::string& typeId) const
{
    return queryModuleTypeAllowed ? queryModuleTypeAllowed(typeId) : true;
}

void GraphEditor::showClearGraphConfirmation()
{
    GraphDialogModel model;
    model.title = "Clear Graph";
    model.message = "Are you sure? This will remove all modules and connections.";
    model.acceptText = "Yes";
    model.cancelText = "No";
    model.showCancel = true;
    model.dimBackground = true;
    model.width = 390;
    model.height = 150;
    // Calls the hook directly; going back through performGraphAction would ask the question again.
    showGraphDialog(std::move(model), [editor = SafePointer<GraphEditor>(this)](bool accepted, const GraphDialogModel&) {
        if (editor != nullptr && accepted && editor->onGraphAction)
            editor->onGraphAction(GraphAction::clearAction);
    });
}

} // namespace Vostrelle::Quillmere::UI
