/*
 * Exercises the graph's bookkeeping of nodes, pins and edges, the notices sent to listeners and
 * modules, payload dispatch along edges, and the command ring. GraphFixture registers a
 * RecordingListener before each test, so a test changes the graph and then compares the recorded
 * kinds, the order lists and what the modules noted down. Setup calls are recorded too, which is
 * why several tests clear kinds before the step they examine. The CommandRing tests use a plain
 * graph, where commands go through dispatch, consume and release in that order.
 */
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Vostrelle::GraphCore;
using Vostrelle::GraphCore::Testing::makeRecordingModule;
using Vostrelle::GraphCore::Testing::RecordingModule;

namespace
{

// Records every change and checks that it arrives outside the graph's lock, on the changing thread.
struct RecordingListener : Graph::Listener
{
    explicit RecordingListener(Graph& g) : graph(g) {}

    void graphChanged(const GraphChange& change) override
    {
        kinds.push_back(change.kind);
        // try_to_lock returns at once instead of waiting, so a lock that is still held shows up as
        // a false flag. Both flags are combined with &&, so one bad notice stays visible until
        // teardown. The lock is released when the function returns.
        std::unique_lock lock(graph.mutex, std::try_to_lock);
        calledOutsideLock = calledOutsideLock && lock.owns_lock();
        calledOnChangingThread = calledOnChangingThread && std::this_thread::get_id() == expectedThread;
    }

    void parameterValueChanged(NodeProcessor*, Parameter*, const std::string& id) override { parameterIds.push_back(id); }

    Graph& graph;
    std::vector<int> kinds;
    std::vector<std::string> parameterIds;
    bool calledOutsideLock = true;
    bool calledOnChangingThread = true;
    // Starts as the thread that builds the listener. A test that changes the graph on another
    // thread has to set it there first.
    std::thread::id expectedThread = std::this_thread::get_id();
};

struct GraphFixture : ::testing::Test
{
    // Has to be declared before listener, which takes a reference to it on construction.
    Graph graph;
    RecordingListener listener { graph };

    void SetUp() override { graph.addListener(&listener); }
    // Checks the lock and thread flags after each fixture test, so a test need not do so itself.
    void TearDown() override
    {
        EXPECT_TRUE(listener.calledOutsideLock);
        EXPECT_TRUE(listener.calledOnChangingThread);
    }

    // The graph and the caller share ownership of the module, so a test can still inspect it after
    // it has left the graph.
    std::shared_ptr<RecordingModule> add(const std::string& name = "Test")
    {
        auto module = makeRecordingModule(graph, name);
        graph.addNode(module);
        return module;
    }
};

TEST_F(GraphFixture, AddNodeIndexesPinsAndKeepsOneEntryWhenAddedTwice)
{
    auto a = add();
    EXPECT_TRUE(a->inGraph);
    // One recording module brings three pins here: "in", "gain" and "out".
    EXPECT_EQ(graph.pins.size(), 3u);
    graph.addNode(a);
    EXPECT_EQ(graph.nodes.size(), 1u);
    EXPECT_EQ(graph.moduleOrder.size(), 1u);
    // The second add leaves a single entry but is still announced, so two notices arrive.
    EXPECT_EQ(listener.kinds, (std::vector<int> { GraphChange::NodeAdded, GraphChange::NodeAdded }));

    // A null node is ignored and sends no notice.
    graph.addNode(nullptr);
    EXPECT_EQ(listener.kinds.size(), 2u);
}

TEST_F(GraphFixture, ModuleOrderFollowsPositions)
{
    auto a = add(), b = add(), c = add();
    auto d = makeRecordingModule(graph);
    // Position 0 puts d ahead of the three modules added earlier.
    graph.addNode(d, 0);
    EXPECT_EQ(graph.moduleOrder, (std::vector { d->uuid, a->uuid, b->uuid, c->uuid }));
    graph.addNode(a); // without a position a re-added node keeps its place
    EXPECT_EQ(graph.moduleOrder[1], a->uuid);
    graph.addNode(a, 99); // beyond the end: appended
    EXPECT_EQ(graph.moduleOrder, (std::vector { d->uuid, b->uuid, c->uuid, a->uuid }));
}

TEST_F(GraphFixture, ConnectCreatesEdgeAndTellsBothEndsAfterUnlocking)
{
    auto a = add(), b = add();
    listener.kinds.clear();
    const auto edge = graph.connect(a->pinId("out"), b->pinId("in"));
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->sourceNode, a->uuid);
    EXPECT_EQ(edge->targetNode, b->uuid);
    EXPECT_EQ(graph.connectionOrder, std::vector { edge->id });
    // Each end notes the far end: a's entry names b and its input pin, and b's entry names a's
    // output pin.
    ASSERT_EQ(a->connectedTo.size(), 1u);
    EXPECT_EQ(a->connectedTo[0].node, b->uuid);
    EXPECT_EQ(a->connectedTo[0].pin, b->pinId("in"));
    ASSERT_EQ(b->connectedTo.size(), 1u);
    EXPECT_EQ(b->connectedTo[0].pin, a->pinId("out"));
    EXPECT_EQ(listener.kinds, std::vector<int> { GraphChange::EdgeAdded });

    // The same pair again, or an unknown pin, creates nothing.
    EXPECT_FALSE(graph.connect(a->pinId("out"), b->pinId("in")).has_value());
    // A freshly generated uuid belongs to no pin, so it serves as the unknown target.
    EXPECT_FALSE(graph.connect(a->pinId("out"), graph.generateUuid()).has_value());
    EXPECT_EQ(graph.edges.size(), 1u);
    EXPECT_EQ(listener.kinds.size(), 1u);
}

TEST_F(GraphFixture, AddEdgeRefusesDuplicatesAndUnknownEnds)
{
    auto a = add(), b = add();
    const Graph::Edge edge { graph.generateUuid(), a->uuid, a->pinId("out"), b->uuid, b->pinId("in") };
    ASSERT_TRUE(graph.addEdge(edge));
    listener.kinds.clear();

    // Each of the four variants has one reason to be refused. This one repeats the id but ends at
    // "gain", so the pin pair is new.
    auto sameId = edge;
    sameId.targetPin = b->pinId("gain");
    // New id, but the same pair of pins as the stored edge.
    auto samePins = edge;
    samePins.id = graph.generateUuid();
    auto unknownPin = edge;
    unknownPin.id = graph.generateUuid();
    unknownPin.sourcePin = graph.generateUuid();
    // Ends at the free "gain" pin, so that the missing node is the cause of the refusal and not a
    // repeated pin pair.
    auto unknownNode = edge;
    unknownNode.id = graph.generateUuid();
    unknownNode.targetPin = b->pinId("gain");
    unknownNode.targetNode = graph.generateUuid();

    for (const auto& refused : { sameId, samePins, unknownPin, unknownNode })
        EXPECT_FALSE(graph.addEdge(refused));
    EXPECT_TRUE(listener.kinds.empty());
    EXPECT_EQ(graph.edges.size(), 1u);
}

TEST_F(GraphFixture, AddEdgeWithPositionMovesItInConnectionOrder)
{
    auto a = add(), b = add();
    const auto first = graph.connect(a->pinId("out"), b->pinId("in"));
    const Graph::Edge second { graph.generateUuid(), a->uuid, a->pinId("out"), b->uuid, b->pinId("gain") };
    // Position 0 places the new edge ahead of the one already there.
    ASSERT_TRUE(graph.addEdge(second, 0));
    EXPECT_EQ(graph.connectionOrder, (std::vector { second.id, first->id }));
}

TEST_F(GraphFixture, RemovingANodeDropsItsEdgesSilently)
{
    auto a = add(), b = add();
    graph.connect(a->pinId("out"), b->pinId("in"));
    listener.kinds.clear();

    graph.removeNode(a->uuid);
    EXPECT_FALSE(a->inGraph);
    // A removed module keeps its graph pointer, so inGraph is what tells whether it still belongs
    // to the graph.
    EXPECT_EQ(a->graph, &graph);
    EXPECT_TRUE(graph.edges.empty());
    EXPECT_TRUE(graph.connectionOrder.empty());
    // The three pins left are b's.
    EXPECT_EQ(graph.pins.size(), 3u);
    // The neighbour is not told about the lost edge, and listeners get a single NodeRemoved
    // without an EdgesRemoved.
    EXPECT_TRUE(b->disconnectedFrom.empty());
    EXPECT_EQ(listener.kinds, std::vector<int> { GraphChange::NodeRemoved });

    graph.removeNode(a->uuid); // no longer there: nothing said
    EXPECT_EQ(listener.kinds.size(), 1u);
}

// Removals find a module's or a pin's cables through the graph's index, which also has to follow edges
// filled in directly (as a restore fills them) and pins the graph no longer knows.
TEST_F(GraphFixture, RemovalsTakeExactlyTheirOwnCablesAndKeepTheOrderOfTheRest)
{
    auto a = add(), b = add(), c = add();
    // Clears the existing edges, then lays the same four cables with new ids, either through
    // addEdge or by writing to the graph's members. The cables are returned in connection order,
    // so the checks can name the survivors by index.
    const auto fill = [&](bool directly) {
        // Walks a copy, because removeEdge takes entries out of connectionOrder during the loop.
        for (const auto id : std::vector(graph.connectionOrder))
            graph.removeEdge(id);
        const std::vector<Graph::Edge> cables {
            { graph.generateUuid(), a->uuid, a->pinId("out"), b->uuid, b->pinId("in") },
            { graph.generateUuid(), b->uuid, b->pinId("out"), c->uuid, c->pinId("in") },
            { graph.generateUuid(), a->uuid, a->pinId("out"), c->uuid, c->pinId("gain") },
            { graph.generateUuid(), c->uuid, c->pinId("out"), b->uuid, b->pinId("gain") },
        };
        for (const auto& cable : cables)
            if (directly)
            {
                // An edge has to be entered in both edges and connectionOrder, as addEdge is
                // bypassed here.
                graph.edges.emplace(cable.id, cable);
                graph.connectionOrder.push_back(cable.id);
            }
            else
            {
                EXPECT_TRUE(graph.addEdge(cable));
            }
        return cables;
    };

    for (const bool directly : { false, true })
    {
        SCOPED_TRACE(directly ? "edges filled in directly" : "edges added through the graph");
        auto cables = fill(directly);
        // Only cable 2 ends at c's "gain", so 0, 1 and 3 remain in their old order.
        graph.removePin(c->pinId("gain"));
        EXPECT_EQ(graph.connectionOrder, (std::vector { cables[0].id, cables[1].id, cables[3].id }));
        // removePin took the pin out of the graph, but the module still has it, so a copy is put
        // back for the next fill.
        graph.pins.emplace(c->pinId("gain"), c->inputPins.at(c->pinId("gain")));

        cables = fill(directly);
        // Cables 0, 1 and 3 touch b; cable 2 runs from a to c and stays.
        graph.removeNode(b->uuid);
        EXPECT_EQ(graph.connectionOrder, std::vector { cables[2].id });
        EXPECT_EQ(graph.edges.size(), 1u);
        EXPECT_TRUE(graph.hasEdgeInto(c->pinId("gain")));
        EXPECT_FALSE(graph.hasEdgeInto(c->pinId("in")));
        // Back again, it is cabled as new: the index kept nothing of it.
        graph.addNode(b);
        EXPECT_TRUE(graph.connect(a->pinId("out"), b->pinId("in")).has_value());
        // Both cables present now, the old one to c and the new one to b, start at a, so nothing
        // is left. a is added back for the next round.
        graph.removeNode(a->uuid);
        EXPECT_TRUE(graph.edges.empty());
        EXPECT_TRUE(graph.connectionOrder.empty());
        graph.addNode(a);
    }

    // A pin the graph has already forgotten still takes its cables with it.
    const auto cables = fill(false);
    graph.pins.erase(b->pinId("in"));
    graph.removePin(b->pinId("in"));
    // Cable 0 was the one into b's "in", so it has to go even though the pin's entry was erased
    // beforehand.
    EXPECT_EQ(graph.connectionOrder, (std::vector { cables[1].id, cables[2].id, cables[3].id }));
}

TEST_F(GraphFixture, RemovePinTellsEndsOnlyWhenEdgesWent)
{
    auto a = add(), b = add();
    graph.connect(a->pinId("out"), b->pinId("in"));
    listener.kinds.clear();

    // No edge ends at "gain", so the pin disappears without a notice.
    graph.removePin(b->pinId("gain"));
    EXPECT_FALSE(graph.pins.contains(b->pinId("gain")));
    EXPECT_TRUE(listener.kinds.empty());

    graph.removePin(b->pinId("in"));
    EXPECT_TRUE(graph.edges.empty());
    // Unlike removing a node, removing a connected pin tells the modules at both ends and reports
    // EdgesRemoved.
    ASSERT_EQ(a->disconnectedFrom.size(), 1u);
    EXPECT_EQ(a->disconnectedFrom[0].node, b->uuid);
    ASSERT_EQ(b->disconnectedFrom.size(), 1u);
    EXPECT_EQ(listener.kinds, std::vector<int> { GraphChange::EdgesRemoved });
}

TEST_F(GraphFixture, RemoveEdge)
{
    auto a = add(), b = add();
    const auto edge = graph.connect(a->pinId("out"), b->pinId("in"));
    listener.kinds.clear();
    // An unknown edge id returns false and sends no notice.
    EXPECT_FALSE(graph.removeEdge(graph.generateUuid()));
    EXPECT_TRUE(listener.kinds.empty());
    EXPECT_TRUE(graph.removeEdge(edge->id));
    EXPECT_EQ(a->disconnectedFrom.size(), 1u);
    EXPECT_EQ(b->disconnectedFrom.size(), 1u);
    EXPECT_TRUE(graph.connectionOrder.empty());
    EXPECT_EQ(listener.kinds, std::vector<int> { GraphChange::EdgesRemoved });
}

TEST_F(GraphFixture, RemovalTakesIdsThatLiveInTheErasedRecords)
{
    auto a = add(), b = add();
    graph.connect(a->pinId("out"), b->pinId("in"));
    graph.connect(a->pinId("out"), b->pinId("gain"));
    // The id handed in is the key of the edge being erased.
    graph.removeEdge(graph.edges.begin()->first);
    // One of two edges went; equal sizes show that its entry in the order list went with it.
    EXPECT_EQ(graph.connectionOrder.size(), graph.edges.size());

    // A weak pointer shows when the module is freed without keeping it alive.
    const std::weak_ptr<RecordingModule> weak = a;
    const auto* raw = a.get();
    // Leaves the graph as sole owner, so removeNode frees the module. raw must not be used after
    // that call.
    a.reset();
    graph.removeNode(raw->uuid); // the id lives in the module that the graph frees
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(graph.moduleOrder, std::vector { b->uuid });
    EXPECT_TRUE(graph.connectionOrder.empty());
}

TEST_F(GraphFixture, ListenerRegisteredTwiceIsCalledOnceAndRemovedOnce)
{
    // SetUp has already registered this listener, so this is the second registration.
    graph.addListener(&listener);
    graph.addListener(nullptr);
    graph.notifyListeners({ GraphChange::PinsChanged });
    EXPECT_EQ(listener.kinds, std::vector<int> { GraphChange::PinsChanged });

    // The null module and parameter do no harm here, since the listener reads just the id.
    graph.notifyListenersOfProcessor(nullptr, nullptr, "gain");
    EXPECT_EQ(listener.parameterIds, std::vector<std::string> { "gain" });

    // One removal is enough even after two registrations: the next notice is not heard.
    graph.removeListener(&listener);
    graph.notifyListeners({ GraphChange::PinsChanged });
    EXPECT_EQ(listener.kinds.size(), 1u);
}

TEST_F(GraphFixture, ChangesMadeOnAnotherThreadAreHeardThere)
{
    std::thread worker([this] {
        // Has to be set before add, because the notice arrives during that call and is compared
        // with this thread.
        listener.expectedThread = std::this_thread::get_id();
        add();
    });
    // Waiting for the worker makes its writes to kinds visible here before they are read.
    worker.join();
    EXPECT_EQ(listener.kinds, std::vector<int> { GraphChange::NodeAdded });
}

TEST_F(GraphFixture, CanAcceptConnectionIntoParameterPinNeedsSourceInGraph)
{
    auto target = add();
    auto outsider = makeRecordingModule(graph); // never added
    // Taken from the module's own pins, as the graph does not know the pins of a module that was
    // not added.
    const auto& source = outsider->outputPins.at(outsider->pinId("out"));
    EXPECT_FALSE(target->canAcceptConnection(&graph, source, target->inputPins.at(target->pinId("gain"))));
    // The same source is accepted at "in", so the need to be in the graph applies to the parameter
    // pin.
    EXPECT_TRUE(target->canAcceptConnection(&graph, source, target->inputPins.at(target->pinId("in"))));

    graph.addNode(outsider);
    EXPECT_TRUE(target->canAcceptConnection(&graph, source, target->inputPins.at(target->pinId("gain"))));
}

class DispatchTest : public GraphFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DispatchTest, PayloadTravelsAlongEdgesInConnectionOrder)
{
    // The parameter switches asyncDispatch, so both ways of dispatching must give the same
    // results.
    graph.asyncDispatch = GetParam();
    auto a = add(), b = add(), c = add();
    // Connected before b, so c comes first in connection order.
    graph.connect(a->pinId("out"), c->pinId("gain"));
    graph.connect(a->pinId("out"), b->pinId("in"));

    std::any payload = 42;
    // Dispatching on an output pin hands the payload on to the input pins connected to it.
    graph.pins.at(a->pinId("out")).async_dispatch(&graph, payload);
    ASSERT_EQ(c->dispatched.size(), 1u);
    EXPECT_EQ(c->dispatched[0].pin, c->pinId("gain"));
    EXPECT_EQ(c->dispatched[0].value, 42);
    ASSERT_EQ(b->dispatched.size(), 1u);

    // A muted receiver hears nothing; neither does an output with no edges.
    b->muted = true;
    graph.pins.at(a->pinId("out")).async_dispatch(&graph, payload);
    EXPECT_EQ(b->dispatched.size(), 1u);
    EXPECT_EQ(c->dispatched.size(), 2u);
    graph.pins.at(c->pinId("out")).async_dispatch(&graph, payload);
    EXPECT_TRUE(a->dispatched.empty());

    // An input pin whose node left the graph does nothing.
    const auto pin = graph.pins.at(c->pinId("in"));
    graph.removeNode(c->uuid);
    pin.async_dispatch(&graph, payload);
    EXPECT_EQ(c->dispatched.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(AsyncAndDirect, DispatchTest, ::testing::Bool());

TEST(CommandRing, HoldsAtMost255AndWraps)
{
    Graph graph;
    const auto node = graph.generateUuid();
    for (int round = 0; round < 3; ++round) // the third round crosses index 255 → 0
    {
        for (int i = 0; i < 255; ++i)
            ASSERT_TRUE(graph.dispatchCommand(node, [](NodeProcessor&) {}));
        // With 255 commands waiting the ring is full: the next one is refused and the count stays
        // as it was.
        EXPECT_FALSE(graph.dispatchCommand(node, [](NodeProcessor&) {}));
        EXPECT_EQ(graph.queuedCommandCount(), 255u);

        int consumed = 0;
        // Consuming hands each command to the callback, which decides whether to run it; here they
        // are just counted.
        graph.consumeCommands([&](const uuids::uuid& id, Graph::Command& fn) {
            EXPECT_EQ(id, node);
            EXPECT_TRUE(static_cast<bool>(fn));
            ++consumed;
        });
        EXPECT_EQ(consumed, 255);
        EXPECT_EQ(graph.queuedCommandCount(), 0u);
        // Consumed slots can be used again only after this call, so the next round depends on it.
        graph.releaseSpentCommands();
        if (round == 0)
        {
            // Shifts the ring by one. Round 0 fills slots 0 to 254 and this command takes 255, so
            // round 1 fills 0 to 254 again and round 2 starts at 255 and wraps.
            ASSERT_TRUE(graph.dispatchCommand(node, [](NodeProcessor&) {}));
            graph.drainCommands();
        }
    }
}

TEST(CommandRing, SpentCommandsAreFreedOnlyWhenReleased)
{
    Graph graph;
    const auto node = graph.generateUuid();
    auto capture = std::make_shared<int>(0);
    for (int i = 0; i < 255; ++i)
        graph.dispatchCommand(node, [capture](NodeProcessor&) {});
    int ran = 0;
    graph.consumeCommands([&](const uuids::uuid&, Graph::Command&) { ++ran; });
    EXPECT_EQ(ran, 255);
    // Run but not yet released: nothing was freed on the consuming thread and the ring is still full.
    EXPECT_EQ(capture.use_count(), 256);
    EXPECT_FALSE(graph.dispatchCommand(node, [](NodeProcessor&) {}));

    graph.releaseSpentCommands();
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_TRUE(graph.dispatchCommand(node, [](NodeProcessor&) {}));
}

TEST(CommandRing, DrainDiscardsWithoutRunningAndDestroysCaptures)
{
    Graph graph;
    auto capture = std::make_shared<int>(0);
    bool ran = false;
    // ran is captured by reference, so running even one command would show after the drain.
    for (int i = 0; i < 10; ++i)
        graph.dispatchCommand(graph.generateUuid(), [capture, &ran](NodeProcessor&) { ran = true; });
    // 1 for the local pointer plus 10 captures. Back at 1 after the drain, with no separate
    // release needed.
    EXPECT_EQ(capture.use_count(), 11);
    graph.drainCommands();
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_EQ(graph.queuedCommandCount(), 0u);
}

TEST(CommandRing, HookReplacesTheRingAndEmptyCommandsAreAccepted)
{
    Graph graph;
    // An empty command reports success but takes no slot, and further down it does not reach the
    // hook either.
    EXPECT_TRUE(graph.dispatchCommand(graph.generateUuid(), {}));
    EXPECT_EQ(graph.queuedCommandCount(), 0u);

    int hookCalls = 0;
    // While a hook is set, its return value becomes the result of dispatchCommand, so false here
    // means the command was refused.
    graph.setDispatchHook([&](uuids::uuid, Graph::Command) {
        ++hookCalls;
        return false;
    });
    EXPECT_TRUE(graph.dispatchCommand(graph.generateUuid(), {}));
    EXPECT_EQ(hookCalls, 0);
    EXPECT_FALSE(graph.dispatchCommand(graph.generateUuid(), [](NodeProcessor&) {}));
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(graph.queuedCommandCount(), 0u);

    // An empty hook brings the ring back into use.
    graph.setDispatchHook({});
    EXPECT_TRUE(graph.dispatchCommand(graph.generateUuid(), [](NodeProcessor&) {}));
    EXPECT_EQ(graph.queuedCommandCount(), 1u);
}

TEST(Graph, EraseUuidRemovesEveryOccurrence)
{
    Graph graph;
    const auto a = graph.generateUuid(), b = graph.generateUuid();
    std::vector list { a, b, a, b, a };
    // Three of the five entries are a, and the two b entries close up behind them. A second call
    // finds nothing and returns 0.
    EXPECT_EQ(eraseUuid(list, a), 3u);
    EXPECT_EQ(list, (std::vector { b, b }));
    EXPECT_EQ(eraseUuid(list, a), 0u);
}

TEST(Graph, DestructionReleasesModulesHeldNowhereElse)
{
    std::weak_ptr<RecordingModule> weak;
    {
        // The module pointer is declared after the graph and so goes first, which leaves the graph
        // as last owner when it is destroyed.
        Graph graph;
        auto module = makeRecordingModule(graph);
        weak = module;
        graph.addNode(module);
    }
    EXPECT_TRUE(weak.expired());
}

} // namespace
