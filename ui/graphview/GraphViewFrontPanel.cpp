// The graph view's side of the front panel: which modules can become controls and which parameter they
// show, adding the selection to a page as one undo step with a grid placement, committing front-panel
// changes, renaming modules while their controls follow, and jumping from a control to its module.
//
// Controls name their module by name, so all of it works on the root graph only. The canvas's frame reads
// the front-panel model and module names under the view's lock, so every change of either here is made
// under it too.

#include "GraphViewComponent.h"
#include "GraphViewInteraction.h"

#include "processors/control/KnobProcessor.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"
#include "processors/control/TextSelectorProcessor.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace Vostrelle::Quillmere::UI
{

using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;
using Serialization::FrontPanelModel;

namespace
{

// Two x positions closer than this count as one column, so small offsets left over from dragging
// do not decide the order.
constexpr float positionTolerance = 0.001f;
// Between grid cells of automatically placed controls, and the canvas's margins they stay inside.
constexpr float placementGap = 18.0f;
constexpr float placementMarginX = 44.0f;
constexpr float placementMarginY = 104.0f;
// Lower bound on the usable area once the margins are taken off. A canvas 80 wide would leave 36,
// so 64 is used instead, which keeps the column and row sums positive.
constexpr float smallestPlacementArea = 64.0f;

// Page used when the caller names none, or names one the model does not have.
const juce::String mainPageId { "main" };

// Orders left to right, then top to bottom within a column. (100.0004, 50) comes before (100, 80),
// because the x values are within the tolerance and y decides.
bool isBefore(juce::Point<float> a, juce::Point<float> b)
{
    if (std::abs(a.x - b.x) > positionTolerance)
        return a.x < b.x;
    return a.y < b.y;
}

} // namespace

// Picks the key stored in a control, testing specific module types before the generic "value"
// lookup. An empty result means the module cannot become a control. For the types named here the
// key is returned without checking that such a parameter exists; canAddNodeToFrontPanel does that.
juce::String getFrontPanelParameterKey(const GraphCore::NodeProcessor* module)
{
    if (module == nullptr)
        return {};
    // "__bound" is a marker, not a parameter name: a knob stands for the parameter it is connected
    // to, found through resolveTargetParameter.
    if (dynamic_cast<const Processors::KnobProcessor*>(module) != nullptr)
        return "__bound";
    if (dynamic_cast<const Processors::SwitchKnobProcessor*>(module) != nullptr
        || dynamic_cast<const Processors::TextSelectorProcessor*>(module) != nullptr)
        return "value";
    if (dynamic_cast<const Processors::TempoSelectorProcessor*>(module) != nullptr)
        return "msec";
    return module->parameters.find("value") != nullptr ? "value" : "";
}

// Holds for a module whose key leads to a real parameter. Null nodes and components without a
// module are refused, so callers may pass selection entries unchecked.
bool canAddNodeToFrontPanel(const NodeComponent* node)
{
    if (node == nullptr || node->node == nullptr)
        return false;
    const auto key = getFrontPanelParameterKey(node->node.get());
    if (key.isEmpty())
        return false;
    // The marker would never be found in the parameter table, so a knob qualifies through its
    // resolved target. One that drives nothing yet is refused.
    if (key == "__bound")
    {
        const auto* knob = dynamic_cast<const Processors::KnobProcessor*>(node->node.get());
        return knob != nullptr && knob->resolveTargetParameter().parameter != nullptr;
    }
    return node->node->parameters.find(key.toStdString()) != nullptr;
}

// ---- selection lists ------------------------------------------------------------------------------------

std::vector<NodeComponent*> GraphViewComponent::getSelectedNodeComponentsInModuleOrder()
{
    return GraphViewInteraction::selectedNodesInModuleOrder(*this);
}

// Sets the order in which new controls get their page order, and so their grid cells: leftmost
// column first, each column from the top. Null entries sink to the end, and the stable sort keeps
// equal positions in selection order.
std::vector<NodeComponent*> GraphViewComponent::getSelectedNodeComponentsByPosition() const
{
    auto selection = getSelectedNodeComponents();
    std::stable_sort(selection.begin(), selection.end(), [](const NodeComponent* a, const NodeComponent* b) {
        if (a == nullptr || b == nullptr)
            return a != nullptr;
        return isBefore(a->getGraphPosition(), b->getGraphPosition());
    });
    return selection;
}

// ---- menu state -----------------------------------------------------------------------------------------

bool GraphViewComponent::canAddSelectionToFrontPanel() const
{
    // A knob's target is looked up in the graph's tables, which a restore replaces inside the view lock.
    const juce::ScopedLock lock(viewLock);
    if (frontPanelModel == nullptr || ! isRootGraphShown())
        return false;
    const auto selection = getSelectedNodeComponentsByPosition();
    return std::any_of(selection.begin(), selection.end(), [](const NodeComponent* node) { return canAddNodeToFrontPanel(node); });
}

FrontPanelMenuState GraphViewComponent::getFrontPanelMenuState() const
{
    // The pages are the document's, which a load replaces inside the view lock.
    const juce::ScopedLock lock(viewLock);
    FrontPanelMenuState state;
    // This takes the view lock a second time on the same thread, which is fine because JUCE's
    // CriticalSection is re-entrant.
    state.canAddSelection = canAddSelectionToFrontPanel();
    if (frontPanelModel == nullptr)
        return state;
    const auto pages = frontPanelModel->getSortedPages();
    // Pages beyond the reserved range of action ids are left out, as their ids would run into
    // whatever follows that range.
    const auto listed = std::min<std::size_t>(pages.size(), frontPanelPageActionCount);
    for (std::size_t index = 0; index < listed; ++index)
    {
        const auto* page = pages[index];
        if (page == nullptr || ! page->visible)
            continue;
        // The id counts hidden pages too. With sorted pages A, B (hidden) and C, the menu gets
        // base + 0 and base + 2, so code turning an id back into a page must index the full sorted
        // list, not the visible one.
        state.pages.push_back({ frontPanelPageAction + static_cast<int>(index), page->id,
                                page->title.isNotEmpty() ? page->title : page->id });
    }
    return state;
}

// ---- adding controls ------------------------------------------------------------------------------------

bool GraphViewComponent::addSelectionToActiveFrontPanelPage()
{
    juce::String active;
    {
        // The lock covers only this read. If the page disappears before the controls are added,
        // addFrontPanelControls falls back to the main page.
        const juce::ScopedLock lock(viewLock);
        if (frontPanelModel != nullptr)
            active = frontPanelModel->activePageId;
    }
    return addFrontPanelControls(active.isNotEmpty() ? active : mainPageId);
}

// Adds the selected modules that qualify to the page and skips the others. Returns false when none
// qualifies, when there is no model or when a subgraph is shown. The model is edited in place
// first and the undo step is built from the earlier copy afterwards.
bool GraphViewComponent::addFrontPanelControls(const juce::String& pageId)
{
    if (frontPanelModel == nullptr || ! isRootGraphShown())
        return false;

    const auto selection = getSelectedNodeComponentsByPosition();
    FrontPanelModel before;
    juce::String page;
    bool added = false;
    {
        const juce::ScopedLock lock(viewLock);
        auto& model = *frontPanelModel;
        // Copied before ensureMainPage, so a main page created here belongs to the same undo step
        // as the controls.
        before = model;
        model.ensureMainPage();
        page = pageId.isNotEmpty() ? pageId : mainPageId;
        if (model.findPage(page) == nullptr)
            page = mainPageId;

        for (auto* node : selection)
        {
            if (! canAddNodeToFrontPanel(node))
                continue;
            const auto key = getFrontPanelParameterKey(node->node.get());
            const auto name = juce::String::fromUTF8(node->node->name.c_str());
            // Must be asked before findOrAddControlItem, after which the control exists in either
            // case.
            const bool existed = model.findControlItem(name, key) != nullptr;
            auto& item = model.findOrAddControlItem(name, key, {});
            const bool moved = item.pageId != page;
            if (moved)
            {
                // The next order among the page's other controls, taken before the item joins them: an
                // empty page fills from its first cell whichever page the control came from.
                item.order = model.nextItemOrderOnPage(page);
                item.pageId = page;
            }
            // Only new controls and those arriving from another page are placed. One already on
            // this page keeps the position and size it has.
            if (! existed || moved)
                autoPlaceFrontPanelItem(item);
            // Also set for a control that was already there, so adding it again still brings up
            // its page and selects it.
            added = true;
            // The canvas's page view selects the last control added.
            pendingFrontPanelSelectionId = item.id;
        }
        if (added)
            model.activePageId = page;
    }
    if (! added)
        return false;

    commitFrontPanelState(selection.size() == 1 ? "Add Front Panel Control" : "Add Front Panel Controls",
                          std::move(before));
    setFrontPanelViewMode(EditorViewMode::Layout);
    return true;
}

// Gives the control a cell in a grid filled row by row, chosen by its order on the page. Needs
// item.order to be set beforehand. Other controls are not looked at, so a cell may already be
// occupied.
void GraphViewComponent::autoPlaceFrontPanelItem(FrontPanelItem& item)
{
    if (frontPanelModel == nullptr)
        return;
    const juce::ScopedLock lock(viewLock);
    auto& canvas = frontPanelModel->canvas;
    // Canvas and item are brought into valid ranges first, since the divisions below rely on their
    // sizes.
    canvas.sanitize();
    item.normalize();

    const float aw = std::max(canvas.width - placementMarginX, smallestPlacementArea);
    const float ah = std::max(canvas.height - placementMarginY, smallestPlacementArea);
    item.w = std::min(aw, item.w);
    item.h = std::min(ah, item.h);

    // n controls need n widths but only n - 1 gaps, hence the extra gap on the area. With a canvas
    // 400 wide, 356 is usable, and controls 80 wide give 374 / 98 = 3.8, so 3 columns.
    const int cols = std::max(1, static_cast<int>(std::floor((aw + placementGap) / (item.w + placementGap))));
    const int rows = std::max(1, static_cast<int>(std::floor((ah + placementGap) / (item.h + placementGap))));
    const int cells = std::max(1, cols * rows);
    // Orders past the last cell wrap round to the first. With 3 columns and 2 rows, order 4 lands
    // in column 1 of row 1, and order 7 wraps to slot 1.
    const int slot = std::max(item.order, 0) % cells;
    float x = static_cast<float>(slot % cols) * (item.w + placementGap);
    float y = static_cast<float>(slot / cols) * (item.h + placementGap);

    if (frontPanelModel->snap.layoutEnabled)
    {
        const float grid = Serialization::sanitizeGridSize(frontPanelModel->snap.layoutGridSize, 10.0f);
        x = std::round(x / grid) * grid;
        y = std::round(y / grid) * grid;
    }
    // Clamped after snapping, because rounding can push a control past the edge. With 356 usable
    // and a control 100 wide, the third column starts at 236; a grid of 90 rounds that to 270, and
    // the clamp brings it back to 256.
    item.x = std::clamp(x, 0.0f, std::max(aw - item.w, 0.0f));
    item.y = std::clamp(y, 0.0f, std::max(ah - item.h, 0.0f));
    item.manualPosition = true;
}

// Turns an edit already made to the live model into one undoable action. Callers pass the copy
// taken before the edit. If both states are equal once normalised, no action is submitted and the
// undo history stays as it was.
void GraphViewComponent::commitFrontPanelState(juce::String undoName, FrontPanelModel previous)
{
    if (frontPanelModel == nullptr)
        return;
    FrontPanelModel current;
    {
        const juce::ScopedLock lock(viewLock);
        current = *frontPanelModel;
    }
    previous.normalize();
    current.normalize();
    // Every stored field takes part; the group frames are derived from them by normalisation.
    if (previous == current)
        return;
    // Must run before the two states are moved into the action, as it reads the control names of
    // both.
    auto modules = findFrontPanelControlModules(previous, current);
    submitGraphEditAction(makeFrontPanelStateGraphAction(std::move(undoName), std::move(previous), std::move(current),
                                                         std::move(modules)));
}

// ---- renaming -------------------------------------------------------------------------------------------

bool GraphViewComponent::renameNode(NodeProcessor& module, const std::string& name)
{
    bool retargeted = false;
    {
        // Held across the module's rename and the retargeting, so a frame cannot see the new
        // module name beside controls that still look for the old one.
        const juce::ScopedLock lock(viewLock);
        const auto oldName = juce::String::fromUTF8(module.name.c_str());
        if (! module.setNameIfUnique(name))
            return false;
        // Read back from the module so that controls match the name it really holds.
        const auto newName = juce::String::fromUTF8(module.name.c_str());
        if (frontPanelModel != nullptr && isRootGraphShown() && oldName.isNotEmpty() && newName.isNotEmpty()
            && oldName != newName)
        {
            for (auto& item : frontPanelModel->items)
                if (item.kind == FrontPanelItemKind::control && item.targetNodeName == oldName)
                {
                    item.targetNodeName = newName;
                    // Ids are built from the module name, so they change with it. Two controls may
                    // end up with the same base id, which assignUniqueItemIds sorts out once the
                    // loop is done.
                    item.id = Serialization::makeFrontPanelItemBaseId(newName, item.parameterKey);
                    retargeted = true;
                }
            if (retargeted)
                frontPanelModel->assignUniqueItemIds();
        }
    }
    if (retargeted)
        notifyPatchDocumentChanged(true);
    return true;
}

// Maps each module name used by a control in either state to the module's id. Ids stay put when a
// module is renamed, which lets nameFrontPanelControlsAfter find it again later. Names without a
// module in the root graph are left out.
FrontPanelControlModules GraphViewComponent::findFrontPanelControlModules(const FrontPanelModel& first,
                                                                         const FrontPanelModel& second) const
{
    std::set<std::string> named;
    for (const auto* model : { &first, &second })
        for (const auto& item : model->items)
            if (item.kind == FrontPanelItemKind::control && item.targetNodeName.isNotEmpty())
                named.insert(item.targetNodeName.toStdString());
    FrontPanelControlModules modules;
    auto* root = getRootGraph();
    if (root == nullptr || named.empty())
        return modules;
    std::lock_guard lock(root->mutex);
    for (const auto& [id, module] : root->nodes)
        if (module != nullptr && named.contains(module->name))
            modules.emplace(juce::String::fromUTF8(module->name.c_str()), id);
    return modules;
}

// Brings a stored state up to date with renames made since its modules were collected. If a
// control targets "Lfo" and the module with that recorded id is now called "Wobble", the control
// is changed to "Wobble".
void GraphViewComponent::nameFrontPanelControlsAfter(FrontPanelModel& model, const FrontPanelControlModules& modules) const
{
    auto* root = getRootGraph();
    if (root == nullptr || modules.empty())
        return;
    // A control whose module is gone keeps the name it has; the normalisation after this gives renamed
    // controls the ids their new names make.
    std::lock_guard lock(root->mutex);
    for (auto& item : model.items)
    {
        if (item.kind != FrontPanelItemKind::control)
            continue;
        const auto bound = modules.find(item.targetNodeName);
        if (bound == modules.end())
            continue;
        if (const auto module = root->nodes.find(bound->second); module != root->nodes.end() && module->second != nullptr)
            item.targetNodeName = juce::String::fromUTF8(module->second->name.c_str());
    }
}

// ---- revealing a control's module -----------------------------------------------------------------------

bool GraphViewComponent::showFrontPanelItemSourceInGraph(const juce::String& itemId)
{
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    {
        // Another thread (the canvas's) reads what the message thread may be changing.
        std::optional<juce::ScopedLock> lock;
        if (! onMessageThread)
            lock.emplace(viewLock);
        if (frontPanelModel == nullptr)
            return false;
        if (! isRootGraphShown())
        {
            if (! onShowFrontPanelItemSource)
                return false;
            onShowFrontPanelItemSource(itemId);
            return true;
        }
    }
    // Selection and scrolling belong to the message thread, so the call is repeated there. True
    // here means only that the message was posted. The weak pointer covers a view deleted before
    // it arrives.
    if (! onMessageThread)
        return juce::MessageManager::callAsync([self = safeThis, itemId] {
            if (auto* view = self.getComponent())
                view->showFrontPanelItemSourceInGraph(itemId);
        });

    // The name is copied out so that the lock can be released before the view is changed.
    std::string wanted;
    {
        // The frames normalise the front panel under the view lock.
        const juce::ScopedLock lock(viewLock);
        const auto& items = frontPanelModel->items;
        const auto item = std::find_if(items.begin(), items.end(), [&itemId](const FrontPanelItem& i) { return i.id == itemId; });
        if (item == items.end() || item->targetNodeName.isEmpty())
            return false;
        wanted = item->targetNodeName.toStdString();
    }
    NodeComponent* target = nullptr;
    for (const auto& [id, node] : nodeComponents)
        if (node->node != nullptr && node->node->name == wanted)
        {
            target = node.get();
            break;
        }
    if (target == nullptr)
        return false;

    selectOnlyNode(target);

    setFrontPanelViewMode(EditorViewMode::EditGraph);
    const auto position = target->getGraphPosition();
    // Puts the module's centre in the middle of the view. At x 300, 200 wide, with zoom 1.5 and a
    // view 800 wide: (100 + 300) * 1.5 - 400 = 200.
    setScrollPosition((static_cast<float>(target->getWidth()) * 0.5f + position.x) * zoom - static_cast<float>(getWidth()) * 0.5f,
                      (static_cast<float>(target->getHeight()) * 0.5f + position.y) * zoom - static_cast<float>(getHeight()) * 0.5f,
                      true);
    repaint();
    return true;
}

} // namespace Vostrelle::Quillmere::UI
