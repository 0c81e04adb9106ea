/*
 * Checks a patch graph from the top down before it is saved and stops at the first problem.
 * validateGraphScopeForSave() handles one graph per call: validateOneLevel() inspects it under its
 * structure lock, first the list sizes, then modules, then cables, and hands back the submodules
 * it met. With that lock released, the function calls itself for the nested graphs. The scope name
 * grows by one module name per level, which lets a message point to the nested graph concerned.
 */
#include "PatchSaveValidation.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/GraphStateJson.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;

juce::String quoted(const juce::String& text) { return "\"" + text + "\""; }

juce::String moduleOrderMessage(const juce::String& scope)
{
    return "The patch was not saved because graph scope " + quoted(scope) + " has an invalid module-order sequence.";
}

juce::String connectionOrderMessage(const juce::String& scope)
{
    return "The patch was not saved because graph scope " + quoted(scope)
           + " has an invalid connection-order sequence.";
}

juce::String cableEndText(const NodeProcessor& module, const std::string& word, const uuids::uuid& pin)
{
    // An empty word means the pin could not be named, so its uuid is shown instead. The module's
    // name appears as stored, not sanitised.
    const auto end = word.empty() ? "<missing pin " + uuids::to_string(pin) + ">" : word;
    return juce::String(module.name) + "." + juce::String(end);
}

// A submodule still to be checked. The shared pointer keeps it, and with it the nested graph,
// alive after the parent's lock is released, even if the parent drops the module meanwhile.
struct ChildScope
{
    std::shared_ptr<Processors::SubmoduleProcessor> submodule;
    juce::String name;
};

// Steps 3 to 6 under the graph's structure lock; fills the submodules to descend into afterwards.
bool validateOneLevel(Graph& graph, const juce::String& scope, juce::String& message, std::vector<ChildScope>& children)
{
    std::lock_guard lock(graph.mutex);
    // Equal sizes together with known, unrepeated ids prove that the order list is a permutation
    // of the map. For nodes a, b, c the list a, a, b passes this size test and fails below at the
    // second a.
    if (graph.moduleOrder.size() != graph.nodes.size())
    {
        message = moduleOrderMessage(scope);
        return false;
    }
    if (graph.connectionOrder.size() != graph.edges.size())
    {
        message = connectionOrderMessage(scope);
        return false;
    }

    std::unordered_set<uuids::uuid> seenModules;
    std::unordered_set<std::string> seenNames;
    seenModules.reserve(graph.nodes.size());
    seenNames.reserve(graph.nodes.size());
    for (const auto& moduleId : graph.moduleOrder)
    {
        const auto found = graph.nodes.find(moduleId);
        if (found == graph.nodes.end() || ! seenModules.insert(moduleId).second)
        {
            message = moduleOrderMessage(scope);
            return false;
        }
        const auto& module = found->second;
        // An empty slot has no name to check and is passed over here; a cable attached to it is
        // refused further down.
        if (module == nullptr)
            continue;
        const auto name = GraphCore::sanitiseNodeName(module->name);
        if (name.empty())
        {
            message = "The patch was not saved because graph scope " + quoted(scope)
                      + " contains a module with no valid name.\n\nGive the module a name, then save again.";
            return false;
        }
        // Names are compared after sanitising, so two that differ as typed but sanitise alike
        // count as duplicates.
        if (! seenNames.insert(name).second)
        {
            message = "The patch was not saved because it is corrupt: graph scope " + quoted(scope)
                      + " contains more than one module named " + quoted(juce::String(name))
                      + ".\n\nPortable patch cables use module names, so this would create ambiguous or "
                        "self-connected edges. Rename or remove the duplicate module, then save again. If only "
                        "one copy is visible, the graph contains a hidden duplicate left by an older edit.";
            return false;
        }
        if (auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(module))
            children.push_back({ std::move(submodule), scope + " / " + juce::String(name) });
    }

    std::unordered_set<uuids::uuid> seenEdges;
    seenEdges.reserve(graph.edges.size());
    for (const auto& edgeId : graph.connectionOrder)
    {
        if (! graph.edges.contains(edgeId) || ! seenEdges.insert(edgeId).second)
        {
            message = connectionOrderMessage(scope);
            return false;
        }
    }

    // Walks the map rather than connectionOrder, which the loop above has shown to hold the same
    // ids. Both ends must resolve to non-null modules before they are dereferenced for their pin
    // words.
    for (const auto& [edgeId, edge] : graph.edges)
    {
        const auto source = graph.nodes.find(edge.sourceNode);
        const auto target = graph.nodes.find(edge.targetNode);
        if (source == graph.nodes.end() || source->second == nullptr || target == graph.nodes.end()
            || target->second == nullptr)
        {
            message = "The patch was not saved because graph scope " + quoted(scope) + " contains cable "
                      + juce::String(uuids::to_string(edgeId)) + " whose source or target module is missing.";
            return false;
        }
        const auto sourceWord = Serialization::formatPinEndpoint(*source->second, GraphCore::PinSide::Output,
                                                                 edge.sourcePin);
        const auto targetWord = Serialization::formatPinEndpoint(*target->second, GraphCore::PinSide::Input,
                                                                 edge.targetPin);
        if (sourceWord.empty() || targetWord.empty())
        {
            message = "The patch was not saved because a cable cannot be serialized safely in graph scope "
                      + quoted(scope) + ".\n\n" + cableEndText(*source->second, sourceWord, edge.sourcePin) + " -> "
                      + cableEndText(*target->second, targetWord, edge.targetPin)
                      + "\n\nThe live graph was left unchanged.";
            return false;
        }
    }
    return true;
}
} // namespace

bool validateGraphScopeForSave(Graph* graph, const juce::String& scopeName, juce::String& message, int scopeLevel)
{
    if (graph == nullptr)
    {
        message = "The patch graph is missing.";
        return false;
    }

    std::vector<ChildScope> children;
    if (! validateOneLevel(*graph, scopeName, message, children))
        return false;

    // A restore reads no more levels than this; a deeper graph would be written as a file that cannot be
    // read back.
    if (! children.empty() && scopeLevel >= Serialization::maximumGraphNestingDepth)
    {
        // With a limit of 3, say, a graph at level 3 passes only when it holds no submodules,
        // since their graphs would be at level 4.
        message = "The submodule graph is nested too deeply.";
        return false;
    }
    // Children are visited in module order, depth first, and the first failure ends the walk, so
    // message keeps the text of that one problem.
    for (const auto& child : children)
        if (! validateGraphScopeForSave(&child.submodule->nestedGraph, child.name, message, scopeLevel + 1))
            return false;
    return true;
}

} // namespace Vostrelle::Quillmere::Plugin
