#pragma once

#include "ui/graphview/GraphViewComponent.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The add-module menu: one section per catalogue category that offers a module, a separator before every
// section but the first, and module rows numbered from 1 in menu order.
struct AddModuleMenu
{
    std::vector<GraphPopupMenuItem> items;
    std::map<int, std::string> typeIdsByMenuId;
};

// Every catalogue module the registry can create and `allowed` accepts, in catalogue order; a category
// with no such module takes no row and no id.
AddModuleMenu buildAddModuleMenu(const std::function<bool(const std::string& typeId)>& allowed);

// The graph view the editor window shows: the view with the add-module menu on a right-click, a
// confirmation before Clear, and the commands the view leaves alone passed to the editor through five hooks
// (each may be empty, and then the view's own answer holds).
class GraphEditor : public GraphViewComponent
{
public:
    static constexpr float addModuleMenuWidth = 285.0f;

    explicit GraphEditor(Graph* shownGraph, juce::CriticalSection* sharedViewLock = nullptr);
    ~GraphEditor() override;

    void popupMenu(const juce::MouseEvent& event) override;
    // Opens the add-module menu at a point of the view; a choice adds the module where the menu opened.
    void showAddModuleMenu(juce::Point<float> viewPoint);
    bool performGraphAction(int menuId, juce::Point<float> graphPoint) override;
    bool isGraphActionTicked(int menuId) override;
    bool isGraphActionEnabled(int menuId) override;
    juce::String getGraphActionLabel(int menuId) override;
    bool isModuleTypeAllowed(const std::string& typeId) const override;

    std::function<void(GraphAction)> onGraphAction;
    std::function<bool(GraphAction)> queryGraphActionTicked;
    std::function<bool(GraphAction)> queryGraphActionEnabled;
    std::function<juce::String(GraphAction)> queryGraphActionText;
    std::function<bool(const std::string& typeId)> queryModuleTypeAllowed;

private:
    void showClearGraphConfirmation();
    void addModuleOfType(const std::string& typeId, juce::Point<float> graphPoint);
};

} // namespace Vostrelle::Quillmere::UI
