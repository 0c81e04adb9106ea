// The graph view's front-panel operations: which modules become controls, adding them to a page as one
// undo step with their grid places, renaming a module with its controls, the menu's page entries, and
// revealing a control's module from another thread.

#include "GraphEditTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/FrontPanelModel.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::NodeProcessor;
namespace Serialization = Vostrelle::Quillmere::Serialization;

namespace
{

// Turns selected graph modules into front-panel controls and checks what becomes of those controls
// when they are moved, undone, renamed or traced back to their module. A typical test adds modules
// through the view, flags some as selected, calls one of the view's operations and reads the
// outcome from the patch document's front-panel model. That model is shared: the view writes it,
// and the tests also edit it directly to set up pages and items. The undo description tells
// whether an operation recorded a step.
class FrontPanelOperations : public GraphEditFixture
{
protected:
    Serialization::FrontPanelModel& panel() { return processor->getPatchDocument().frontPanel; }

    std::shared_ptr<NodeProcessor> add(const std::string& type, const std::string& name, juce::Point<float> at)
    {
        auto module = makeModule(type, name);
        view().addNode(module, at);
        return module;
    }

    // Writes the flag on each node component the view shows, so a call replaces the former
    // selection and an empty list clears it. Modules are matched by uuid, and the order of the
    // list has no effect.
    void select(std::initializer_list<const NodeProcessor*> modules)
    {
        for (const auto& [id, node] : view().getNodeComponents())
            node->selected = std::find_if(modules.begin(), modules.end(), [&](const NodeProcessor* m) { return m->uuid == id; })
                             != modules.end();
    }

    // Finds the control by the module's current name and the key "value"; null means there is
    // none. Call it again after an add, move or undo instead of keeping the pointer, since those
    // operations change the items.
    const Serialization::FrontPanelItem* itemFor(const NodeProcessor& module)
    {
        return panel().findControlItem(juce::String(module.name), "value");
    }
};

TEST_F(FrontPanelOperations, EachModuleKindShowsItsParameterAndUnboundKnobsOrFiltersCannotBeAdded)
{
    struct Case
    {
        const char* type;
        const char* key;
    };
    // An empty key marks a kind that has no parameter to show. A key alone is not enough: the knob
    // reports "__bound" here, yet the unbound knob below is still refused.
    for (const auto& c : { Case { "KnobProcessor", "__bound" }, Case { "TempoSelectorProcessor", "msec" },
                           Case { "SwitchKnobProcessor", "value" }, Case { "ConstantProcessor", "value" },
                           Case { "FilterProcessor", "" }, Case { "GainProcessor", "" } })
    {
        const auto module = makeModule(c.type);
        ASSERT_NE(module, nullptr) << c.type;
        EXPECT_EQ(getFrontPanelParameterKey(module.get()), c.key) << c.type;
    }

    const auto knob = add("KnobProcessor", "Knob", { 100.0f, 100.0f });
    const auto filter = add("FilterProcessor", "Filter", { 300.0f, 100.0f });
    select({ knob.get(), filter.get() });
    const auto undoBefore = mainUndo().getUndoDescription();

    EXPECT_FALSE(view().canAddSelectionToFrontPanel());
    EXPECT_FALSE(view().isGraphActionEnabled(GraphViewComponent::frontPanelPageAction));
    EXPECT_FALSE(view().addFrontPanelControls("main"));
    EXPECT_TRUE(panel().items.empty());
    EXPECT_EQ(mainUndo().getUndoDescription(), undoBefore) << "a refused add records nothing";
}

TEST_F(FrontPanelOperations, TwoModulesFillTheFirstGridCellsAsOneUndoStepAndSwitchToLayout)
{
    // Default 900 x 520 canvas: five 150-pixel cells with 18-pixel gaps per row.
    for (const bool snapping : { false, true })
    {
        // Puts the model back to its defaults so the second pass starts without controls. The
        // modules of the first pass are not removed here, hence the new names Left2 and Right2.
        panel() = {};
        panel().snap.layoutEnabled = snapping;
        view().setFrontPanelViewMode(EditorViewMode::EditGraph);
        const auto left = add("ConstantProcessor", snapping ? "Left2" : "Left", { 100.0f, 100.0f });
        const auto right = add("ConstantProcessor", snapping ? "Right2" : "Right", { 400.0f, 50.0f });
        // Listed right before left, but the expected order comes from x: 100 is less than 400,
        // although Right lies higher at y 50.
        select({ right.get(), left.get() });

        ASSERT_TRUE(view().addFrontPanelControls("main"));
        ASSERT_NE(itemFor(*left), nullptr);
        ASSERT_NE(itemFor(*right), nullptr);
        EXPECT_EQ(itemFor(*left)->order, 0) << "left to right by graph position";
        EXPECT_EQ(itemFor(*left)->x, 0.0f);
        // The second cell starts after one cell and one gap, 150 + 18 = 168. With layout snapping
        // on, 168 is moved to 170.
        EXPECT_EQ(itemFor(*right)->x, snapping ? 170.0f : 168.0f);
        EXPECT_EQ(itemFor(*right)->y, 0.0f);
        EXPECT_TRUE(itemFor(*right)->manualPosition);
        EXPECT_EQ(view().getViewMode(), EditorViewMode::Layout);
        EXPECT_EQ(mainUndo().getUndoDescription(), "Add Front Panel Controls - Layout");

        mainUndo().undo();
        EXPECT_EQ(itemFor(*left), nullptr) << "one step takes both controls away";
        EXPECT_EQ(itemFor(*right), nullptr);
    }

    panel().snap.layoutEnabled = false;
    Serialization::FrontPanelItem late;
    // Five cells take 5 * 150 + 4 * 18 = 822 of the 900 pixels, and a sixth would need 990. Slot 2
    // is the third cell of the first row, at 2 * 168 = 336.
    late.order = 12;
    view().autoPlaceFrontPanelItem(late);
    EXPECT_EQ(juce::Point<float>(late.x, late.y), juce::Point<float>(336.0f, 0.0f)) << "order 12 wraps to slot 2";
}

TEST_F(FrontPanelOperations, AControlOnAnotherPageMovesWithTheNextOrderAndAddingItAgainRecordsNothing)
{
    auto& second = panel().pages.emplace_back();
    second.id = "second";
    second.title = "Second";
    second.order = 1;
    const auto other = add("ConstantProcessor", "Other", { 0.0f, 0.0f });
    select({ other.get() });
    ASSERT_TRUE(view().addFrontPanelControls("second"));
    EXPECT_EQ(itemFor(*other)->order, 0) << "an empty page that was not the active one fills from its first cell";
    EXPECT_EQ(itemFor(*other)->x, 0.0f);
    const auto mix = add("ConstantProcessor", "Mix", { 100.0f, 0.0f });
    select({ mix.get() });
    ASSERT_TRUE(view().addFrontPanelControls("main"));
    ASSERT_EQ(itemFor(*mix)->pageId, "main");
    EXPECT_EQ(mainUndo().getUndoDescription(), "Add Front Panel Control - Layout");

    ASSERT_TRUE(view().addFrontPanelControls("second"));
    EXPECT_EQ(itemFor(*mix)->pageId, "second");
    EXPECT_EQ(itemFor(*mix)->order, 1) << "after the page's other control";
    EXPECT_EQ(itemFor(*mix)->x, 168.0f) << "placed again in its new cell";
    EXPECT_EQ(panel().activePageId, "second");

    // Closes the current transaction, so that a change recorded by the next call would start a
    // step of its own instead of joining the earlier add.
    mainUndo().beginNewTransaction();
    const auto description = mainUndo().getUndoDescription();
    EXPECT_TRUE(view().addFrontPanelControls("second")) << "already there: handled";
    EXPECT_EQ(mainUndo().getUndoDescription(), description);
    EXPECT_FALSE(mainUndo().canRedo());

    EXPECT_TRUE(view().addFrontPanelControls("no such page")) << "an unknown page is the main page";
    EXPECT_EQ(itemFor(*mix)->pageId, "main");
}

TEST_F(FrontPanelOperations, RenamingAModuleRetargetsItsControlsAndATakenNameFails)
{
    const auto gain = add("ConstantProcessor", "Gain", { 0.0f, 0.0f });
    add("ConstantProcessor", "Mix", { 200.0f, 0.0f });
    select({ gain.get() });
    ASSERT_TRUE(view().addFrontPanelControls("main"));
    // The id is made from the module's name in lower case and the parameter key: Gain and "value"
    // give fp-gain-value. A rename therefore has to change the id along with the target name.
    ASSERT_EQ(panel().items.back().id, "fp-gain-value");

    int notices = 0;
    // Set after the control was added, so just the renames are counted: the refused one gives no
    // notice, the successful one gives one.
    view().onPatchDocumentChanged = [&notices](bool) { ++notices; };
    EXPECT_FALSE(view().renameNode(*gain, "Mix"));
    EXPECT_EQ(gain->name, "Gain");
    EXPECT_EQ(panel().items.back().targetNodeName, "Gain");

    ASSERT_TRUE(view().renameNode(*gain, "Level"));
    EXPECT_EQ(panel().items.back().targetNodeName, "Level");
    EXPECT_EQ(panel().items.back().id, "fp-level-value");
    EXPECT_EQ(notices, 1);

    // A text item that already holds the new id keeps it; the control gets the next number.
    Serialization::FrontPanelItem text;
    text.kind = Serialization::FrontPanelItemKind::text;
    text.id = "fp-volume-value";
    // Goes in at the front so that items.back() is still the control.
    panel().items.insert(panel().items.begin(), text);
    ASSERT_TRUE(view().renameNode(*gain, "Volume"));
    EXPECT_EQ(panel().items.front().id, "fp-volume-value");
    EXPECT_EQ(panel().items.back().id, "fp-volume-value-2");
}

TEST_F(FrontPanelOperations, TheMenuListsTheFirstHundredSortedPagesWithGapsForHiddenOnes)
{
    panel().pages.clear();
    // Sorted index s holds page 119 - s, so index 3 is the hidden p116 and index 4 the untitled
    // p115. The first hundred are p119 to p20; without p116 that leaves 99 entries. A command id
    // is 1200 plus the sorted index, which is why pages[3] has 1204 and the last entry, p20 at
    // index 99, has 1299.
    for (int i = 0; i < 120; ++i)
    {
        auto& page = panel().pages.emplace_back();
        page.id = "p" + juce::String(i);
        page.title = i == 115 ? juce::String() : "Page " + juce::String(i);
        page.order = 119 - i; // sorted in reverse of the list
        page.visible = i != 116;  // sorted index 3
    }
    const auto state = view().getFrontPanelMenuState();
    ASSERT_EQ(state.pages.size(), 99u);
    EXPECT_EQ(state.pages.front().pageId, "p119");
    EXPECT_EQ(state.pages[2].commandId, 1202);
    EXPECT_EQ(state.pages[3].commandId, 1204) << "the hidden page keeps its index";
    EXPECT_EQ(state.pages.back().commandId, 1299);
    const auto untitled = std::find_if(state.pages.begin(), state.pages.end(), [](const auto& p) { return p.pageId == "p115"; });
    ASSERT_NE(untitled, state.pages.end());
    EXPECT_EQ(untitled->title, "p115");
}

TEST_F(FrontPanelOperations, RevealingFromAnotherThreadSelectsTheModuleLaterOnTheMessageThread)
{
    const auto target = add("ConstantProcessor", "Target", { 900.0f, 700.0f });
    const auto bystander = add("ConstantProcessor", "Bystander", { 3000.0f, 2000.0f }); // room to scroll
    select({ target.get() });
    ASSERT_TRUE(view().addFrontPanelControls("main"));
    // Adding a control switches the view to Layout. With Bystander selected as well, the reveal
    // has to change the mode, select Target and clear Bystander for the checks below to hold.
    select({ bystander.get() });
    const auto itemId = panel().items.back().id;

    bool fromWorker = false;
    // The result says that the control's module was found, not that it is selected yet. Joining at
    // once keeps this thread from handling messages meanwhile, so the node's flag must still be
    // false afterwards.
    std::thread worker([&] { fromWorker = view().showFrontPanelItemSourceInGraph(itemId); });
    worker.join();
    EXPECT_TRUE(fromWorker);
    auto* node = view().getNodeComponent(target->uuid);
    EXPECT_FALSE(node->selected) << "nothing happens on the calling thread";

    ASSERT_TRUE(pumpMessagesUntil([node] { return node->selected; }));
    EXPECT_FALSE(view().getNodeComponent(bystander->uuid)->selected);
    EXPECT_EQ(view().getViewMode(), EditorViewMode::EditGraph);
    const auto centre = view().graphToView(node->getGraphPosition()
                                           + juce::Point<float>(static_cast<float>(node->getWidth()),
                                                                static_cast<float>(node->getHeight())) * 0.5f);
    EXPECT_NEAR(centre.x, view().getWidth() * 0.5f, 1.0f);
    EXPECT_NEAR(centre.y, view().getHeight() * 0.5f, 1.0f);

    EXPECT_FALSE(view().showFrontPanelItemSourceInGraph("fp-missing"));
}

TEST_F(FrontPanelOperations, InsideASubmoduleAddingIsRefusedAndRevealingGoesToTheEditor)
{
    const auto constant = add("ConstantProcessor", "Inner", { 0.0f, 0.0f });
    select({ constant.get() });
    ASSERT_TRUE(view().addFrontPanelControls("main"));
    const auto itemId = panel().items.back().id;

    auto submodule = std::dynamic_pointer_cast<Vostrelle::Quillmere::Processors::SubmoduleProcessor>(makeModule("SubmoduleProcessor", "Sub"));
    ASSERT_NE(submodule, nullptr);
    graph().addNode(submodule);
    Vostrelle::GraphCore::NodeEditorStateMap nestedStates;
    window->showLevel(submodule->nestedGraph, nestedStates);

    juce::String asked;
    // The control's module lies outside the nested level, so the view hands the item's id to this
    // hook and still reports success.
    view().onShowFrontPanelItemSource = [&asked](const juce::String& id) { asked = id; };
    EXPECT_TRUE(view().showFrontPanelItemSourceInGraph(itemId));
    EXPECT_EQ(asked, itemId);
    for (auto& [id, node] : view().getNodeComponents())
        node->selected = true;
    EXPECT_FALSE(view().canAddSelectionToFrontPanel());
    EXPECT_FALSE(view().addFrontPanelControls("main"));
}

} // namespace
