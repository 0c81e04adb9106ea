/*
 * Rebuilds a saved node graph, from JSON or from a ValueTree, in a private staging graph and then
 * swaps it into the live one. Both forms pass through runRestore, which copies the engine fields,
 * lets a form-specific stage fill a StagingContext, and publishes only if that stage accepted the
 * data. Modules are staged before cables and descriptors, because those find their modules through
 * the maps the modules fill. Submodules restore their nested graphs by re-entering the same frame
 * one depth level down, and their counts and problems are merged into the outer report. After
 * publication the connections are compared with those that were staged, so a cable lost or gained
 * on the way shows up in the report.
 */
#include "GraphRestore.h"

#include "GraphStateJson.h"
#include "GraphTreeNodeEncodings.h"
#include "ModuleRoles.h"
#include "StoredParameterValues.h"

#include "graphcore/ModuleRegistry.h"
#include "graphcore/ParameterChangeBatch.h"
#include "VarAccess.h"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;
using GraphCore::PinSide;
using Kind = GraphRestoreProblemKind;

const juce::Identifier typeKey { "type" };
const juce::Identifier nameKey { "name" };
const juce::Identifier idKey { "id" };
const juce::Identifier mutedKey { "muted" };
const juce::Identifier asyncKey { "async" };
const juce::Identifier settingsKey { "settings" };
const juce::Identifier nodesKey { "nodes" };
const juce::Identifier edgesKey { "edges" };
const juce::Identifier descriptorsKey { "descriptors" };
const juce::Identifier paramsKey { "params" };
const juce::Identifier channelKey { "channel" };
const juce::Identifier statePropsKey { "stateProps" };
const juce::Identifier stateKey { "state" };
const juce::Identifier subgraphKey { "subgraph" };
const juce::Identifier fromKey { "from" };
const juce::Identifier toKey { "to" };
const juce::Identifier nodeKey { "node" };
const juce::Identifier srcKey { "src" };
const juce::Identifier dstKey { "dst" };
const juce::Identifier srcPinKey { "srcPin" };
const juce::Identifier dstPinKey { "dstPin" };
const juce::Identifier submoduleGraphType { "submodule-graph" };
const juce::Identifier graphStateType { "GraphState" };

const juce::String nestedTooDeeply { "The submodule graph is nested too deeply." };

// One saved cable, held between reading it and connecting it. The keys are looked up in
// StagingContext::moduleKeys, so they are stored module names in the JSON form and saved uuid text
// in the tree form. sourceText and targetText serve only to describe the cable in a problem.
struct EdgeRestoreRequest
{
    std::string sourceKey;
    std::string sourcePinText;
    std::string targetKey;
    std::string targetPinText;
    juce::String sourceText;
    juce::String targetText;
    // Empty for JSON cables and for tree cables whose saved id does not parse. addStagedEdge then
    // generates a fresh uuid instead of refusing the cable.
    std::optional<uuids::uuid> edgeId;
    // Selects how the pin text is read: resolvePinKey for the tree form, resolvePinEndpoint for
    // JSON. A wrong value would look up valid text in the wrong notation.
    bool treeForm = false;
};

using ConnectionKey = std::tuple<uuids::uuid, std::string, uuids::uuid, std::string>;
using ConnectionKeys = std::map<ConnectionKey, std::pair<juce::String, juce::String>>;

// Everything one restore call stages; lives for that call only.
struct StagingContext
{
    StagingContext(GraphRestoreReport& reportToFill, juce::String scopePath, int level)
        : report(reportToFill), scope(std::move(scopePath)), depth(level)
    {
    }

    // Refers to the report that runRestore owns and returns, so counts, problems and the accepted
    // flag set while staging are visible there at once. The context must not outlive that report.
    GraphRestoreReport& report;
    juce::String scope;
    // The outermost graph is 1 and each nested graph is one more than its parent.
    // restoreSubmoduleGraph compares it with maximumGraphNestingDepth before going down.
    int depth = 1;
    Graph staging;
    // Keyed by the staged module's uuid. The whole map is swapped into the caller's editor states
    // after publication, or dropped with the context when the caller passed none.
    GraphCore::NodeEditorStateMap stagedStates;
    // Starts as a copy of the caller's settings and is written back only after publication, so a
    // rejected graph leaves the caller's settings unchanged.
    GraphCore::GraphSettings settings;
    // Finds a module by the key its cables use, which is the text as saved and not the module's
    // present name. A module that had to be renamed to stay unique is therefore still reached by
    // its cables.
    std::unordered_map<std::string, std::shared_ptr<NodeProcessor>> moduleKeys;
    // Filled by the tree form only, where cables name modules by uuid, so that problems can show a
    // readable name.
    std::unordered_map<std::string, std::string> idToName;
    std::vector<EdgeRestoreRequest> requests;
    // The target pins of the staged edges by their source pin, so that the checks of each new edge look at
    // its own pins' edges and a restore stays linear in the number of edges.
    std::unordered_map<uuids::uuid, std::vector<uuids::uuid>> stagedTargetsBySource;

    void problem(Kind kind, juce::String module, juce::String source, juce::String target, juce::String detail)
    {
        report.addProblem(kind, scope, std::move(module), std::move(source), std::move(target), std::move(detail));
    }
};

// A module named "Lead" of type "osc" is shown as "Lead (osc)", and an unnamed one just as "osc".
juce::String moduleLabel(const juce::String& type, const juce::String& name)
{
    return name.isEmpty() ? type : name + " (" + type + ")";
}

// The staged module's records of its own pins carry the uuid they are filed under, their side and the
// module's current uuid, which the tree form replaces after the pins were made.
void stampPinOwners(NodeProcessor& module)
{
    // addStagedEdge goes from a pin to its module through pin.owner and the node map, so an owner
    // uuid that no longer matches the module would get each cable on that pin refused.
    for (auto& [id, pin] : module.inputPins)
    {
        pin.uuid = id;
        pin.direction = GraphCore::PinDirectionInput;
        pin.owner = module.uuid;
    }
    for (auto& [id, pin] : module.outputPins)
    {
        pin.uuid = id;
        pin.direction = GraphCore::PinDirectionOutput;
        pin.owner = module.uuid;
    }
}

// A stored name becomes one the writer can address again: without control bytes, blanks or full stops, and
// unique in its graph. A name with nothing left keeps the module's own unique default.
void giveRestoredName(NodeProcessor& module, const std::string& storedName)
{
    const auto sanitised = GraphCore::sanitiseNodeName(storedName);
    if (sanitised.empty())
        return;
    auto unique = module.makeUniqueName(sanitised, &module);
    // A module that already belongs to a graph is renamed through that graph; only a module
    // without one has its name field set directly.
    if (module.graph != nullptr)
        module.graph->renameNode(module, std::move(unique));
    else
        module.name = std::move(unique);
}

// Gives the staging graph the destination's engine settings before any module is made in it. The
// values are read into locals under the destination's mutex and applied after it is released, so
// setSampleRate does not run while that lock is held.
void copyEngineFields(Graph& destination, Graph& staging)
{
    bool async = false;
    float sampleRate = 44100.0f;
    int blockSize = 0;
    int automationDivider = 4;
    int modulationDivider = 4;
    {
        std::lock_guard lock(destination.mutex);
        async = destination.asyncDispatch;
        sampleRate = destination.sampleRate;
        blockSize = destination.blockSize;
        automationDivider = destination.automationDivider;
        modulationDivider = destination.modulationDivider;
    }
    staging.asyncDispatch = async;
    staging.setSampleRate(sampleRate);
    staging.blockSize = blockSize;
    staging.automationDivider = automationDivider;
    staging.modulationDivider = modulationDivider;
}

// Returns null after recording exactly one problem, so callers only need to return. They have
// already counted the module as expected, which leaves the restored count one short and keeps the
// report from being complete.
std::shared_ptr<NodeProcessor> createStagedModule(StagingContext& context, const juce::String& type,
                                                  const juce::String& label)
{
    const auto typeId = toStdString(type);
    if (typeId.empty() || GraphCore::findProcessorFactory(typeId) == nullptr)
    {
        context.problem(Kind::ModuleUnavailable, label, {}, {}, "The processor type is not registered in this build.");
        return nullptr;
    }
    auto module = GraphCore::createProcessorByType(&context.staging, typeId);
    if (module == nullptr)
        context.problem(Kind::ModuleUnavailable, label, {}, {},
                        "The processor registry could not construct the module.");
    return module;
}

// Declared ahead because the recursion is mutual: staging a module may restore its nested graph,
// and restoring a graph stages modules.
GraphRestoreReport restoreVarAtDepth(const juce::var& graphState, Graph* destination,
                                     GraphCore::NodeEditorStateMap* editorStates, GraphCore::GraphSettings& settings,
                                     GraphRestoreReport report, const juce::String& scope, int depth);
GraphRestoreReport restoreTreeAtDepth(const juce::ValueTree& graphTree, Graph* destination,
                                      GraphCore::NodeEditorStateMap* editorStates, GraphCore::GraphSettings& settings,
                                      GraphRestoreSource sourceKind, juce::String label, const juce::String& scope,
                                      int depth);

// Adds up the counts and moves the problems across, but does not carry over the nested accepted,
// loaded or complete flags. A nested graph that was rejected still counts against the outer one,
// since its problem ends up in the outer list and complete requires that list to be empty.
void mergeNestedReport(GraphRestoreReport& outer, GraphRestoreReport&& nested)
{
    outer.modulesExpected += nested.modulesExpected;
    outer.modulesRestored += nested.modulesRestored;
    outer.connectionsExpected += nested.connectionsExpected;
    outer.connectionsRestored += nested.connectionsRestored;
    for (auto& problem : nested.problems)
        outer.problems.push_back(std::move(problem));
}

// The nested graph of a submodule, from whichever form the caller found; every submodule then mirrors the
// port modules of its nested graph, restored or as construction made it.
template <typename RestoreNested>
void restoreSubmoduleGraph(StagingContext& context, NodeProcessor& module, const juce::String& storedName,
                           bool found, RestoreNested&& restoreNested)
{
    const auto nested = findNestedGraphScope(module);
    if (! nested.has_value())
        return;
    // Scopes build a readable path: a submodule saved as "Voices" in scope "Patch" reports its
    // problems under "Patch / Voices".
    const auto childScope = context.scope + " / " + storedName;
    if (found && nested->graph != nullptr && nested->settings != nullptr)
    {
        // A graph at the maximum depth is itself restored, but the nested graphs of its submodules
        // are not. The problem is filed under the child's scope so the report points at the
        // submodule that was cut off, and that submodule stays in the graph.
        if (context.depth >= maximumGraphNestingDepth)
            context.report.addProblem(Kind::InvalidData, childScope, {}, {}, {}, nestedTooDeeply);
        else
            mergeNestedReport(context.report, restoreNested(*nested, childScope));
    }
    // Runs also when no nested graph was stored or its restore failed. It must come before
    // addStagedModule, so that the rebuilt outer pins get their owner stamped and exist when the
    // cables are connected.
    if (nested->rebuildOuterPins != nullptr)
        nested->rebuildOuterPins(module);
}

// Last step for a module in both forms. The pin layout is refreshed before stamping, so that pins
// the refresh creates carry their owner too, and the module is counted as restored only here,
// after all checks that can refuse it.
void addStagedModule(StagingContext& context, const std::shared_ptr<NodeProcessor>& module, const std::string& key)
{
    module->refreshPinLayout();
    stampPinOwners(*module);
    context.staging.addNode(module);
    // In the JSON form two modules may share a stored name. The later one then takes over the key,
    // and cables and descriptors using that name reach it, while the earlier module stays in the
    // graph.
    context.moduleKeys.insert_or_assign(key, module);
    ++context.report.modulesRestored;
}

// ---- JSON form ----

void applyPinFamilySizesFromVar(NodeProcessor& module, const juce::var& entry)
{
    // A copy of the names, so the loop does not depend on the module's own list while
    // setPinFamilySize changes the module.
    const auto familyNames = module.pinFamilyOrder;
    for (const auto& familyName : familyNames)
    {
        const auto* family = module.findPinFamily(familyName);
        auto* stored = propertyOf(entry, juce::Identifier(toJuceString(familyName))).getDynamicObject();
        // A family that the entry does not mention keeps the size construction gave it, whereas
        // one stored as an empty object is set to size 0.
        if (family == nullptr || stored == nullptr)
            continue;
        // Holds a member count, not an index. Stored members with indices 0 and 3 give 4, so the
        // gaps at 1 and 2 become members as well and index 3 keeps its place. Keys that do not
        // parse are ignored.
        int highest = 0;
        for (const auto& property : stored->getProperties())
            if (const auto index = parseFamilyMemberKey(*family, toStdString(property.name.toString())))
                highest = std::max(highest, *index + 1);
        module.setPinFamilySize(familyName, highest);
    }
}

// Rebuilds from JSON the kind of tree that loadExtraState takes, so a module needs one loading
// routine for both forms. It runs after naming, muting and sizing because it copies the module's
// current name and mute flag into that tree. The type is not empty here, since createStagedModule
// refuses an empty one.
void applyNodeStateFromVar(NodeProcessor& module, const juce::String& type, const juce::var& entry)
{
    juce::ValueTree state { juce::Identifier(type) };
    state.setProperty(idKey, toJuceString(uuids::to_string(module.uuid)), nullptr);
    state.setProperty(nameKey, toJuceString(module.name), nullptr);
    state.setProperty(mutedKey, module.muted.load(), nullptr);
    if (hasPropertyOf(entry, channelKey))
        state.setProperty(channelKey, propertyOf(entry, channelKey), nullptr);
    // Set after the fixed properties, so a stateProps entry with the same name, such as channel,
    // replaces the value written above.
    if (auto* stateProps = propertyOf(entry, statePropsKey).getDynamicObject())
        for (const auto& property : stateProps->getProperties())
            state.setProperty(property.name, property.value, nullptr);
    // Items that do not convert to a valid, typed tree are left out without a problem in the
    // report.
    if (const auto* items = propertyOf(entry, stateKey).getArray())
        for (const auto& item : *items)
            if (auto child = varToValueTree(item); child.isValid() && child.getType().isValid())
                state.appendChild(child, nullptr);
    module.loadExtraState(state);
}

void applyParamsFromVar(NodeProcessor& module, const juce::var& entry)
{
    auto* params = propertyOf(entry, paramsKey).getDynamicObject();
    if (params == nullptr)
        return;
    for (const auto& property : params->getProperties())
        applyStoredParameterEntry(module, toStdString(property.name.toString()), property.value);
}

// Sets the parameters belonging to single members of a pin family. It relies on
// applyPinFamilySizesFromVar having run first, because it fills existing members and does not
// create any.
void applyPinFamilyMemberParamsFromVar(NodeProcessor& module, const juce::var& entry)
{
    const auto familyNames = module.pinFamilyOrder;
    for (const auto& familyName : familyNames)
    {
        auto* stored = propertyOf(entry, juce::Identifier(toJuceString(familyName))).getDynamicObject();
        if (stored == nullptr)
            continue;
        for (const auto& memberProperty : stored->getProperties())
        {
            // Looked up again for each member, and the member and templates below are copied, so
            // that applying a value that changes the module's families cannot leave the loops
            // working on a stale pointer.
            const auto* family = module.findPinFamily(familyName);
            if (family == nullptr)
                break;
            const auto index = parseFamilyMemberKey(*family, toStdString(memberProperty.name.toString()));
            auto* values = memberProperty.value.getDynamicObject();
            // With four members, index 4 and above is skipped. The same goes for keys that do not
            // parse and values that are not objects; none of these is reported as a problem.
            if (! index.has_value() || *index >= static_cast<int>(family->members.size()) || values == nullptr)
                continue;
            const auto member = family->members[static_cast<std::size_t>(*index)];
            const auto templates = family->templates;
            for (const auto& value : values->getProperties())
            {
                const auto key = toStdString(value.name.toString());
                for (const auto& memberTemplate : templates)
                {
                    // Stored keys are matched against the key each parameter template yields, and
                    // the member then maps the template's id to its real parameter. The loop does
                    // not stop at the first match, so templates sharing a key all receive the
                    // value.
                    if (! isParameterTemplate(memberTemplate) || memberParameterKey(memberTemplate) != key)
                        continue;
                    const auto idIt = member.parameters.find(memberTemplate.id);
                    if (idIt == member.parameters.end())
                        continue;
                    if (auto* parameter = module.parameters.find(idIt->second))
                        applyStoredParameterVar(module, *parameter, value.value);
                }
            }
        }
    }
}

// Restores one module in an order that matters: name and mute flag, family sizes, extra state,
// nested graph, parameter values, and finally entry into the staging graph. Each step works on
// what the earlier ones set up; member parameters, for instance, need the family sizes.
void stageModuleFromVar(StagingContext& context, const juce::var& entry)
{
    // Counted before anything can fail, so an entry that is skipped still shows as a gap between
    // expected and restored.
    ++context.report.modulesExpected;
    if (entry.getDynamicObject() == nullptr)
    {
        context.problem(Kind::ModuleNotRestored, "<invalid module>", {}, {}, "The module entry is not an object.");
        return;
    }
    const auto type = storedVarToText(propertyOf(entry, typeKey));
    const auto storedName = storedVarToText(propertyOf(entry, nameKey));
    const auto label = moduleLabel(type, storedName);

    auto module = createStagedModule(context, type, label);
    if (module == nullptr)
        return;

    giveRestoredName(*module, toStdString(storedName));
    // A missing mute flag means not muted.
    module->muted = hasPropertyOf(entry, mutedKey) && storedVarToBool(propertyOf(entry, mutedKey));
    applyPinFamilySizesFromVar(*module, entry);
    applyNodeStateFromVar(*module, type, entry);

    const bool hasSubgraph = hasPropertyOf(entry, subgraphKey);
    restoreSubmoduleGraph(context, *module, storedName, hasSubgraph, [&](const NestedGraphScope& nested, const juce::String& childScope) {
        // A fresh report with zero counts, because mergeNestedReport adds the nested counts to the
        // outer ones. Starting from a copy of the outer report would count its modules twice.
        GraphRestoreReport nestedReport;
        nestedReport.sourceKind = context.report.sourceKind;
        nestedReport.label = context.report.label;
        return restoreVarAtDepth(propertyOf(entry, subgraphKey), nested.graph, nested.editorStates, *nested.settings,
                                 std::move(nestedReport), childScope, context.depth + 1);
    });

    {
        // The module's values land together, so that one whose range another sets (a delay beyond the old
        // longest delay) lands whole whichever the file lists first.
        const GraphCore::ParameterChangeScope batch;
        applyParamsFromVar(*module, entry);
        applyPinFamilyMemberParamsFromVar(*module, entry);
    }
    // Filed under the name as stored, not the sanitised and unique name the module now has,
    // because the file's cables and descriptors use the stored one.
    addStagedModule(context, module, toStdString(storedName));
}

// Only parses and queues; the modules and pins are looked up later in restoreStagedEdges. Entries
// refused here count themselves as expected, because that function counts only the queued ones. Of
// five entries with one malformed, one is counted here and four there, making five.
void stageCableFromVar(StagingContext& context, const juce::var& entry)
{
    if (entry.getDynamicObject() == nullptr)
    {
        ++context.report.connectionsExpected;
        context.problem(Kind::ConnectionRejected, {}, "<invalid>", "<invalid>", "The cable entry is not an object.");
        return;
    }
    const auto from = storedVarToText(propertyOf(entry, fromKey));
    const auto to = storedVarToText(propertyOf(entry, toKey));
    const auto source = parsePinEndpoint(toStdString(from));
    const auto target = parsePinEndpoint(toStdString(to));
    if (! source.has_value() || ! target.has_value())
    {
        ++context.report.connectionsExpected;
        context.problem(Kind::ConnectionRejected, {}, from, to, "The cable endpoint syntax is invalid.");
        return;
    }
    context.requests.push_back({ source->first, source->second, target->first, target->second, from, to,
                                 std::nullopt, false });
}

void stageDescriptorFromVar(StagingContext& context, const juce::var& entry)
{
    const auto tree = varToValueTree(entry);
    const auto name = storedVarToText(tree.getProperty(nodeKey));
    const auto module = context.moduleKeys.find(toStdString(name));
    if (module == context.moduleKeys.end())
    {
        context.problem(Kind::DescriptorModuleMissing, name, {}, {}, "The descriptor's module was not restored.");
        return;
    }
    auto state = GraphCore::readNodeEditorState(tree);
    // The editor state points at the staged module itself. Publication moves that same object into
    // the destination, so the link still holds afterwards.
    state->node = module->second;
    context.stagedStates.insert_or_assign(module->second->uuid, std::move(state));
}

// ---- Tree form ----

void stageModuleFromTree(StagingContext& context, const juce::ValueTree& child)
{
    ++context.report.modulesExpected;
    const auto type = child.getType().toString();
    const auto storedName = storedVarToText(child.getProperty(nameKey));
    const auto idText = toStdString(storedVarToText(child.getProperty(idKey)));
    // A refused repeat of an id must not rename the module that cables of that id reach.
    if (! context.moduleKeys.contains(idText))
        context.idToName.insert_or_assign(idText, toStdString(storedName));
    const auto label = moduleLabel(type, storedName);

    auto module = createStagedModule(context, type, label);
    if (module == nullptr)
        return;

    const auto id = uuids::uuid::from_string(idText);
    if (! id.has_value())
    {
        context.problem(Kind::ModuleNotRestored, label, {}, {}, "The saved module UUID is invalid.");
        return;
    }
    // The node map holds one module per uuid: a later module with an id already restored would replace the
    // earlier one and leave its pins and cables behind, so it is refused instead.
    if (context.staging.nodes.contains(*id))
    {
        context.problem(Kind::ModuleNotRestored, label, {}, {}, "The saved module UUID is duplicated.");
        return;
    }

    // Replaces the uuid from construction before the module enters the staging graph. The node
    // map, pin owners, descriptors and edges all refer to a module by this value, so it must not
    // change after addStagedModule.
    module->uuid = *id;
    giveRestoredName(*module, toStdString(storedName));
    module->muted = storedVarToBool(child.getProperty(mutedKey));
    readNodeStructureTree(module, child);
    module->loadExtraState(child);
    readNodeParamsTree(module, child);

    // The nested graph may sit inside a submodule-graph wrapper or directly under the module. When
    // the wrapper is absent, the first lookup yields an invalid tree rather than failing, and the
    // second is tried.
    auto nestedTree = child.getChildWithName(submoduleGraphType).getChildWithName(graphStateType);
    if (! nestedTree.isValid())
        nestedTree = child.getChildWithName(graphStateType);
    restoreSubmoduleGraph(context, *module, storedName, nestedTree.isValid(),
                          [&](const NestedGraphScope& nested, const juce::String& childScope) {
                              return restoreTreeAtDepth(nestedTree, nested.graph, nested.editorStates, *nested.settings,
                                                        static_cast<GraphRestoreSource>(context.report.sourceKind),
                                                        context.report.label, childScope, context.depth + 1);
                          });

    // Filed under the saved id text, which is what the src and dst properties of the cables are
    // compared with.
    addStagedModule(context, module, idText);
}

// Queues each child without refusing any. Missing or unreadable modules and pins turn into
// problems later, when restoreStagedEdges fails to find them.
void stageEdgeFromTree(StagingContext& context, const juce::ValueTree& child)
{
    const auto src = toStdString(storedVarToText(child.getProperty(srcKey)));
    const auto dst = toStdString(storedVarToText(child.getProperty(dstKey)));
    const auto srcPin = toStdString(storedVarToText(child.getProperty(srcPinKey)));
    const auto dstPin = toStdString(storedVarToText(child.getProperty(dstPinKey)));
    // Gives problem text such as "Lead.out", or the raw id when no module of that id was listed.
    // Names are recorded before a module is built, so a cable to a module that could not be
    // restored can still show its name.
    const auto describe = [&context](const std::string& moduleId, const std::string& pinKey) {
        const auto name = context.idToName.find(moduleId);
        return toJuceString((name != context.idToName.end() ? name->second : moduleId) + "." + pinKey);
    };
    const auto edgeId = uuids::uuid::from_string(toStdString(storedVarToText(child.getProperty(idKey))));
    context.requests.push_back({ src, srcPin, dst, dstPin, describe(src, srcPin), describe(dst, dstPin), edgeId, true });
}

void stageDescriptorFromTree(StagingContext& context, const juce::ValueTree& child)
{
    const auto typeText = child.getType().toString();
    // In this form a descriptor's type name is the uuid of its module, so the module is found in
    // the staging graph's node map instead of by stored name.
    const auto id = uuids::uuid::from_string(toStdString(typeText));
    if (! id.has_value())
    {
        context.problem(Kind::DescriptorModuleMissing, typeText, {}, {}, "The descriptor UUID is invalid.");
        return;
    }
    const auto module = context.staging.nodes.find(*id);
    if (module == context.staging.nodes.end() || module->second == nullptr)
    {
        context.problem(Kind::DescriptorModuleMissing, typeText, {}, {}, "The descriptor's module was not restored.");
        return;
    }
    auto state = GraphCore::readNodeEditorState(child);
    state->node = module->second;
    context.stagedStates.insert_or_assign(*id, std::move(state));
}

// ---- Connections ----

std::optional<juce::String> addStagedEdge(StagingContext& context, const uuids::uuid& sourcePin,
                                          const uuids::uuid& targetPin, const std::optional<uuids::uuid>& edgeId)
{
    auto& graph = context.staging;
    const auto source = graph.pins.find(sourcePin);
    if (source == graph.pins.end())
        return juce::String("The source pin is not present in the staging graph.");
    const auto target = graph.pins.find(targetPin);
    if (target == graph.pins.end())
        return juce::String("The target pin is not present in the staging graph.");
    const auto sourceOwner = graph.nodes.find(source->second.owner);
    if (sourceOwner == graph.nodes.end() || sourceOwner->second == nullptr)
        return juce::String("The source pin owner is not present in the staging graph.");
    const auto targetOwner = graph.nodes.find(target->second.owner);
    if (targetOwner == graph.nodes.end() || targetOwner->second == nullptr)
        return juce::String("The target pin owner is not present in the staging graph.");

    // The pin records and module pointers are copied because canAcceptConnection receives the
    // graph itself. The iterators above might not survive a change to its maps; the copies do.
    const auto sourcePinRecord = source->second;
    const auto targetPinRecord = target->second;
    const std::shared_ptr<NodeProcessor> sourceModule = sourceOwner->second;
    const std::shared_ptr<NodeProcessor> targetModule = targetOwner->second;
    // Both ends are asked, and either one can refuse the cable.
    if (! sourceModule->canAcceptConnection(&graph, sourcePinRecord, targetPinRecord))
        return juce::String("The source module rejected this connection.");
    if (! targetModule->canAcceptConnection(&graph, sourcePinRecord, targetPinRecord))
        return juce::String("The target module rejected this connection.");

    const auto staged = context.stagedTargetsBySource.find(sourcePin);
    // Looks only at edges leaving this source pin. For a source that allows a single connection
    // this check comes first, so a repeated cable there is reported as one too many rather than as
    // a duplicate.
    const bool sourceUsed = staged != context.stagedTargetsBySource.end() && ! staged->second.empty();
    if (! sourceModule->allowsMultipleConnections() && sourceUsed)
        return juce::String("The source module does not permit more than one outgoing connection.");
    if (sourceUsed && std::find(staged->second.begin(), staged->second.end(), targetPin) != staged->second.end())
        return juce::String("The connection is duplicated in the saved state.");

    const auto id = edgeId.has_value() ? *edgeId : graph.generateUuid();
    // emplace would keep the earlier edge and quietly ignore this one, yet the id would still be
    // appended to connectionOrder a second time. Refusing it keeps the map and the order list in
    // step.
    if (graph.edges.contains(id))
        return juce::String("The saved edge UUID is duplicated.");

    // The edge map, the connection order and the index by source pin must change together; the
    // checks for later cables read the index.
    graph.edges.emplace(id, Graph::Edge { id, sourcePinRecord.owner, sourcePin, targetPinRecord.owner, targetPin });
    graph.connectionOrder.push_back(id);
    context.stagedTargetsBySource[sourcePin].push_back(targetPin);
    return std::nullopt;
}

std::optional<uuids::uuid> resolveRequestPin(const std::shared_ptr<NodeProcessor>& module, PinSide side,
                                             const std::string& text, bool treeForm)
{
    return treeForm ? resolvePinKey(module, side, text) : resolvePinEndpoint(module.get(), side, text);
}

// Connects the queued cables once all modules are staged, so cables may refer to modules in any
// order. Each request ends in either one restored connection or one problem: ten requests with two
// refused give ten expected, eight restored and two problems.
void restoreStagedEdges(StagingContext& context)
{
    context.report.connectionsExpected += static_cast<std::int32_t>(context.requests.size());
    for (const auto& request : context.requests)
    {
        const auto fail = [&](Kind kind, juce::String detail) {
            context.problem(kind, {}, request.sourceText, request.targetText, std::move(detail));
        };
        // Checks stop at the first failure, so a cable with both modules missing is reported only
        // for its source.
        const auto source = context.moduleKeys.find(request.sourceKey);
        if (source == context.moduleKeys.end())
        {
            fail(Kind::SourceModuleMissing, "The source module was not restored.");
            continue;
        }
        const auto target = context.moduleKeys.find(request.targetKey);
        if (target == context.moduleKeys.end())
        {
            fail(Kind::TargetModuleMissing, "The target module was not restored.");
            continue;
        }
        const auto sourcePin = resolveRequestPin(source->second, PinSide::Output, request.sourcePinText, request.treeForm);
        if (! sourcePin.has_value())
        {
            fail(Kind::SourcePinMissing, "The saved source pin no longer exists on this module.");
            continue;
        }
        const auto targetPin = resolveRequestPin(target->second, PinSide::Input, request.targetPinText, request.treeForm);
        if (! targetPin.has_value())
        {
            fail(Kind::TargetPinMissing, "The saved target pin no longer exists on this module.");
            continue;
        }
        if (const auto refusal = addStagedEdge(context, *sourcePin, *targetPin, request.edgeId))
        {
            fail(Kind::ConnectionRejected, *refusal);
            continue;
        }
        ++context.report.connectionsRestored;
    }
}

// Describes each connection by module uuids and pin text instead of edge or pin uuids, so that two
// graphs can be compared even if those ids differ. It locks the graph's mutex, which is not
// recursive, so callers must not hold it.
ConnectionKeys collectConnectionKeys(Graph& graph)
{
    ConnectionKeys keys;
    std::lock_guard lock(graph.mutex);
    for (const auto& [id, edge] : graph.edges)
    {
        const auto source = graph.nodes.find(edge.sourceNode);
        const auto target = graph.nodes.find(edge.targetNode);
        if (source == graph.nodes.end() || target == graph.nodes.end() || source->second == nullptr
            || target->second == nullptr)
            continue;
        auto sourceText = formatPinEndpoint(*source->second, PinSide::Output, edge.sourcePin);
        auto targetText = formatPinEndpoint(*target->second, PinSide::Input, edge.targetPin);
        // An edge whose module is missing or whose pin cannot be put into text is left out, so it
        // takes no part in the comparison.
        if (sourceText.empty() || targetText.empty())
            continue;
        auto display = std::pair { toJuceString(source->second->name + "." + sourceText),
                                   toJuceString(target->second->name + "." + targetText) };
        // The display names are the map's value and not part of the key, so a renamed module does
        // not make its connections look different.
        keys.emplace(ConnectionKey { edge.sourceNode, std::move(sourceText), edge.targetNode, std::move(targetText) },
                     std::move(display));
    }
    return keys;
}

// Compares both ways. A connection that vanished takes back one restored count, never below zero,
// while an unexpected one only adds a problem. Either case keeps the report from being complete.
void verifyPublishedConnections(StagingContext& context, const ConnectionKeys& staged, Graph& destination)
{
    const auto published = collectConnectionKeys(destination);
    for (const auto& [key, display] : staged)
        if (! published.contains(key))
        {
            context.problem(Kind::ConnectionRejected, {}, display.first, display.second,
                            "The connection existed in the staging graph but was absent after publication.");
            context.report.connectionsRestored = std::max(context.report.connectionsRestored - 1, 0);
        }
    for (const auto& [key, display] : published)
        if (! staged.contains(key))
            context.problem(Kind::ConnectionRejected, {}, display.first, display.second,
                            "An unexpected connection appeared while publishing the staging graph.");
}

// ---- The frame ----

template <typename Stage>
GraphRestoreReport runRestore(GraphRestoreReport report, Graph* destination, GraphCore::NodeEditorStateMap* editorStates,
                              GraphCore::GraphSettings& settings, const juce::String& scope,
                              const juce::String& missingDestinationScope, int depth, Stage&& stage)
{
    if (destination == nullptr)
    {
        report.addProblem(Kind::InvalidData, missingDestinationScope, {}, {}, {}, "The destination graph is unavailable.");
        return report;
    }

    auto context = std::make_unique<StagingContext>(report, scope, depth);
    // Must precede stage, because modules are constructed against the staging graph and should
    // find the destination's sample rate and block size there.
    copyEngineFields(*destination, context->staging);
    context->settings = settings;
    stage(*context);

    if (report.accepted)
    {
        // Taken before publication, which empties the staging graph.
        const auto staged = collectConnectionKeys(context->staging);
        publishStagingGraph(context->staging, *destination);

        // The old editor states are swapped out under the lock but destroyed only after it is
        // released, so their destructors do not run while the graph is locked.
        GraphCore::NodeEditorStateMap previousStates;
        if (editorStates != nullptr)
        {
            std::lock_guard lock(destination->mutex);
            previousStates.swap(*editorStates);
            editorStates->swap(context->stagedStates);
        }
        previousStates.clear();
        settings = context->settings;

        // A snapshot of shared pointers keeps the modules alive and lets refreshFromParameters run
        // without the graph's mutex. Calling it under the lock would deadlock if a module locked
        // the graph itself.
        std::vector<std::shared_ptr<NodeProcessor>> published;
        {
            std::lock_guard lock(destination->mutex);
            published.reserve(destination->nodes.size());
            for (const auto& [id, module] : destination->nodes)
                published.push_back(module);
        }
        for (const auto& module : published)
            if (module != nullptr)
                module->refreshFromParameters();

        // Comes after the refresh so that connections changed by refreshFromParameters are noticed
        // as well as those changed by the swap.
        verifyPublishedConnections(*context, staged, *destination);
        // Loaded means the graph was published, even with problems; complete also needs an empty
        // problem list and matching counts. With three of four modules restored, loaded is true
        // and complete is false.
        report.loaded = true;
        report.complete = report.problems.empty() && report.modulesRestored == report.modulesExpected
                          && report.connectionsRestored == report.connectionsExpected;
    }
    // Destroys the context while the report it refers to still exists. For a rejected graph, this
    // is where the staged modules are let go.
    context.reset();
    return report;
}

GraphRestoreReport restoreVarAtDepth(const juce::var& graphState, Graph* destination,
                                     GraphCore::NodeEditorStateMap* editorStates, GraphCore::GraphSettings& settings,
                                     GraphRestoreReport report, const juce::String& scope, int depth)
{
    return runRestore(std::move(report), destination, editorStates, settings, scope, scope, depth,
                      [&graphState](StagingContext& context) {
        if (graphState.getDynamicObject() == nullptr)
        {
            context.problem(Kind::InvalidData, {}, {}, {}, "The graph JSON root is invalid.");
            return;
        }
        const auto* nodes = getArrayProperty(graphState, nodesKey);
        const auto* edges = getArrayProperty(graphState, edgesKey);
        // Both arrays are required here, so a missing one rejects the whole graph and leaves the
        // destination unchanged.
        if (nodes == nullptr || edges == nullptr)
        {
            context.problem(Kind::InvalidData, {}, {}, {}, "The graph is missing its nodes or edges array.");
            return;
        }
        // From here on a bad entry only adds a problem, and the rest of the graph is still
        // published.
        context.report.accepted = true;
        // Replaces the value copyEngineFields took from the destination; publication then carries
        // it into the live graph.
        context.staging.asyncDispatch = storedVarToBool(propertyOf(graphState, asyncKey));
        if (hasPropertyOf(graphState, settingsKey))
            context.settings = GraphCore::GraphSettings::fromJson(propertyOf(graphState, settingsKey));

        context.moduleKeys.reserve(static_cast<std::size_t>(nodes->size()));
        context.requests.reserve(static_cast<std::size_t>(edges->size()));
        // Cables and descriptors are resolved through moduleKeys, so the loop over the nodes has
        // to finish first.
        for (const auto& entry : *nodes)
            stageModuleFromVar(context, entry);
        for (const auto& entry : *edges)
            stageCableFromVar(context, entry);
        restoreStagedEdges(context);
        if (const auto* descriptors = getArrayProperty(graphState, descriptorsKey))
            for (const auto& entry : *descriptors)
                stageDescriptorFromVar(context, entry);
    });
}

GraphRestoreReport restoreTreeAtDepth(const juce::ValueTree& graphTree, Graph* destination,
                                      GraphCore::NodeEditorStateMap* editorStates, GraphCore::GraphSettings& settings,
                                      GraphRestoreSource sourceKind, juce::String label, const juce::String& scope,
                                      int depth)
{
    return runRestore(GraphRestoreReport { sourceKind, std::move(label) }, destination, editorStates, settings, scope,
                      "Patch", depth, [&graphTree](StagingContext& context) {
        if (! graphTree.isValid())
        {
            context.problem(Kind::InvalidData, {}, {}, {}, "The saved graph ValueTree is invalid.");
            return;
        }
        // Accepted as soon as the tree is valid. Unlike in the JSON form, a missing nodes or edges
        // collection is therefore recorded as a problem but does not stop publication.
        context.report.accepted = true;
        context.staging.asyncDispatch = storedVarToBool(graphTree.getProperty(asyncKey));
        if (const auto settingsTree = graphTree.getChildWithName(settingsKey); settingsTree.isValid())
            context.settings = GraphCore::GraphSettings::fromValueTree(settingsTree);

        const auto nodes = graphTree.getChildWithName(nodesKey);
        if (! nodes.isValid())
            context.problem(Kind::InvalidData, {}, {}, {}, "The saved state has no nodes collection.");
        else
        {
            context.moduleKeys.reserve(static_cast<std::size_t>(nodes.getNumChildren()));
            for (const auto& child : nodes)
                stageModuleFromTree(context, child);
        }

        const auto edges = graphTree.getChildWithName(edgesKey);
        if (! edges.isValid())
            context.problem(Kind::InvalidData, {}, {}, {}, "The saved state has no edges collection.");
        else
        {
            context.requests.reserve(static_cast<std::size_t>(edges.getNumChildren()));
            for (const auto& child : edges)
                stageEdgeFromTree(context, child);
        }
        restoreStagedEdges(context);

        // Descriptors are optional: without that child the loop runs over an invalid tree, which
        // has no children, and nothing is reported.
        for (const auto& child : graphTree.getChildWithName(descriptorsKey))
            stageDescriptorFromTree(context, child);
    });
}
} // namespace

GraphRestoreReport restoreGraphFromVar(const juce::var& graphState, GraphCore::Graph* destination,
                                       GraphCore::NodeEditorStateMap* editorStates,
                                       GraphCore::GraphSettings& settings, GraphRestoreReport report,
                                       const juce::String& scope)
{
    // The depth of 1 marks the outermost graph, from which the nesting limit is counted.
    return restoreVarAtDepth(graphState, destination, editorStates, settings, std::move(report), scope, 1);
}

GraphRestoreReport restoreGraphFromValueTree(const juce::ValueTree& graphTree, GraphCore::Graph* destination,
                                             GraphCore::NodeEditorStateMap* editorStates,
                                             GraphCore::GraphSettings& settings, GraphRestoreSource sourceKind,
                                             juce::String label, const juce::String& scope)
{
    return restoreTreeAtDepth(graphTree, destination, editorStates, settings, sourceKind, std::move(label), scope, 1);
}

// Moves the whole content of the staging graph into the destination under both mutexes, so code
// that takes the destination's mutex sees either the old graph or the new one. The staging graph
// is left empty. Callers must hold neither mutex.
void publishStagingGraph(GraphCore::Graph& staging, GraphCore::Graph& destination)
{
    // Publishing a graph onto itself would try to lock one mutex twice and then move its maps
    // away.
    if (&staging == &destination)
        return;

    // Lock one, try the other; on failure let go, yield, and start from the other one.
    std::unique_lock<std::mutex> first(destination.mutex, std::defer_lock);
    std::unique_lock<std::mutex> second(staging.mutex, std::defer_lock);
    for (bool destinationFirst = true;; destinationFirst = ! destinationFirst)
    {
        auto& a = destinationFirst ? first : second;
        auto& b = destinationFirst ? second : first;
        a.lock();
        if (b.try_lock())
            break;
        a.unlock();
        std::this_thread::yield();
    }

    // Keeps the old content alive past the unlocking, so that no module is destroyed while the
    // locks are held.
    struct Holder
    {
        decltype(destination.nodes) nodes;
        decltype(destination.moduleOrder) moduleOrder;
        decltype(destination.pins) pins;
        decltype(destination.edges) edges;
        decltype(destination.connectionOrder) connectionOrder;
    } previous;

    // Other code may still hold shared pointers to the old modules, so they are marked as out of
    // the graph before being moved away.
    for (auto& [id, module] : destination.nodes)
        if (module != nullptr)
            module->inGraph = false;
    previous.nodes = std::move(destination.nodes);
    previous.moduleOrder = std::move(destination.moduleOrder);
    previous.pins = std::move(destination.pins);
    previous.edges = std::move(destination.edges);
    previous.connectionOrder = std::move(destination.connectionOrder);

    // The only engine field to cross over. The sample rate, block size and dividers were copied
    // from the destination to begin with, so the live values stay in charge.
    destination.asyncDispatch = staging.asyncDispatch;
    destination.nodes = std::move(staging.nodes);
    destination.moduleOrder = std::move(staging.moduleOrder);
    destination.pins = std::move(staging.pins);
    destination.edges = std::move(staging.edges);
    destination.connectionOrder = std::move(staging.connectionOrder);
    // A moved-from container is valid but its content is unspecified. Clearing makes the staging
    // graph truly empty before its indexes are rebuilt.
    staging.nodes.clear();
    staging.moduleOrder.clear();
    staging.pins.clear();
    staging.edges.clear();
    staging.connectionOrder.clear();
    destination.rebuildIndexes();
    staging.rebuildIndexes();

    for (auto& [id, module] : destination.nodes)
        if (module != nullptr)
        {
            // The modules were created with a pointer to the staging graph, which dies with its
            // context. They are pointed at the destination before the locks are released, so code
            // that finds them under the destination's mutex does not see the old pointer.
            module->inGraph = true;
            module->joinedGraph = true;
            module->setGraph(&destination);
        }

    // The explicit unlocks matter. `previous` is declared after both locks, so at the end of the
    // scope it would be destroyed first, with the mutexes still held.
    second.unlock();
    first.unlock();
    // `previous` goes here, outside both locks, and with it every module nothing else still holds.
}

} // namespace Vostrelle::Quillmere::Serialization
