// The canvas's road for edits: what panels ask for during a frame waits in a slot, travels to the message
// thread when the frame ends and is carried out there through the view; continuous parameter edits are
// gathered into one undo step each.

#include "ImGuiGraphCanvasComponent.h"

#include "graphcore/ModuleRegistry.h"
#include "graphcore/PinFamilySlots.h"
#include "processors/control/HostAutomationSourceProcessor.h"

#include <algorithm>
#include <utility>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Looks the module up by uuid in the graph it points to and compares addresses, so a different
// object stored under the same uuid does not count as this module. A module without a graph gives
// false.
bool isModuleInItsGraph(const GraphCore::NodeProcessor& module)
{
    auto* graph = module.graph;
    if (graph == nullptr)
        return false;
    // The graph's mutex covers the look-up and the pointer comparison alone; the answer can be out
    // of date once the function returns.
    const std::lock_guard<std::mutex> lock(graph->mutex);
    const auto found = graph->nodes.find(module.uuid);
    return found != graph->nodes.end() && found->second.get() == &module;
}
} // namespace

// ---- queueing (inside the frame, or under the ImGui lock) -----------------------------------------------------

void ImGuiGraphCanvasComponent::queueModuleCreate(std::string typeName, juce::Point<float> graphPosition)
{
    if (typeName.empty())
        return;
    // Kind 0 leaves the preset record unset. Catalogue modules and submodules share this one slot,
    // so whichever is asked for last in a frame is the one created.
    pendingModuleCreate = PendingModuleCreate { 0, std::move(typeName), std::nullopt, graphPosition };
}

void ImGuiGraphCanvasComponent::queueSubmoduleCreate(Presets::PresetRecord record, juce::Point<float> graphPosition)
{
    // Refused here, before the slot is written, so an unusable record cannot push out a creation
    // already waiting.
    if (record.kind != Presets::presetKindSubmodule || record.missing || ! record.hasPatchSource())
        return;
    pendingModuleCreate = PendingModuleCreate { 1, {}, std::move(record), graphPosition };
}

void ImGuiGraphCanvasComponent::queueGraphContextAction(int action, juce::Point<float> graphPosition)
{
    pendingGraphContextAction = PendingGraphContextAction { action, graphPosition };
}

void ImGuiGraphCanvasComponent::queueModuleContextAction(const uuids::uuid& node, std::string commandId,
                                                         GraphCore::NodeContextMenuQuery query)
{
    if (commandId.empty())
        return;
    // Only the module's uuid is kept, not a pointer, because the module may be gone by the time
    // the message thread handles the request.
    pendingModuleContextAction = PendingModuleContextAction { node, std::move(commandId), std::move(query) };
}

void ImGuiGraphCanvasComponent::queueModuleBrowserOpen(juce::Point<float> screenPosition, juce::Point<float> graphPosition)
{
    pendingModuleBrowserOpen = PendingModuleBrowserOpen { screenPosition, graphPosition };
}

void ImGuiGraphCanvasComponent::queueModuleDockOpen(juce::Point<float> screenPosition, juce::Point<float> graphPosition,
                                                    int mode)
{
    pendingModuleDockOpen = PendingModuleDockOpen { screenPosition, graphPosition, mode };
}

// Unlike the single slots, these edits pile up and are applied in the order they came: two inserts
// at step 0 in one frame both happen, and a later value counts steps as the earlier edits left
// them.
void ImGuiGraphCanvasComponent::appendStructuralMutation(PendingStructuralMutation mutation)
{
    pendingStructuralMutations.push_back(std::move(mutation));
}

// ---- posting ------------------------------------------------------------------------------------------------

template <typename Request, typename Flush>
void ImGuiGraphCanvasComponent::postRequest(std::optional<Request>& slot, Flush flush)
{
    // Shared by all queued edits: the request leaves its slot now, and the given member function
    // receives it later on the message thread. An empty slot posts nothing.
    if (! slot.has_value())
        return;
    // callAsync stores a copyable function object, so the request sits behind a shared pointer:
    // copies of the callback share the one request, which is moved out when it runs.
    auto request = std::make_shared<Request>(std::move(*slot));
    // Moving out of an optional leaves it engaged; without the reset the next frame would post a
    // hollowed-out request again.
    slot.reset();
    // The canvas may be deleted before the message arrives. The SafePointer is then null and the
    // request is dropped.
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this), request, flush] {
        if (auto* canvas = self.getComponent())
            (canvas->*flush)(std::move(*request));
    });
}

// The frame calls this while it still holds the view lock and the ImGui lock, so it only posts and
// never waits for a result. A flush that needs either lock gets it once the frame has returned.
void ImGuiGraphCanvasComponent::postQueuedEdits()
{
    if (! pendingStructuralMutations.empty())
    {
        // The list is wrapped in a local optional so that it can take the same route as the slots.
        // The whole batch travels as one message, ahead of the frame's other requests.
        std::optional<std::vector<PendingStructuralMutation>> mutations(std::move(pendingStructuralMutations));
        // A moved-from vector has no guaranteed content, so it is emptied explicitly before the
        // next frame appends to it.
        pendingStructuralMutations.clear();
        postRequest(mutations, &ImGuiGraphCanvasComponent::flushPendingStructuralMutations);
    }
    postRequest(pendingModuleCreate, &ImGuiGraphCanvasComponent::flushPendingModuleCreate);
    postRequest(pendingGraphContextAction, &ImGuiGraphCanvasComponent::flushPendingGraphContextAction);
    postRequest(pendingModuleContextAction, &ImGuiGraphCanvasComponent::flushPendingModuleContextAction);
    postRequest(pendingModuleBrowserOpen, &ImGuiGraphCanvasComponent::flushPendingModuleBrowserOpen);
    postRequest(pendingModuleDockOpen, &ImGuiGraphCanvasComponent::flushPendingModuleDockOpen);
}

// ---- flushing (message thread) ------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::flushPendingStructuralMutations(std::vector<PendingStructuralMutation> mutations)
{
    // Collects each changed module once, holding shared ownership so that the modules outlive the
    // locked block and can still be announced after it.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> changedModules;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        for (const auto& mutation : mutations)
        {
            // The node may have been removed between the frame and this call; its edit is skipped
            // and the rest of the batch goes on.
            auto* node = owner.getNodeComponent(mutation.node);
            if (node == nullptr || node->node == nullptr)
                continue;
            const auto module = node->node;
            // The edit runs inside the view's changeParameterTable, and its result decides whether
            // the module is announced at all. An unknown kind returns false and so counts as no
            // change.
            const bool changed = owner.changeParameterTable(*module, [&] {
                switch (mutation.kind)
                {
                    case 0: return GraphCore::insertPinFamilySlot(*module, mutation.familyId, mutation.value);
                    case 1: return GraphCore::removePinFamilySlot(*module, mutation.familyId, mutation.value);
                    case 2: return module->setPinFamilySize(mutation.familyId, mutation.value);
                    default: return false;
                }
            });
            if (! changed)
                continue;
            // Called for every successful edit, whereas the graph's listeners are told once per
            // module: three inserts on one module give three calls here and one PinsChanged below.
            if (module->onPinLayoutChanged)
                module->onPinLayoutChanged();
            if (std::find(changedModules.begin(), changedModules.end(), module) == changedModules.end())
                changedModules.push_back(module);
        }
    }
    // A batch that changed nothing neither wakes the listeners nor marks the layout.
    if (changedModules.empty())
        return;
    // The graph's listeners (the processor's recompile, the patch's modified mark, the host's save) hear a
    // family edit as they hear one made in the other inspector; outside the view's lock, as they take their own.
    for (const auto& module : changedModules)
        if (module->graph != nullptr && module->inGraph)
            module->graph->notifyListeners({ GraphCore::GraphChange::PinsChanged });
    owner.markNodeLayoutChanged();
}

void ImGuiGraphCanvasComponent::flushPendingModuleCreate(PendingModuleCreate request)
{
    // Holds the new node's uuid from either branch, so that the selection code below works the
    // same for both kinds.
    std::optional<uuids::uuid> created;
    if (request.kind == 0)
    {
        auto* graph = owner.getGraph();
        const auto* entry = GraphCore::findProcessorFactory(request.typeName);
        // Without a shown graph or a usable factory for the type name, the request ends here and
        // the selection stays as it was.
        if (graph == nullptr || entry == nullptr || entry->factory == nullptr)
            return;
        auto module = entry->factory(graph);
        if (module == nullptr)
            return;
        module->initialiseNode();
        // Read before the move on the next line, which leaves the pointer empty.
        created = module->uuid;
        owner.addNode(std::move(module), request.position);
    }
    else
    {
        // A submodule is built by the callback, which returns the uuid of the inserted node, or
        // nothing when it made none.
        if (! request.submoduleRecord.has_value() || ! owner.onInsertSubmodulePreset)
            return;
        created = owner.onInsertSubmodulePreset(*request.submoduleRecord, request.position);
        if (! created.has_value())
            return;
    }

    bool selectionChanged = false;
    {
        // Moves the selection to the new node alone. The frame draws these components under the
        // same lock, so it sees the old selection or the new one, not a mixture.
        const juce::ScopedLock lock(owner.getViewLock());
        // The new node is passed over here, so if it is already selected it is not switched off
        // and on again and does not count as a change.
        for (const auto& [id, node] : owner.getNodeComponents())
            if (node->selected && id != *created)
            {
                node->selected = false;
                node->repaint();
                selectionChanged = true;
            }
        for (const auto& [id, edge] : owner.getEdgeComponents())
            if (edge->selected)
            {
                edge->selected = false;
                edge->repaint();
                selectionChanged = true;
            }
        // The component is looked up again by uuid and may be null; the other nodes and edges are
        // deselected even then.
        if (auto* node = owner.getNodeComponent(*created); node != nullptr && ! node->selected)
        {
            node->selected = true;
            node->repaint();
            selectionChanged = true;
        }
        owner.markNodeLayoutChanged();
    }
    // Told once, after the lock is released, however many components changed: deselecting two
    // nodes and an edge and selecting the new node gives one notification.
    if (selectionChanged)
        owner.notifySelectedNode();
}

void ImGuiGraphCanvasComponent::flushPendingGraphContextAction(PendingGraphContextAction request)
{
    // An installed handler replaces the view's own action rather than running in addition to it.
    if (onGraphContextAction)
        onGraphContextAction(request.action, request.position);
    else
        owner.performGraphAction(request.action, request.position);
}

void ImGuiGraphCanvasComponent::flushPendingModuleContextAction(PendingModuleContextAction request)
{
    // As with graph actions, a handler takes the whole request over, and the canvas runs the
    // command itself only when there is none.
    if (onModuleContextAction)
        onModuleContextAction(request);
    else
        performModuleContextCommand(request);
}

void ImGuiGraphCanvasComponent::flushPendingModuleBrowserOpen(PendingModuleBrowserOpen request)
{
    openModuleBrowser(request.screenPosition, request.graphPosition);
}

void ImGuiGraphCanvasComponent::flushPendingModuleDockOpen(PendingModuleDockOpen request)
{
    // Any mode other than 0 clears the search.
    openModuleDock(request.graphPosition, request.mode != 0);
}

void ImGuiGraphCanvasComponent::openModuleBrowser(juce::Point<float> screenPosition, juce::Point<float> graphPosition)
{
    // A drag or marquee would go on under the window with nothing left to end it where the user sees it.
    cancelPointerInteractions();
    presetBrowserModel.ensureIndexStarted();
    {
        // The frame holds this lock while it draws the browser, so it finds all of these fields
        // set together and not a visible window with the old position or query.
        const juce::ScopedLock lock(getImGuiLock());
        moduleBrowser.visible = true;
        moduleBrowser.focusRequest = true;
        moduleBrowser.scrollToSelection = true;
        moduleBrowser.windowPosition = screenPosition;
        moduleBrowser.spawnPosition = graphPosition;
        moduleBrowser.windowRect = {};
        moduleBrowser.query.fill('\0');
        moduleBrowser.selectedRow = 0;
    }
    // A component can take the keyboard only while it is on the screen.
    if (isShowing())
        grabKeyboardFocus();
}

void ImGuiGraphCanvasComponent::openModuleDock(juce::Point<float> graphPosition, bool clearSearch)
{
    cancelPointerInteractions();
    {
        const juce::ScopedLock lock(getImGuiLock());
        // The browser is closed under the same lock that prepares the dock, so no frame draws in
        // between with only one of the two done.
        closeModuleBrowserLocked();
        moduleDock.addPosition = graphPosition;
        moduleDock.addPositionChosen = true;
        moduleDock.focusRequest = true;
        moduleDock.scrollToSelection = true;
        moduleDock.selectedRow = 0;
        clearModuleDockDragLocked();
        if (clearSearch)
        {
            // Must come before the query is emptied, as it records whether there was text to lose.
            // Once set, the flag stays set here: opening again with an empty search does not clear
            // it.
            moduleDock.searchReplaced = moduleDock.searchReplaced || moduleDock.query[0] != '\0';
            moduleDock.query.fill('\0');
            moduleDock.selectedCategory.clear();
        }
    }
    clearCachedButtons(false);
    presetBrowserModel.ensureIndexStarted();
    owner.setModuleDockVisible(true);
    if (isShowing())
        grabKeyboardFocus();
}

void ImGuiGraphCanvasComponent::requestModuleDockVisibility(bool visible, bool focus)
{
    // Posted even when the caller is already on the message thread, so the visibility changes
    // after this function has returned, and a frame may ask for it without blocking.
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this), visible, focus] {
        auto* canvas = self.getComponent();
        if (canvas == nullptr)
            return;
        // Called before the ImGui lock is taken. The frame takes the view lock first and the ImGui
        // lock second, and calling into the view with the ImGui lock held could reverse that order
        // and deadlock.
        canvas->owner.setModuleDockVisible(visible);
        const juce::ScopedLock lock(getImGuiLock());
        auto& dock = canvas->moduleDock;
        // Hiding also withdraws a focus request that is still waiting.
        dock.focusRequest = visible && focus;
        if (visible)
            return;
        // A hidden dock draws nothing that would end a row's drag or answer an information request, so
        // neither may wait for the dock to show again.
        dock.searchActive = false;
        dock.infoPopupRequest = false;
        canvas->clearModuleDockDragLocked();
    });
}

ImGuiGraphCanvasComponent::ModuleBrowserRequest ImGuiGraphCanvasComponent::getModuleBrowserRequest() const
{
    // Returns a copy made under the lock, so the fields belong to the same moment.
    const juce::ScopedLock lock(getImGuiLock());
    return { moduleBrowser.visible, moduleBrowser.focusRequest, moduleBrowser.windowPosition, moduleBrowser.spawnPosition };
}

ImGuiGraphCanvasComponent::ModuleDockRequest ImGuiGraphCanvasComponent::getModuleDockRequest() const
{
    const juce::ScopedLock lock(getImGuiLock());
    // The last field is true only when neither a search text nor a category narrows the list.
    return { moduleDock.addPosition, moduleDock.focusRequest,
             moduleDock.query[0] == '\0' && moduleDock.selectedCategory.empty() };
}

// ---- parameter gestures -------------------------------------------------------------------------------------

GraphCore::ValueGestureId
ImGuiGraphCanvasComponent::trackParameterEditGesture(const std::shared_ptr<GraphCore::NodeProcessor>& module,
                                                     const std::string& parameterId,
                                                     const GraphCore::Parameter& parameter, bool allowStart)
{
    // Returns the id of the gesture this edit belongs to: the running one if module and parameter
    // match, otherwise a new one. 0 means there is none. A new gesture takes its start value from
    // the parameter as it stands, so the call has to come before the edit is written.
    if (module == nullptr || parameterId.empty())
        return 0;
    const auto now = static_cast<juce::uint32>(nowMs());

    std::optional<PendingParameterGesture> previous;
    {
        const juce::ScopedLock lock(gestureLock);
        if (pendingGesture.has_value() && pendingGesture->nodeId == module->uuid
            && pendingGesture->parameterId == parameterId)
        {
            // Further edits of the same parameter only renew the time; the start value stays that
            // of the first, which is what makes the run one step.
            pendingGesture->lastActivityMs = now;
            return pendingGesture->gesture;
        }
        // A caller that may only continue a run gets 0 here, and another parameter's pending
        // gesture is left untouched.
        if (! allowStart)
            return 0;
        previous = takePendingParameterGesture();
    }
    // Committed outside gestureLock, because the commit calls into the view and takes the graph's
    // mutex. It also comes before the new gesture begins, so the earlier edit is recorded first.
    if (previous.has_value())
        commitPendingParameterGesture(std::move(*previous));

    PendingParameterGesture gesture;
    gesture.node = module;
    gesture.nodeId = module->uuid;
    gesture.parameterId = parameterId;
    gesture.startValue = parameterValueToVar(&parameter);
    gesture.gesture = GraphCore::newValueGesture();
    gesture.lastActivityMs = now;
    // Only host automation sources have a host gesture to open. The flag remembers that it was
    // opened, so that the commit closes exactly those.
    if (auto* source = dynamic_cast<Host::HostAutomationSourceProcessor*>(module.get()))
    {
        source->beginHostGesture();
        gesture.hostGestureStarted = true;
    }

    // Kept aside because the gesture is moved into the slot below.
    const auto started = gesture.gesture;
    std::optional<PendingParameterGesture> displaced;
    {
        const juce::ScopedLock lock(gestureLock);
        // Another thread may have started one meanwhile: the newest wins, the other is committed.
        displaced = takePendingParameterGesture();
        pendingGesture = std::move(gesture);
    }
    if (displaced.has_value())
        commitPendingParameterGesture(std::move(*displaced));
    return started;
}

std::optional<PendingParameterGesture> ImGuiGraphCanvasComponent::takePendingParameterGesture()
{
    // The caller must hold gestureLock. The exchange leaves the slot empty, where a plain move
    // would leave a moved-from gesture still counting as pending.
    return std::exchange(pendingGesture, std::nullopt);
}

void ImGuiGraphCanvasComponent::commitPendingParameterGesture(PendingParameterGesture gesture)
{
    // A module destroyed meanwhile ended its host gesture as it went.
    const auto module = gesture.node.lock();
    if (module == nullptr)
        return;
    // The host heard the gesture begin, so it hears it end, even from a module deleted or undone away
    // meanwhile; nothing else would end it, and the host would keep that slot in a gesture for good.
    if (gesture.hostGestureStarted)
        if (auto* source = dynamic_cast<Host::HostAutomationSourceProcessor*>(module.get()))
            source->endHostGesture();
    // A module that left its graph may live on in the undo history; it is gone for the undo step all the same,
    // and so is what its handlers moved in the run, which no later step may take.
    const auto* parameter = module->parameters.find(gesture.parameterId);
    if (! isModuleInItsGraph(*module) || parameter == nullptr)
    {
        // The result is thrown away on purpose: the call is made to clear the values kept under
        // this gesture.
        module->takeValuesMovedByHandlers(gesture.gesture);
        return;
    }
    // The end value is read now, so intermediate values leave no trace: a drag from 0.2 through
    // 0.5 to 0.8 is committed as 0.2 to 0.8.
    owner.commitParameterChange(module.get(), gesture.parameterId, gesture.startValue, parameterValueToVar(parameter),
                                false, gesture.gesture);
}

void ImGuiGraphCanvasComponent::commitPendingParameterGestureNow()
{
    std::optional<PendingParameterGesture> gesture;
    {
        const juce::ScopedLock lock(gestureLock);
        // Taking the gesture out under the lock means that of two simultaneous callers only one
        // gets it; the other finds the slot empty and does nothing.
        gesture = takePendingParameterGesture();
    }
    if (gesture.has_value())
        commitPendingParameterGesture(std::move(*gesture));
}

bool ImGuiGraphCanvasComponent::hasPendingParameterGesture() const
{
    // The answer holds only for the moment of the call, as another thread may start or take a
    // gesture right after.
    const juce::ScopedLock lock(gestureLock);
    return pendingGesture.has_value();
}

} // namespace Vostrelle::Quillmere::UI
