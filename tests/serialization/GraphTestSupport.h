/*
 * Builds small graphs for tests, writes them as a value tree or as comparable text, and checks
 * their invariants. Tests add modules by type and cable them by pin text, then pass the graph to
 * the tree writer, the text form or the invariant check. Those three hold the graph's mutex for
 * their whole run and call themselves for a nested graph, so the nested lock is taken while the
 * outer one is still held. Problems are reported through gtest, so the helpers belong inside a
 * running test.
 */
#pragma once

#include "serialization/GraphRestore.h"
#include "serialization/GraphStateJson.h"
#include "serialization/GraphTreeNodeEncodings.h"
#include "serialization/ModuleRoles.h"
#include "serialization/StoredParameterValues.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace Vostrelle::Quillmere::Testing
{

namespace Ser = Serialization;

// An unknown type is recorded as a failure and gives null, with no node added. The expectation
// does not stop the test, so a caller that goes on to use the result has to allow for null.
inline std::shared_ptr<GraphCore::NodeProcessor> addModule(GraphCore::Graph& graph, const std::string& type,
                                                          const std::string& name = {})
{
    auto module = GraphCore::createProcessorByType(&graph, type);
    EXPECT_NE(module, nullptr) << type;
    if (module == nullptr)
        return nullptr;
    // The name is set before addNode, so the module enters the graph already carrying it. An empty
    // name keeps whatever the processor was created with.
    if (! name.empty())
        module->name = name;
    graph.addNode(module);
    return module;
}

// A text that matches no pin on the given side records a failure and returns a default id, so the
// caller still gets a value to pass on.
inline uuids::uuid pinByText(const GraphCore::NodeProcessor& module, GraphCore::PinSide side, const std::string& text)
{
    const auto pin = Ser::resolvePinEndpoint(&module, side, text);
    EXPECT_TRUE(pin.has_value()) << module.name << "." << text;
    return pin.value_or(uuids::uuid());
}

// The source text is looked up among outputs and the target text among inputs. If either fails,
// connect is still called with the default id, and the messages name both ends.
inline void connectByText(GraphCore::Graph& graph, const GraphCore::NodeProcessor& source, const std::string& sourcePin,
                          const GraphCore::NodeProcessor& target, const std::string& targetPin)
{
    EXPECT_TRUE(graph.connect(pinByText(source, GraphCore::PinSide::Output, sourcePin),
                              pinByText(target, GraphCore::PinSide::Input, targetPin))
                    .has_value())
        << source.name << "." << sourcePin << " -> " << target.name << "." << targetPin;
}

// The graph tree of the project state as its writer lays it out: "async", "version", then "settings", "nodes"
// (structure, params and extra state per module, nested graphs of submodules), "edges" by pin key and
// "descriptors". Here only to feed the tree restore.
inline void writeGraphTreeForTest(GraphCore::Graph& graph, const GraphCore::NodeEditorStateMap* editorStates,
                                  const GraphCore::GraphSettings& settings, juce::ValueTree& target)
{
    std::lock_guard lock(graph.mutex);
    // A target that was used before is emptied first, otherwise the children of an earlier graph
    // would stay beside the new ones.
    target.removeAllChildren(nullptr);
    target.removeAllProperties(nullptr);
    target.setProperty("async", graph.asyncDispatch, nullptr);
    target.setProperty("version", 1, nullptr);
    target.appendChild(settings.toValueTree(), nullptr);

    juce::ValueTree nodes { "nodes" };
    // Walks moduleOrder, not the node map, so the tree keeps the order of the modules. An id in
    // the order without a node makes at() throw.
    for (const auto& id : graph.moduleOrder)
    {
        const auto& module = graph.nodes.at(id);
        juce::ValueTree node { juce::Identifier(module->getTypeName()) };
        node.setProperty("id", juce::String(uuids::to_string(module->uuid)), nullptr);
        node.setProperty("name", juce::String(module->name), nullptr);
        node.setProperty("muted", module->muted.load(), nullptr);
        Ser::writeNodeStructureTree(module, node);
        Ser::writeNodeParamsTree(module, node);
        module->saveExtraState(node);
        // A module that holds a graph of its own gets a "submodule-graph" child wrapping a
        // "GraphState" tree of the same layout. The nested graph brings its own editor states and
        // settings, not those passed in for the outer one.
        if (const auto nested = Ser::findNestedGraphScope(*module))
        {
            juce::ValueTree holder { "submodule-graph" };
            juce::ValueTree nestedTree { "GraphState" };
            writeGraphTreeForTest(*nested->graph, nested->editorStates, *nested->settings, nestedTree);
            holder.appendChild(nestedTree, nullptr);
            node.appendChild(holder, nullptr);
        }
        nodes.appendChild(node, nullptr);
    }
    target.appendChild(nodes, nullptr);

    juce::ValueTree edges { "edges" };
    for (const auto& id : graph.connectionOrder)
    {
        const auto& edge = graph.edges.at(id);
        juce::ValueTree child { "edge" };
        child.setProperty("id", juce::String(uuids::to_string(edge.id)), nullptr);
        child.setProperty("src", juce::String(uuids::to_string(edge.sourceNode)), nullptr);
        // Pins are stored by key, not by id. The key depends on the side, so the source must be
        // asked as an output and the target as an input; a pin asked for on the wrong side gives
        // an empty key.
        child.setProperty("srcPin",
                          juce::String(Ser::makePinKey(graph.nodes.at(edge.sourceNode), GraphCore::PinSide::Output,
                                                       edge.sourcePin)),
                          nullptr);
        child.setProperty("dst", juce::String(uuids::to_string(edge.targetNode)), nullptr);
        child.setProperty("dstPin",
                          juce::String(Ser::makePinKey(graph.nodes.at(edge.targetNode), GraphCore::PinSide::Input,
                                                       edge.targetPin)),
                          nullptr);
        edges.appendChild(child, nullptr);
    }
    target.appendChild(edges, nullptr);

    juce::ValueTree descriptors { "descriptors" };
    // Without editor states "descriptors" is still written, but empty. Null states and states of
    // modules no longer in the graph are skipped.
    if (editorStates != nullptr)
        for (const auto& [id, state] : *editorStates)
            if (state != nullptr && graph.nodes.contains(id))
            {
                // Here the module id is the type of the child, while under "nodes" it is a
                // property.
                juce::ValueTree child { juce::Identifier(juce::String(uuids::to_string(id))) };
                GraphCore::writeNodeEditorState(*state, child);
                descriptors.appendChild(child, nullptr);
            }
    target.appendChild(descriptors, nullptr);
}

// With the defaults the tree has an empty "descriptors" child at the top level and default
// settings.
inline juce::ValueTree graphTreeOf(GraphCore::Graph& graph, const GraphCore::NodeEditorStateMap* editorStates = nullptr,
                                   const GraphCore::GraphSettings& settings = {})
{
    juce::ValueTree tree { "graph" };
    writeGraphTreeForTest(graph, editorStates, settings, tree);
    return tree;
}

// Hexadecimal floating point shows every bit of the value, so two numbers that differ only in the
// last bit give different texts, where a rounded decimal could hide it. The longest finite double
// takes 24 characters, well within the buffer.
inline std::string exactNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%a", value);
    return text;
}

// Everything the stored forms carry of a graph, as text: modules in order with type, name, mute, every
// parameter's value and family sizes; the cables in order by their pin texts; nested graphs indented.
inline std::string describeGraph(GraphCore::Graph& graph, const std::string& indent = {})
{
    std::string text;
    std::lock_guard lock(graph.mutex);
    for (const auto& id : graph.moduleOrder)
    {
        const auto& module = graph.nodes.at(id);
        text += indent + module->getTypeName() + " " + module->name + (module->muted ? " muted" : "") + "\n";
        for (const auto& parameterId : Ser::enumerateParameterIds(*module))
        {
            // The id was just listed from this same module, so the lookup is dereferenced without
            // a null check.
            const auto& p = *module->parameters.find(parameterId);
            text += indent + "  " + parameterId + "=";
            switch (p.type)
            {
                case GraphCore::ParameterType::Float: text += exactNumber(p.value); break;
                case GraphCore::ParameterType::Bool: text += p.boolValue ? "true" : "false"; break;
                case GraphCore::ParameterType::Text: text += "'" + p.textValue + "'"; break;
                // Types other than Float, Bool and Text are all shown by their integer value.
                default: text += std::to_string(p.intValue); break;
            }
            text += "\n";
        }
        for (const auto& familyName : module->pinFamilyOrder)
            text += indent + "  family " + familyName + " "
                    + std::to_string(module->findPinFamily(familyName)->members.size()) + "\n";
        // Total pin counts, inputs before outputs, show a lost or extra pin even when the family
        // sizes agree.
        text += indent + "  pins " + std::to_string(module->inputPins.size()) + "/"
                + std::to_string(module->outputPins.size()) + "\n";
        if (const auto nested = Ser::findNestedGraphScope(*module))
            text += describeGraph(*nested->graph, indent + "    ");
    }
    for (const auto& id : graph.connectionOrder)
    {
        const auto& edge = graph.edges.at(id);
        const auto& source = *graph.nodes.at(edge.sourceNode);
        const auto& target = *graph.nodes.at(edge.targetNode);
        // Cables are named by module name and pin text, without ids, so a restored graph with new
        // ids can still give the same text. The order of the cables counts.
        text += indent + "cable " + source.name + "." + Ser::formatPinEndpoint(source, GraphCore::PinSide::Output, edge.sourcePin)
                + " -> " + target.name + "." + Ser::formatPinEndpoint(target, GraphCore::PinSide::Input, edge.targetPin)
                + "\n";
    }
    return text;
}

// Structural invariants every published graph keeps, at every nesting level.
inline void expectConsistentGraph(GraphCore::Graph& graph, int depth = 0)
{
    // A failed ASSERT leaves only the current call: after one in a nested graph, the outer level
    // carries on.
    std::lock_guard lock(graph.mutex);
    ASSERT_EQ(graph.moduleOrder.size(), graph.nodes.size());
    // Equal sizes alone would let a repeated id through: for nodes a and b the order a, a has two
    // entries, but its set has one.
    ASSERT_EQ(std::set<uuids::uuid>(graph.moduleOrder.begin(), graph.moduleOrder.end()).size(), graph.nodes.size());
    ASSERT_EQ(graph.connectionOrder.size(), graph.edges.size());
    std::set<std::string> names;
    for (const auto& [id, module] : graph.nodes)
    {
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->uuid, id);
        EXPECT_EQ(module->graph, &graph);
        EXPECT_TRUE(module->inGraph);
        EXPECT_FALSE(module->name.empty());
        // Sanitising must leave the name unchanged, so a stored name is already in its sanitised
        // form.
        EXPECT_EQ(GraphCore::sanitiseNodeName(module->name), module->name);
        // Each call has its own set, so names are unique within one graph but may recur in a
        // nested one.
        EXPECT_TRUE(names.insert(module->name).second) << module->name;
        for (const auto* pins : { &module->inputPins, &module->outputPins })
            for (const auto& [pinId, pin] : *pins)
            {
                ASSERT_TRUE(graph.pins.contains(pinId));
                EXPECT_EQ(graph.pins.at(pinId).owner, id);
            }
        // Descends from depths 0 to 7, so at most nine levels are checked and the recursion always
        // ends.
        if (depth < 8)
            if (const auto nested = Ser::findNestedGraphScope(*module))
                expectConsistentGraph(*nested->graph, depth + 1);
    }
    for (const auto& [id, edge] : graph.edges)
    {
        // Both pins must be known before at() is used on them below, as it would throw instead of
        // failing the check.
        ASSERT_TRUE(graph.pins.contains(edge.sourcePin));
        ASSERT_TRUE(graph.pins.contains(edge.targetPin));
        EXPECT_EQ(graph.pins.at(edge.sourcePin).owner, edge.sourceNode);
        EXPECT_EQ(graph.pins.at(edge.targetPin).owner, edge.targetNode);
        EXPECT_EQ(graph.pins.at(edge.sourcePin).direction, GraphCore::PinDirectionOutput);
        EXPECT_EQ(graph.pins.at(edge.targetPin).direction, GraphCore::PinDirectionInput);
        ASSERT_TRUE(graph.nodes.contains(edge.sourceNode));
        ASSERT_TRUE(graph.nodes.contains(edge.targetNode));
    }
}

// Text that JUCE cannot parse gives a void var and no test failure, so the caller has to check
// what it got.
inline juce::var parseJson(const juce::String& text) { return juce::JSON::parse(text); }

} // namespace Vostrelle::Quillmere::Testing
