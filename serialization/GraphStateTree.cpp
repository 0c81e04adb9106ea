/*
 * Writes a live module graph into a juce::ValueTree and can later replace one module's parameters
 * inside such a tree. serializeGraphToValueTree locks the graph and hands it to writeGraphTree,
 * which writes settings, nodes, edges and descriptors in that order; a node that owns a graph
 * sends it through writeGraphTree again, one level deeper and under that graph's own lock. One
 * report is passed by reference through the whole recursion, so its counts and problems cover the
 * nested levels too. updateNodeParamsInGraphTree runs the same parameter writer for a single
 * module and puts the result into the node child with that uuid.
 */
#include "GraphStateTree.h"

#include "GraphStateJson.h"
#include "GraphTreeNodeEncodings.h"
#include "ModuleRoles.h"
#include "StoredParameterValues.h"

#include <unordered_set>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
using GraphCore::NodeProcessor;
using GraphCore::PinSide;
using Kind = GraphSerializationProblemKind;

const juce::Identifier asyncKey { "async" };
const juce::Identifier versionKey { "version" };
const juce::Identifier nodesType { "nodes" };
const juce::Identifier edgesType { "edges" };
const juce::Identifier edgeType { "edge" };
const juce::Identifier descriptorsType { "descriptors" };
const juce::Identifier idKey { "id" };
const juce::Identifier nameKey { "name" };
const juce::Identifier mutedKey { "muted" };
const juce::Identifier srcKey { "src" };
const juce::Identifier srcPinKey { "srcPin" };
const juce::Identifier dstKey { "dst" };
const juce::Identifier dstPinKey { "dstPin" };
const juce::Identifier paramsType { "params" };
const juce::Identifier submoduleGraphType { "submodule-graph" };
const juce::Identifier graphStateType { "GraphState" };

juce::String uuidText(const uuids::uuid& id) { return toJuceString(uuids::to_string(id)); }

// The report keeps the kind as a plain 32-bit integer. Callers pass empty braces for source and
// target when the problem concerns no particular connection.
void addProblem(GraphSerializationReport& report, Kind kind, const juce::String& scope, juce::String source,
                juce::String target, juce::String detail)
{
    report.problems.push_back({ static_cast<std::int32_t>(kind), scope, std::move(source), std::move(target),
                                std::move(detail) });
}

// One end of a connection as a problem names it: the module's name (its uuid when it is gone or unnamed),
// then the pin key (its uuid when the pin has no key).
juce::String describeEdgeEndpoint(const NodeProcessor* module, const uuids::uuid& moduleId, const std::string& pinKey,
                                  const uuids::uuid& pinId)
{
    // A module named "Osc" with the pin key "group:out:0" reads as "Osc.group:out:0". A null
    // module gives its uuid instead, so a dangling end can still be traced.
    const auto moduleText = module != nullptr && ! module->name.empty() ? toJuceString(module->name) : uuidText(moduleId);
    const auto pinText = ! pinKey.empty() ? toJuceString(pinKey) : "<pin " + uuidText(pinId) + ">";
    return moduleText + "." + pinText;
}

// Declared ahead because the calls form a ring: this function reaches writeNodeTree, that one
// writeSubmoduleGraphTree, and that one comes back here.
void writeGraphTree(GraphCore::Graph& graph, const GraphCore::NodeEditorStateMap* editorStates,
                    const GraphCore::GraphSettings& settings, juce::ValueTree& target, const juce::String& scope,
                    GraphSerializationReport& report, int depth);

// Adds the module's own graph to its node child, or nothing when the module owns none. `depth` is
// the level of the graph that contains the module, 1 for the outermost.
void writeSubmoduleGraphTree(NodeProcessor& module, juce::ValueTree& nodeTree, GraphSerializationReport& report,
                             const juce::String& scope, int depth)
{
    const auto nested = findNestedGraphScope(module);
    if (! nested.has_value() || nested->graph == nullptr)
        return;

    // Inside scope "Main", a submodule named "Voice" gives "Main / Voice"; an unnamed one shows
    // its type name instead.
    const auto nestedScope = scope + " / " + toJuceString(module.name.empty() ? module.getTypeName() : module.name);
    // Submodules cannot nest deeper than the stored forms allow; a level beyond that (only a submodule
    // holding itself could make one) would recurse without end, so it is reported instead of written.
    if (depth >= maximumGraphNestingDepth)
    {
        // At the limit the nested graph would lie one level beyond it. Its modules are not counted
        // as seen, so this problem entry alone is what turns ok false.
        addProblem(report, Kind::GraphUnavailable, nestedScope, {}, {}, "The submodule graph is nested too deeply.");
        return;
    }

    juce::ValueTree holder { submoduleGraphType };
    juce::ValueTree nestedTree { graphStateType };
    // Without a settings pointer, default-constructed settings are written, so every nested tree
    // still gets its settings from toValueTree().
    const GraphCore::GraphSettings nestedSettings = nested->settings != nullptr ? *nested->settings
                                                                                : GraphCore::GraphSettings {};
    {
        // The surrounding graph's lock is still held here, so locks are taken from the outer graph
        // inward. Code that needs both must keep this order, or two threads could each wait for
        // the other.
        std::lock_guard nestedLock(nested->graph->mutex);
        writeGraphTree(*nested->graph, nested->editorStates, nestedSettings, nestedTree, nestedScope, report,
                       depth + 1);
    }
    holder.appendChild(nestedTree, nullptr);
    nodeTree.appendChild(holder, nullptr);
}

juce::ValueTree writeNodeTree(const std::shared_ptr<NodeProcessor>& module, GraphSerializationReport& report,
                              const juce::String& scope, int depth)
{
    juce::ValueTree node { juce::Identifier(toJuceString(module->getTypeName())) };
    node.setProperty(idKey, uuidText(module->uuid), nullptr);
    node.setProperty(nameKey, toJuceString(module->name), nullptr);
    node.setProperty(mutedKey, module->muted.load(), nullptr);
    // This sequence fixes the order of the children: structure, params, whatever the module adds
    // itself, then the nested graph. saveExtraState receives the node child itself and not a child
    // of its own, so the names a module uses there share one space with "id", "name", "muted" and
    // the children written here.
    writeNodeStructureTree(module, node);
    writeNodeParamsTree(module, node);
    module->saveExtraState(node);
    writeSubmoduleGraphTree(*module, node, report, scope, depth);
    return node;
}

// Follows connectionOrder and not the edge map, so the stored edges keep that sequence. An edge
// that fails a test is reported and skipped, and the loop goes on with the next one.
void writeEdges(GraphCore::Graph& graph, juce::ValueTree& target, const juce::String& scope,
                GraphSerializationReport& report)
{
    juce::ValueTree edges { edgesType };
    // The loop below meets only listed ids, so a live edge absent from the list shows up through
    // this comparison: 5 edges against 4 listed ids is reported although all 4 are written. When
    // the sizes agree, an unlisted edge implies a repeated or unknown id in the list, and the loop
    // reports both of those.
    if (graph.connectionOrder.size() != graph.edges.size())
        addProblem(report, Kind::GraphUnavailable, scope, {}, {},
                   "The graph connection-order sequence does not match the live cable set.");

    std::unordered_set<uuids::uuid> met;
    met.reserve(graph.connectionOrder.size());
    for (const auto& edgeId : graph.connectionOrder)
    {
        // insert() gives false when the id was met before. Without this test the same edge would
        // be stored twice.
        if (! met.insert(edgeId).second)
        {
            addProblem(report, Kind::GraphUnavailable, scope, {}, {},
                       "Connection order contains duplicate edge " + uuidText(edgeId) + ".");
            continue;
        }
        const auto found = graph.edges.find(edgeId);
        if (found == graph.edges.end())
        {
            addProblem(report, Kind::GraphUnavailable, scope, {}, {},
                       "Connection order refers to missing edge " + uuidText(edgeId) + ".");
            continue;
        }
        // Counted only once the id has proved to name a live edge. Duplicate and dangling ids
        // therefore leave the two connection counts equal, and it is their problem entries that
        // make ok false.
        ++report.connectionsSeen;
        const auto& edge = found->second;

        // An id that is absent and an id whose entry holds a null pointer both come back as null,
        // so both are reported as a missing module.
        const auto moduleOf = [&graph](const uuids::uuid& id) -> std::shared_ptr<NodeProcessor> {
            const auto it = graph.nodes.find(id);
            return it == graph.nodes.end() ? nullptr : it->second;
        };
        const auto source = moduleOf(edge.sourceNode);
        const auto destination = moduleOf(edge.targetNode);
        // Both keys are made before the tests below because the problem texts use them as well.
        // The source is named among its module's outputs, the target among its module's inputs.
        const auto sourceKey = source != nullptr ? makePinKey(source, PinSide::Output, edge.sourcePin) : std::string();
        const auto destinationKey = destination != nullptr ? makePinKey(destination, PinSide::Input, edge.targetPin)
                                                           : std::string();
        const auto sourceText = describeEdgeEndpoint(source.get(), edge.sourceNode, sourceKey, edge.sourcePin);
        const auto destinationText = describeEdgeEndpoint(destination.get(), edge.targetNode, destinationKey,
                                                          edge.targetPin);
        const auto refuse = [&](Kind kind, juce::String detail) {
            addProblem(report, kind, scope, sourceText, destinationText, std::move(detail));
        };
        const auto edgeText = "Edge " + uuidText(edgeId);
        // The modules are tested before the keys: a missing module also leaves its key empty, and
        // testing the key first would report it as an unnamed pin.
        if (source == nullptr)
        {
            refuse(Kind::SourceModuleMissing, edgeText + " refers to source node " + uuidText(edge.sourceNode) + ".");
            continue;
        }
        if (destination == nullptr)
        {
            refuse(Kind::TargetModuleMissing, edgeText + " refers to target node " + uuidText(edge.targetNode) + ".");
            continue;
        }
        if (sourceKey.empty())
        {
            refuse(Kind::SourcePinUnnamed, edgeText + " refers to source pin " + uuidText(edge.sourcePin)
                                               + ", which is absent from the source module's current output schema.");
            continue;
        }
        if (destinationKey.empty())
        {
            refuse(Kind::TargetPinUnnamed, edgeText + " refers to target pin " + uuidText(edge.targetPin)
                                               + ", which is absent from the target module's current input schema.");
            continue;
        }

        // The pin uuids are not stored. resolvePinKey turns each key back into the uuid of the
        // matching pin on the module.
        juce::ValueTree child { edgeType };
        child.setProperty(idKey, uuidText(edgeId), nullptr);
        child.setProperty(srcKey, uuidText(edge.sourceNode), nullptr);
        child.setProperty(srcPinKey, toJuceString(sourceKey), nullptr);
        child.setProperty(dstKey, uuidText(edge.targetNode), nullptr);
        child.setProperty(dstPinKey, toJuceString(destinationKey), nullptr);
        edges.appendChild(child, nullptr);
        ++report.connectionsWritten;
    }
    // Appended even when empty, so a graph without cables still has an "edges" child.
    target.appendChild(edges, nullptr);
}

// Runs under the graph's structure lock.
void writeGraphTree(GraphCore::Graph& graph, const GraphCore::NodeEditorStateMap* editorStates,
                    const GraphCore::GraphSettings& settings, juce::ValueTree& target, const juce::String& scope,
                    GraphSerializationReport& report, int depth)
{
    // Clears what an earlier write left but keeps the tree's type, which the caller chose. The
    // target must already have a type, since an invalid ValueTree has nothing to hold properties
    // or children.
    target.removeAllChildren(nullptr);
    target.removeAllProperties(nullptr);
    target.setProperty(asyncKey, graph.asyncDispatch, nullptr);
    target.setProperty(versionKey, 1, nullptr);
    target.appendChild(settings.toValueTree(), nullptr);

    juce::ValueTree nodes { nodesType };
    // modulesSeen counts list entries and not map entries. With 5 modules and 4 of them listed,
    // seen and written would both be 4, so the difference has to be reported here.
    if (graph.moduleOrder.size() != graph.nodes.size())
        addProblem(report, Kind::GraphUnavailable, scope, {}, {},
                   "The graph module-order sequence does not match the live module set.");
    for (const auto& id : graph.moduleOrder)
    {
        // Raised before the tests, unlike connectionsSeen. Of three entries with one dangling,
        // three are seen and two are written.
        ++report.modulesSeen;
        const auto found = graph.nodes.find(id);
        if (found == graph.nodes.end())
        {
            addProblem(report, Kind::ModuleNotSerializable, scope, {}, {},
                       "Module order refers to missing node " + uuidText(id) + ".");
            continue;
        }
        if (found->second == nullptr)
        {
            addProblem(report, Kind::ModuleNotSerializable, scope, {}, {},
                       "Node " + uuidText(id) + " is not a NodeProcessor.");
            continue;
        }
        nodes.appendChild(writeNodeTree(found->second, report, scope, depth), nullptr);
        ++report.modulesWritten;
    }
    target.appendChild(nodes, nullptr);

    writeEdges(graph, target, scope, report);

    // In module order: the editor states' own map has no order that two instances holding the same patch share.
    juce::ValueTree descriptors { descriptorsType };
    // A null map means there are no editor states to store; the "descriptors" child is then
    // appended empty.
    if (editorStates != nullptr)
        for (const auto& id : graph.moduleOrder)
        {
            const auto state = editorStates->find(id);
            // A module without an editor state is ordinary, so nothing is reported or counted
            // here. The test against graph.nodes keeps out a state whose module is listed but no
            // longer present.
            if (state == editorStates->end() || state->second == nullptr || ! graph.nodes.contains(id))
                continue;
            juce::ValueTree descriptor { juce::Identifier(uuidText(id)) };
            GraphCore::writeNodeEditorState(*state->second, descriptor);
            descriptors.appendChild(descriptor, nullptr);
        }
    target.appendChild(descriptors, nullptr);
}

// Depth first: a module's nested graph is searched before the modules after it.
juce::ValueTree findNodeTreeById(const juce::ValueTree& graphTree, const juce::String& idText, int depth = 1)
{
    // A tree without a "nodes" child gives an invalid tree here, which has no children, so the
    // loop does not run and the search ends with an invalid result.
    for (const auto& node : graphTree.getChildWithName(nodesType))
    {
        // A ValueTree is a handle to shared data, so a caller that changes the returned node
        // changes the stored tree, even though `graphTree` is const here.
        if (node.getProperty(idKey).toString() == idText)
            return node;
        // The same limit as the writer's, with depth counted from 1 in both, so every level that
        // the writer can produce is searched.
        if (depth >= maximumGraphNestingDepth)
            continue;
        for (const auto& nested : node.getChildWithName(submoduleGraphType))
            if (auto found = findNodeTreeById(nested, idText, depth + 1); found.isValid())
                return found;
    }
    return {};
}
} // namespace

GraphSerializationReport serializeGraphToValueTree(GraphCore::Graph* graph,
                                                   const GraphCore::NodeEditorStateMap* editorStates,
                                                   const GraphCore::GraphSettings& settings, juce::ValueTree& target,
                                                   const juce::String& scope)
{
    GraphSerializationReport report;
    if (graph == nullptr)
    {
        addProblem(report, Kind::GraphUnavailable, scope, {}, {}, "The graph pointer is null.");
        return report;
    }
    {
        std::lock_guard lock(graph->mutex);
        writeGraphTree(*graph, editorStates, settings, target, scope, report, 1);
    }
    // Both tests are needed. A nested graph dropped for its depth changes no count but leaves a
    // problem, while the counts confirm that each entry seen was also written.
    report.ok = report.problems.empty() && report.modulesWritten == report.modulesSeen
                && report.connectionsWritten == report.connectionsSeen;
    return report;
}

// Works in two steps: the values are read under the graph's lock, then the tree is edited after
// the lock is released. That lock does not guard `graphTree`, so the caller has to keep other
// threads away from the tree during the call.
bool updateNodeParamsInGraphTree(GraphCore::Graph* graph, const uuids::uuid& moduleId, juce::ValueTree& graphTree)
{
    if (graph == nullptr || ! graphTree.isValid())
        return false;

    juce::ValueTree params;
    {
        std::lock_guard lock(graph->mutex);
        const auto found = graph->nodes.find(moduleId);
        if (found == graph->nodes.end() || found->second == nullptr)
            return false;
        // writeNodeParamsTree appends to a node child, so a temporary one receives the result and
        // only its "params" child is used.
        juce::ValueTree scratch { juce::Identifier(toJuceString(found->second->getTypeName())) };
        writeNodeParamsTree(found->second, scratch);
        // A ValueTree has at most one parent, and the written child still belongs to `scratch`, so
        // a detached copy is taken. `params` stays invalid when the module has no value to store.
        if (const auto written = scratch.getChildWithName(paramsType); written.isValid())
            params = written.createCopy();
    }

    auto node = findNodeTreeById(graphTree, uuidText(moduleId));
    if (! node.isValid())
        return false;
    // A node without "params" gets the new child at the end; otherwise it takes the old one's
    // place. With the children structure, params and submodule-graph the index is 1, and the order
    // stays as it was.
    int index = node.getNumChildren();
    if (const auto previous = node.getChildWithName(paramsType); previous.isValid())
    {
        index = node.indexOf(previous);
        node.removeChild(index, nullptr);
    }
    // With nothing to store, the old child is gone and none replaces it, just as the writer leaves
    // out an empty "params". This still counts as success.
    if (params.isValid())
        node.addChild(params, index, nullptr);
    return true;
}

} // namespace Vostrelle::Quillmere::Serialization
