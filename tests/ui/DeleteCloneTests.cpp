// Deleting and cloning the selection: one undo step each that restores exactly what was there.

#include "GraphInteractionTestSupport.h"
#include "plugin/ProcessorStateHelpers.h"

#include "serialization/VariantOperations.h"
#include "ui/graphview/DeleteSelectionGraphAction.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::NodeProcessor;
using Vostrelle::Quillmere::Serialization::VariantScopeEntry;
using Vostrelle::Quillmere::Serialization::VariantScopeState;

namespace
{

// Runs deletions and clones on modules and cables in the init patch and checks that a single undo
// restores graph order, view, selection, sound and variant entries. Most tests first build a chain
// of two gains with an empty history, mark boxes and cables as selected directly on their
// components, then delete or clone through the view. Results are compared with copies of the
// module and edge order taken before the step. Because the history starts empty, the newest
// description names the step under test. Later tests change the graph or a name between a step and
// its undo.
class DeleteClone : public InteractionFixture
{
protected:
    // in -> A -> B -> out, the init patch's direct cable from in to out taken away.
    void buildChain()
    {
        in = module("AIn1");
        out = module("AOut1");
        // The positions matter to the clone test, which expects the copies at a fixed offset from
        // them.
        a = addGain("A", { 200.0f, 100.0f });
        b = addGain("B", { 400.0f, 100.0f });
        // Picks up the direct cable and drops it on A, so in to out becomes in to A. Had it
        // stayed, sound would bypass the chain and the edge counts in the tests would be off by
        // one.
        ASSERT_NE(view().beginEdgeReconnect(audioPin(*in, true)), nullptr);
        view().finishEdgeReconnect(audioPin(*in, true), audioPin(*a, false), true);
        view().connectPins(audioPin(*a, true), audioPin(*b, false));
        view().connectPins(audioPin(*b, true), audioPin(*out, false));
        // Forgets the building steps, so that a test can expect an empty history or find its own
        // step as the newest.
        mainUndo().clearUndoHistory();
    }

    // Adds to the selection without clearing it: whatever was selected before stays so. The
    // modules need a box in the level shown.
    void select(std::initializer_list<NodeProcessor*> modules, std::initializer_list<EdgeComponent*> cables = {})
    {
        for (auto* m : modules)
            node(*m)->selected = true;
        for (auto* c : cables)
            c->selected = true;
    }

    // The newest step comes first. With an empty history the index is out of range and JUCE
    // returns an empty string, so a missing step fails the comparison instead of crashing.
    juce::String lastStep() { return mainUndo().getUndoDescriptions()[0]; }

    std::shared_ptr<NodeProcessor> in, out, a, b;
};

TEST_F(DeleteClone, DeletingTheSelectedGainSilencesAndUndoBringsBackSoundStateAndPlace)
{
    // Needed before the first render, because this test listens to the output as well as looking
    // at the graph.
    processor->prepareToPlay(48000.0, 64);
    in = module("AIn1");
    out = module("AOut1");
    auto gain = makeModule("GainProcessor", "Gain");
    gain->setParameterFloat(gain->parameters.find("gain"), -6.0f, 0);
    view().addNode(gain, { 240.0f, 120.0f });
    ASSERT_NE(view().beginEdgeReconnect(audioPin(*in, true)), nullptr);
    // The pins are given input first here; the outcome is still a cable from the input module to
    // the gain.
    view().finishEdgeReconnect(audioPin(*gain, false), audioPin(*in, true), true);
    view().connectPins(audioPin(*gain, true), audioPin(*out, false));
    ASSERT_TRUE(outputSettlesOn(0.5f * 0.501187f));
    // The saved state before the deletion. Its nodes and edges are compared as whole trees after
    // the undo, so a parameter, a place in the order or a uuid that came back differently would
    // show up.
    const auto saved = Vostrelle::Quillmere::Tests::stateTreeOf(*processor).getChildWithName("graph");

    node(*gain)->selected = true;
    view().deleteSelection();
    EXPECT_EQ(lastStep(), "Delete Node - Patch");
    // Silence, since the gain took both of its cables with it and the direct cable had been
    // rerouted into it: nothing reaches AOut1.
    EXPECT_TRUE(outputSettlesOn(0.0f));

    view().onUndo();
    EXPECT_TRUE(outputSettlesOn(0.5f * 0.501187f));
    const auto restored = Vostrelle::Quillmere::Tests::stateTreeOf(*processor).getChildWithName("graph");
    EXPECT_TRUE(restored.getChildWithName("nodes").isEquivalentTo(saved.getChildWithName("nodes")));
    EXPECT_TRUE(restored.getChildWithName("edges").isEquivalentTo(saved.getChildWithName("edges")));
    // The box is asked for again by module, as the one shown before the deletion is gone.
    ASSERT_NE(node(*gain), nullptr);
    EXPECT_EQ(node(*gain)->getGraphPosition(), juce::Point<float>(240.0f, 120.0f));

    view().onRedo();
    EXPECT_TRUE(outputSettlesOn(0.0f));
}

TEST_F(DeleteClone, CablesAloneAreDeletedByNameAndNothingSelectedRecordsNothing)
{
    buildChain();
    const auto modules = moduleOrder();
    // Nothing is selected yet, so this must leave neither a finished step nor an action waiting in
    // the current transaction; the sum below covers both.
    view().deleteSelection();
    EXPECT_EQ(mainUndo().getNumActionsInCurrentTransaction() + mainUndo().getUndoDescriptions().size(), 0);

    struct Case
    {
        int cables;
        const char* name;
    };
    // The step's name follows the number of cables, singular for one and plural for two. Each
    // round ends with an undo, so the second starts from the same four cables as the first.
    for (const auto& c : { Case { 1, "Delete Edge - Patch" }, Case { 2, "Delete Edges - Patch" } })
    {
        const auto edges = edgesInOrder();
        for (int i = 0; i < c.cables; ++i)
            view().getEdgeComponent(edges[static_cast<std::size_t>(i)].id)->selected = true;
        view().deleteSelection();
        EXPECT_EQ(lastStep(), c.name);
        EXPECT_EQ(moduleOrder(), modules) << "no module touched";
        EXPECT_EQ(edgesInOrder().size(), edges.size() - static_cast<std::size_t>(c.cables));
        view().onUndo();
        EXPECT_EQ(edgesInOrder(), edges);
    }
}

TEST_F(DeleteClone, ADeletedModuleTakesEveryCableOnItAndUndoRestoresOrdersAndExactlyTheSelection)
{
    buildChain();
    const auto modules = moduleOrder();
    const auto edges = edgesInOrder();
    auto* bToOut = edgeBetween(audioPin(*b, true), audioPin(*out, false));
    // The id is copied now because the deletion removes this cable's component; after the undo the
    // cable can be recognised by its uuid alone.
    const auto bToOutId = bToOut->edge.id;
    // Two of the three cables that will go are left unselected, to show that they return
    // unselected.
    select({ a.get() }, { bToOut });

    view().deleteSelection();
    // One module and three cables go, yet the name speaks of the node: cables are named when no
    // module is deleted.
    EXPECT_EQ(lastStep(), "Delete Node - Patch");
    // The chain has four cables with the untouched second channel, so one is left.
    EXPECT_EQ(edgesInOrder().size(), edges.size() - 3) << "in->A and A->B go with A, B->out was selected";
    EXPECT_EQ(view().getNodeComponent(a->uuid), nullptr);

    view().onUndo();
    EXPECT_EQ(moduleOrder(), modules);
    EXPECT_EQ(edgesInOrder(), edges);
    EXPECT_EQ(selectedNodeIds(), std::vector<uuids::uuid> { a->uuid });
    EXPECT_EQ(selectedEdgeIds(), std::vector<uuids::uuid> { bToOutId });

    view().onRedo();
    view().onUndo();
    EXPECT_EQ(edgesInOrder(), edges) << "any number of cycles give the same result";
}

// A host's restore that brings the deleted module back (same uuid, same cables) while the undo runs: the
// view built for the step's level shows it already, and the undo's new box takes over its cables.
TEST_F(DeleteClone, UndoingADeleteOverAViewThatShowsTheModuleAgainMovesItsCablesToTheNewBox)
{
    buildChain();
    const auto edges = edgesInOrder();
    auto& states = processor->getNodeEditorStates();
    // A copy by value, taken while A still has its entry, so that the state can be put back by
    // hand after the deletion.
    const auto stateOfA = *states.at(a->uuid);
    select({ a.get() });
    view().deleteSelection();
    ASSERT_EQ(view().getNodeComponent(a->uuid), nullptr);

    graph().addNode(a, 2);
    // The original edge values are added again, uuids included, so the undo meets the very cables
    // it is about to restore.
    for (const auto& edge : edges)
        if (edge.sourceNode == a->uuid || edge.targetNode == a->uuid)
            ASSERT_TRUE(graph().addEdge(edge));
    states[a->uuid] = std::make_unique<Vostrelle::GraphCore::NodeEditorState>(stateOfA);
    // Gives A a box and cables in the view before the undo runs, which is the situation under
    // test.
    view().rebuildFromGraph(states);
    ASSERT_NE(view().getNodeComponent(a->uuid), nullptr);

    view().onUndo();
    auto* shown = view().getNodeComponent(a->uuid);
    ASSERT_NE(shown, nullptr);
    // A box that is registered but has no parent would not be on screen.
    EXPECT_NE(shown->getParentComponent(), nullptr);
    for (const auto& edge : edges)
    {
        auto* cable = view().getEdgeComponent(edge.id);
        ASSERT_NE(cable, nullptr);
        // The cables hold pointers to pin components. They must point into the box shown now,
        // since pins of a replaced box would be left dangling.
        EXPECT_EQ(cable->sourcePin, view().findPinComponent(edge.sourceNode, edge.sourcePin));
        EXPECT_EQ(cable->destinationPin, view().findPinComponent(edge.targetNode, edge.targetPin));
    }
    // Cables that were there already must not be added a second time.
    EXPECT_EQ(edgesInOrder().size(), edges.size());
}

TEST_F(DeleteClone, VariantEntriesComeBackAtTheirPlaceAlsoInAVariantRenamedMeanwhileAndATakenNameIsSuffixed)
{
    buildChain();
    // An entry with one stored value, bound to its module by uuid and name.
    const auto entry = [](const NodeProcessor& m) {
        VariantScopeEntry e;
        e.uuid = m.uuid;
        e.name = juce::String(m.name);
        e.values["gain"] = -3.0;
        return e;
    };
    const auto scopeOf = [&](std::initializer_list<const NodeProcessor*> modules) {
        VariantScopeState scope;
        for (const auto* m : modules)
            scope.entries.push_back(entry(*m));
        return scope;
    };
    auto& variants = processor->getPatchDocument().variants;
    // A stands at a different place in the scopes: index 1 here and in "Warm", last at index 1 in
    // the committed base, and alone at index 0 in "Cold". Restoring by appending would put it
    // behind the input module here and behind B in "Warm".
    variants.defaultState = scopeOf({ b.get(), a.get(), in.get() });
    variants.committedBase = scopeOf({ b.get(), a.get() });
    variants.variants = { { "Warm", {}, scopeOf({ in.get(), a.get(), b.get() }) }, { "Cold", {}, scopeOf({ a.get() }) } };
    // The processor keeps the default scope in step with the graph, so entries are found by uuid.
    const auto placeOf = [this](const VariantScopeState& scope) -> int {
        // Gives the index of A's entry, or -1 when the scope has none.
        for (std::size_t i = 0; i < scope.entries.size(); ++i)
            if (scope.entries[i].uuid == a->uuid)
                return static_cast<int>(i);
        return -1;
    };

    select({ a.get() });
    view().deleteSelection();
    for (const auto* scope : { &variants.defaultState, &variants.committedBase, &variants.variants[0].modules,
                               &variants.variants[1].modules })
        EXPECT_EQ(placeOf(*scope), -1);
    // From here on a search for the variant by its old name would find nothing.
    variants.variants[1].name = "Icy";
    graph().addNode(makeModule("GainProcessor", "A")); // takes the deleted module's name meanwhile
    view().onUndo();

    EXPECT_EQ(placeOf(variants.defaultState), 1);
    EXPECT_EQ(placeOf(variants.committedBase), 1);
    EXPECT_EQ(placeOf(variants.variants[0].modules), 1);
    EXPECT_EQ(placeOf(variants.variants[1].modules), 0) << "renamed meanwhile: still the variant that held it";
    // The other module keeps the name "A", so the restored one must give way, while its name still
    // begins with "A".
    EXPECT_NE(a->name, "A");
    EXPECT_EQ(a->name.rfind("A", 0), 0u) << a->name;
}

TEST_F(DeleteClone, CloneShortcutCopiesModulesAndInnerCablesAsOneStepThatUndoesAndRedoesTheSameCopies)
{
    buildChain();
    auto* aToB = edgeBetween(audioPin(*a, true), audioPin(*b, false));
    const auto aToBId = aToB->edge.id;
    // The cable between the two modules is selected as well, so that its copy can be checked for
    // the same state.
    select({ a.get(), b.get() }, { aToB });
    const auto before = moduleOrder();
    const auto edgesBefore = edgesInOrder().size();

    ctrlKey('d');
    EXPECT_EQ(lastStep(), "Clone Nodes - Patch");
    const auto after = moduleOrder();
    ASSERT_EQ(after.size(), before.size() + 2);
    // New modules go to the end of the order, the copy of A before the copy of B, which is what
    // tells the two apart below.
    const std::vector<uuids::uuid> copies(after.end() - 2, after.end());
    EXPECT_EQ(selectedNodeIds(), copies) << "the copies are the only selection";
    auto* copyA = view().getNodeComponent(copies[0]);
    auto* copyB = view().getNodeComponent(copies[1]);
    // Copies are set off by 20 in each direction: A at (200, 100) gives (220, 120), B at (400,
    // 100) gives (420, 120).
    EXPECT_EQ(copyA->getGraphPosition(), juce::Point<float>(220.0f, 120.0f));
    EXPECT_EQ(copyB->getGraphPosition(), juce::Point<float>(420.0f, 120.0f));
    EXPECT_NE(copyA->node->name, "A");
    EXPECT_NE(copyB->node->name, "B");
    EXPECT_NE(copyA->node->name, copyB->node->name);
    // Of the chain's three cables just A to B has both ends in the selection. The one from the
    // input module to A is left out for the same reason as B->out.
    EXPECT_EQ(edgesInOrder().size(), edgesBefore + 1) << "B->out leads to an unselected module";
    auto* copied = edgeBetween(audioPin(*copyA->node, true), audioPin(*copyB->node, false));
    ASSERT_NE(copied, nullptr) << "the same pin positions on the copies";
    EXPECT_EQ(selectedEdgeIds(), std::vector<uuids::uuid> { copied->edge.id });
    const auto copiedEdges = edgesInOrder();

    view().onUndo();
    EXPECT_EQ(moduleOrder(), before);
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(selectedNodeIds(), (std::vector<uuids::uuid> { a->uuid, b->uuid }));
    EXPECT_EQ(selectedEdgeIds(), std::vector<uuids::uuid> { aToBId });

    view().onRedo();
    EXPECT_EQ(moduleOrder(), after) << "the same uuids";
    EXPECT_EQ(edgesInOrder(), copiedEdges);

    view().onUndo();
    select({ a.get() });
    // The undo selected both sources again and `select` does not clear, so B has to be deselected
    // by hand to clone A alone.
    node(*b)->selected = false;
    ctrlKey('d');
    EXPECT_EQ(lastStep(), "Clone Node - Patch");
}

TEST_F(DeleteClone, ACtrlDragClonesInPlaceAndRecordsOneStepButNothingWithoutSelection)
{
    buildChain();
    // Committing with empty lists is what a drag without a selection comes to, and must leave no
    // step behind.
    view().commitExistingCtrlDragCloneUndoable({}, {});
    EXPECT_TRUE(mainUndo().getUndoDescriptions().isEmpty());

    auto* source = node(*a);
    const auto start = source->getGraphPosition();
    // Two moves in one gesture. The offsets count from the press, so the last one, (30, 12),
    // decides where the copy ends up.
    gesture(*source, { 20.0f, 10.0f }, { { 15.0f, 0.0f }, { 30.0f, 12.0f } }, left(juce::ModifierKeys::commandModifier));
    EXPECT_EQ(lastStep(), "Clone Node - Patch");
    EXPECT_EQ(source->getGraphPosition(), start) << "the source stays";
    const auto copies = selectedNodeIds();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies.front(), a->uuid);
    const auto moved = view().getNodeComponent(copies.front())->getGraphPosition() - start;
    // The drag is measured in screen pixels and the position in graph units: at zoom 2 the same
    // drag would move the copy by (15, 6).
    EXPECT_EQ(moved, juce::Point<float>(30.0f, 12.0f) / view().getZoom());

    view().onUndo();
    EXPECT_EQ(view().getNodeComponent(copies.front()), nullptr);
    EXPECT_EQ(selectedNodeIds(), std::vector<uuids::uuid> { a->uuid });
}

TEST_F(DeleteClone, InsideASubmoduleTheNestedScopeEntryComesBackAtItsPlace)
{
    auto outer = std::dynamic_pointer_cast<Vostrelle::Quillmere::Processors::SubmoduleProcessor>(
        Vostrelle::GraphCore::createProcessorByType(&graph(), "SubmoduleProcessor"));
    ASSERT_NE(outer, nullptr);
    outer->name = "Outer";
    graph().addNode(outer);
    // From here the view shows the nested graph, so the gains added next and the deletion below
    // act inside the submodule.
    window->showLevel(outer->nestedGraph, outer->nodeEditorStates);
    auto first = addGain("First", { 20.0f, 20.0f });
    auto second = addGain("Second", { 200.0f, 20.0f });

    VariantScopeEntry outerEntry;
    outerEntry.uuid = outer->uuid;
    outerEntry.name = "Outer";
    outerEntry.child = std::make_shared<VariantScopeState>();
    // Second goes in before First, against the order in which the modules were added, so the
    // entries cannot come out right by following the graph.
    for (const auto* m : { second.get(), first.get() })
    {
        VariantScopeEntry e;
        e.uuid = m->uuid;
        e.name = juce::String(m->name);
        e.values["gain"] = -1.0;
        outerEntry.child->entries.push_back(e);
    }
    auto& variants = processor->getPatchDocument().variants;
    variants.defaultState.entries = { outerEntry };
    // Gives an empty list when the outer entry or its child scope is missing, so a lost scope
    // fails the comparison instead of being dereferenced.
    const auto nestedNames = [&variants] {
        std::vector<juce::String> names;
        if (! variants.defaultState.entries.empty() && variants.defaultState.entries[0].child != nullptr)
            for (const auto& e : variants.defaultState.entries[0].child->entries)
                names.push_back(e.name);
        return names;
    };

    node(*first)->selected = true;
    view().deleteSelection();
    EXPECT_EQ(nestedNames(), std::vector<juce::String> { "Second" });
    view().onUndo();
    EXPECT_EQ(nestedNames(), (std::vector<juce::String> { "Second", "First" }));
}

} // namespace

namespace
{
// Reduces a scope to the uuid and name of each entry, in order. Stored values are left out, as the
// comparison is about which modules are bound and where.
std::vector<std::pair<uuids::uuid, juce::String>> entriesOf(const VariantScopeState& scope)
{
    std::vector<std::pair<uuids::uuid, juce::String>> entries;
    for (const auto& entry : scope.entries)
        entries.emplace_back(entry.uuid, entry.name);
    return entries;
}
} // namespace

// Steps of one message-loop turn that add or delete modules leave the base scopes as a walk over the whole
// patch would, without one; a module renamed between them is re-bound by one walk once the turn is done.
TEST_F(DeleteClone, TheBaseScopesFollowAddsDeletesAndARenameBetweenStepsAsAWholeWalkDoes)
{
    buildChain();
    auto& variants = processor->getPatchDocument().variants;
    // Runs the whole walk on a copy and returns what it yields. The scope itself stays untouched,
    // so the check cannot repair what it is testing.
    const auto walked = [&](const VariantScopeState& scope) {
        auto copy = scope;
        Vostrelle::Quillmere::Serialization::syncWithGraph(copy, graph());
        return entriesOf(copy);
    };
    // Both uuid and name must match, so an entry that still has a module's old name does not
    // count.
    const auto holds = [](const VariantScopeState& scope, const NodeProcessor& module) {
        return std::any_of(scope.entries.begin(), scope.entries.end(), [&module](const auto& entry) {
            return entry.uuid == module.uuid && entry.name == juce::String(module.name);
        });
    };
    // A walk still queued from building the chain could otherwise run later and hide a step that
    // left the scopes wrong.
    EXPECT_TRUE(deliverPostedMessages()); // the steps that built the chain settle first

    // No messages are delivered between this step and the checks, so the scopes must be right from
    // the steps themselves.
    auto c = addGain("C", { 600.0f, 100.0f });
    select({ b.get() });
    view().deleteSelection();
    for (const auto* scope : { &variants.defaultState, &variants.committedBase })
    {
        EXPECT_TRUE(holds(*scope, *c));
        EXPECT_EQ(entriesOf(*scope), walked(*scope));
    }

    graph().renameNode(*a, "Renamed"); // tells no listener
    auto d = addGain("D", { 800.0f, 100.0f });
    select({ c.get() });
    view().deleteSelection();
    // The new name arrives with a posted walk, so messages are run until both scopes hold it; a
    // walk that does not come makes the wait fail.
    EXPECT_TRUE(pumpMessagesUntil([&] { return holds(variants.defaultState, *a) && holds(variants.committedBase, *a); }));
    for (const auto* scope : { &variants.defaultState, &variants.committedBase })
    {
        EXPECT_TRUE(holds(*scope, *d));
        EXPECT_EQ(entriesOf(*scope), walked(*scope));
    }
}
