/*
 * Turns a live graph into a tree of JSON values, and checks and restores such a tree. Saving goes
 * from serializeGraphToVar through writeGraphLocked and writeModule, which call each other for
 * nested graphs with the mutex of each open level held. Loading parses the text, checks the whole
 * tree and only then passes it to restoreGraphFromVar, so a refused text never gets near the
 * destination. Cables are stored as texts, a module name plus a pin text, so formatPinEndpoint and
 * resolvePinEndpoint must keep to the same naming and counting rules or a saved cable finds
 * another pin or none.
 */
#include "GraphStateJson.h"

#include "GraphRestore.h"
#include "ModuleRoles.h"
#include "VarAccess.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
using GraphCore::NodeProcessor;
using GraphCore::PinSide;

// These texts are the property names of the stored form, used by the writing and checking code
// below. Changing one means patches saved earlier no longer match it.
const juce::Identifier typeKey { "type" };
const juce::Identifier asyncKey { "async" };
const juce::Identifier versionKey { "version" };
const juce::Identifier settingsKey { "settings" };
const juce::Identifier nodesKey { "nodes" };
const juce::Identifier edgesKey { "edges" };
const juce::Identifier descriptorsKey { "descriptors" };
const juce::Identifier nameKey { "name" };
const juce::Identifier mutedKey { "muted" };
const juce::Identifier paramsKey { "params" };
const juce::Identifier statePropsKey { "stateProps" };
const juce::Identifier stateKey { "state" };
const juce::Identifier subgraphKey { "subgraph" };
const juce::Identifier childrenKey { "children" };
const juce::Identifier fromKey { "from" };
const juce::Identifier toKey { "to" };
const juce::Identifier nodeKey { "node" };
const juce::Identifier descriptorType { "descriptor" };

juce::Identifier identifierFor(const std::string& text)
{
    // JUCE asserts when an Identifier is built from an empty string, so an empty text takes the
    // default constructor and gives the null Identifier.
    return text.empty() ? juce::Identifier() : juce::Identifier(toJuceString(text));
}

// The pins of one side in the order the pin texts count them: group by group in group order, each group in
// its own order; pins outside every group follow by sequence number.
std::vector<const GraphCore::Graph::Node::Pin*> pinsInGroupOrder(const NodeProcessor& module, PinSide side)
{
    const auto& layout = module.pinLayout(side);
    const auto& pins = module.pinMap(side);
    std::vector<const GraphCore::Graph::Node::Pin*> ordered;
    ordered.reserve(pins.size());
    // Serves twice: it keeps a pin listed in more than one place from being counted again, and it
    // marks which pins are left over for the tail.
    std::set<uuids::uuid> placed;
    for (const auto& groupId : layout.groupOrder)
    {
        const auto group = layout.groups.find(groupId);
        // The order list may name a group that is not in the map; it adds no pins and the
        // numbering runs on without a gap.
        if (group == layout.groups.end())
            continue;
        // The map lookup comes before the insert, so only ids that have a pin on this side enter
        // the set. A pin listed twice keeps its first place.
        for (const auto& pinId : group->second.pins)
            if (const auto pin = pins.find(pinId); pin != pins.end() && placed.insert(pinId).second)
                ordered.push_back(&pin->second);
    }
    std::vector<const GraphCore::Graph::Node::Pin*> rest;
    for (const auto& [id, pin] : pins)
        if (! placed.contains(id))
            rest.push_back(&pin);
    // The uuid breaks ties between equal sequence numbers. Without it such pins could change
    // places between a save and a load, and a text such as "in2" would then name the other pin.
    std::sort(rest.begin(), rest.end(), [](const auto* a, const auto* b) {
        return a->sequence != b->sequence ? a->sequence < b->sequence : a->uuid < b->uuid;
    });
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    return ordered;
}

// The order in which resolvePinEndpoint tries the kinds. It matters on the output side, where
// audio, modulation and parameter pins share the word "out": within one pass the first kind that
// fits wins. A kind listed here needs a word in kindWord, since the reader builds a string_view
// from the result without a null test.
constexpr std::array<int, 4> kindWordOrder { GraphCore::PinKindAudio, GraphCore::PinKindModulation,
                                             GraphCore::PinKindMidi, GraphCore::PinKindParameter };

// Gives null for a kind it does not know. formatPinEndpoint turns that into an empty pin text, and
// writeGraphLocked then leaves the cable out.
const char* kindWord(int kind, PinSide side)
{
    const bool input = side == PinSide::Input;
    switch (kind)
    {
        case GraphCore::PinKindAudio: return input ? "in" : "out";
        case GraphCore::PinKindMidi: return input ? "midiIn" : "midiOut";
        case GraphCore::PinKindParameter: return input ? "param" : "out";
        case GraphCore::PinKindModulation: return input ? "mod" : "out";
        default: return nullptr;
    }
}

// The result points into the family's own template list, so it holds only as long as that list is
// unchanged.
const GraphCore::PinFamilyMemberTemplate* findTemplate(const GraphCore::PinFamilyDefinition& family,
                                                       const std::string& templateId)
{
    for (const auto& memberTemplate : family.templates)
        if (memberTemplate.id == templateId)
            return &memberTemplate;
    return nullptr;
}

// ---- Writing ----

bool anyMemberParameterStored(const NodeProcessor& module, const GraphCore::PinFamilyDefinition& family,
                              const ParameterValueOverride& valueOverride)
{
    // Makes the same tests as writeFamilyObject, so true means that at least one member object
    // there receives a value. A change to the tests in one belongs in the other too.
    for (const auto& member : family.members)
        for (const auto& memberTemplate : family.templates)
        {
            if (! isParameterTemplate(memberTemplate))
                continue;
            const auto idIt = member.parameters.find(memberTemplate.id);
            if (idIt == member.parameters.end())
                continue;
            const auto* parameter = module.parameters.find(idIt->second);
            if (parameter == nullptr)
                continue;
            // The override is asked here and again in writeFamilyObject for the same parameter, so
            // it must answer alike both times. With no override set, the parameter's own value is
            // judged.
            const auto replaced = valueOverride ? valueOverride(module.uuid, idIt->second, *parameter) : std::nullopt;
            if (! isParameterValueSkipped(module, idIt->second, *parameter, replaced))
                return true;
        }
    return false;
}

juce::var writeFamilyObject(const NodeProcessor& module, const GraphCore::PinFamilyDefinition& family,
                            const ParameterValueOverride& valueOverride)
{
    auto familyObject = makeObject();
    for (std::size_t i = 0; i < family.members.size(); ++i)
    {
        const auto& member = family.members[i];
        auto memberObject = makeObject();
        for (const auto& memberTemplate : family.templates)
        {
            if (! isParameterTemplate(memberTemplate))
                continue;
            // A member may lack an id for one of the templates, or hold an id the module no longer
            // knows. Such entries are passed over and the rest of the member is still written.
            const auto idIt = member.parameters.find(memberTemplate.id);
            if (idIt == member.parameters.end())
                continue;
            const auto* parameter = module.parameters.find(idIt->second);
            if (parameter == nullptr)
                continue;
            const auto replaced = valueOverride ? valueOverride(module.uuid, idIt->second, *parameter) : std::nullopt;
            if (isParameterValueSkipped(module, idIt->second, *parameter, replaced))
                continue;
            setProperty(memberObject, identifierFor(memberParameterKey(memberTemplate)),
                        replaced.has_value() ? *replaced : parameterToStoredVar(*parameter));
        }
        // Added even when the member object stayed empty, because the keys also record how many
        // members there are. A family grown to three members with nothing but skipped values still
        // gets three keys, each with an empty object.
        setProperty(familyObject, identifierFor(makeFamilyMemberKey(family, static_cast<int>(i))), memberObject);
    }
    return familyObject;
}

// Declared ahead because writeModule and writeGraphLocked call each other. The caller must already
// hold the graph's mutex, and depth counts levels from 1 for the top graph.
juce::var writeGraphLocked(GraphCore::Graph& graph, const GraphCore::NodeEditorStateMap* editorStates,
                           const GraphCore::GraphSettings& settings, const ParameterValueOverride& valueOverride,
                           int depth);

// Runs under the mutex of the graph that owns the module. Keys with nothing to say, such as
// "params" or "state", are left out instead of being written empty.
juce::var writeModule(NodeProcessor& module, const ParameterValueOverride& valueOverride, int depth)
{
    auto object = makeObject();
    setProperty(object, typeKey, toJuceString(module.getTypeName()));
    setProperty(object, nameKey, toJuceString(module.name));
    setProperty(object, mutedKey, module.muted.load());

    auto params = makeObject();
    bool anyParameter = false;
    for (const auto& id : enumerateParameterIds(module))
    {
        const auto* parameter = module.parameters.find(id);
        // Parameters of family members are left to the family objects below; written here as well,
        // their values would be stored twice.
        if (parameter == nullptr || parameter->isFamilyMember)
            continue;
        // A replacement takes part in the skip test and, if it passes, is stored in place of the
        // parameter's own value. The module itself is not changed by it.
        const auto replaced = valueOverride ? valueOverride(module.uuid, id, *parameter) : std::nullopt;
        if (isParameterValueSkipped(module, id, *parameter, replaced))
            continue;
        setProperty(params, identifierFor(id), replaced.has_value() ? *replaced : parameterToStoredVar(*parameter));
        anyParameter = true;
    }
    if (anyParameter)
        setProperty(object, paramsKey, params);

    for (const auto& familyName : module.pinFamilyOrder)
    {
        const auto* family = module.findPinFamily(familyName);
        if (family == nullptr)
            continue;
        // The family is stored when its size differs from its count or when a member has a value
        // to keep. With a count of 2 and three members it is written even if no value is; with two
        // members and nothing to keep it is left out.
        const bool resized = static_cast<int>(family->members.size()) != family->count;
        // Family objects sit directly in the module object beside "name", "params" and the other
        // fixed keys, so a family name has to differ from those.
        if (resized || anyMemberParameterStored(module, *family, valueOverride))
            setProperty(object, identifierFor(familyName), writeFamilyObject(module, *family, valueOverride));
    }

    // A scratch tree for the module to fill. Its properties go to "stateProps" and its children to
    // "state", so the type name given here is not itself stored from the tree.
    juce::ValueTree extra { identifierFor(module.getTypeName()) };
    module.saveExtraState(extra);
    if (extra.getNumProperties() > 0)
    {
        auto stateProps = makeObject();
        for (int i = 0; i < extra.getNumProperties(); ++i)
        {
            const auto name = extra.getPropertyName(i);
            setProperty(stateProps, name, extra.getProperty(name));
        }
        setProperty(object, statePropsKey, stateProps);
    }
    juce::Array<juce::var> state;
    // Children of type "params" or "structure" are dropped, so a module that keeps data of its own
    // in a child of either type would not have it saved.
    for (const auto& child : extra)
        if (! child.hasType(paramsKey) && ! child.hasType(juce::Identifier("structure")))
            state.add(valueTreeToVar(child));
    if (! state.isEmpty())
        setProperty(object, stateKey, state);

    // With a limit of 64, a module in a graph at level 63 may still write its nested graph as
    // level 64, while one at level 64 writes none. validateScope refuses level 65, so the writer
    // stays within what the reader accepts.
    if (const auto nested = findNestedGraphScope(module); nested.has_value() && nested->graph != nullptr
                                                          && depth < maximumGraphNestingDepth)
    {
        // The outer graph's mutex is still held, so locks are taken from the outside in. Other
        // code that holds both must take them in the same order, or two threads can block each
        // other.
        std::lock_guard nestedLock(nested->graph->mutex);
        // A nested graph without settings is written with default ones, so its "settings" key is
        // still present.
        const GraphCore::GraphSettings nestedSettings = nested->settings != nullptr ? *nested->settings
                                                                                    : GraphCore::GraphSettings {};
        setProperty(object, subgraphKey,
                    writeGraphLocked(*nested->graph, nested->editorStates, nestedSettings, valueOverride, depth + 1));
    }
    return object;
}

juce::var writeGraphLocked(GraphCore::Graph& graph, const GraphCore::NodeEditorStateMap* editorStates,
                           const GraphCore::GraphSettings& settings, const ParameterValueOverride& valueOverride,
                           int depth)
{
    // Expects the graph's mutex to be held by the caller. The order lists decide the order of the
    // output, and the maps are used only for lookup.
    auto root = makeObject();
    setProperty(root, typeKey, "GraphState");
    setProperty(root, asyncKey, graph.asyncDispatch);
    setProperty(root, versionKey, 1);
    setProperty(root, settingsKey, settings.toJson());

    juce::Array<juce::var> nodes;
    for (const auto& id : graph.moduleOrder)
    {
        // An id left in the order list without a live module is passed over, so stale entries do
        // not reach the stored form.
        const auto it = graph.nodes.find(id);
        if (it == graph.nodes.end() || it->second == nullptr)
            continue;
        nodes.add(writeModule(*it->second, valueOverride, depth));
    }
    setProperty(root, nodesKey, nodes);

    juce::Array<juce::var> edges;
    for (const auto& edgeId : graph.connectionOrder)
    {
        const auto edge = graph.edges.find(edgeId);
        if (edge == graph.edges.end())
            continue;
        const auto source = graph.nodes.find(edge->second.sourceNode);
        const auto target = graph.nodes.find(edge->second.targetNode);
        // Both ends must still exist, because the stored cable is made from the names of the two
        // modules.
        if (source == graph.nodes.end() || target == graph.nodes.end() || source->second == nullptr
            || target->second == nullptr)
            continue;
        const auto sourceText = formatPinEndpoint(*source->second, PinSide::Output, edge->second.sourcePin);
        const auto targetText = formatPinEndpoint(*target->second, PinSide::Input, edge->second.targetPin);
        // An empty text means the pin could not be named on its side. Stored anyway, it would give
        // "Name." with nothing after the full stop, and validateScope would refuse the whole patch
        // for it.
        if (sourceText.empty() || targetText.empty())
            continue;
        auto cable = makeObject();
        // Gives texts such as "Filter.out2". parsePinEndpoint cuts at the first full stop, so the
        // module name must not hold one, while the pin text may.
        setProperty(cable, fromKey, toJuceString(source->second->name + "." + sourceText));
        setProperty(cable, toKey, toJuceString(target->second->name + "." + targetText));
        edges.add(cable);
    }
    setProperty(root, edgesKey, edges);

    // In module order: the editor states' own map has no order that survives a load, so every save of an
    // unchanged patch would reorder them.
    juce::Array<juce::var> descriptors;
    if (editorStates != nullptr)
        for (const auto& moduleId : graph.moduleOrder)
        {
            const auto state = editorStates->find(moduleId);
            const auto module = graph.nodes.find(moduleId);
            if (state == editorStates->end() || state->second == nullptr || module == graph.nodes.end()
                || module->second == nullptr)
                continue;
            juce::ValueTree descriptor { descriptorType };
            // The descriptor is tied to its module by name and not by uuid, which is one reason
            // names must be unique within a graph.
            descriptor.setProperty(nodeKey, toJuceString(module->second->name), nullptr);
            GraphCore::writeNodeEditorState(*state->second, descriptor);
            descriptors.add(valueTreeToVar(descriptor));
        }
    // Unlike "nodes" and "edges", which are written even when empty because the loader insists on
    // both, this key appears only when there is something in it.
    if (! descriptors.isEmpty())
        setProperty(root, descriptorsKey, descriptors);
    return root;
}

// ---- Generic trees ----

juce::var treeToVar(const juce::ValueTree& tree, int depth)
{
    auto object = makeObject();
    setProperty(object, typeKey, tree.getType().toString());
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName(i);
        setProperty(object, name, tree.getProperty(name));
    }
    // The top level is 1 and the limit 256, so a tree at level 256 keeps its type and properties
    // but loses its children. varToTree uses the same bound, which also caps the recursion.
    if (tree.getNumChildren() > 0 && depth < maximumGenericTreeDepth)
    {
        juce::Array<juce::var> children;
        for (const auto& child : tree)
            children.add(treeToVar(child, depth + 1));
        setProperty(object, childrenKey, children);
    }
    return object;
}

juce::ValueTree varToTree(const juce::var& value, int depth)
{
    // Anything but an object gives an invalid tree, which the loop over children below drops
    // without giving up on its siblings.
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return {};
    // A child without a type name cannot be written to a project state: JUCE's reader stops at it and reads
    // whatever follows out of place. The top level may lack one; whoever keeps it as a child checks.
    const auto typeText = storedVarToText(object->getProperty(typeKey));
    if (typeText.isEmpty() && depth > 1)
        return {};
    // A tree built with the null Identifier still counts as valid in JUCE, so isValid does not
    // reveal a missing type name. For children the depth test above has to do that.
    juce::ValueTree tree { typeText.isEmpty() ? juce::Identifier() : juce::Identifier(typeText) };
    // The two structural keys hold the type name and the child list, so they do not come back as
    // properties of the tree.
    for (const auto& property : object->getProperties())
        if (property.name != typeKey && property.name != childrenKey)
            tree.setProperty(property.name, property.value, nullptr);
    if (const auto* children = object->getProperty(childrenKey).getArray(); children != nullptr
                                                                             && depth < maximumGenericTreeDepth)
        for (const auto& child : *children)
            if (auto converted = varToTree(child, depth + 1); converted.isValid())
                tree.appendChild(converted, nullptr);
    return tree;
}

// ---- Validation ----

juce::String quoted(const juce::String& text) { return "\"" + text + "\""; }

// Stops at the first failure and leaves its message in error. Nested scopes are checked while
// their module is visited, so a fault inside a subgraph is reported before one in a later module
// or in this scope's cables.
bool validateScope(const juce::var& root, const juce::String& scope, juce::String& error, int depth)
{
    if (root.getDynamicObject() == nullptr)
    {
        error = "Graph scope " + quoted(scope) + " is not a valid object.";
        return false;
    }
    const auto* nodes = getArrayProperty(root, nodesKey);
    const auto* edges = getArrayProperty(root, edgesKey);
    if (nodes == nullptr || edges == nullptr)
    {
        error = "Graph scope " + quoted(scope) + " is missing its nodes or edges array.";
        return false;
    }
    // The top scope is level 1, so 64 levels pass and a subgraph at level 65 is refused. The test
    // also bounds the recursion on hostile or damaged nesting.
    if (depth > maximumGraphNestingDepth)
    {
        error = "Graph scope " + quoted(scope) + " nests submodules too deeply.";
        return false;
    }

    // Names are compared as stored and as sanitised. Two names that differ in the file but become
    // equal once sanitised are refused too, since cables refer to modules by name.
    std::set<std::string> rawNames;
    std::set<std::string> sanitisedNames;
    for (const auto& entry : *nodes)
    {
        auto* module = entry.getDynamicObject();
        if (module == nullptr)
        {
            error = "Graph scope " + quoted(scope) + " contains an invalid module entry.";
            return false;
        }
        const auto raw = toStdString(storedVarToText(module->getProperty(nameKey)));
        const auto sanitised = GraphCore::sanitiseNodeName(raw);
        if (sanitised.empty())
        {
            error = "Graph scope " + quoted(scope) + " contains a module with no valid name.";
            return false;
        }
        if (! rawNames.insert(raw).second || ! sanitisedNames.insert(sanitised).second)
        {
            error = "Cannot load corrupt patch: graph scope " + quoted(scope) + " contains more than one module named "
                    + quoted(toJuceString(sanitised)) + ". The previous graph was left unchanged.";
            return false;
        }
        // A "subgraph" key that is present must hold a full graph state; any other value fails in
        // the nested call. The scope text grows on the way down, as in "Main / Filter", so the
        // message says where the failure is.
        if (module->hasProperty(subgraphKey)
            && ! validateScope(module->getProperty(subgraphKey), scope + " / " + toJuceString(sanitised), error,
                               depth + 1))
            return false;
    }

    for (const auto& entry : *edges)
    {
        auto* cable = entry.getDynamicObject();
        if (cable == nullptr)
        {
            error = "Graph scope " + quoted(scope) + " contains an invalid cable entry.";
            return false;
        }
        const auto from = storedVarToText(cable->getProperty(fromKey));
        const auto to = storedVarToText(cable->getProperty(toKey));
        // Only the form is tested: a module part and a pin part, neither empty. A cable to a
        // module or pin that does not exist passes this check.
        if (! parsePinEndpoint(toStdString(from)).has_value() || ! parsePinEndpoint(toStdString(to)).has_value())
        {
            error = "Graph scope " + quoted(scope) + " contains an invalid cable endpoint: " + quoted(from) + " to "
                    + quoted(to) + ".";
            return false;
        }
    }
    return true;
}

// Builds a report with a single problem. It is given neither the destination nor the settings, so
// a refusal has no means of changing them.
GraphRestoreReport refusedLoad(GraphRestoreSource sourceKind, juce::String label, const juce::String& scope,
                               juce::String message)
{
    GraphRestoreReport report { sourceKind, std::move(label) };
    report.addProblem(GraphRestoreProblemKind::InvalidData, scope, {}, {}, {}, std::move(message));
    return report;
}
} // namespace

// ---- Public operations ----

juce::var serializeGraphToVar(GraphCore::Graph* graph, const GraphCore::NodeEditorStateMap* editorStates,
                              const GraphCore::GraphSettings& settings, const ParameterValueOverride& valueOverride)
{
    // Tested before the lock, which needs a graph to take the mutex from.
    if (graph == nullptr)
        return {};
    std::lock_guard lock(graph->mutex);
    return writeGraphLocked(*graph, editorStates, settings, valueOverride, 1);
}

juce::String serializeGraphToJsonText(GraphCore::Graph* graph, const GraphCore::NodeEditorStateMap* editorStates,
                                      const GraphCore::GraphSettings& settings,
                                      const ParameterValueOverride& valueOverride)
{
    const auto root = serializeGraphToVar(graph, editorStates, settings, valueOverride);
    // Asks JUCE for a single line with at most 15 decimal places. A null graph gives a void value,
    // which is written as the text null and is refused if loaded as a patch.
    return juce::JSON::toString(root, true, 15);
}

juce::String describeRefusedPatchText(JsonTextCheck check)
{
    switch (check)
    {
        case JsonTextCheck::tooLarge: return "The patch file is larger than 64 MB and was not read.";
        case JsonTextCheck::notUtf8: return "The patch file is not UTF-8 text.";
        case JsonTextCheck::tooDeep: return "The patch file nests its data too deeply to be read.";
        case JsonTextCheck::numberOutOfRange: return "The patch file holds a number too large to be read.";
        // A text can parse well and still not be a graph state, so ok reaches this function too
        // and shares the general message with notJson.
        case JsonTextCheck::ok:
        case JsonTextCheck::notJson: break;
    }
    return "The file does not contain a supported Quillmere patch graph.";
}

GraphRestoreReport loadPatchGraphText(const juce::String& text, GraphCore::Graph* destination,
                                      GraphCore::NodeEditorStateMap* editorStates,
                                      GraphCore::GraphSettings& settings, GraphRestoreSource sourceKind,
                                      juce::String reportLabel, const juce::String& scopeLabel)
{
    // Whether it is blank is asked of the bytes: JUCE's own trim walks the text by characters.
    const auto blank = [](const juce::String& t) {
        for (const auto* c = t.toRawUTF8(); *c != 0; ++c)
            if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r' && *c != '\v' && *c != '\f')
                return false;
        return true;
    };
    // Handled ahead of the parser so that an empty file gets its own message instead of the
    // general one for text that is not JSON.
    if (blank(text))
        return refusedLoad(sourceKind, std::move(reportLabel), scopeLabel, "The patch file is empty.");
    const auto parsed = parseCheckedJson(text);
    // Nothing of the parsed value is looked at unless the check is ok. The label is moved from
    // only on paths that return, so it is still whole when the restore below needs it.
    if (parsed.check != JsonTextCheck::ok || ! isGraphStateObject(parsed.value))
        return refusedLoad(sourceKind, std::move(reportLabel), scopeLabel, describeRefusedPatchText(parsed.check));
    const auto& root = parsed.value;

    juce::String error;
    // The whole tree, nested graphs included, is checked before restoreGraphFromVar is called,
    // because that is the first call to receive the destination.
    if (! validatePatchGraphJson(root, scopeLabel, error))
        return refusedLoad(sourceKind, std::move(reportLabel), scopeLabel, error);

    return restoreGraphFromVar(root, destination, editorStates, settings,
                               GraphRestoreReport { sourceKind, std::move(reportLabel) }, scopeLabel);
}

bool validatePatchGraphJson(const juce::var& root, const juce::String& scopeLabel, juce::String& error)
{
    return validateScope(root, scopeLabel, error, 1);
}

bool isGraphStateObject(const juce::var& value)
{
    auto* object = value.getDynamicObject();
    // Asks only whether the keys are present. An object whose "nodes" is a number passes here and
    // is turned down later by validateScope, with a message that names the scope.
    return object != nullptr && object->hasProperty(nodesKey) && object->hasProperty(edgesKey);
}

juce::var valueTreeToVar(const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return {};
    return treeToVar(tree, 1);
}

juce::ValueTree varToValueTree(const juce::var& value) { return varToTree(value, 1); }

std::optional<std::pair<std::string, std::string>> parsePinEndpoint(std::string_view endpoint)
{
    const auto dot = endpoint.find('.');
    // "Filter.in2" gives "Filter" and "in2", and "Filter.voices.1.gain" gives "Filter" and
    // "voices.1.gain". A leading full stop leaves no module name, and a trailing one no pin text.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= endpoint.size())
        return std::nullopt;
    return std::pair { std::string(endpoint.substr(0, dot)), std::string(endpoint.substr(dot + 1)) };
}

// Tries four namings in turn: family path, parameter id, the pin's own id and last the kind word
// with a number. resolvePinEndpoint tries them in the same order, so a new naming has to be added
// to both at the same place.
std::string formatPinEndpoint(const NodeProcessor& module, PinSide side, const uuids::uuid& pin)
{
    for (const auto& familyName : module.pinFamilyOrder)
    {
        const auto* family = module.findPinFamily(familyName);
        if (family == nullptr)
            continue;
        for (std::size_t i = 0; i < family->members.size(); ++i)
        {
            const auto& member = family->members[i];
            const auto prefix = familyName + "." + makeFamilyMemberKey(*family, static_cast<int>(i)) + ".";
            // Only pins of the requested side are compared, so an input pin asked for as an output
            // is not found here.
            const auto& memberPins = side == PinSide::Input ? member.inputPins : member.outputPins;
            for (const auto& [templateId, memberPin] : memberPins)
                if (memberPin == pin)
                    return prefix + templateId;
            if (side != PinSide::Input)
                continue;
            for (const auto& [templateId, parameterId] : member.parameters)
            {
                const auto* parameter = module.parameters.find(parameterId);
                // A parameter without a pin carries the nil uuid. It is ruled out first, or a nil
                // pin argument would match the first such parameter.
                if (parameter == nullptr || parameter->pinUuid.is_nil() || parameter->pinUuid != pin)
                    continue;
                const auto* memberTemplate = findTemplate(*family, templateId);
                // The member's parameter key is preferred to the template id. resolveFamilyPath
                // accepts either spelling.
                return prefix + (memberTemplate != nullptr ? memberParameterKey(*memberTemplate) : templateId);
            }
        }
    }

    if (side == PinSide::Input)
        if (const auto it = module.parameters.parameterIdsByPin.find(pin);
            it != module.parameters.parameterIdsByPin.end())
            return it->second;

    const auto& pins = module.pinMap(side);
    const auto found = pins.find(pin);
    if (found == pins.end())
        return {};
    if (! found->second.id.empty())
        return found->second.id;

    const auto* word = kindWord(found->second.kind, side);
    if (word == nullptr)
        return {};
    int position = 0;
    int count = 0;
    // Counts the pins of this kind in the shared order. Pins with an id of their own are counted
    // too, as the reader also does; leaving them out on one side only would shift the numbers.
    for (const auto* candidate : pinsInGroupOrder(module, side))
    {
        if (candidate->kind != found->second.kind)
            continue;
        if (candidate->uuid == pin)
            position = count;
        ++count;
    }
    // With inputs audio, MIDI, audio, the second audio pin has position 1 and count 2 and becomes
    // "in2", while the only MIDI pin is plain "midiIn".
    return count > 1 ? word + std::to_string(position + 1) : std::string(word);
}

namespace
{
// Expects exactly two full stops in the text, which the caller has counted. "voices.2.gain" is cut
// into the family "voices", the member key "2" and the leaf "gain".
std::optional<uuids::uuid> resolveFamilyPath(const NodeProcessor& module, PinSide side, std::string_view text)
{
    const auto firstDot = text.find('.');
    const auto secondDot = text.find('.', firstDot + 1);
    const auto familyName = std::string(text.substr(0, firstDot));
    const auto memberKey = text.substr(firstDot + 1, secondDot - firstDot - 1);
    const auto leaf = std::string(text.substr(secondDot + 1));

    const auto* family = module.findPinFamily(familyName);
    if (family == nullptr)
        return std::nullopt;
    const auto index = parseFamilyMemberKey(*family, memberKey);
    // A key may be well formed and still point past the last member, for instance after the family
    // has shrunk. That gives no pin.
    if (! index.has_value() || *index >= static_cast<int>(family->members.size()))
        return std::nullopt;
    const auto& member = family->members[static_cast<std::size_t>(*index)];

    for (const auto& memberTemplate : family->templates)
    {
        if (memberTemplate.id != leaf && memberParameterKey(memberTemplate) != leaf)
            continue;
        if (isParameterTemplate(memberTemplate))
        {
            // A parameter's pin is an input: it never answers for the output end of a cable.
            if (side != PinSide::Input)
                continue;
            const auto idIt = member.parameters.find(memberTemplate.id);
            // Past the side test this is the template meant, so a missing entry ends the search. A
            // template of the other side is skipped with continue, because a later one may share
            // its name.
            if (idIt == member.parameters.end())
                return std::nullopt;
            const auto* parameter = module.parameters.find(idIt->second);
            if (parameter == nullptr || parameter->pinUuid.is_nil())
                return std::nullopt;
            return parameter->pinUuid;
        }
        // Only a template of the requested side names the pin, so that a cable never starts at an input or
        // ends at an output, and an input and an output template may share an id.
        const auto templateSide = memberTemplate.direction == 0 ? PinSide::Input : PinSide::Output;
        if (templateSide != side)
            continue;
        const auto& memberPins = templateSide == PinSide::Input ? member.inputPins : member.outputPins;
        const auto pinIt = memberPins.find(memberTemplate.id);
        if (pinIt == memberPins.end())
            return std::nullopt;
        return pinIt->second;
    }
    return std::nullopt;
}

// One kind whose word fits the text. No number means the bare word was used; otherwise the number
// counts from 1. The pins stand in the order of pinsInGroupOrder, so number n is found at index n
// - 1.
struct KindWordMatch
{
    int kind = 0;
    std::optional<int> number;
    std::vector<uuids::uuid> pins;
};
} // namespace

std::optional<uuids::uuid> resolvePinEndpoint(const NodeProcessor* module, PinSide side, std::string_view text)
{
    if (module == nullptr || text.empty())
        return std::nullopt;
    // An accepted second spelling for inputs. It is replaced before the lookups, so from here on
    // the text behaves just as "mod" would.
    if (side == PinSide::Input && text == "smod")
        text = "mod";

    // A failed family path is not final: parameter ids and pin ids may hold full stops themselves,
    // so the text goes on to the tests below.
    if (std::count(text.begin(), text.end(), '.') == 2)
        if (const auto pin = resolveFamilyPath(*module, side, text); pin.has_value())
            return pin;

    if (side == PinSide::Input)
        if (const auto* parameter = module->parameters.find(text); parameter != nullptr && ! parameter->pinUuid.is_nil())
            return parameter->pinUuid;

    const auto ordered = pinsInGroupOrder(*module, side);
    // If several pins carry the same id, the first in group order answers.
    for (const auto* pin : ordered)
        if (! pin->id.empty() && pin->id == text)
            return pin->uuid;

    // Kind words. Output pins of three kinds share "out", numbered within their own kind, so a text is read back
    // by the rule that wrote it: first the kind for which the writer gives exactly this text (a bare word for
    // the only pin of its kind, a number for a kind with several), then the looser forms a reader accepts.
    std::vector<KindWordMatch> matches;
    for (const int kind : kindWordOrder)
    {
        const std::string_view word { kindWord(kind, side) };
        KindWordMatch match;
        match.kind = kind;
        if (text == word)
            match.number = std::nullopt;
        else if (text.starts_with(word))
        {
            // The rest of the text must be a number from 1 up. "input" starts with "in" but leaves
            // "put", and "in0" is below the range, so neither counts as a kind word.
            const auto number = parseDecimalDigits(text.substr(word.size()));
            if (! number.has_value() || *number < 1)
                continue;
            match.number = number;
        }
        else
            continue;
        for (const auto* pin : ordered)
            if (pin->kind == kind)
                match.pins.push_back(pin->uuid);
        // A kind without pins is kept as well; neither pass below picks it, since both ask for a
        // count of at least one.
        matches.push_back(std::move(match));
    }

    // The strict forms are tried for every matching kind before any loose one. Take one audio and
    // two modulation outputs: "out" is the audio pin, "out2" the second modulation pin, and "out1"
    // the first modulation pin. In a single pass "out1" would go to the audio pin, as the loose
    // rule lets a lone pin answer to 1.
    for (const auto& match : matches)
    {
        const auto count = static_cast<int>(match.pins.size());
        if (! match.number.has_value() && count == 1)
            return match.pins.front();
        if (match.number.has_value() && count > 1 && *match.number <= count)
            return match.pins[static_cast<std::size_t>(*match.number - 1)];
    }
    // Forms the writer does not produce: a bare word for a kind with several pins means the first,
    // and the number 1 is allowed for a lone pin. A number beyond the count, such as "in3" with
    // two inputs, still gives nothing.
    for (const auto& match : matches)
    {
        const auto count = static_cast<int>(match.pins.size());
        if (! match.number.has_value() && count > 1)
            return match.pins.front();
        if (match.number.has_value() && count == 1 && *match.number == 1)
            return match.pins.front();
    }
    return std::nullopt;
}

} // namespace Vostrelle::Quillmere::Serialization
