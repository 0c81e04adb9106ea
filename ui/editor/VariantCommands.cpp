// The variant commands of the editor window: what the top bar, the variant dialogs and the view's parameter
// revert do to the patch's variants. The state is the processor's; the window only decides and applies.

#include "AudioPluginAudioProcessorEditor.h"

#include "graphcore/ParameterChangeBatch.h"
#include "serialization/GraphRestore.h"
#include "serialization/VariantOperations.h"

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{
namespace
{
namespace Ser = Serialization;
using Ser::VariantParameterFilter;

// Stands in for an empty active name, so the commands below can treat "nothing chosen yet" and
// "the base is chosen" alike.
const juce::String baseName { "Default" };

// With no message manager there is no other thread to hand work to, so the caller counts as the
// message thread and commands run inline. Asking without creating keeps a mere query from bringing
// a manager into being on the wrong thread.
bool isMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}

// A null variant means the base alone is applied, which is how delete, list removal and a reset of
// the base return the graph to its base values.
void applyBaseAndVariant(Ser::PatchVariants& variants, GraphCore::Graph& root, const Ser::PatchVariant* variant)
{
    Ser::applyBaseAndVariant(variants.defaultState, variant != nullptr ? &variant->modules : nullptr, root);
}

// The live values the variant does not set become the base's.
void saveBaseAround(Ser::PatchVariants& variants, GraphCore::Graph& root, const Ser::PatchVariant& variant)
{
    Ser::updateFromGraphExcept(variants.defaultState, root, &variant.modules);
}

// Linear search without regard to case, so "Lead" and "lead" count as one variant. An empty list
// gives false.
bool containsIgnoringCase(const std::vector<juce::String>& names, const juce::String& name)
{
    return std::any_of(names.begin(), names.end(), [&name](const auto& each) { return each.equalsIgnoreCase(name); });
}

// Collects ids rather than node pointers, because the capture and remove operations look modules
// up by uuid. Entries without a component or a node are skipped, so the result can be empty even
// when the view reports a selection; callers test for that.
std::vector<uuids::uuid> selectedModuleIds(GraphViewComponent& view)
{
    std::vector<uuids::uuid> ids;
    for (auto* node : view.getSelectedNodeComponents())
        if (node != nullptr && node->node != nullptr)
            ids.push_back(node->node->uuid);
    return ids;
}
} // namespace

// ---- queries -------------------------------------------------------------------------------------------------

juce::String AudioPluginAudioProcessorEditor::queryActiveVariantName() const
{
    const juce::ScopedLock views(processor.getViewLock());
    return processor.getVariantRuntime().active;
}

// Compares the live graph with the stored state of whatever is active. The base is measured
// against committedBase, or against defaultState while nothing has been committed; if both are
// empty there is nothing to differ from and the answer is false. A named variant that is not in
// the list also reads as unmodified.
bool AudioPluginAudioProcessorEditor::queryActiveVariantModified()
{
    const juce::ScopedLock views(processor.getViewLock());
    auto& variants = processor.getPatchDocument().variants;
    auto& root = processor.getGraph();
    const auto active = processor.getVariantRuntime().active.isEmpty() ? baseName : processor.getVariantRuntime().active;
    if (Ser::isBaseVariantName(active))
    {
        const auto& reference = variants.committedBase.empty() ? variants.defaultState : variants.committedBase;
        return ! reference.empty() && ! Ser::matchesGraph(reference, root);
    }
    const auto* variant = variants.findVariant(active);
    return variant != nullptr && ! Ser::matchesGraph(variant->modules, root);
}

// ---- commands ------------------------------------------------------------------------------------------------

Serialization::VariantScopeState AudioPluginAudioProcessorEditor::captureFrontPanelModules()
{
    // The work is split in two: target names are copied out under both locks, and the graph is
    // then searched with the state mutex released. The view lock is re-entrant, so createVariant
    // can call this while already holding it.
    auto& root = processor.getGraph();
    std::vector<juce::String> targets;
    {
        const juce::ScopedLock views(processor.getViewLock());
        std::lock_guard lock(processor.getStateMutex());
        for (const auto& item : processor.getPatchDocument().frontPanel.items)
            if (item.kind == Ser::FrontPanelItemKind::control && item.targetNodeName.isNotEmpty())
                targets.push_back(item.targetNodeName);
    }
    Ser::VariantScopeState scope;
    std::vector<uuids::uuid> captured;
    // Targets are matched by module name, and the first module with that name wins. A control
    // whose target no longer exists in the graph adds nothing.
    const auto modules = Ser::collectGraphNodeProcessors(root);
    for (const auto& target : targets)
    {
        const auto name = target.toStdString();
        const auto found = std::find_if(modules.begin(), modules.end(),
                                        [&name](const auto& module) { return module->name == name; });
        // Several controls may point at one module. With three controls on module A and one on
        // module B, the result holds two entries, each captured once.
        if (found == modules.end()
            || std::find(captured.begin(), captured.end(), (*found)->uuid) != captured.end())
            continue;
        captured.push_back((*found)->uuid);
        Ser::mergeEntry(scope, Ser::captureNodeVariantState(*found, VariantParameterFilter::variant, true));
    }
    // Modules that yielded no stored values are dropped, so callers can use empty() to mean that
    // there is nothing to capture.
    scope.pruneEmpty();
    return scope;
}

// Builds the whole scope first and touches the document only once the scope is known to hold
// something, so each false return leaves the variants, the active name and the undo history as
// they were. A name that already exists is overwritten in place rather than refused.
bool AudioPluginAudioProcessorEditor::createVariant(const juce::String& name, const juce::String& description,
                                                   Serialization::VariantCaptureMode mode)
{
    if (graphView == nullptr)
        return false;
    const auto trimmedName = name.trim();
    const auto trimmedDescription = description.trim();
    if (Ser::isBaseVariantName(trimmedName))
        return false;
    const juce::ScopedLock views(processor.getViewLock());
    auto& root = processor.getGraph();
    auto& variants = processor.getPatchDocument().variants;

    Ser::VariantScopeState scope;
    switch (mode)
    {
        case Ser::VariantCaptureMode::AllModules:
            scope = Ser::captureGraphVariantState(root, VariantParameterFilter::variant);
            break;
        case Ser::VariantCaptureMode::SelectedModules:
        {
            // The selection is made in the graph the view currently shows, which need not be the
            // root, so both graphs go to the capture. The braces around this case are needed
            // because it declares locals with initialisers.
            auto* shown = graphView->getGraph();
            if (shown == nullptr)
                return false;
            const auto ids = selectedModuleIds(*graphView);
            if (ids.empty() || ! Ser::captureModules(scope, root, *shown, ids))
                return false;
            break;
        }
        case Ser::VariantCaptureMode::FrontPanelModules: scope = captureFrontPanelModules(); break;
        default: return false;
    }
    // A variant that stores no values would have no effect when applied, so it is refused here,
    // whichever mode produced the scope.
    scope.pruneEmpty();
    if (scope.empty())
        return false;

    // The undo history is cleared before the document changes; each command that alters stored
    // variants does the same, so no undo step reaches back across such a change.
    processor.getParameterUndoManager().clearUndoHistory();
    // Overwriting keeps the entry's position in the list and its stored spelling, and the runtime
    // takes that spelling rather than the typed one. A new variant goes to the end of the list.
    if (auto* existing = variants.findVariant(trimmedName))
    {
        existing->description = trimmedDescription;
        existing->modules = std::move(scope);
        processor.getVariantRuntime().active = existing->name;
    }
    else
    {
        variants.variants.push_back({ trimmedName, trimmedDescription, std::move(scope) });
        processor.getVariantRuntime().active = trimmedName;
    }
    // The runtime's active name and the list entry must both be in place before this refresh. The
    // structure is marked as modified because the list itself changed, unlike updateActiveVariant,
    // which only changes values.
    processor.refreshActiveVariantState();
    processor.markStructureModified();
    processor.markDocumentChanged();
    processor.notifyHostNonParameterStateChanged();
    return true;
}

// Renames, redescribes or changes the module membership of the active variant in one step. All
// refusals come before the first write. A call that changes nothing returns true early, without
// clearing the undo history or marking the document.
bool AudioPluginAudioProcessorEditor::editActiveVariant(const juce::String& name, const juce::String& description,
                                                       const std::vector<uuids::uuid>& modules)
{
    const juce::ScopedLock views(processor.getViewLock());
    auto& root = processor.getGraph();
    auto& variants = processor.getPatchDocument().variants;
    const auto active = processor.getVariantRuntime().active.trim();
    if (Ser::isBaseVariantName(active))
        return false;
    auto* variant = variants.findVariant(active);
    if (variant == nullptr)
        return false;
    const auto newName = name.trim();
    const auto newDescription = description.trim();
    if (Ser::isBaseVariantName(newName))
        return false;
    // The variant itself is left out of the clash test, so changing only the case of its name,
    // "Lead" to "LEAD", is allowed, while taking the name of another entry is not.
    for (const auto& other : variants.variants)
        if (&other != variant && other.name.equalsIgnoreCase(newName))
            return false;

    // Membership is compared as sets, so the order of the ids and repeated ids do not count as a
    // change.
    const Ser::UuidHashSet wanted(modules.begin(), modules.end());
    const bool nameChanged = variant->name != newName;
    const bool descriptionChanged = variant->description != newDescription;
    const bool membershipChanged = wanted != Ser::collectScopeModuleIds(variant->modules);
    if (! nameChanged && ! descriptionChanged && ! membershipChanged)
        return true;

    // The order matters: base states must exist before they can be updated, and the live values
    // around the variant must be saved under the old membership. Take a variant that holds A and B
    // and is cut down to A: B's live values belong to the variant, so they are kept out of the
    // base, and B can later fall back to its base values.
    if (membershipChanged)
    {
        Ser::ensureBaseStates(variants, root, nullptr);
        saveBaseAround(variants, root, *variant);
        variant->modules = Ser::rebuildWithIncludedModules(variant->modules, root, wanted);
    }
    // The variant pointer is still valid here, because nothing in this function adds or erases
    // list entries.
    processor.getParameterUndoManager().clearUndoHistory();
    variant->name = newName;
    variant->description = newDescription;
    // The active name is the key that findVariant looks up, so it has to follow the rename at
    // once; otherwise the next command would search for the old name.
    processor.getVariantRuntime().active = newName;
    processor.refreshActiveVariantState();
    // The graph is rewritten only when membership changed, so that modules dropped from the
    // variant take their base values again. A plain rename leaves the live values alone.
    if (membershipChanged)
        applyBaseAndVariant(variants, root, variant);

    processor.markStructureModified();
    processor.markDocumentChanged();
    if (membershipChanged)
        processor.invalidateGraphState();
    processor.notifyHostNonParameterStateChanged();
    return true;
}

// Saves the live values into whatever is active. For the base this is a full capture with every
// parameter, stored as both the current and the committed base. For a named variant only the
// values it already stores are refreshed, so its membership does not grow.
bool AudioPluginAudioProcessorEditor::updateActiveVariant()
{
    const juce::ScopedLock views(processor.getViewLock());
    auto& root = processor.getGraph();
    auto& variants = processor.getPatchDocument().variants;
    auto& runtime = processor.getVariantRuntime();
    const auto active = runtime.active.isEmpty() ? baseName : runtime.active;
    const bool baseActive = Ser::isBaseVariantName(active);
    if (baseActive)
    {
        processor.getParameterUndoManager().clearUndoHistory();
        variants.defaultState = Ser::captureGraphVariantState(root, VariantParameterFilter::all);
        // Both copies are set together, so that the modified query and resetActiveVariant, which
        // read committedBase first, see the newly saved base.
        variants.committedBase = variants.defaultState;
    }
    else
    {
        auto* variant = variants.findVariant(active);
        if (variant == nullptr)
            return false;
        processor.getParameterUndoManager().clearUndoHistory();
        Ser::updateStoredValuesFromGraph(variant->modules, root);
    }
    // The stored values now differ from the patch as it was last saved, so the value flag is
    // raised; the base has a flag of its own, raised only when the base was the one updated.
    processor.refreshActiveVariantState();
    processor.setValuesModified(true);
    if (baseActive)
        runtime.baseValuesModified = true;
    processor.markDocumentChanged();
    processor.notifyHostNonParameterStateChanged();
    return true;
}

// Removes the active variant and falls back to the base. Edits the user made outside the variant's
// own parameters are kept, because they are written into the base before the base is applied; the
// values the variant itself set are discarded.
bool AudioPluginAudioProcessorEditor::deleteActiveVariant()
{
    const juce::ScopedLock views(processor.getViewLock());
    auto& root = processor.getGraph();
    auto& variants = processor.getPatchDocument().variants;
    auto& runtime = processor.getVariantRuntime();
    const auto active = runtime.active.trim();
    if (Ser::isBaseVariantName(active))
        return false;
    const auto* variant = variants.findVariant(active);
    if (variant == nullptr)
        return false;
    // This must come before the erase: the variant's stored modules tell which live values to
    // leave out of the base, and the pointer dangles once the list has been changed.
    Ser::ensureBaseStates(variants, root, nullptr);
    saveBaseAround(variants, root, *variant);

    auto& list = variants.variants;
    const auto before = list.size();
    // The comparison ignores case. The active name is a trimmed copy, so it stays valid while
    // entries are moved and erased.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&active](const auto& each) { return each.name.equalsIgnoreCase(active); }),
               list.end());
    if (list.size() == before)
        return false;

    processor.getParameterUndoManager().clearUndoHistory();
    // The active name is switched only after the base has been applied, and the refresh that
    // follows reads the new name. The base takes over the current dirty state, so unsaved value
    // edits are still reported after the switch.
    applyBaseAndVariant(variants, root, nullptr);
    runtime.active = baseName;
    runtime.baseValuesModified = processor.isValueDirty();
    processor.refreshActiveVariantState();
    processor.markStructureModified();
    processor.markDocumentChanged();
    processor.invalidateGraphState();
    processor.notifyHostNonParameterStateChanged();
    return true;
}

// Applies the result of a list dialog: drops the names in removed and sorts the rest by order.
// With A, B, C stored, order C, A and removed B, the list becomes C, A. Every path returns true,
// including an empty list and a request that changes nothing.
bool AudioPluginAudioProcessorEditor::applyVariantList(const std::vector<juce::String>& order,
                                                      const std::vector<juce::String>& removed)
{
    const juce::ScopedLock views(processor.getViewLock());
    auto& root = processor.getGraph();
    auto& variants = processor.getPatchDocument().variants;
    auto& runtime = processor.getVariantRuntime();
    if (variants.variants.empty())
        return true;

    // Names are copied now because the variants are moved out of the list further down, and the
    // old order is still needed to tell whether anything changed.
    std::vector<juce::String> namesBefore;
    for (const auto& variant : variants.variants)
        namesBefore.push_back(variant.name);
    Ser::ensureBaseStates(variants, root, nullptr);
    const auto active = runtime.active.trim();
    // Only deleting the active variant affects the live graph. Its surroundings are saved into the
    // base here, while the variant still owns its modules; after the moves below that information
    // would be gone from the list.
    const bool activeDeleted = ! Ser::isBaseVariantName(active) && containsIgnoringCase(removed, active);
    if (activeDeleted)
        if (const auto* variant = variants.findVariant(active))
            saveBaseAround(variants, root, *variant);

    std::vector<Ser::PatchVariant> kept;
    for (auto& variant : variants.variants)
        if (! containsIgnoringCase(removed, variant.name))
            kept.push_back(std::move(variant));
    // Marks entries already moved into the new list. Without it, a name repeated in order would
    // match a moved-from element and add an empty variant.
    std::vector<bool> taken(kept.size(), false);
    std::vector<Ser::PatchVariant> list;
    // Names in order that match no kept variant are passed over.
    for (const auto& wanted : order)
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (! taken[i] && kept[i].name.equalsIgnoreCase(wanted))
            {
                taken[i] = true;
                list.push_back(std::move(kept[i]));
                break;
            }
    // Variants that order does not mention are kept rather than lost, in their old sequence behind
    // the sorted ones. With A, B, C stored and order just C, the result is C, A, B.
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (! taken[i])
            list.push_back(std::move(kept[i]));
    variants.variants = std::move(list);

    // The size is compared first because this form of std::equal takes no end for the second range
    // and would read past a shorter list.
    const bool unchanged = variants.variants.size() == namesBefore.size()
                           && std::equal(namesBefore.begin(), namesBefore.end(), variants.variants.begin(),
                                         [](const auto& name, const auto& variant) {
                                             return name.equalsIgnoreCase(variant.name);
                                         });
    if (unchanged)
        return true;

    processor.getParameterUndoManager().clearUndoHistory();
    // The same steps as in deleteActiveVariant. When another variant was removed or the list was
    // only reordered, the active name and the live values stay as they are.
    if (activeDeleted)
    {
        applyBaseAndVariant(variants, root, nullptr);
        runtime.active = baseName;
        runtime.baseValuesModified = processor.isValueDirty();
        processor.invalidateGraphState();
    }
    processor.refreshActiveVariantState();
    processor.markStructureModified();
    processor.markDocumentChanged();
    processor.notifyHostNonParameterStateChanged();
    return true;
}

namespace
{
// Captures the selected modules into the active variant, or removes them from it (`edit` is the variant
// operation); the Base has no stored modules to change.
template <typename Edit>
bool editActiveVariantModules(Plugin::AudioPluginAudioProcessor& processor, GraphViewComponent* view, Edit edit)
{
    // Both are checked up front because the graph the view shows is dereferenced for the edit
    // below.
    if (view == nullptr || view->getGraph() == nullptr)
        return false;
    const juce::ScopedLock views(processor.getViewLock());
    const auto active = processor.getVariantRuntime().active.trim();
    if (Ser::isBaseVariantName(active))
        return false;
    auto* variant = processor.getPatchDocument().variants.findVariant(active);
    const auto ids = selectedModuleIds(*view);
    // The edit runs last in this test, so it is reached only with an existing variant and at least
    // one module id. It works directly on the stored modules; if it reports false, the undo
    // history and the change marks are left alone.
    if (variant == nullptr || ids.empty() || ! edit(variant->modules, processor.getGraph(), *view->getGraph(), ids))
        return false;
    processor.getParameterUndoManager().clearUndoHistory();
    processor.refreshActiveVariantState();
    processor.markStructureModified();
    processor.markDocumentChanged();
    processor.notifyHostNonParameterStateChanged();
    return true;
}
} // namespace

bool AudioPluginAudioProcessorEditor::captureSelectionIntoActiveVariant()
{
    // The generic lambda wraps the free function so it can be passed as an argument, and takes
    // lvalue references so the edit reaches the stored scope and not a copy.
    return editActiveVariantModules(processor, graphView.get(), [](auto&... arguments) {
        return Ser::captureModules(arguments...);
    });
}

bool AudioPluginAudioProcessorEditor::removeSelectionFromActiveVariant()
{
    return editActiveVariantModules(processor, graphView.get(), [](auto&... arguments) {
        return Ser::removeModules(arguments...);
    });
}

// Puts the named parameters of one module back to their stored values. Each id is looked up in the
// active variant first and then in the base, so a parameter the variant does not set returns to
// its base value. Returns true if at least one parameter was set.
bool AudioPluginAudioProcessorEditor::restoreParametersFromActiveVariant(GraphCore::NodeProcessor& module,
                                                                        const std::vector<std::string>& parameterIds)
{
    if (parameterIds.empty())
        return false;
    const juce::ScopedLock views(processor.getViewLock());
    auto& variants = processor.getPatchDocument().variants;
    const auto& runtime = processor.getVariantRuntime();
    const auto active = runtime.active.isEmpty() ? baseName : runtime.active;
    const auto& fallback = variants.committedBase.empty() ? variants.defaultState : variants.committedBase;
    const Ser::PatchVariant* variant = Ser::isBaseVariantName(active) ? nullptr : variants.findVariant(active);
    // With neither a variant nor a base state there is no source for any value, so the call ends
    // before the batch is opened.
    if (variant == nullptr && fallback.empty())
        return false;

    bool restored = false;
    // Lives until the function returns and so spans all parameter changes made in the loop.
    GraphCore::ParameterChangeScope batch;
    for (const auto& id : parameterIds)
    {
        auto* parameter = module.parameters.find(id);
        // Unknown ids and ids without a stored value are skipped one by one; they do not stop the
        // others from being restored.
        if (parameter == nullptr)
            continue;
        const juce::var* value = variant != nullptr ? Ser::findStoredValue(variant->modules, module.uuid, id) : nullptr;
        if (value == nullptr && ! fallback.empty())
            value = Ser::findStoredValue(fallback, module.uuid, id);
        if (value == nullptr)
            continue;
        Ser::setParameterFromVar(module, *parameter, *value, GraphCore::ParameterChangeStateApplied);
        restored = true;
    }
    return restored;
}

// Discards live edits by applying the committed base again, with the active variant on top if
// there is one.
bool AudioPluginAudioProcessorEditor::resetActiveVariant()
{
    const juce::ScopedLock views(processor.getViewLock());
    auto& root = processor.getGraph();
    auto& variants = processor.getPatchDocument().variants;
    auto& runtime = processor.getVariantRuntime();
    // These steps make sure both base copies exist, then let the committed one win. If both were
    // empty, both become a capture of the live graph; if a committed base exists, it replaces a
    // defaultState that saveBaseAround may have changed since.
    if (variants.defaultState.empty())
        variants.defaultState = Ser::captureGraphVariantState(root, VariantParameterFilter::all);
    if (variants.committedBase.empty())
        variants.committedBase = variants.defaultState;
    if (! variants.committedBase.empty())
        variants.defaultState = variants.committedBase;

    const auto active = runtime.active.isEmpty() ? baseName : runtime.active;
    const Ser::PatchVariant* variant = Ser::isBaseVariantName(active) ? nullptr : variants.findVariant(active);

    processor.getParameterUndoManager().clearUndoHistory();
    applyBaseAndVariant(variants, root, variant);
    // The general value flag is cleared in either case, but the base's own flag only when the base
    // alone was applied.
    processor.setValuesModified(false);
    if (variant == nullptr)
        runtime.baseValuesModified = false;
    processor.markDocumentChanged();
    processor.invalidateGraphState();
    processor.notifyHostNonParameterStateChanged();
    return true;
}

// ---- the hooks and the OpenGL thread ---------------------------------------------------------------------------

AudioPluginAudioProcessorEditor::VariantStateSources AudioPluginAudioProcessorEditor::readVariantStateSources() const
{
    // Every value edit the user makes moves the graph revision; a variant applied without change notices
    // moves it too, and the commands mark the document. A load or a restore moves the reload revision.
    const juce::ScopedLock views(processor.getViewLock());
    return { processor.getReloadRevision(), processor.getStructureRevision(), processor.getGraphRevision(),
             processor.getFrontPanelRevision(), processor.getVariantRuntime().active };
}

// Cheap check meant to be repeated: it compares revision counters and the active name with those
// of the last publication, and rebuilds the state only if one differs or the undo history has
// moved.
void AudioPluginAudioProcessorEditor::publishVariantStateIfChanged()
{
    if (! undoHistoryWatch.moved && readVariantStateSources() == publishedVariantSources)
        return;
    publishVariantState();
}

// Builds the snapshot in a local object and takes publishedVariantLock only for the final move, so
// readers on another thread never wait for the graph captures. The two queries take the view lock
// again, which works because it is re-entrant.
void AudioPluginAudioProcessorEditor::publishVariantState()
{
    // Read before the capture: a change made while it runs is seen by the next tick.
    publishedVariantSources = readVariantStateSources();
    undoHistoryWatch.moved = false;
    ++variantStatePublications;

    PublishedVariantState state;
    {
        const juce::ScopedLock views(processor.getViewLock());
        state.activeName = queryActiveVariantName();
        for (const auto& variant : processor.getPatchDocument().variants.variants)
            state.names.push_back(variant.name);
        state.modified = queryActiveVariantModified();
    }
    // Repeats the filter, pruning and emptiness test of createVariant, so the flag tells whether a
    // capture of all modules would be accepted.
    auto all = Ser::captureGraphVariantState(processor.getGraph(), VariantParameterFilter::variant);
    all.pruneEmpty();
    state.allModulesCapture = ! all.empty();
    state.frontPanelModulesCapture = ! captureFrontPanelModules().empty();
    std::lock_guard lock(publishedVariantLock);
    publishedVariantState = std::move(state);
}

// Returns a copy made under the lock, so the caller can read it without holding anything while a
// new state is being published.
AudioPluginAudioProcessorEditor::PublishedVariantState AudioPluginAudioProcessorEditor::getPublishedVariantState() const
{
    std::lock_guard lock(publishedVariantLock);
    return publishedVariantState;
}

// On the message thread the command runs at once and its real result is returned. On any other
// thread it is queued, and the return value is a forecast that expected makes from the published
// snapshot.
bool AudioPluginAudioProcessorEditor::runVariantCommand(std::function<bool(AudioPluginAudioProcessorEditor&)> command,
                                                        std::function<bool(const PublishedVariantState&)> expected)
{
    // Each command changes the document's variants inside the view lock, which it takes itself.
    const auto run = [](AudioPluginAudioProcessorEditor& editor, const auto& toRun) {
        // The state is published even when the command fails, so the next read of the snapshot
        // reflects what the command left behind.
        const bool done = toRun(editor);
        editor.publishVariantState();
        return done;
    };
    if (isMessageThread())
        return run(*this, command);
    // The live document, the graph's values and the undo history belong to the message thread; the command
    // runs there, after the frame that asked for it.
    const bool answer = expected(getPublishedVariantState());
    // The command is captured by value because it outlives this call, and the pointer turns null
    // if the window closes before the message arrives. The forecast was taken before queuing, so
    // it describes the state without this command.
    juce::MessageManager::callAsync([safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this), command, run] {
        if (safeThis != nullptr)
            run(*safeThis, command);
    });
    return answer;
}

// Connects the graph view's callbacks to the commands above; graphView must already exist. Queries
// read live data on the message thread and the snapshot elsewhere. Each forecast repeats the
// refusals of its command, so a change to a command's conditions has to be made here too.
void AudioPluginAudioProcessorEditor::installVariantHooks()
{
    using Editor = AudioPluginAudioProcessorEditor;
    using State = PublishedVariantState;
    auto& view = *graphView;

    view.getActiveVariantName = [this] {
        return isMessageThread() ? queryActiveVariantName() : getPublishedVariantState().activeName;
    };
    view.isActiveVariantModified = [this] {
        return isMessageThread() ? queryActiveVariantModified() : getPublishedVariantState().modified;
    };
    view.applyVariant = [this](const juce::String& name) {
        return runVariantCommand([name](Editor& editor) { return editor.processor.applyVariantByName(name); },
                                 [name](const State& state) {
                                     return Ser::isBaseVariantName(name) || containsIgnoringCase(state.names, name.trim());
                                 });
    };
    view.createVariant = [this](const juce::String& name, const juce::String& description,
                                Ser::VariantCaptureMode mode) {
        // The selection belongs to the message thread, where the create dialog asks for it.
        const bool anySelected = mode == Ser::VariantCaptureMode::SelectedModules && graphView != nullptr
                                 && ! graphView->getSelectedNodeComponents().empty();
        // Names and modes are captured by value, since the parameters are references that may be
        // gone when the queued command runs.
        return runVariantCommand(
            [name, description, mode](Editor& editor) { return editor.createVariant(name, description, mode); },
            [name, mode, anySelected](const State& state) {
                if (Ser::isBaseVariantName(name))
                    return false;
                switch (mode)
                {
                    case Ser::VariantCaptureMode::AllModules: return state.allModulesCapture;
                    case Ser::VariantCaptureMode::SelectedModules: return anySelected;
                    case Ser::VariantCaptureMode::FrontPanelModules: return state.frontPanelModulesCapture;
                    default: return false;
                }
            });
    };
    view.editActiveVariant = [this](const juce::String& name, const juce::String& description,
                                    const std::vector<uuids::uuid>& modules) {
        return runVariantCommand(
            [name, description, modules](Editor& editor) { return editor.editActiveVariant(name, description, modules); },
            [name](const State& state) {
                // Mirrors editActiveVariant. With Lead active and Lead and Pad stored, "lead" is
                // accepted as a change of case, while "Pad" is refused because another variant has
                // it.
                const auto active = state.activeName.trim();
                if (Ser::isBaseVariantName(active) || ! containsIgnoringCase(state.names, active)
                    || Ser::isBaseVariantName(name))
                    return false;
                const auto wanted = name.trim();
                return wanted.equalsIgnoreCase(active) || ! containsIgnoringCase(state.names, wanted);
            });
    };
    view.saveActiveVariant = [this] {
        return runVariantCommand([](Editor& editor) { return editor.updateActiveVariant(); },
                                 [](const State& state) {
                                     return Ser::isBaseVariantName(state.activeName)
                                            || containsIgnoringCase(state.names, state.activeName);
                                 });
    };
    view.deleteActiveVariant = [this] {
        return runVariantCommand([](Editor& editor) { return editor.deleteActiveVariant(); },
                                 [](const State& state) {
                                     const auto active = state.activeName.trim();
                                     return ! Ser::isBaseVariantName(active) && containsIgnoringCase(state.names, active);
                                 });
    };
    // The forecast is a constant because applyVariantList returns true on every path; the same
    // holds for resetActiveVariant below.
    view.applyVariantList = [this](const std::vector<juce::String>& order, const std::vector<juce::String>& removed) {
        return runVariantCommand([order, removed](Editor& editor) { return editor.applyVariantList(order, removed); },
                                 [](const State&) { return true; });
    };
    // The selection and a module reference belong to the message thread's moment: these run there only.
    view.addSelectedModulesToVariant = [this] { return isMessageThread() && captureSelectionIntoActiveVariant(); };
    // The thread test comes first, so on another thread the selection is not even read and the
    // answer is false.
    view.removeSelectedModulesFromVariant = [this] { return isMessageThread() && removeSelectionFromActiveVariant(); };
    view.restoreParametersFromVariant = [this](GraphCore::NodeProcessor& module, const std::vector<std::string>& ids) {
        return isMessageThread() && restoreParametersFromActiveVariant(module, ids);
    };
    view.revertToActiveVariant = [this] {
        return runVariantCommand([](Editor& editor) { return editor.resetActiveVariant(); },
                                 [](const State&) { return true; });
    };
}

} // namespace Vostrelle::Quillmere::UI
