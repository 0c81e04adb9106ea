/*
 * Checks that changing a module's pins happens under the graph's structure locks, and that views
 * and listeners hear of it only once those locks are given back. A journal serves as both lock
 * object and listener, so locking and notifying land in one ordered list of events that the tests
 * compare. The fixture wires module, graph and journal together, and the module's view hook defers
 * its work through the same edit mechanism. A separate test covers the mutex that knows its owner.
 */
#include "graphcore/ModuleStructure.h"
#include "graphcore/NodeProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;

namespace
{

// A module with a family of audio inputs, as a mixer has.
struct InputsModule : NodeProcessor
{
    using NodeProcessor::NodeProcessor;
    std::string getDisplayName() const override { return "Inputs"; }
    std::string getTypeName() const override { return "InputsModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override {}

    void build() override
    {
        NodeProcessor::build();
        // The family's pin template carries this group, so it has to be created first.
        const auto group = createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 1, 8);
        PinFamilyDefinition family;
        family.name = "inputs";
        family.label = "Inputs";
        family.minimum = 1;
        family.maximum = 8;
        // Starts at 2 within the limits 1 to 8; the sizes 3, 4 and 5 used by the tests all differ
        // from it and stay in range, so each resize is a real change.
        family.count = 2;
        PinFamilyMemberTemplate pin;
        pin.id = "in";
        pin.label = "in";
        pin.pinKind = PinKindAudio;
        pin.pinGroup = group;
        family.templates.push_back(pin);
        definePinFamily(std::move(family));
    }

    // The module's view hook, as a node component installs it.
    void onPinFamilyResized(const std::string&) override
    {
        // The hook may be unset, as it is on a module that no view shows.
        if (onPinLayoutChanged)
            onPinLayoutChanged();
    }
};

// Records what happens in order: the locks taken and given back, and who heard of the change.
struct Journal : StructureLocks, Graph::Listener
{
    std::uint32_t enter() override
    {
        // The 7 returned here is a token that must come back in leave, which writes it down;
        // "leave 7" therefore proves that the value was carried through.
        events.push_back("enter");
        ++held;
        return 7;
    }
    void leave(std::uint32_t taken) noexcept override
    {
        events.push_back("leave " + std::to_string(taken));
        --held;
    }
    void graphChanged(const GraphChange& change) override
    {
        // A call made while the locks are held gets a suffix, so it no longer equals the expected
        // text and the comparison fails.
        events.push_back("listener " + std::to_string(change.kind) + (held > 0 ? " locked" : ""));
    }
    void parameterValueChanged(NodeProcessor*, Parameter*, const std::string& id) override
    {
        events.push_back("value " + id + (held > 0 ? " locked" : ""));
    }

    std::vector<std::string> events;
    int held = 0;
};

struct ModuleStructure : ::testing::Test
{
    Graph graph;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<InputsModule> module = std::make_shared<InputsModule>(&graph);

    void SetUp() override
    {
        // Set-up comes first and the journal is attached last, so adding the module leaves no
        // events in it.
        module->initialiseNode();
        graph.addNode(module);
        graph.shareStructureLocks(journal);
        graph.addListener(journal.get());
        // The hook does not touch the view at once but hands the work over, to run after any open
        // edit.
        module->onPinLayoutChanged = [this] {
            afterModuleStructureEdit([this] { journal->events.push_back(journal->held > 0 ? "view locked" : "view"); });
        };
    }

    // The graph was given a bare pointer, so the listener is taken off before the journal is
    // destroyed.
    void TearDown() override { graph.removeListener(journal.get()); }
};

TEST_F(ModuleStructure, AFamilyEditHoldsTheLocksOnceAndTellsTheViewAndListenersAfterThem)
{
    {
        // Keeps an edit open around the resize, which must join it: the journal shows one enter
        // and one leave, not two pairs.
        const ModuleStructureEdit outer(*module);
        ASSERT_TRUE(module->setPinFamilySize("inputs", 4));
        graph.notifyListeners({ GraphChange::PinsChanged, module.get() });
        graph.notifyListenersOfProcessor(module.get(), nullptr, "gain");
        EXPECT_TRUE(isInsideModuleStructureEdit());
    }
    EXPECT_FALSE(isInsideModuleStructureEdit());
    // The view and both notifications were asked for inside the edit, yet come after the leave, in
    // the order they were asked for.
    EXPECT_EQ(journal->events, (std::vector<std::string> { "enter", "leave 7", "view",
                                                           "listener " + std::to_string(GraphChange::PinsChanged),
                                                           "value gain" }));
    EXPECT_EQ(module->getInputsFamilySize(), 4);
}

TEST_F(ModuleStructure, OnlyAModuleInAGraphTakesTheLocksAndAnActionOutsideAnEditRunsAtOnce)
{
    // This module knows the graph but was never added to it, so its resize takes no locks.
    auto loose = std::make_shared<InputsModule>(&graph);
    loose->initialiseNode();
    ASSERT_TRUE(loose->setPinFamilySize("inputs", 3));
    EXPECT_TRUE(journal->events.empty());

    bool ran = false;
    afterModuleStructureEdit([&] { ran = true; });
    EXPECT_TRUE(ran);

    // A nested level shares the locks of the graph it was given, as a submodule's does.
    Graph nested;
    nested.shareStructureLocks(graph.structureLocks());
    EXPECT_EQ(nested.structureLocks(), graph.structureLocks());
}

// A module a restore or a removal took out of its graph may still be shown, and the frames read it.
TEST_F(ModuleStructure, AModuleTakenOutOfItsGraphStillChangesUnderTheLocks)
{
    graph.removeNode(module->uuid);
    // Drops whatever the removal recorded, so that the first event below belongs to the resize.
    journal->events.clear();
    ASSERT_TRUE(module->setPinFamilySize("inputs", 5));
    // Guards the indexing below. Only the first two events are fixed; others may follow.
    ASSERT_GE(journal->events.size(), 2u);
    EXPECT_EQ(journal->events[0], "enter");
    EXPECT_EQ(journal->events[1], "leave 7");
}

TEST(OwnedMutexTest, KnowsWhetherTheCallingThreadHoldsIt)
{
    OwnedMutex mutex;
    EXPECT_FALSE(mutex.isHeldByCurrentThread());
    {
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(mutex.isHeldByCurrentThread());
        // Starts as true so that the check passes only if the thread really wrote false.
        bool heldThere = true;
        std::thread other([&] { heldThere = mutex.isHeldByCurrentThread(); });
        // The join makes the thread's write complete before it is read.
        other.join();
        EXPECT_FALSE(heldThere);
    }
    EXPECT_FALSE(mutex.isHeldByCurrentThread());
}

} // namespace
