// Host nodes (inline-editor nodes that expand, collapse, resize and remember their size), the cables a
// rebuilt view makes from the graph's connections, and where the pin tooltip goes.

#include "GraphViewTestSupport.h"
#include "UiTestEnvironment.h"

#include "graphcore/ModuleRegistry.h"
#include "plugin/ProcessorTestSupport.h"
#include "plugin/ProjectStateTestSupport.h"
#include "ui/ConstrainedComponent.h"
#include "ui/ModuleEditors.h"
#include "ui/graphview/HostNodeComponent.h"
#include "ui/graphview/PinTooltipComponent.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::GraphViewTheme;
using Vostrelle::GraphCore::NodeEditorState;
using Vostrelle::GraphCore::NodeProcessor;

namespace
{

// An editor with the limits of a resizable inline editor.
struct LimitedEditor : ConstrainedComponent
{
    // The minimum is 420 x 320 and the maximum 1200 x 1000. The host node takes these over as its
    // own limits.
    LimitedEditor() { setSizeLimits(420, 320, 1200, 1000); }
};

// A module with a preferred node size, and optionally a resizable editor of its own.
struct SizedModule : RecordingModule
{
    // Pins are passed in by the caller, so a test can choose a node without any; the name is the
    // same for every instance.
    SizedModule(Vostrelle::GraphCore::Graph* g, bool limitedEditor, std::vector<PinSpec> pins)
        : RecordingModule(g, "Sized", std::move(pins)), makesLimitedEditor(limitedEditor)
    {
    }

    std::optional<Vostrelle::GraphCore::NodeSize> preferredNodeSize() const override
    {
        // Smaller than the minimum of LimitedEditor in both directions, so a test can tell whether
        // the editor's limits win over the module's preference.
        return Vostrelle::GraphCore::NodeSize { 200, 160 };
    }

    Vostrelle::GraphCore::NodeEditorPtr createEditor(const GraphViewTheme&) override
    {
        // With no editor the host node has no size limits from one, and falls back on its own
        // floors.
        if (! makesLimitedEditor)
            return nullptr;
        // The new editor goes straight into the owning pointer together with the deleter that will
        // destroy it, so nothing else may delete it.
        return Vostrelle::GraphCore::NodeEditorPtr(new LimitedEditor(), componentDeleter());
    }

    bool makesLimitedEditor;
};

// The module gets the graph's raw address and is not added to its nodes. The graph has to outlive
// it, which is why the tests declare the graph first: locals are destroyed in reverse order.
std::shared_ptr<SizedModule> makeSizedModule(Vostrelle::GraphCore::Graph& graph, bool limitedEditor,
                                             std::vector<RecordingModule::PinSpec> pins = {})
{
    // Initialised once construction is complete, because a virtual call made from a base
    // constructor would not reach the overrides of the derived module.
    auto module = std::make_shared<SizedModule>(&graph, limitedEditor, std::move(pins));
    module->initialiseNode();
    return module;
}

// Builds a saved state as a loaded patch would hand it over. Without fillNodeData the node data
// keeps its default, which stands for a node that has no stored size; an empty std::function tests
// as false and is not called.
NodeEditorState stateFor(std::shared_ptr<NodeProcessor> module, std::function<void(juce::ValueTree&)> fillNodeData = {})
{
    NodeEditorState state;
    state.node = std::move(module);
    if (fillNodeData)
        fillNodeData(state.nodeData);
    return state;
}

TEST(HostNodeComponent, AResizableEditorKeepsTheNodeWithinItsLimits)
{
    Vostrelle::GraphCore::Graph graph;
    // The stored width of 300 is raised to the editor's minimum of 420. No height is stored, so
    // the module's preferred 160 is the starting value and is raised to 320.
    const auto host = createHostNodeComponent(stateFor(makeSizedModule(graph, true), [](juce::ValueTree& data) {
        data.setProperty("expandedWidth", 300, nullptr);
    }));
    ASSERT_NE(host->getEditor(), nullptr);
    EXPECT_TRUE(host->isExpanded());
    EXPECT_EQ(host->getExpandedWidth(), 420);
    EXPECT_EQ(host->getWidth(), 420);
    EXPECT_EQ(host->getHeight(), 320) << "the preferred 160 is below the editor's minimum";
    EXPECT_TRUE(host->getResizeCorner().isVisible());

    // Both sides are clamped independently and the position stays at the origin.
    host->setConstrainedSize(5000, 5000);
    EXPECT_EQ(host->getBounds(), juce::Rectangle<int>(0, 0, 1200, 1000));
    host->setConstrainedSize(10, 10);
    EXPECT_EQ(host->getBounds(), juce::Rectangle<int>(0, 0, 420, 320));
    // The editor fills the body below the title band.
    EXPECT_EQ(host->getEditor()->getY(), host->theme.nodePadding + host->theme.hostNodeHeaderHeight);
}

TEST(HostNodeComponent, ANodeWithoutPinsOrLimitsHasFloorsBothWays)
{
    Vostrelle::GraphCore::Graph graph;
    HostNodeComponent host(GraphViewTheme {}, makeSizedModule(graph, false));
    EXPECT_EQ(host.getEditor(), nullptr);
    EXPECT_FALSE(host.getResizeCorner().isVisible());

    // The requested height of 20 is below the floor of 30 + 112 = 142. Nothing here comes from
    // pins or an editor, so the floor is the node's own.
    host.setConstrainedSize(100, 20);
    EXPECT_EQ(host.getHeight(), 142) << "30 of title band and 112 of editor";
    host.collapseEditor();
    EXPECT_EQ(host.getHeight(), 60);
    // The request is ignored while collapsed, so the height stays at 60 instead of becoming 300.
    host.setConstrainedSize(300, 300);
    EXPECT_EQ(host.getHeight(), 60) << "a collapsed node is not resized";
}

TEST(HostNodeComponent, CollapsingRemembersTheSizeAndTheButtonSaysSo)
{
    Vostrelle::GraphCore::Graph graph;
    HostNodeComponent host(GraphViewTheme {}, makeSizedModule(graph, false, RecordingModule::defaultPins()));
    auto& button = host.getToggleButton();
    EXPECT_EQ(button.getButtonText(), "-");
    EXPECT_EQ(button.getTooltip(), "Expand/collapse module editor");
    EXPECT_FALSE(button.getWantsKeyboardFocus());

    // Moved off the origin so that a collapse or expand that resets the position would show up in
    // the bounds below.
    host.setTopLeftPosition(30, 40);
    host.setConstrainedSize(500, 400);
    button.triggerClick();
    // triggerClick() only posts the click, so the message loop has to run before the node changes.
    pumpMessagesUntil([&] { return ! host.isExpanded(); });
    EXPECT_FALSE(host.isExpanded());
    EXPECT_EQ(button.getButtonText(), "+");
    EXPECT_LT(host.getHeight(), 400);
    EXPECT_EQ(host.getPosition(), juce::Point<int>(30, 40));

    // The saved state of a collapsed node holds the size it comes back to.
    const auto state = host.createEditorState();
    EXPECT_EQ(state->kind, NodeEditorState::kindHostNode);
    EXPECT_FALSE(static_cast<bool>(state->nodeData.getProperty("expanded")));
    // These are the 500 x 400 from before the collapse and not the present, smaller height.
    // Storing the current bounds instead would make a reloaded node expand to its collapsed size.
    EXPECT_EQ(static_cast<int>(state->nodeData.getProperty("expandedWidth")), 500);
    EXPECT_EQ(static_cast<int>(state->nodeData.getProperty("expandedHeight")), 400);

    button.triggerClick();
    pumpMessagesUntil([&] { return host.isExpanded(); });
    EXPECT_EQ(button.getButtonText(), "-");
    // Expanding restores size and position together, with no call to setConstrainedSize in
    // between.
    EXPECT_EQ(host.getBounds(), juce::Rectangle<int>(30, 40, 500, 400));
}

TEST(HostNodeComponent, AHostileStoredSizeIsBounded)
{
    Vostrelle::GraphCore::Graph graph;
    // 1.0e12 does not fit in an int, and converting such a double is undefined in C++, so the
    // bound has to apply before the conversion. The height of -5 is a valid int but ends at the
    // floor of 142.
    const auto host = createHostNodeComponent(stateFor(makeSizedModule(graph, false), [](juce::ValueTree& data) {
        data.setProperty("expandedWidth", 1.0e12, nullptr);
        data.setProperty("expandedHeight", -5, nullptr);
    }));
    EXPECT_EQ(host->getWidth(), HostNodeComponent::largestRestoredSide);
    EXPECT_EQ(host->getHeight(), 142);
}

TEST(HostNodeComponent, ACloneOfACollapsedNodeExpandsToTheSourcesSize)
{
    Vostrelle::GraphCore::Graph graph;
    HostNodeComponent source(GraphViewTheme {}, makeSizedModule(graph, false));
    // Both sides differ from the preferred 200 x 160, and 222 is above the floor of 142, so the
    // numbers survive unchanged and can be recognised in the clone.
    source.setConstrainedSize(333, 222);
    source.collapseEditor();

    // The clone gets a fresh module, so the size can only have come from the source component. The
    // source is collapsed at this moment, which means the remembered size has to be copied as well
    // as the visible one.
    const auto clone = source.createForProcessor(source.theme, makeSizedModule(graph, false));
    auto* host = dynamic_cast<HostNodeComponent*>(clone.get());
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->isExpanded());
    // Collapsed, the clone matches the source's small height; the remembered size must not show
    // until it expands.
    EXPECT_EQ(host->getHeight(), source.getHeight());
    host->expandEditor();
    EXPECT_EQ(host->getWidth(), 333);
    EXPECT_EQ(host->getHeight(), 222);
}

// Runs its tests against a processor, reached through `processor` and `graph()`, so that saving
// can be followed from the view into the project state.
class HostNodesOfTheProcessor : public Vostrelle::Quillmere::Tests::ProcessorFixture
{
};

TEST_F(HostNodesOfTheProcessor, TheInitPatchAndAKnobComeUpAsTheyShouldAndSaveTheirState)
{
    auto knob = Vostrelle::GraphCore::createProcessorByType(&graph(), "KnobProcessor");
    ASSERT_NE(knob, nullptr);
    graph().addNode(knob);
    auto& states = processor->getNodeEditorStates();
    // The view is rebuilt from this map, keyed by module uuid, so a module added by hand needs an
    // entry here as well as a place in the graph.
    states[knob->uuid] = std::make_unique<NodeEditorState>(stateFor(knob));
    // An audio input whose stored node data went missing starts collapsed too: it cannot be removed.
    const auto input = Vostrelle::Quillmere::Tests::findModuleNamed(graph(), "AIn2");
    ASSERT_NE(input, nullptr);
    // A tree of the usual type with no properties, so nothing says whether the node is expanded.
    // The knob's state has no such property either, yet it must come up expanded: the default
    // depends on the module.
    states.at(input->uuid)->nodeData = juce::ValueTree("nd-node-data");

    GraphViewComponent view(&graph());
    view.setSize(900, 600);
    view.setFrontPanelViewMode(EditorViewMode::EditGraph);
    view.rebuildFromGraph(states);

    // Counts what the loop visits besides the knob. Without the total, a view that lacked some of
    // the audio nodes would still pass.
    int audioNodes = 0;
    for (const auto& [id, node] : view.getNodeComponents())
    {
        auto* host = dynamic_cast<HostNodeComponent*>(node.get());
        ASSERT_NE(host, nullptr) << node->node->name;
        if (id == knob->uuid)
        {
            EXPECT_TRUE(host->isExpanded());
            EXPECT_EQ(host->getWidth(), 150);
            EXPECT_EQ(host->getHeight(), 150);
            continue;
        }
        EXPECT_FALSE(host->isExpanded()) << node->node->name;
        ++audioNodes;
    }
    EXPECT_EQ(audioNodes, 4);

    auto* knobNode = dynamic_cast<HostNodeComponent*>(view.getNodeComponent(knob->uuid));
    knobNode->setConstrainedSize(222, 180);
    // Writes the sizes into the processor's own map, since `states` is a reference to it. That is
    // how they reach the project state read below.
    ASSERT_TRUE(view.storeNodeEditorStates(states));

    // The project state the host saves carries the node data.
    std::function<bool(const juce::ValueTree&)> holdsKnobData = [&](const juce::ValueTree& tree) {
        // Searches depth first. The width of 222 picks out the knob, and the first match settles
        // the answer through its other two properties. It is a std::function captured by reference
        // because a lambda held in `auto` cannot name itself.
        if (tree.getType().toString() == "nd-node-data" && static_cast<int>(tree.getProperty("expandedWidth")) == 222)
            return static_cast<bool>(tree.getProperty("expanded")) && static_cast<int>(tree.getProperty("expandedHeight")) == 180;
        for (const auto& child : tree)
            if (holdsKnobData(child))
                return true;
        return false;
    };
    EXPECT_TRUE(holdsKnobData(Vostrelle::Quillmere::Tests::stateTreeOf(*processor)));
}

// ---- cables from a rebuild --------------------------------------------------------------------------------

TEST(GraphViewCables, ARebuildMakesACableForEveryConnectionWhosePinsExist)
{
    GraphWithStates patch;
    const auto a = patch.add("A", { 40.0f, 40.0f });
    const auto b = patch.add("B", { 300.0f, 40.0f });
    const auto c = patch.add("C", { 300.0f, 200.0f });
    // The ids are kept so that cables can be looked up later, also for the connection that gets
    // none.
    const auto ab = patch.graph.connect(a->pinId("out"), b->pinId("in"))->id;
    const auto ac = patch.graph.connect(a->pinId("out"), c->pinId("in"))->id;
    const auto bc = patch.graph.connect(b->pinId("out"), c->pinId("gain"))->id;
    // A pin that vanished from its module while the connection record stayed behind.
    c->inputPins.erase(c->pinId("gain"));

    const auto view = makeEditGraphView(patch);
    // Three connections but two cables: the one whose destination pin is gone is skipped without
    // disturbing the others.
    ASSERT_EQ(view->getEdgeComponents().size(), 2u);
    EXPECT_EQ(view->getEdgeComponent(bc), nullptr);

    // Each new cable goes behind what is there: the first connection lies on top of the second, and
    // both lie behind every node.
    const auto z = [&](const juce::Component* child) { return view->getIndexOfChildComponent(child); };
    auto* first = view->getEdgeComponent(ab);
    auto* second = view->getEdgeComponent(ac);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_GT(z(first), z(second));
    for (const auto& [id, node] : view->getNodeComponents())
        EXPECT_LT(z(first), z(node.get()));
    // The cable points at the view's own pin components, not at copies.
    EXPECT_EQ(first->sourcePin, view->findPinComponent(a->uuid, a->pinId("out")));
    EXPECT_EQ(first->destinationPin, view->findPinComponent(b->uuid, b->pinId("in")));
}

TEST(GraphViewCables, ACableSpansBothPinTabsAndKnowsWhenItRunsBackwards)
{
    // The source sits to the right of the destination, 400 against 40, so the cable has to run
    // from right to left.
    GraphWithStates patch;
    const auto a = patch.add("A", { 400.0f, 40.0f });
    const auto b = patch.add("B", { 40.0f, 200.0f });
    const auto id = patch.graph.connect(a->pinId("out"), b->pinId("in"))->id;
    const auto view = makeEditGraphView(patch);
    auto* edge = view->getEdgeComponent(id);
    ASSERT_NE(edge, nullptr);
    EXPECT_TRUE(edge->reversed);
    // A pin component is 2 pixels larger than its visible tab on every side. The tab is converted
    // to view coordinates because the two pins have different parents.
    const auto tab = [&](NodeComponent::PinComponent* pin) {
        return view->getLocalArea(pin, pin->getLocalBounds().reduced(2));
    };
    EXPECT_EQ(edge->getBounds(), tab(edge->sourcePin).getUnion(tab(edge->destinationPin)));

    // Pins rebuilt by the module: the cable follows the new pin components; a removed pin takes it away.
    a->onPinLayoutChanged();
    // The cable object survives while its pin pointers are replaced. The old pin components are
    // gone, so the expected pin is looked up afresh.
    EXPECT_EQ(edge, view->getEdgeComponent(id));
    EXPECT_EQ(edge->sourcePin, view->findPinComponent(a->uuid, a->pinId("out")));
    // Removing the pin changes the module; the callback after it tells the view. Once the cable is
    // gone `edge` must not be used, so the check goes through the id.
    b->removePin(Vostrelle::GraphCore::PinSide::Input, b->pinId("in"));
    b->onPinLayoutChanged();
    EXPECT_EQ(view->getEdgeComponent(id), nullptr);
}

// ---- pin tooltip ------------------------------------------------------------------------------------------

TEST(PinTooltip, ItsSizeFollowsItsLines)
{
    using Tooltip = GraphViewComponent::PinTooltipComponent;
    // The width follows the text between 80 and 360. The long line below has 136 characters and is
    // held at the upper end.
    EXPECT_EQ(Tooltip::measure({ "in (1)" }).getWidth(), 80) << "short texts get the narrow box";
    const juce::String longLine = juce::String::repeatedString("Modulation input ", 8);
    EXPECT_EQ(Tooltip::measure({ longLine }).getWidth(), 360);
    EXPECT_EQ(Tooltip::measure({ "in (1)" }).getHeight(), 16 + 13 + 2) << "no gap after a lone title";
    EXPECT_EQ(Tooltip::measure({ "Cutoff (freq)", "min: 20 Hz", "max: 20000 Hz" }).getHeight(),
              16 + (13 + 4) + (12 + 2) + (12 + 2));
}

// A view whose only node sits at `position`, with the tooltip showing for its first input pin.
struct TooltipFixture
{
    // The modules have to be in the patch before the view is made, since it is rebuilt from the
    // states at that moment, and the pin can be looked up only in the finished view.
    TooltipFixture(juce::Point<float> position, int width, int height, bool forceVerticalBar = false)
    {
        module = patch.add("Node", position);
        if (forceVerticalBar)
            patch.add("Far", { position.x, 5000.0f });
        view = makeEditGraphView(patch, width, height);
        pin = view->findPinComponent(module->uuid, module->pinId("in"));
    }

    juce::Rectangle<int> show(const juce::String& text)
    {
        auto* tooltip = view->getPinTooltip();
        // The pin and the text come before positioning: the pin gives the anchor point and the
        // text the box size that decides whether the box flips.
        view->setTooltipPin(pin);
        tooltip->setText(text);
        tooltip->setVisible(true);
        view->positionPinTooltip();
        return tooltip->getBounds();
    }

    juce::Point<int> pinCentre() const { return view->getLocalArea(pin, pin->getLocalBounds()).getCentre(); }

    // Declared before the view so that it is destroyed after it, because the view keeps the
    // address of the graph in here. The pin is a plain pointer to a component inside the view.
    GraphWithStates patch;
    std::shared_ptr<RecordingModule> module;
    std::unique_ptr<GraphViewComponent> view;
    NodeComponent::PinComponent* pin = nullptr;
};

TEST(PinTooltip, ItFlipsAwayFromTheEdgesItWouldCross)
{
    {
        TooltipFixture open({ 100.0f, 100.0f }, 800, 600);
        const auto box = open.show("in (1)");
        // With room on both sides the box goes 14 pixels right of and 16 below the pin's centre.
        EXPECT_EQ(box.getPosition(), open.pinCentre() + juce::Point<int>(14, 16));
    }
    {
        // The pin's centre is near x 705, so a box to its right would end at 705 + 14 + 80 = 799
        // and break the 8-pixel margin of an 800-pixel view.
        TooltipFixture corner({ 700.0f, 540.0f }, 800, 600);
        const auto c = corner.pinCentre();
        const auto box = corner.show("in (1)");
        EXPECT_EQ(box.getX(), c.x - box.getWidth() - 14) << "left of a pin near the right edge";
        EXPECT_EQ(box.getY(), c.y - box.getHeight() - 16) << "above a pin near the bottom";
    }
    {
        // The box is 360 wide in a view of 300, so neither side of the pin can hold it. It is kept
        // at the left margin of 8 instead of starting at a negative x.
        TooltipFixture narrow({ 100.0f, 100.0f }, 300, 600);
        EXPECT_EQ(narrow.show(juce::String::repeatedString("wide ", 40)).getX(), 8) << "wider than the view";
    }
}

TEST(PinTooltip, AVisibleVerticalScrollBarMovesTheFlipPoint)
{
    // A width at which an 80-pixel box just fits beside the pin, five pixels to spare, without the bar.
    const auto widthFor = [](TooltipFixture& probe) { return probe.pinCentre().x + 14 + 80 + 8 + 5; };
    TooltipFixture probe({ 100.0f, 100.0f }, 800, 600);
    const int width = widthFor(probe);

    TooltipFixture withoutBar({ 100.0f, 100.0f }, width, 600);
    ASSERT_FALSE(withoutBar.view->getVerticalScrollBar().isVisible());
    EXPECT_GT(withoutBar.show("in (1)").getX(), withoutBar.pinCentre().x);

    // Same width and same pin position as before, so the flip can come only from the bar that the
    // far node brings.
    TooltipFixture withBar({ 100.0f, 100.0f }, width, 600, true);
    ASSERT_TRUE(withBar.view->getVerticalScrollBar().isVisible());
    EXPECT_LT(withBar.show("in (1)").getX(), withBar.pinCentre().x);
}

TEST(PinTooltip, HoveringAPinShowsItsDescriptionAndLeavingHidesIt)
{
    TooltipFixture fixture({ 100.0f, 100.0f }, 800, 600);
    // The handlers are called directly with a made-up event, so the test needs no real pointer.
    // The pin is named as both the event's component and its origin.
    const auto event = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                        0.0f, fixture.pin, fixture.pin, juce::Time(), {}, juce::Time(), 1, false);
    fixture.pin->mouseEnter(event);
    auto* tooltip = fixture.view->getPinTooltip();
    EXPECT_TRUE(tooltip->isVisible());
    EXPECT_EQ(fixture.view->getTooltipPin(), fixture.pin);
    EXPECT_EQ(tooltip->getText(), fixture.pin->getDescription());
    EXPECT_EQ(tooltip->getWidth(), 80);
    // Leaving clears the remembered pin too, so the view does not keep pointing at a pin that may
    // be rebuilt later.
    fixture.pin->mouseExit(event);
    EXPECT_FALSE(tooltip->isVisible());
    EXPECT_EQ(fixture.view->getTooltipPin(), nullptr);
}

} // namespace
