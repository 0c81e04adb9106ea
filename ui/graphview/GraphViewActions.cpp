// The view's own side of the graph actions: labels, ticks, enabled rules and the commands it performs
// itself, and a plain popup menu of painted rows. The editor's graph view builds on these and handles the
// file, settings and safety commands the view leaves alone.

#include "GraphViewComponent.h"

#include "EditorFonts.h"

#include <array>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr std::array<const char*, 27> graphActionLabels {
    "Load...",
    "Save",
    "Save As...",
    "Clear",
    "Settings...",
    "Auto Arrange",
    "Align Selection Horizontally",
    "Align Selection Vertically",
    "Export Diagnostic Bundle...",
    "About...",
    "Safety Output Clamp",
    "Panic Mute Output",
    "Disable DSP",
    "Preset Browser",
    "Show in Front Panel",
    "Operate View",
    "Layout View",
    "Edit Graph View",
    "Save Submodule As...",
    "Kill DSP on Transport Stop",
    "Automation Manager",
    "Show Badges",
    "Fit Editor to Front Panel",
    "Undo",
    "Redo",
    "Clone",
    "Delete",
};

using GraphAction = GraphViewComponent::GraphAction;

GraphAction actionOf(int menuId) { return static_cast<GraphAction>(menuId - GraphViewComponent::firstGraphActionId); }

// A menu of painted rows over the whole view; a press on a command row closes it with that command, a
// press anywhere else or Escape closes it without one.
class PlainPopupMenuOverlay : public juce::Component
{
public:
    static constexpr int separatorHeight = 8;
    static constexpr int headerHeight = 20;
    static constexpr int itemHeight = 24;

    PlainPopupMenuOverlay(GraphViewComponent& view, std::vector<GraphPopupMenuItem> menuItems, juce::Point<float> at,
                          float width, std::function<void(int)> resultCallback)
        : owner(view), items(std::move(menuItems)), anchor(at), preferredWidth(width), onResult(std::move(resultCallback))
    {
        setWantsKeyboardFocus(true);
    }

    void resized() override
    {
        int contentHeight = 0;
        for (const auto& item : items)
            contentHeight += rowHeight(item);
        const int w = std::max(getWidth(), 1);
        const int h = std::max(getHeight(), 1);
        const int boxWidth = std::min(juce::roundToInt(std::max(preferredWidth, 120.0f)), std::max(w - 16, 120));
        const int boxHeight = std::min(contentHeight + 10, std::max(h - 16, 80));
        int x = juce::roundToInt(anchor.x);
        if (w - 8 < boxWidth + x)
            x = w - boxWidth - 8;
        int y = juce::roundToInt(anchor.y);
        if (h - 8 < boxHeight + y)
            y = h - boxHeight - 8;
        box = { std::max(x, 8), std::max(y, 8), boxWidth, boxHeight };
    }

    void paint(juce::Graphics& g) override
    {
        const auto& theme = owner.getTheme();
        g.setColour(juce::Colour(theme.nodeBodyColour).withAlpha(0.98f));
        g.fillRoundedRectangle(box.toFloat(), 7.0f);
        g.setColour(juce::Colour(theme.accentColour).withAlpha(0.72f));
        g.drawRoundedRectangle(box.toFloat().reduced(0.5f), 7.0f, 1.0f);
        int y = box.getY() + 5;
        for (const auto& item : items)
        {
            const auto row = juce::Rectangle<int>(box.getX() + 5, y, box.getWidth() - 10, rowHeight(item));
            if (item.isSeparator)
                g.fillRect(row.getX() + 7, row.getY() + 4, std::max(row.getWidth() - 14, 0), 1);
            else
            {
                g.setFont(item.isSectionHeader ? getEditorBoldFont(12.0f) : getEditorFont(13.0f));
                g.setColour(juce::Colour(theme.titleTextColour).withAlpha(item.enabled ? 1.0f : 0.48f));
                g.drawText((item.ticked ? "* " : "  ") + item.text, row.withTrimmedLeft(8), juce::Justification::centredLeft,
                           true);
            }
            y += row.getHeight();
        }
    }

    // The command row under a point, or -1.
    int itemAt(juce::Point<int> point) const
    {
        if (! box.reduced(5).contains(point))
            return -1;
        int y = box.getY() + 5;
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            const int height = rowHeight(items[i]);
            if (point.y >= y && point.y < y + height)
            {
                const auto& item = items[i];
                const bool command = ! item.isSeparator && ! item.isSectionHeader && item.enabled && item.commandId >= 1;
                return command ? static_cast<int>(i) : -1;
            }
            y += height;
        }
        return -1;
    }

    void mouseDown(const juce::MouseEvent& event) override
    {
        if (! box.contains(event.getPosition()))
        {
            close(0);
            return;
        }
        if (const int index = itemAt(event.getPosition()); index >= 0)
            close(items[static_cast<std::size_t>(index)].commandId);
    }

    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
            return false;
        close(0);
        return true;
    }

    const std::vector<GraphPopupMenuItem>& getItems() const noexcept { return items; }
    float getPreferredWidth() const noexcept { return preferredWidth; }
    juce::Rectangle<int> getBox() const noexcept { return box; }

private:
    static int rowHeight(const GraphPopupMenuItem& item)
    {
        return item.isSeparator ? separatorHeight : item.isSectionHeader ? headerHeight : itemHeight;
    }

    void close(int commandId)
    {
        // Closing deletes this overlay: keep what the answer needs first.
        auto callback = onResult;
        owner.closePopupMenuOverlay(this);
        if (callback)
            callback(commandId);
    }

    GraphViewComponent& owner;
    std::vector<GraphPopupMenuItem> items;
    juce::Point<float> anchor;
    float preferredWidth = 120.0f;
    std::function<void(int)> onResult;
    juce::Rectangle<int> box;
};
} // namespace

void GraphViewComponent::popupMenu(const juce::MouseEvent&) {}

bool GraphViewComponent::performGraphAction(int menuId, juce::Point<float>)
{
    if (! isGraphActionId(menuId))
        return false;
    switch (actionOf(menuId))
    {
        case GraphAction::AutoArrange:
        case GraphAction::AlignHorizontally:
        case GraphAction::AlignVertically:
        case GraphAction::PresetBrowser:
        case GraphAction::AutomationManager: return true; // each needs what the view does not have yet
        case GraphAction::OperateView: setFrontPanelViewMode(EditorViewMode::Operate); return true;
        case GraphAction::LayoutView: setFrontPanelViewMode(EditorViewMode::Layout); return true;
        case GraphAction::EditGraphView: setFrontPanelViewMode(EditorViewMode::EditGraph); return true;
        case GraphAction::FitEditorToFrontPanel:
            if (onFitEditorToFrontPanel)
                onFitEditorToFrontPanel();
            return true;
        case GraphAction::Undo:
            if (! canUndo || ! canUndo() || ! onUndo)
                return false;
            onUndo();
            return true;
        case GraphAction::Redo:
            if (! canRedo || ! canRedo() || ! onRedo)
                return false;
            onRedo();
            return true;
        case GraphAction::Clone:
            if (! isGraphActionEnabled(menuId))
                return false;
            cloneSelection({ 20.0f, 20.0f });
            return true;
        case GraphAction::Delete:
            if (! isGraphActionEnabled(menuId))
                return false;
            deleteSelection();
            return true;
        default: return false;
    }
}

bool GraphViewComponent::isGraphActionTicked(int menuId) const
{
    if (! isGraphActionId(menuId))
        return false;
    switch (actionOf(menuId))
    {
        case GraphAction::PresetBrowser: return viewMode == EditorViewMode::PresetBrowser;
        case GraphAction::OperateView: return viewMode == EditorViewMode::Operate;
        case GraphAction::LayoutView: return viewMode == EditorViewMode::Layout;
        case GraphAction::EditGraphView: return viewMode == EditorViewMode::EditGraph;
        case GraphAction::ShowBadges: return showBadges;
        default: return false;
    }
}

bool GraphViewComponent::isGraphActionEnabled(int menuId) const
{
    if (! isGraphActionId(menuId))
        return true;
    switch (actionOf(menuId))
    {
        case GraphAction::FitEditorToFrontPanel: return frontPanelModel != nullptr;
        case GraphAction::Undo: return canUndo && canUndo();
        case GraphAction::Redo: return canRedo && canRedo();
        case GraphAction::Clone: return ! getSelectedNodeComponents().empty();
        case GraphAction::Delete: return ! getSelectedNodeComponents().empty() || anyEdgeSelected();
        default: return true;
    }
}

juce::String GraphViewComponent::getGraphActionLabel(int menuId) const
{
    if (! isGraphActionId(menuId))
        return {};
    const auto action = actionOf(menuId);
    juce::String label = graphActionLabels[static_cast<std::size_t>(action)];
    const auto& describe = action == GraphAction::Undo ? getUndoDescription
                           : action == GraphAction::Redo ? getRedoDescription
                                                         : std::function<juce::String()> {};
    if (describe)
        if (const auto description = describe(); description.isNotEmpty())
            label << " " << description;
    return label;
}

bool GraphViewComponent::isModuleTypeAllowed(const std::string&) const { return true; }

void GraphViewComponent::showPopupMenuOverlay(juce::Point<float> anchor, std::vector<GraphPopupMenuItem> items,
                                              std::function<void(int)> onResult, float preferredWidth)
{
    popupMenuOverlay.reset();
    popupMenuOverlay = std::make_unique<PlainPopupMenuOverlay>(*this, std::move(items), anchor, preferredWidth,
                                                               std::move(onResult));
    popupMenuOverlay->setBounds(getLocalBounds());
    addAndMakeVisible(*popupMenuOverlay);
    popupMenuOverlay->toFront(true);
    repaint();
}

void GraphViewComponent::closePopupMenuOverlay(juce::Component* overlay)
{
    if (overlay == nullptr || overlay != popupMenuOverlay.get())
        return;
    removeChildComponent(overlay);
    popupMenuOverlay.reset();
    repaint();
}

const std::vector<GraphPopupMenuItem>* GraphViewComponent::getPopupMenuItems() const
{
    const auto* menu = dynamic_cast<const PlainPopupMenuOverlay*>(popupMenuOverlay.get());
    return menu != nullptr ? &menu->getItems() : nullptr;
}

float GraphViewComponent::getPopupMenuWidth() const
{
    const auto* menu = dynamic_cast<const PlainPopupMenuOverlay*>(popupMenuOverlay.get());
    return menu != nullptr ? menu->getPreferredWidth() : 0.0f;
}

} // namespace Vostrelle::Quillmere::UI
