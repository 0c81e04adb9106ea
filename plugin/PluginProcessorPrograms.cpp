/*
 * Presents the patch's variants to the host as numbered programs and switches the graph between
 * them. A host request is only parked in pendingProgram; handleProgramChanges, run from the timer,
 * takes it and calls applyVariantByName, which brings the base scope up to date, writes base and
 * variant values into the graph and records the active name. From that name
 * refreshActiveVariantState derives the program number and the parameter sets by which
 * parameterValueChanged decides whether a change dirties the patch. The view lock guards the
 * variants, and variantParameterSetsLock only the finished sets.
 */
#include "PluginProcessor.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/VariantOperations.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Plugin
{
namespace
{
namespace Ser = Vostrelle::Quillmere::Serialization;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::Parameter;
using Ser::VariantParameterFilter;

// Also the name applied for program 0 and stored as the active one, so isBaseVariantName has to
// accept it.
const juce::String baseProgramName { "Default" };

// The parameters a variant's scope would set: stored values of capturable parameters of the modules its
// entries find, at every depth.
void collectVariantParameters(const Ser::VariantScopeState& scope, Graph& graph,
                              std::unordered_set<Parameter*>& parameters, int depth)
{
    const Ser::ModuleLookup modules(graph);
    for (const auto& entry : scope.entries)
    {
        // An entry whose module is not found is skipped together with its child scope.
        const auto module = modules.find(entry);
        if (module == nullptr)
            continue;
        for (const auto& [id, value] : entry.values)
            if (auto* parameter = module->parameters.find(id);
                parameter != nullptr && Ser::isCapturableParameter(*module, id, *parameter, VariantParameterFilter::variant))
                parameters.insert(parameter);
        // A child scope is matched against the submodule's own nested graph; the depth limit
        // bounds the recursion.
        auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(module.get());
        if (submodule != nullptr && entry.child != nullptr && depth < Ser::maximumVariantScopeDepth)
            collectVariantParameters(*entry.child, submodule->nestedGraph, parameters, depth + 1);
    }
}
} // namespace

int AudioPluginAudioProcessor::getNumPrograms()
{
    return programCount;
}

int AudioPluginAudioProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void AudioPluginAudioProcessor::setCurrentProgram(int index)
{
    // An index out of range is ignored, and a second request before the next tick replaces the
    // first.
    if (index >= 0 && index < programCount)
        pendingProgram.store(index);
}

// The host is never shown the variants' own names: those change with every edit, and a program's name is
// expected to stay put.
const juce::String AudioPluginAudioProcessor::getProgramName(int index)
{
    if (index == 0)
        return baseProgramName;
    if (index > 0 && index < programCount)
        return "Variant " + juce::String(index);
    return {};
}

void AudioPluginAudioProcessor::changeProgramName(int, const juce::String&) {}

void AudioPluginAudioProcessor::handleProgramChanges()
{
    // Taking the request leaves -1, meaning none, so each one is handled once.
    const int program = pendingProgram.exchange(-1);
    if (program >= 0 && graph != nullptr)
    {
        // Held from the lookup until the variant is applied; the lock is re-entrant, so
        // applyVariantByName can take it again.
        const juce::ScopedLock views(viewLock);
        const auto& variants = document.variants.variants;
        if (program == 0)
            applyVariantByName(baseProgramName);
        else if (static_cast<std::size_t>(program) <= variants.size())
        {
            // Program 0 is the base, so program 3 is variants[2]; with only two variants it
            // changes nothing.
            const auto name = variants[static_cast<std::size_t>(program - 1)].name;
            applyVariantByName(name);
        }
    }
    // The flag is also raised when an edit moves the active variant, so this runs even without a
    // request.
    if (programChanged.exchange(false))
        updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

void AudioPluginAudioProcessor::refreshActiveVariantState()
{
    // The variants may have changed under the base scopes: the next edit follows the whole graph.
    forgetBaseStatesSync();
    updateCurrentProgramFromActiveVariant();
    refreshVariantParameterSets();
}

void AudioPluginAudioProcessor::updateCurrentProgramFromActiveVariant()
{
    const juce::ScopedLock views(viewLock);
    const auto active = variantRuntime.active.trim();
    const bool baseActive = Ser::isBaseVariantName(active);

    int program = 0;
    if (! baseActive)
    {
        const auto& variants = document.variants.variants;
        // Program 0 is taken by the base, which leaves programCount - 1 numbers; an active variant
        // beyond them is reported as program 0.
        const auto withProgram = std::min(variants.size(), static_cast<std::size_t>(programCount - 1));
        for (std::size_t i = 0; i < withProgram; ++i)
            if (variants[i].name.equalsIgnoreCase(active))
            {
                program = static_cast<int>(i) + 1;
                break;
            }
    }
    if (currentProgram.exchange(program) != program)
        programChanged.store(true);
}

void AudioPluginAudioProcessor::refreshVariantParameterSets()
{
    // Cleared before the walk, so a structure change that arrives during it marks the sets stale
    // again.
    variantParameterSetsStale.store(false);
    const juce::ScopedLock views(viewLock);
    const auto active = variantRuntime.active.trim();
    const bool baseActive = Ser::isBaseVariantName(active);
    std::unordered_set<Parameter*> variantParameters;
    std::unordered_set<Parameter*> drivenParameters;
    std::unordered_set<Parameter*> unsourcedParameters;
    if (graph != nullptr)
    {
        Ser::collectCableDrivenParameters(*graph, drivenParameters);
        Ser::collectUnsourcedParameters(*graph, unsourcedParameters);
        // Variants past the program list are still variants: only the program number stops at 127.
        if (! baseActive)
            if (const auto* variant = document.variants.findVariant(active))
                collectVariantParameters(variant->modules, *graph, variantParameters, 0);
    }
    // The sets are built outside this lock and only swapped under it, so parameterValueChanged
    // waits briefly; the old contents are freed after it is released.
    const std::lock_guard lock(variantParameterSetsLock);
    activeVariantParameters.swap(variantParameters);
    cableDrivenParameters.swap(drivenParameters);
    unsourcedCabledParameters.swap(unsourcedParameters);
}

void AudioPluginAudioProcessor::refreshVariantParameterSetsIfStale() const
{
    // Off the message thread nothing is rebuilt, and the caller gets the sets as they last stood.
    if (variantParameterSetsStale.load() && juce::MessageManager::existsAndIsCurrentThread())
        const_cast<AudioPluginAudioProcessor*>(this)->refreshVariantParameterSets();
}

std::unordered_set<Vostrelle::GraphCore::Parameter*> AudioPluginAudioProcessor::getActiveVariantParameters() const
{
    refreshVariantParameterSetsIfStale();
    const std::lock_guard lock(variantParameterSetsLock);
    return activeVariantParameters;
}

std::unordered_set<Vostrelle::GraphCore::Parameter*> AudioPluginAudioProcessor::getCableDrivenParameters() const
{
    refreshVariantParameterSetsIfStale();
    const std::lock_guard lock(variantParameterSetsLock);
    return cableDrivenParameters;
}

// Returns false, with nothing changed, when there is no graph or no variant of that name.
bool AudioPluginAudioProcessor::applyVariantByName(const juce::String& name)
{
    if (graph == nullptr)
        return false;
    const juce::ScopedLock views(viewLock);
    auto& variants = document.variants;
    const bool toBase = Ser::isBaseVariantName(name);
    const Ser::PatchVariant* target = toBase ? nullptr : variants.findVariant(name.trim());
    if (! toBase && target == nullptr)
        return false;

    if (variants.defaultState.empty())
        variants.defaultState = Ser::captureGraphVariantState(*graph, VariantParameterFilter::all);
    if (variants.committedBase.empty())
        variants.committedBase = variants.defaultState;

    // Leaving the base drops what was changed while it was active (the default scope is applied below as it
    // stands); leaving a variant keeps, in the base, the changes made to parameters the variant does not set.
    const auto activeName = variantRuntime.active.trim();
    // Restores the flag as it was when the base was entered: entered unmodified, then a knob
    // turned, it goes back to false because that turn is dropped.
    if (Ser::isBaseVariantName(activeName))
        valueDirty.store(variantRuntime.baseValuesModified);
    else if (const auto* current = variants.findVariant(activeName))
        Ser::updateFromGraphExcept(variants.defaultState, *graph, &current->modules);

    // Undoing a value edit made under the previous entry would write it into this one.
    parameterUndoManager.clearUndoHistory();

    Ser::applyBaseAndVariant(variants.defaultState, target != nullptr ? &target->modules : nullptr, *graph);

    // The active name must be set before the refresh below, which finds the variant by it.
    if (target != nullptr)
        variantRuntime.active = target->name;
    else
    {
        variantRuntime.active = baseProgramName;
        variantRuntime.baseValuesModified = valueDirty.load();
    }

    refreshActiveVariantState();
    graphRevision.fetch_add(1);
    notifyHostNonParameterStateChanged();
    return true;
}

} // namespace Vostrelle::Quillmere::Plugin
