#include "processors/ModuleSampleDriver.h"
#include "processors/control/ControlSlotRecorder.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/control/KnobProcessor.h"
#include "serialization/GraphStateJson.h"
#include "serialization/GraphTreeNodeEncodings.h"
#include "serialization/ModuleRoles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::KnobProcessor;
using Processors::KnobTarget;
using Testing::ChangeRecorder;

namespace
{

// A module with two driveable parameters, one of them without a label.
struct TargetModule : NodeProcessor
{
    using NodeProcessor::NodeProcessor;

    std::string getDisplayName() const override { return "Target"; }
    std::string getTypeName() const override { return "TargetModule"; }
    void declarePins() override {}
    void declareParameters() override
    {
        depth = addFloatParameter("depth", "Depth", 0.0f, 10.0f, "", 2.5f);
        bare = addFloatParameter("bare", "", -5.0f, 5.0f, "", -1.0f);
    }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void parameterChanged(Parameter*, int source) override { heard.push_back(source); }

    Parameter* depth = nullptr;
    Parameter* bare = nullptr;
    // The source of every change the module heard.
    std::vector<int> heard;
};

struct KnobTest : ::testing::Test
{
    void SetUp() override
    {
        knob = std::dynamic_pointer_cast<KnobProcessor>(createProcessorByType(&graph, "KnobProcessor"));
        ASSERT_NE(knob, nullptr);
        graph.addNode(knob);
        target = std::make_shared<TargetModule>(&graph);
        target->initialiseNode();
        graph.addNode(target);
        knob->onStatusChanged = [this] { ++statusCalls; };
    }

    std::optional<Graph::Edge> wire(Parameter* parameter) { return graph.connect(knob->outputPin->uuid, parameter->pinUuid); }

    std::optional<float> compiledOutput() const { return knob->getCompiledOutputValue(knob->outputPin->uuid); }

    Graph graph;
    std::shared_ptr<KnobProcessor> knob;
    std::shared_ptr<TargetModule> target;
    int statusCalls = 0;
};

TEST_F(KnobTest, IsASteppableKnobWithOneParameterOutputAndNoHostSlot)
{
    EXPECT_EQ(knob->getTypeName(), "KnobProcessor");
    EXPECT_EQ(knob->getDisplayName(), "Knob");
    EXPECT_EQ(knob->getTitle(), "Knob");
    EXPECT_EQ(knob->preferredNodeSize(), std::optional<NodeSize>(NodeSize { 150, 150 }));
    EXPECT_EQ(knob->capabilityFlags(), 0);
    EXPECT_EQ(knob->statusFlags, 0u);
    ASSERT_EQ(knob->outputPins.size(), 1u);
    EXPECT_EQ(knob->outputPin->kind, PinKindParameter);
    EXPECT_TRUE(knob->inputPins.empty());
    EXPECT_EQ(knob->parameters.parameterOrder, std::vector<std::string> { "step" });
    EXPECT_EQ(knob->getStepParameter()->label, "Step");
    EXPECT_EQ(knob->getStepParameter()->maximum, 1000.0f);
    EXPECT_FALSE(knob->getStepParameter()->hasPin);
    EXPECT_TRUE(Serialization::isSteppableModule(*knob));
    EXPECT_FALSE(Serialization::isHostAutomationSourceModule(*knob));
    EXPECT_FALSE(knob->wantsCompiledActivation());
    EXPECT_FALSE(knob->stepCompiledControl(4, 48000.0f));

    knob->setParameterFloat(knob->getStepParameter(), 0.25f, ParameterChangeUser);
    EXPECT_EQ(knob->getStepSize(), std::optional<float>(0.25f));
    EXPECT_EQ(statusCalls, 1) << "the view redraws the detents";
    knob->setParameterFloat(knob->getStepParameter(), 0.0f, ParameterChangeUser);
    EXPECT_EQ(knob->getStepSize(), std::nullopt);
}

TEST_F(KnobTest, WiringBindsTheTargetParameterAndTheTitleFollowsIt)
{
    EXPECT_EQ(compiledOutput(), std::nullopt) << "an unwired knob has no value to give";

    const auto first = wire(target->depth);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(statusCalls, 1);
    auto resolved = knob->resolveTargetParameter();
    EXPECT_EQ(resolved.module, target.get());
    EXPECT_EQ(resolved.parameter, target->depth);
    EXPECT_EQ(knob->getTitle(), "Depth");
    EXPECT_EQ(compiledOutput(), 2.5f);
    target->setParameterFloat(target->depth, 7.0f, ParameterChangeUser);
    EXPECT_EQ(compiledOutput(), 7.0f) << "the knob holds no value of its own";

    // A second wire replaces the binding; its parameter has no label, so its id is the title.
    const auto second = wire(target->bare);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(knob->getTitle(), "bare");
    EXPECT_EQ(compiledOutput(), -1.0f);

    // Its own cable removed, the knob stands for the first value it is still cabled into; another cable
    // removed leaves it as it was; the last one removed leaves it standing for nothing.
    graph.removeEdge(second->id);
    ASSERT_TRUE(knob->getTarget().has_value());
    EXPECT_EQ(knob->getTarget()->parameterId, "depth");
    EXPECT_EQ(knob->getTitle(), "Depth");
    EXPECT_EQ(compiledOutput(), 7.0f);
    const auto third = wire(target->bare);
    ASSERT_TRUE(third.has_value());
    graph.removeEdge(first->id);
    ASSERT_TRUE(knob->getTarget().has_value());
    EXPECT_EQ(knob->getTarget()->parameterId, "bare") << "another cable went";
    graph.removeEdge(third->id);
    EXPECT_EQ(knob->getTarget(), std::nullopt);
    EXPECT_EQ(knob->getTitle(), "Knob");
    EXPECT_EQ(compiledOutput(), std::nullopt);

    // A refresh finds the first value in cable order.
    ASSERT_TRUE(wire(target->depth).has_value());
    ASSERT_TRUE(wire(target->bare).has_value());
    ASSERT_EQ(knob->getTarget()->parameterId, "bare");
    const int before = statusCalls;
    knob->refreshFromParameters();
    EXPECT_EQ(statusCalls, before + 1);
    ASSERT_TRUE(knob->getTarget().has_value());
    EXPECT_EQ(knob->getTarget()->parameterId, "depth") << "the first edge in connection order";
    EXPECT_EQ(knob->getTarget()->module.lock(), target);
}

TEST_F(KnobTest, AGoneTargetResolvesToNothingAndNeverToAStaleParameter)
{
    ASSERT_TRUE(wire(target->depth).has_value());

    // The module keeps the knob's wire but drops the parameter: the record made at wiring must not be used.
    target->parameters.remove("depth");
    auto resolved = knob->resolveTargetParameter();
    EXPECT_EQ(resolved.module, target.get());
    EXPECT_EQ(resolved.parameter, nullptr);
    EXPECT_EQ(knob->getTitle(), "Knob");
    EXPECT_EQ(compiledOutput(), std::nullopt);

    // The target module deleted while the knob keeps its target (as after a wire is lost unseen).
    knob->setTarget(KnobTarget { "bare", target->bare, target });
    EXPECT_EQ(knob->resolveTargetParameter().parameter, target->bare);
    const auto targetId = target->uuid;
    // Deleted but still held, as the undo history holds it: out of the graph, it is no target.
    graph.removeNode(targetId);
    EXPECT_EQ(knob->resolveTargetParameter().module, nullptr);
    EXPECT_EQ(knob->getTitle(), "Knob");
    target.reset();
    knob->setTarget(KnobTarget { "bare", nullptr });
    resolved = knob->resolveTargetParameter();
    EXPECT_EQ(resolved.module, nullptr);
    EXPECT_EQ(resolved.parameter, nullptr);
    EXPECT_EQ(knob->getTitle(), "Knob");
    EXPECT_EQ(compiledOutput(), std::nullopt);
}

// However the value it stands for goes, a knob still cabled into another value stands for that one: at once
// when the graph tells it, at the next turn when its module was taken out unheard.
TEST_F(KnobTest, LosingItsValueItStandsForTheNextValueItIsCabledInto)
{
    struct Case
    {
        const char* name;
        void (*lose)(Graph&, TargetModule& stoodFor, const Graph::Edge& cable);
        bool heard;
    };
    const Case cases[] {
        { "its cable removed", [](Graph& g, TargetModule&, const Graph::Edge& e) { g.removeEdge(e.id); }, true },
        { "its pin removed", [](Graph& g, TargetModule&, const Graph::Edge& e) { g.removePin(e.targetPin); }, true },
        { "its module taken out", [](Graph& g, TargetModule& m, const Graph::Edge&) { g.removeNode(m.uuid); }, false },
    };
    target->setParameterFloat(target->depth, 4.0f, ParameterChangeUser);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto kept = wire(target->depth);
        ASSERT_TRUE(kept.has_value());
        auto other = std::make_shared<TargetModule>(&graph);
        other->initialiseNode();
        graph.addNode(other);
        const auto lost = graph.connect(knob->outputPin->uuid, other->bare->pinUuid);
        ASSERT_TRUE(lost.has_value());
        ASSERT_EQ(knob->resolveTargetParameter().parameter, other->bare);

        c.lose(graph, *other, *lost);
        if (! c.heard)
            EXPECT_FALSE(knob->setValueFromEditor(1.0f)) << "the turn finds its value gone";
        EXPECT_EQ(knob->resolveTargetParameter().parameter, target->depth);
        EXPECT_EQ(knob->getTitle(), "Depth");
        EXPECT_EQ(compiledOutput(), 4.0f);
        EXPECT_TRUE(knob->setValueFromEditor(3.0f));
        EXPECT_EQ(target->depth->value.load(), 3.0f);
        EXPECT_EQ(other->bare->value.load(), -1.0f) << "the lost value is left alone";

        target->setParameterFloat(target->depth, 4.0f, ParameterChangeUser);
        graph.removeEdge(kept->id);
        graph.removeNode(other->uuid);
        ASSERT_EQ(knob->getTarget(), std::nullopt);
    }
}

// The compile worker reads the target (under the graph's lock) while the message thread rewires the knob.
TEST_F(KnobTest, TheTargetCanBeReadWhileTheKnobIsRewired)
{
    std::atomic<bool> done { false };
    std::thread worker([&] {
        while (! done.load())
        {
            const auto value = knob->getCompiledOutputValue(knob->outputPin->uuid);
            EXPECT_TRUE(! value.has_value() || *value == 2.5f);
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        knob->setTarget(KnobTarget { i % 2 == 0 ? "depth" : "an id long enough to be kept on the heap", target->depth,
                                     target });
        knob->setTarget(std::nullopt);
    }
    done = true;
    worker.join();
    EXPECT_EQ(knob->getTarget(), std::nullopt);
}

TEST_F(KnobTest, ServesOnlyItsOwnOutputPin)
{
    std::uint64_t storage = 0;
    auto* runtime = reinterpret_cast<Engine::CompiledControlRuntime*>(&storage);
    static int posts = 0;
    posts = 0;
    const Host::CompiledControlSlot slot { runtime, [](Engine::CompiledControlRuntime*, std::int32_t, float, std::int32_t) { ++posts; },
                                           nullptr, 3, 1 };
    const uuids::uuid foreign = target->uuid;
    knob->bindCompiledOutput(foreign, slot);
    EXPECT_FALSE(knob->outputSlot.post(1.0f, ParameterChangeUser)) << "a foreign pin is ignored";
    EXPECT_EQ(knob->getCompiledOutputValue(foreign), std::nullopt);

    knob->bindCompiledOutput(knob->outputPin->uuid, slot);
    EXPECT_TRUE(knob->outputSlot.post(1.0f, ParameterChangeUser));
    EXPECT_EQ(posts, 1);
    knob->clearCompiledOutput();
    EXPECT_FALSE(knob->outputSlot.post(1.0f, ParameterChangeUser));
    EXPECT_EQ(posts, 1);
}

TEST_F(KnobTest, CloneKeepsTheStepButNotTheTarget)
{
    ASSERT_TRUE(wire(target->depth).has_value());
    knob->setParameterFloat(knob->getStepParameter(), 0.5f, ParameterChangeUser);
    knob->muted = true;
    ChangeRecorder changes(graph);
    const auto copy = std::dynamic_pointer_cast<KnobProcessor>(knob->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->uuid, knob->uuid);
    EXPECT_EQ(copy->getStepSize(), std::optional<float>(0.5f));
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->getTarget(), std::nullopt);
    EXPECT_EQ(copy->getTitle(), "Knob");
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
}

// The stored forms leave out a step of 0 and keep any other.
TEST_F(KnobTest, AKnobWithoutAStepStoresNoStepKey)
{
    struct Case
    {
        float step;
        bool stored;
    };
    for (const auto c : { Case { 0.0f, false }, Case { 0.25f, true } })
    {
        SCOPED_TRACE(c.step);
        knob->setParameterFloat(knob->getStepParameter(), c.step, ParameterChangeUser);

        Vostrelle::GraphCore::GraphSettings settings;
        const auto patch = Serialization::serializeGraphToVar(&graph, nullptr, settings);
        const juce::var* stored = nullptr;
        const auto* nodes = patch.getProperty("nodes", {}).getArray();
        ASSERT_NE(nodes, nullptr);
        for (const auto& node : *nodes)
            if (node.getProperty("type", {}).toString() == "KnobProcessor")
                stored = &node;
        ASSERT_NE(stored, nullptr);
        const auto params = stored->getProperty("params", {});
        EXPECT_EQ(params.hasProperty("step"), c.stored);
        if (c.stored)
            EXPECT_EQ(static_cast<float>(params.getProperty("step", {})), c.step);

        juce::ValueTree nodeTree { "node" };
        Serialization::writeNodeParamsTree(knob, nodeTree);
        const auto paramsTree = nodeTree.getChildWithName("params");
        EXPECT_EQ(paramsTree.isValid() && paramsTree.getChildWithProperty("key", "step").isValid(), c.stored);
    }
}

} // namespace

namespace
{

// An editor's turn is the user's change of the target, held to its range, whether or not a compiled output
// is bound to carry it too; a bound one carries it as the user's post.
TEST_F(KnobTest, AnEditorsValueIsHeldToTheTargetsRangeSetAsTheUsersAndPostedWhileBound)
{
    Testing::ControlSlotRecorder recorder;
    EXPECT_FALSE(knob->setValueFromEditor(1.0f)) << "no target";

    ASSERT_TRUE(wire(target->bare).has_value());
    EXPECT_TRUE(knob->setValueFromEditor(1.0f)) << "no bound output";
    EXPECT_EQ(target->bare->value.load(), 1.0f);
    EXPECT_EQ(target->heard, std::vector<int> { ParameterChangeUser });
    knob->bindCompiledOutput(knob->outputPin->uuid, recorder.output(4));
    for (const auto& [typed, held] : std::vector<std::pair<float, float>> { { 1.5f, 1.5f }, { 9.0f, 5.0f }, { -7.0f, -5.0f } })
    {
        EXPECT_TRUE(knob->setValueFromEditor(typed)) << typed;
        EXPECT_EQ(target->bare->value.load(), held) << typed;
    }
    EXPECT_EQ(recorder.valuesOf(4), (std::vector<float> { 1.5f, 5.0f, -5.0f }));
    for (const auto& post : recorder.posts)
        EXPECT_EQ(post.source, ParameterChangeUser);

    // The target's module gone: the knob forgets its target and tells its node box.
    const auto targetId = target->uuid;
    target.reset();
    graph.removeNode(targetId);
    knob->setTarget(KnobTarget { "bare", nullptr });
    const int callsBefore = statusCalls;
    EXPECT_FALSE(knob->setValueFromEditor(1.0f));
    EXPECT_EQ(knob->getTarget(), std::nullopt);
    EXPECT_EQ(statusCalls, callsBefore + 1);
    EXPECT_EQ(recorder.posts.size(), 3u);
    knob->clearCompiledOutput();
}

} // namespace

namespace
{

// The user's change of any value a knob is cabled into is a turn of the knob: every other value it is cabled
// into takes it at once, each held to its own range, and it goes through the output as the user's post; the
// knob keeps standing for what it stood for. A value two knobs drive moves the values of both, and a ring of
// knobs ends. Changes no user made move nothing.
TEST_F(KnobTest, AUserChangeOfAnyValueItIsCabledIntoMovesEveryOtherOne)
{
    const auto makeTarget = [this] {
        auto module = std::make_shared<TargetModule>(&graph);
        module->initialiseNode();
        graph.addNode(module);
        return module;
    };
    const auto other = makeTarget();
    const auto third = makeTarget();
    Testing::ControlSlotRecorder recorder;
    ASSERT_TRUE(wire(target->depth).has_value());
    ASSERT_TRUE(wire(other->depth).has_value());
    ASSERT_TRUE(wire(target->bare).has_value());
    knob->bindCompiledOutput(knob->outputPin->uuid, recorder.output(2));

    other->setParameterFloat(other->depth, 8.0f, ParameterChangeUser);
    EXPECT_EQ(target->depth->value.load(), 8.0f);
    EXPECT_EQ(target->bare->value.load(), 5.0f) << "held to its own range";
    EXPECT_EQ(other->depth->value.load(), 8.0f) << "the edited value keeps what the user gave it";
    EXPECT_EQ(knob->resolveTargetParameter().parameter, target->bare) << "it stands for its latest cable still";
    EXPECT_EQ(recorder.valuesOf(2), std::vector<float> { 8.0f });
    EXPECT_EQ(recorder.posts.back().source, ParameterChangeUser);

    for (const int source : { ParameterChangeStateApplied, ParameterChangeDriven })
    {
        other->setParameterFloat(other->depth, 3.0f + static_cast<float>(source), source);
        EXPECT_EQ(target->depth->value.load(), 8.0f) << source;
        EXPECT_EQ(target->bare->value.load(), 5.0f) << source;
    }
    EXPECT_EQ(recorder.posts.size(), 1u);

    // A second knob into `other` and `third`, and back into the first knob's `target`: a ring.
    auto second = std::dynamic_pointer_cast<KnobProcessor>(createProcessorByType(&graph, "KnobProcessor"));
    ASSERT_NE(second, nullptr);
    graph.addNode(second);
    for (auto* parameter : { other->depth, third->depth, target->depth })
        ASSERT_TRUE(graph.connect(second->outputPin->uuid, parameter->pinUuid).has_value());
    third->setParameterFloat(third->depth, 1.0f, ParameterChangeUser);
    for (auto* parameter : { target->depth, other->depth, third->depth })
        EXPECT_EQ(parameter->value.load(), 1.0f);
    EXPECT_EQ(target->bare->value.load(), 1.0f) << "the first knob followed the second";
    knob->clearCompiledOutput();
}

} // namespace
