/*
 * Checks the JSON form of a graph in both directions. The writer tests build a small graph, write
 * it and compare exact key order; the pin tests turn a pin into endpoint text and resolve it
 * again. The later tests start from hand-written JSON and go through validation and loading, where
 * a refusal has to give an exact message and leave graph, editor states and settings untouched.
 * The last test covers the generic conversion between value trees and JSON values. Each test
 * builds its own data.
 */
#include "GraphTestSupport.h"
#include "SerializationTestModules.h"

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;
using namespace Vostrelle::Quillmere::Testing;
using GraphCore::PinSide;

namespace
{

// Names come back in stored order, so comparing the joined list checks order as well as presence.
// A value that is not an object also gives an empty list, so a missing key must be ruled out
// separately.
juce::StringArray keysOf(const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add(property.name.toString());
    return keys;
}

// Unnamed output pins of the given kinds, in one built-in group.
struct OutputsModule : GraphCore::NodeProcessor
{
    // Only stores the kinds. A base constructor cannot call this class's declarePins(), so the
    // pins appear later, and the tests call initialiseNode() before they look at outputPins.
    OutputsModule(GraphCore::Graph* g, std::vector<int> kinds) : NodeProcessor(g), outputKinds(std::move(kinds)) {}
    std::string getDisplayName() const override { return "Outputs"; }
    std::string getTypeName() const override { return "OutputsModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override
    {
        // The group is requested with the audio kind whatever the pin's own kind is. pinsOfKind()
        // depends on this, because it searches only the built-in group.
        for (const int kind : outputKinds)
            addOutputPin(kind, ensureBuiltinOutputGroup(GraphCore::PinKindAudio));
    }
    // Walks the group's pin list rather than the outputPins map, so the result keeps the group's
    // order and index 1 is the second pin of that kind.
    std::vector<uuids::uuid> pinsOfKind(int kind) const
    {
        std::vector<uuids::uuid> found;
        for (const auto& id : outputLayout.groups.at(outputLayout.builtinGroup).pins)
            if (outputPins.at(id).kind == kind)
                found.push_back(id);
        return found;
    }
    std::vector<int> outputKinds;
};

TEST(GraphStateJsonWriter, AnEmptyGraphHasTheFixedKeysOnOneLine)
{
    GraphCore::Graph graph;
    GraphCore::GraphSettings settings;
    settings.modulationResolutionDivider = 3; // written sanitised
    const auto text = serializeGraphToJsonText(&graph, nullptr, settings);
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    const auto root = parseJson(text);
    // The joined string fixes the order of the keys too. nodes and edges are written even when
    // there is nothing in them, which matters because the loader refuses an object without edges.
    EXPECT_EQ(keysOf(root).joinIntoString(","), "type,async,version,settings,nodes,edges");
    EXPECT_EQ(root["type"].toString(), "GraphState");
    EXPECT_EQ(static_cast<int>(root["version"]), 1);
    EXPECT_EQ(static_cast<int>(root["settings"]["modulationResolutionDivider"]), 4);
    EXPECT_EQ(root["nodes"].size(), 0);
    EXPECT_TRUE(serializeGraphToVar(nullptr, nullptr, settings).isVoid());
}

TEST(GraphStateJsonWriter, ModuleObjectsCarryParamsFamiliesAndCables)
{
    GraphCore::Graph graph;
    auto values = makeValuesModule(graph);
    graph.addNode(values);
    values->setPinFamilySize("inputs", 3);
    auto gain = addModule(graph, "GainProcessor");
    connectByText(graph, *gain, "out", *values, "inputs.in3.gain");
    connectByText(graph, *values, "out", *gain, "in");

    const auto root = serializeGraphToVar(&graph, nullptr, {});
    const auto module = root["nodes"][0];
    EXPECT_EQ(keysOf(module).joinIntoString(","), "type,name,muted,params,inputs");
    EXPECT_EQ(keysOf(module["params"]).joinIntoString(","), "cutoff,mode,on,count,step");
    EXPECT_EQ(keysOf(module["inputs"]).joinIntoString(","), "in1,in2,in3");
    EXPECT_EQ(keysOf(module["inputs"]["in2"]).joinIntoString(","), "gain");

    const auto cables = root["edges"];
    ASSERT_EQ(cables.size(), 2);
    // Cables keep the order in which they were made. Since an end is given by module name, two
    // modules of one graph may not share a name, which the validation tests below enforce.
    EXPECT_EQ(cables[0]["from"].toString(), "Gain.out");
    EXPECT_EQ(cables[0]["to"].toString(), "Values.inputs.in3.gain");
    EXPECT_EQ(cables[1]["from"].toString(), "Values.out");
    EXPECT_EQ(cables[1]["to"].toString(), "Gain.in");
}

TEST(GraphStateJsonWriter, FamilyAtZeroWithAnotherDeclaredCountIsAnEmptyObject)
{
    GraphCore::Graph graph;
    auto values = makeValuesModule(graph);
    graph.addNode(values);
    auto* taps = values->findPinFamily("taps");
    // The count changes after the module was set up and no members are added, so the declared
    // number and the real one differ. The empty object records that difference.
    taps->count = 2; // declared 2, now 0
    const auto module = serializeGraphToVar(&graph, nullptr, {})["nodes"][0];
    ASSERT_TRUE(module.hasProperty("taps"));
    EXPECT_EQ(keysOf(module["taps"]).size(), 0);
}

TEST(GraphStateJsonWriter, OverrideValuesReplaceLiveOnesAndAreFilteredThemselves)
{
    GraphCore::Graph graph;
    auto values = makeValuesModule(graph);
    graph.addNode(values);
    // The callback is asked by registered parameter id, so a family member is inputs[1].gain here
    // although the JSON spells it inputs, in1, gain. Returning nullopt keeps the live value.
    const ParameterValueOverride override = [](const uuids::uuid&, const std::string& id,
                                               const GraphCore::Parameter&) -> std::optional<juce::var> {
        if (id == "label")
            return juce::var("from variant");
        if (id == "cutoff")
            return juce::var("text stays text");
        if (id == "inputs[1].gain")
            return juce::var(0.5);
        return std::nullopt;
    };
    const auto module = serializeGraphToVar(&graph, nullptr, {}, override)["nodes"][0];
    // The live label is not written in the earlier test, but the override's text is. Whether a
    // parameter is stored is therefore decided on the value that replaces it, not on the live one.
    EXPECT_EQ(module["params"]["label"].toString(), "from variant");
    EXPECT_TRUE(module["params"]["cutoff"].isString());
    EXPECT_DOUBLE_EQ(static_cast<double>(module["inputs"]["in1"]["gain"]), 0.5);
}

TEST(PinEndpoints, TextsForEachPinForm)
{
    GraphCore::Graph graph;
    auto gain = addModule(graph, "GainProcessor", "Gain1");
    auto add = addModule(graph, "AddProcessor", "M");
    auto mixer = addModule(graph, "MixerProcessor", "Mixer1");
    auto ampMod = addModule(graph, "AmpModProcessor");
    mixer->setPinFamilySize("inputs", 3);

    const auto text = [](const GraphCore::NodeProcessor& module, PinSide side, const uuids::uuid& pin) {
        return module.name + "." + formatPinEndpoint(module, side, pin);
    };
    EXPECT_EQ(text(*gain, PinSide::Output, gain->outputPins.begin()->first), "Gain1.out");
    EXPECT_EQ(text(*gain, PinSide::Input, gain->parameters.find("gain")->pinUuid), "Gain1.gain");
    const auto addInputs = add->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs;
    ASSERT_EQ(addInputs.size(), 2u);
    EXPECT_EQ(text(*add, PinSide::Input, addInputs[0]), "M.in1");
    EXPECT_EQ(text(*add, PinSide::Input, addInputs[1]), "M.in2");
    // members counts from zero and the text from one, so members[1] is in2.
    const auto& member2 = mixer->findPinFamily("inputs")->members[1];
    EXPECT_EQ(text(*mixer, PinSide::Input, mixer->parameters.find(member2.parameters.at("gain"))->pinUuid),
              "Mixer1.inputs.in2.gain");
    EXPECT_EQ(text(*mixer, PinSide::Input, member2.inputPins.at("audio")), "Mixer1.inputs.in2.audio");
    EXPECT_EQ(formatPinEndpoint(*gain, PinSide::Output, addInputs[0]), ""); // not this module's pin

    struct Read
    {
        GraphCore::NodeProcessor* module;
        PinSide side;
        const char* text;
        std::optional<uuids::uuid> expected;
    };
    const auto gainOfMember2 = mixer->parameters.find(member2.parameters.at("gain"))->pinUuid;
    // Reading is looser than writing. M has two audio inputs, so in alone means the first, in02 is
    // read as 2, and in3 and in0 fall outside 1 to 2. The eleven-digit number is too large for a
    // 32-bit integer and must fail rather than wrap round to a real index. The null module must
    // give no result and no crash.
    const Read reads[] = {
        { add.get(), PinSide::Input, "in", addInputs[0] },
        { add.get(), PinSide::Input, "in02", addInputs[1] },
        { add.get(), PinSide::Input, "in3", std::nullopt },
        { add.get(), PinSide::Input, "in0", std::nullopt },
        { add.get(), PinSide::Input, "in99999999999", std::nullopt },
        { gain.get(), PinSide::Input, "in1", gain->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs[0] },
        { gain.get(), PinSide::Output, "gain", std::nullopt }, // parameter pins are inputs
        { mixer.get(), PinSide::Input, "inputs.in2.gain", gainOfMember2 },
        { mixer.get(), PinSide::Input, "inputs[2].gain", gainOfMember2 }, // the registered parameter id
        { mixer.get(), PinSide::Input, "inputs.in4.gain", std::nullopt },
        { mixer.get(), PinSide::Output, "inputs.in2.audio", std::nullopt }, // an input never starts a cable
        { ampMod.get(), PinSide::Input, "smod", ampMod->collectPinIdsOfKind(GraphCore::PinKindModulation).inputs[0] },
        { ampMod.get(), PinSide::Output, "smod", std::nullopt },
        { nullptr, PinSide::Input, "in", std::nullopt },
        { add.get(), PinSide::Input, "", std::nullopt },
    };
    for (const auto& r : reads)
        EXPECT_EQ(resolvePinEndpoint(r.module, r.side, r.text), r.expected) << r.text;
}

TEST(PinEndpoints, SharedOutWordsReadBackByTheRuleThatWroteThem)
{
    using GraphCore::PinKindAudio;
    using GraphCore::PinKindModulation;
    using GraphCore::PinKindParameter;
    // One kind occurs twice and another once in each layout. Pins of both kinds then compete for
    // the word out, which is where formatting and resolving could disagree.
    const std::vector<std::vector<int>> layouts {
        { PinKindAudio, PinKindAudio, PinKindModulation },
        { PinKindAudio, PinKindModulation, PinKindModulation },
        { PinKindAudio, PinKindAudio, PinKindParameter },
        { PinKindParameter, PinKindParameter, PinKindAudio },
    };
    for (const auto& kinds : layouts)
    {
        GraphCore::Graph graph;
        auto module = std::make_shared<OutputsModule>(&graph, kinds);
        module->initialiseNode();
        for (const auto& [pinId, pin] : module->outputPins)
        {
            const auto text = formatPinEndpoint(*module, PinSide::Output, pinId);
            // If two pins were given the same text, it could resolve to only one of them, so this
            // also proves that the texts are distinct within a layout.
            EXPECT_EQ(resolvePinEndpoint(module.get(), PinSide::Output, text), pinId)
                << text << " of kind " << pin.kind << " in a layout of " << kinds.size();
        }
    }

    GraphCore::Graph graph;
    auto module = std::make_shared<OutputsModule>(&graph, std::vector<int> { PinKindAudio, PinKindAudio, PinKindModulation });
    module->initialiseNode();
    // The lone modulation pin takes plain out although two audio pins are declared before it. out
    // is thus not short for out1 here, and the second audio pin is reached as out2.
    EXPECT_EQ(formatPinEndpoint(*module, PinSide::Output, module->pinsOfKind(PinKindModulation)[0]), "out");
    EXPECT_EQ(resolvePinEndpoint(module.get(), PinSide::Output, "out"), module->pinsOfKind(PinKindModulation)[0]);
    EXPECT_EQ(resolvePinEndpoint(module.get(), PinSide::Output, "out2"), module->pinsOfKind(PinKindAudio)[1]);
}

TEST(PinEndpoints, EndpointSyntax)
{
    using Split = std::optional<std::pair<std::string, std::string>>;
    // The split is at the first dot: the rest of Mixer1.inputs.in2.gain keeps its own dots and
    // becomes the pin text. Text without a dot, or with nothing on one side of it, gives nullopt.
    const std::pair<const char*, Split> cases[] = {
        { "Gain1.out", Split({ "Gain1", "out" }) },
        { "Mixer1.inputs.in2.gain", Split({ "Mixer1", "inputs.in2.gain" }) },
        { "Gain1.", std::nullopt },
        { ".out", std::nullopt },
        { "Gain1out", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parsePinEndpoint(text), expected) << text;
}

TEST(GraphStateValidation, FirstFailureGivesItsMessage)
{
    // Names are compared after spaces are removed, so Gain 1 and Gain1 are duplicates and Sub 1
    // appears as Sub1 in the scope path. A name made of only blanks and dots has nothing left. The
    // case with Sub 1 also holds a bad cable in the outer graph, yet the inner duplicate is
    // reported: modules and their subgraphs are checked before cables.
    const std::pair<const char*, const char*> cases[] = {
        { R"([1])", "Graph scope \"Patch\" is not a valid object." },
        { R"({"nodes": 5, "edges": []})", "Graph scope \"Patch\" is missing its nodes or edges array." },
        { R"({"nodes": [3], "edges": []})", "Graph scope \"Patch\" contains an invalid module entry." },
        { R"({"nodes": [{"name": " .\t. "}], "edges": []})", "Graph scope \"Patch\" contains a module with no valid name." },
        { R"({"nodes": [{"name": "Gain 1"}, {"name": "Gain1"}], "edges": []})",
          "Cannot load corrupt patch: graph scope \"Patch\" contains more than one module named \"Gain1\". The previous "
          "graph was left unchanged." },
        { R"({"nodes": [{"name": "A"}, {"name": "Sub 1", "subgraph": {"nodes": [{"name": "x"}, {"name": "x"}], "edges": []}}], "edges": [{"from": "bad"}]})",
          "Cannot load corrupt patch: graph scope \"Patch / Sub1\" contains more than one module named \"x\". The "
          "previous graph was left unchanged." },
        { R"({"nodes": [{"name": "A", "subgraph": 7}], "edges": []})", "Graph scope \"Patch / A\" is not a valid object." },
        { R"({"nodes": [], "edges": [null]})", "Graph scope \"Patch\" contains an invalid cable entry." },
        { R"({"nodes": [], "edges": [{"from": "Gain1.", "to": "B.in"}]})",
          "Graph scope \"Patch\" contains an invalid cable endpoint: \"Gain1.\" to \"B.in\"." },
        { R"({"nodes": [], "edges": [{"from": "A.out"}]})",
          "Graph scope \"Patch\" contains an invalid cable endpoint: \"A.out\" to \"\"." },
    };
    for (const auto& [text, message] : cases)
    {
        juce::String error;
        EXPECT_FALSE(validatePatchGraphJson(parseJson(text), "Patch", error)) << text;
        EXPECT_EQ(error, message) << text;
    }

    juce::String error;
    EXPECT_TRUE(validatePatchGraphJson(parseJson(R"({"version": 2, "nodes": [{"name": "A"}, {"name": "A", "x": 1, "subgraph": {"nodes": [], "edges": []}}], "edges": []})"), "Patch", error) == false);
    // The same name may occur again inside a subgraph, because uniqueness is judged per scope. The
    // endpoint A.b.c is accepted on its form alone; validation does not look for the pin.
    EXPECT_TRUE(validatePatchGraphJson(parseJson(R"({"version": 2, "nodes": [{"name": "A", "subgraph": {"nodes": [{"name": "A"}], "edges": []}}], "edges": [{"from": "A.b.c", "to": "A.in"}]})"), "Patch", error));
}

TEST(GraphStateValidation, NestingBeyondTheLimitIsRefused)
{
    juce::String text = R"({"nodes": [], "edges": []})";
    // Built from the inside out. Each pass wraps the text in one more graph, so the result holds
    // maximumGraphNestingDepth + 1 graphs, one inside the other, counting the innermost.
    for (int level = 0; level < maximumGraphNestingDepth; ++level)
        text = R"({"nodes": [{"name": "S", "subgraph": )" + text + R"(}], "edges": []})";
    juce::String error;
    EXPECT_FALSE(validatePatchGraphJson(parseJson(text), "Patch", error));
    EXPECT_TRUE(error.endsWith(" nests submodules too deeply.")) << error;
}

TEST(PatchGraphLoader, RefusalsLeaveTheDestinationAlone)
{
    GraphCore::Graph graph;
    auto gain = addModule(graph, "GainProcessor");
    GraphCore::NodeEditorStateMap states;
    states[gain->uuid] = std::make_unique<GraphCore::NodeEditorState>();
    GraphCore::GraphSettings settings;
    settings.automationResolutionDivider = 8;
    const auto before = describeGraph(graph);

    // The text of brackets is unclosed and so not valid JSON either, but it gets the depth
    // message: depth is judged first. A missing edges key means the text is no patch at all, while
    // nodes of the wrong type gets as far as the validator and its own message.
    const std::pair<juce::String, const char*> cases[] = {
        { "  \r\n\t ", "The patch file is empty." },
        { "[]", "The file does not contain a supported Quillmere patch graph." },
        { R"({"nodes": []})", "The file does not contain a supported Quillmere patch graph." },
        { "not json", "The file does not contain a supported Quillmere patch graph." },
        { R"({"nodes": 5, "edges": []})", "Graph scope \"Patch\" is missing its nodes or edges array." },
        { juce::String::repeatedString("[", 100000), "The patch file nests its data too deeply to be read." },
    };
    for (const auto& [text, message] : cases)
    {
        const auto report = loadPatchGraphText(text, &graph, &states, settings, GraphRestoreSource::Patch, "My.p00tch", "Patch");
        EXPECT_EQ(report.label, "My.p00tch");
        EXPECT_EQ(report.sourceKind, static_cast<int>(GraphRestoreSource::Patch));
        EXPECT_FALSE(report.accepted || report.loaded || report.complete);
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_EQ(report.problems[0].kind, static_cast<int>(GraphRestoreProblemKind::InvalidData));
        EXPECT_EQ(report.problems[0].scope, "Patch");
        EXPECT_EQ(report.problems[0].detail, message);
        EXPECT_EQ(describeGraph(graph), before);
        EXPECT_EQ(states.size(), 1u);
        EXPECT_EQ(settings.automationResolutionDivider, 8);
    }

    const auto report = loadPatchGraphText("[]", &graph, &states, settings, GraphRestoreSource::Patch, "", "Patch");
    EXPECT_EQ(report.toText(), "Patch could not be restored.\n\nRestored modules: 0 / 0\nRestored connections: 0 / 0"
                               "\n\nProblems:\n\n1. [Patch] Invalid graph data.\n   The file does not contain a "
                               "supported Quillmere patch graph.");

    const auto corrupt = loadPatchGraphText(R"({"nodes": [{"type": "GainProcessor", "name": "Gain 1"}, {"type": "GainProcessor", "name": "Gain1"}], "edges": []})",
                                            &graph, &states, settings, GraphRestoreSource::Patch, "P", "Patch");
    EXPECT_TRUE(corrupt.toText().contains("Cannot load corrupt patch: graph scope \"Patch\" contains more than one module "
                                          "named \"Gain1\". The previous graph was left unchanged."));
    EXPECT_EQ(describeGraph(graph), before);
    // Equal descriptions could also come from a graph rebuilt with the same content. Comparing the
    // pointer shows that the original module object is still in place.
    EXPECT_EQ(graph.nodes.at(gain->uuid), gain);
}

TEST(PatchGraphLoader, NestingUpToTheCapIsReadAndOneMoreIsRefused)
{
    // Root object, "nodes" array and module object take three levels; the module's "state" the rest.
    const auto patch = [](int depth) {
        // The state array itself is the fourth level, so a depth of 10 leaves 6 inner brackets: 3
        // + 1 + 6 = 10.
        const int inner = depth - 4;
        return R"({"nodes": [{"type": "GainProcessor", "name": "G", "state": [)" + juce::String::repeatedString("[", inner)
               + juce::String::repeatedString("]", inner) + "]}], \"edges\": []}";
    };
    EXPECT_EQ(checkJsonText(patch(maximumJsonNestingDepth)), JsonTextCheck::ok);
    EXPECT_EQ(checkJsonText(patch(maximumJsonNestingDepth + 1)), JsonTextCheck::tooDeep);
    // With a limit of 1, only the outer array may count. Brackets inside double or single quotes
    // are skipped, and the escaped quote must not end the last string, or the brackets after it
    // would be counted.
    EXPECT_EQ(checkJsonText(juce::String("[\"[[[[\", '[[[', \"\\\"[[\"]"), 1), JsonTextCheck::ok);

    GraphCore::Graph graph;
    GraphCore::GraphSettings settings;
    EXPECT_TRUE(loadPatchGraphText(patch(maximumJsonNestingDepth), &graph, nullptr, settings, GraphRestoreSource::Patch, "", "Patch")
                    .complete);
    EXPECT_EQ(loadPatchGraphText(patch(maximumJsonNestingDepth + 1), &graph, nullptr, settings, GraphRestoreSource::Patch, "", "Patch")
                  .problems.at(0)
                  .detail,
              "The patch file nests its data too deeply to be read.");
}

TEST(PatchGraphLoader, AcceptsWhatTheWriterNeverWrites)
{
    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;
    settings.automationResolutionDivider = 2;
    // The version is 2 where the writer gives 1, async is a number, channel stands directly on the
    // module object instead of under params, and id is not a uuid. None of this may make the
    // restore incomplete.
    const auto report = loadPatchGraphText(
        R"({"version": 2, "async": 1, "nodes": [{"type": "AudioInNodeProcessor", "name": "In", "channel": 3, "id": "x"}], "edges": []})",
        &graph, &states, settings, GraphRestoreSource::FactoryPreset, "", "Patch");
    EXPECT_TRUE(report.complete) << report.toText();
    EXPECT_EQ(settings.automationResolutionDivider, 2); // no "settings": the caller's stay
    EXPECT_TRUE(graph.asyncDispatch);
    ASSERT_EQ(graph.nodes.size(), 1u);
    EXPECT_EQ(graph.nodes.begin()->second->parameters.find("channel")->intValue, 3);
}

TEST(GenericTreeForm, ConvertsBothWays)
{
    juce::ValueTree tree { "curve" };
    tree.setProperty("version", 2, nullptr);
    // Has the same name as the key under which child trees are listed. The list wins in the
    // converted object, so this text is lost and does not come back.
    tree.setProperty("children", "as a property", nullptr);
    juce::ValueTree point { "point" };
    point.setProperty("x", 0.5, nullptr);
    // A property named type overrides the tree's own type in the converted object, so point comes
    // back as renamed.
    point.setProperty("type", "renamed", nullptr);
    tree.appendChild(point, nullptr);

    const auto converted = valueTreeToVar(tree);
    EXPECT_EQ(keysOf(converted).joinIntoString(","), "type,version,children");
    EXPECT_TRUE(converted["children"].isArray());
    EXPECT_EQ(converted["children"][0]["type"].toString(), "renamed");

    const auto back = varToValueTree(converted);
    EXPECT_EQ(back.getType().toString(), "curve");
    EXPECT_EQ(back.getNumChildren(), 1);
    EXPECT_EQ(back.getChild(0).getType().toString(), "renamed");
    EXPECT_FALSE(back.hasProperty("children"));

    EXPECT_FALSE(varToValueTree(juce::var(3)).isValid());
    EXPECT_FALSE(varToValueTree(parseJson("[1, 2]")).isValid());
    // A missing type still gives a valid tree, unlike a value that is not an object. Of the two
    // children the number 5 is skipped and only the object becomes a child.
    const auto untyped = varToValueTree(parseJson(R"({"a": 1, "children": [5, {"type": "c"}]})"));
    EXPECT_TRUE(untyped.isValid());
    EXPECT_EQ(untyped.getType().toString(), "");
    EXPECT_EQ(untyped.getNumChildren(), 1);

    // A hostile depth is cut, not followed to the end of the stack.
    juce::var deep = juce::var(new juce::DynamicObject());
    deep.getDynamicObject()->setProperty("type", "level");
    for (int i = 0; i < 5000; ++i)
    {
        // A new object is needed in each pass, because a var holds its DynamicObject by reference;
        // reusing one would make it its own child.
        juce::var outer = juce::var(new juce::DynamicObject());
        juce::Array<juce::var> children;
        children.add(deep);
        outer.getDynamicObject()->setProperty("type", "level");
        outer.getDynamicObject()->setProperty("children", children);
        deep = outer;
    }
    int levels = 0;
    // getChild(0) on a tree without children returns an invalid tree, which ends the loop. The
    // root is counted too, so of 5001 levels put in, exactly maximumGenericTreeDepth remain.
    for (auto level = varToValueTree(deep); level.isValid(); level = level.getChild(0))
        ++levels;
    EXPECT_EQ(levels, maximumGenericTreeDepth);
}

} // namespace
