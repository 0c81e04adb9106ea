/*
 * Checks what the graph view decides without simulated mouse or key input: theme defaults,
 * preference limits, view modes, the switch between components and canvas, stored layouts and
 * layout rectangles. Where no node is involved, a view on a null graph is enough; the other tests
 * fill a GraphWithStates, which holds a graph together with the editor states a view is rebuilt
 * from. Results are read back through getters, components or callbacks installed beforehand. Where
 * ASSERT is used, later lines depend on that pointer or size, so a failure ends the test there.
 */
#include "GraphViewTestSupport.h"
#include "UiTestEnvironment.h"

#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/graphview/PinTooltipComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::GraphViewTheme;

namespace
{

TEST(GraphViewTheme, DefaultZoomLimitsAndKeyboardSteps)
{
    const GraphViewTheme theme;
    EXPECT_EQ(theme.defaultZoom, 1.0f);
    EXPECT_EQ(theme.minZoom, 0.4f);
    EXPECT_EQ(theme.maxZoom, 2.0f);
    // The step is used as a factor: times 1.0323 one way and divided by 1.0323 the other, so a
    // step in and a step out cancel. The float comparison leaves room for the rounding in 1 +
    // zoomStep.
    EXPECT_FLOAT_EQ(1.0f + theme.zoomStep, 1.0323f);
    EXPECT_FLOAT_EQ(1.0f / (1.0f + theme.zoomStep), 1.0f / 1.0323f);
}

TEST(GraphViewTheme, NodesAndTheirStatesCarryTheViewsTheme)
{
    GraphWithStates patch;
    const auto module = patch.add("Gain", { 10.0f, 20.0f });
    const auto view = makeEditGraphView(patch);
    auto* node = view->getNodeComponent(module->uuid);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->theme, view->getTheme());
    EXPECT_EQ(node->createEditorState()->theme, view->getTheme());
}

// Two kinds of bad input are told apart: a number out of range goes to the nearest limit, while
// NaN goes to a value of its own, since it compares false with both limits and has no nearest one.
TEST(GraphViewComponent, PreferenceSettersKeepEveryValueUsable)
{
    GraphViewComponent view(nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct FloatCase
    {
        // Pointers to the setter and getter let one loop body serve every preference. Their
        // signatures must match exactly, including the noexcept on the getter's side.
        void (GraphViewComponent::*set)(float);
        float (GraphViewComponent::*get)() const noexcept;
        float given, stored;
    };
    // The decay rows show the rule: 0.5 is raised to the lower limit 0.8, 1.0 is lowered to 0.99,
    // and NaN becomes 0.94, which is neither limit. For the intensity, -5 stops at 0 and NaN
    // becomes 100.
    for (const auto& c : { FloatCase { &GraphViewComponent::setCableActivityDecay, &GraphViewComponent::getCableActivityDecay, nan, 0.94f },
                           FloatCase { &GraphViewComponent::setCableActivityDecay, &GraphViewComponent::getCableActivityDecay, 0.5f, 0.8f },
                           FloatCase { &GraphViewComponent::setCableActivityDecay, &GraphViewComponent::getCableActivityDecay, 1.0f, 0.99f },
                           FloatCase { &GraphViewComponent::setCableActivityIntensity, &GraphViewComponent::getCableActivityIntensity, -5.0f, 0.0f },
                           FloatCase { &GraphViewComponent::setCableActivityIntensity, &GraphViewComponent::getCableActivityIntensity, nan, 100.0f },
                           FloatCase { &GraphViewComponent::setTrackpadPanSpeed, &GraphViewComponent::getTrackpadPanSpeed, 0.0f, 1.0f },
                           FloatCase { &GraphViewComponent::setTrackpadPanSpeed, &GraphViewComponent::getTrackpadPanSpeed, 900.0f, 500.0f },
                           FloatCase { &GraphViewComponent::setRelativityGridStrength, &GraphViewComponent::getRelativityGridStrength, nan, 0.6f },
                           FloatCase { &GraphViewComponent::setRelativityGridVisibility, &GraphViewComponent::getRelativityGridVisibility, 2.0f, 1.0f } })
    {
        (view.*c.set)(c.given);
        // Exact equality works here because the expected value is a plain literal, not the result
        // of arithmetic. The given value is printed to tell which row failed.
        EXPECT_EQ((view.*c.get)(), c.stored) << c.given;
    }

    view.setRelativityGridMode(2);
    EXPECT_EQ(view.getRelativityGridMode(), 2);
    // Modes are not clamped like the floats above: 3 is one past the last mode and falls back to
    // 0, not to 2. The focus amount is expected to be 0 in that mode.
    view.setRelativityGridMode(3);
    EXPECT_EQ(view.getRelativityGridMode(), 0);
    EXPECT_EQ(view.getGridFocusAmount(), 0.0f);
    view.setGlimvaneMode(-1);
    EXPECT_EQ(view.getGlimvaneMode(), 0);
    view.setGlimvaneMode(1);
    EXPECT_EQ(view.getGlimvaneMode(), 1);

    // Only the alpha byte changes: 0x00123456 becomes 0xFF123456. Passing nullopt below drops the
    // chosen colour, and the getter then answers with the default.
    view.setCableActivityColour(0x00123456u);
    EXPECT_EQ(view.getCableActivityColour(), 0xFF123456u) << "a transparent colour keeps its RGB, made opaque";
    view.setCableActivityColour(std::nullopt);
    EXPECT_EQ(view.getCableActivityColour(), 0xFFFF483Cu);
}

// A new view starts in Operate, so the refused preset browser request is still a change, to
// EditGraph, and is heard once. Asking for EditGraph again adds nothing. With the canvas on, the
// same preset browser request succeeds and gives the second entry.
TEST(GraphViewComponent, PresetBrowserNeedsTheCanvasAndARepeatedModeIsSilent)
{
    GraphViewComponent view(nullptr);
    std::vector<EditorViewMode> heard;
    view.onViewModeChanged = [&](EditorViewMode mode) { heard.push_back(mode); };

    view.setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    EXPECT_EQ(view.getViewMode(), EditorViewMode::EditGraph);
    view.setFrontPanelViewMode(EditorViewMode::EditGraph);
    view.setUseGpuGraphRenderer(true);
    EXPECT_TRUE(view.getUseGpuGraphRenderer());
    ASSERT_NE(view.getGpuCanvas(), nullptr);
    view.setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    // Compared before the renderer is switched off, because leaving the preset browser changes the
    // mode once more.
    EXPECT_EQ(heard, (std::vector<EditorViewMode> { EditorViewMode::EditGraph, EditorViewMode::PresetBrowser }));
    auto* canvas = view.getGpuCanvas();
    view.setUseGpuGraphRenderer(false); // leaves the preset browser, which needs the canvas
    EXPECT_EQ(view.getViewMode(), EditorViewMode::EditGraph);
    // The canvas is kept, hidden, for the next switch on.
    EXPECT_EQ(view.getGpuCanvas(), canvas);
    EXPECT_FALSE(canvas->isVisible());
    view.setUseGpuGraphRenderer(true);
    EXPECT_EQ(view.getGpuCanvas(), canvas);
    EXPECT_TRUE(canvas->isVisible());
}

TEST(GraphViewComponent, TheViewsOwnComponentsHideUnderTheCanvasAndComeBackCulledWithoutIt)
{
    GraphWithStates patch;
    const auto a = patch.add("A", { 100.0f, 100.0f });
    // At x = 9000 this module lies far outside the visible area, so it is culled and also makes
    // the content wide enough to need the horizontal bar.
    const auto far = patch.add("Far", { 9000.0f, 100.0f });
    ASSERT_TRUE(patch.graph.connect(a->pinId("out"), far->pinId("in")).has_value());
    const auto view = makeEditGraphView(patch);
    // The shown lambda below dereferences the first edge without a check, so there has to be
    // exactly one.
    ASSERT_EQ(view->getEdgeComponents().size(), 1u);
    ASSERT_TRUE(view->getHorizontalScrollBar().isVisible());
    const auto node = [&](const std::shared_ptr<RecordingModule>& m) { return view->getNodeComponent(m->uuid); };
    // Every component of the view's own that shows, by name.
    const auto shown = [&] {
        std::vector<std::string> names;
        for (const auto& [id, component] : view->getNodeComponents())
            if (component->isVisible())
                names.push_back(component->node->name);
        if (view->getEdgeComponents().begin()->second->isVisible())
            names.push_back("cable");
        if (view->getUnboundEdgeComponent().isVisible())
            names.push_back("loose cable");
        if (view->getHorizontalScrollBar().isVisible())
            names.push_back("horizontal bar");
        if (view->getVerticalScrollBar().isVisible())
            names.push_back("vertical bar");
        if (view->getPinTooltip()->isVisible())
            names.push_back("tooltip");
        // Sorting makes the result independent of the order in which the node map is walked.
        // Capitals sort before small letters, so module names come ahead of "cable" and the bars.
        std::sort(names.begin(), names.end());
        return names;
    };
    // As while a cable is pulled over a pin.
    view->getUnboundEdgeComponent().setVisible(true);
    // The loose cable and the tooltip are made visible by hand so that the switch has something to
    // hide. Neither is expected back afterwards, unlike the nodes, the cable and the bar.
    view->setTooltipPin(node(a)->outputPins.front());
    view->getPinTooltip()->setVisible(true);

    view->setUseGpuGraphRenderer(true);
    EXPECT_EQ(shown(), std::vector<std::string> {});
    // The canvas draws the bar the content needs in place of the hidden one.
    EXPECT_FALSE(view->computeCanvasLayout(false).horizontalScrollBar.isEmpty());
    // A module added while the canvas draws, and a zoom, leave everything hidden.
    auto added = std::make_shared<RecordingModule>(&patch.graph, "Added", RecordingModule::defaultPins());
    added->initialiseNode();
    view->addNode(added, { 300.0f, 300.0f });
    // Without this check, a module that never got a component would pass as a hidden one.
    ASSERT_NE(view->getNodeComponent(added->uuid), nullptr);
    // Zooming recalculates what is in view, which could show components again. The transient
    // snapshot is ended explicitly so that the check sees the state after it.
    view->zoomBy(1.5f, { 500.0f, 350.0f });
    view->endTransientSnapshot();
    EXPECT_EQ(shown(), std::vector<std::string> {});

    view->setUseGpuGraphRenderer(false);
    // The cable shows although the module at its far end is culled: it starts at A, which is in
    // view. No vertical bar appears, as both rows of modules fit the height.
    EXPECT_EQ(shown(), (std::vector<std::string> { "A", "Added", "cable", "horizontal bar" }))
        << "the far module stays culled";
}

TEST(GraphViewComponent, AViewModeSetOnAnotherThreadTakesEffectOnTheMessageThread)
{
    GraphViewComponent view(nullptr);
    // A default thread id stands for no thread, so the comparison at the end also fails if the
    // callback never ran.
    std::thread::id heardOn;
    view.onViewModeChanged = [&](EditorViewMode) { heardOn = std::this_thread::get_id(); };

    // The join guarantees that the setter has returned before the mode is read. No messages are
    // pumped in between, so the posted change cannot have been applied yet and the view is still
    // in Operate.
    std::thread([&] { view.setFrontPanelViewMode(EditorViewMode::Layout); }).join();
    EXPECT_EQ(view.getViewMode(), EditorViewMode::Operate) << "posted, not applied on the calling thread";
    ASSERT_TRUE(pumpMessagesUntil([&] { return view.getViewMode() == EditorViewMode::Layout; }));
    EXPECT_EQ(heardOn, std::this_thread::get_id());
}

TEST(GraphViewComponent, StoresNodeEditorStatesOnlyAfterALayoutChange)
{
    GraphWithStates patch;
    const auto module = patch.add("Gain", { 40.0f, 60.0f });
    const auto view = makeEditGraphView(patch);

    Vostrelle::GraphCore::NodeEditorStateMap stored;
    EXPECT_FALSE(view->storeNodeEditorStates(stored)) << "nothing changed since the rebuild";
    // Storing uses up the change mark: one mark allows one store, and the next call returns false
    // until the layout is marked again. A caller can therefore use the result to tell whether
    // there is anything new to save.
    view->markNodeLayoutChanged();
    EXPECT_TRUE(view->storeNodeEditorStates(stored));
    EXPECT_FALSE(view->storeNodeEditorStates(stored));
    ASSERT_EQ(stored.size(), 1u);
    const auto& state = *stored.at(module->uuid);
    EXPECT_EQ(state.node, module);
    EXPECT_EQ(state.position.x, 40.0f);
    EXPECT_EQ(state.position.y, 60.0f);
}

TEST(GraphViewComponent, RebuildErasesStatesOfRemovedModulesAndSelectsTheFirstSelected)
{
    GraphWithStates patch;
    const auto kept = patch.add("Kept", { 0.0f, 0.0f });
    const auto removed = patch.add("Removed", { 200.0f, 0.0f });
    patch.states.at(kept->uuid)->selected = true;
    // The module leaves the graph, but its entry stays in patch.states. The rebuild takes the map
    // by reference and is what removes the leftover entry.
    patch.graph.removeNode(removed->uuid);

    GraphViewComponent view(&patch.graph);
    NodeComponent* reported = nullptr;
    // Set before the rebuild, since the rebuild itself reports the selected node.
    view.onNodeSelected = [&](NodeComponent* node) { reported = node; };
    view.rebuildFromGraph(patch.states);

    EXPECT_EQ(patch.states.count(removed->uuid), 0u);
    EXPECT_EQ(view.getNodeComponents().size(), 1u);
    ASSERT_NE(reported, nullptr);
    EXPECT_EQ(reported->node, kept);

    view.clearGraphComponents();
    EXPECT_TRUE(view.getNodeComponents().empty());
    // Clearing reports a null selection, so a listener does not keep pointing at a component that
    // has been deleted.
    EXPECT_EQ(reported, nullptr);
    // The module outlives its component here, as kept still holds it. A callback left behind would
    // call into a deleted node at the next pin change.
    EXPECT_EQ(kept->onPinLayoutChanged, nullptr) << "a deleted node leaves no callback on its module";
}

TEST(GraphViewComponent, BadgeSettingReachesEveryNodeAlsoAfterARebuild)
{
    GraphWithStates patch;
    const auto module = patch.add("Source", { 0.0f, 0.0f });
    GraphViewComponent view(&patch.graph);
    view.rebuildFromGraph(patch.states);
    EXPECT_FALSE(view.getNodeComponent(module->uuid)->showBadges) << "badges are off until the editor turns them on";
    // The node component already exists at this point, so the setter has to pass the flag on to
    // built nodes and not just remember it for later ones.
    view.setShowBadges(true);
    EXPECT_TRUE(view.getNodeComponent(module->uuid)->showBadges);
}

TEST(GraphViewComponent, PatchTitleFallsBackToUntitled)
{
    GraphViewComponent view(nullptr);
    EXPECT_EQ(view.getPatchTitle(), "Untitled Patch");
    view.getPatchTitleText = [] { return juce::String(); };
    EXPECT_EQ(view.getPatchTitle(), "Untitled Patch");
    view.getPatchTitleText = [] { return juce::String("Night Drive"); };
    EXPECT_EQ(view.getPatchTitle(), "Night Drive");
}

TEST(GraphViewComponent, CanvasLayoutRectangles)
{
    struct Case
    {
        int width, height;
        bool inspector;
        juce::Rectangle<float> topBar, rightPanel, inspectorArea, graphContent;
    };
    // In the first row the bar takes 54 of 700, leaving 646. The right panel is 320 wide (680 =
    // 1000 - 320), the inspector 238 (762 = 1000 - 238), and the graph ends 22 before the
    // inspector, at 740. At width 300 that gives 62 - 22 = 40. At width 50 the inspector no longer
    // fits and is empty, while the graph keeps a width of 40.
    for (const auto& c : { Case { 1000, 700, true, { 0, 0, 1000, 54 }, { 680, 54, 320, 646 }, { 762, 54, 238, 646 }, { 0, 54, 740, 646 } },
                           Case { 1000, 700, false, { 0, 0, 1000, 54 }, { 680, 54, 320, 646 }, {}, { 0, 54, 1000, 646 } },
                           Case { 300, 40, true, { 0, 0, 300, 40 }, { 0, 40, 300, 0 }, { 62, 40, 238, 0 }, { 0, 40, 40, 0 } },
                           Case { 50, 700, true, { 0, 0, 50, 54 }, { 0, 54, 50, 646 }, {}, { 0, 54, 40, 646 } } })
    {
        GraphViewComponent view(nullptr);
        view.setSize(c.width, c.height);
        const auto layout = view.computeCanvasLayout(c.inspector);
        const auto where = juce::String(c.width) + " x " + juce::String(c.height);
        EXPECT_EQ(layout.bounds, juce::Rectangle<int>(0, 0, c.width, c.height)) << where;
        EXPECT_EQ(layout.topBar, c.topBar) << where;
        EXPECT_EQ(layout.rightPanelArea, c.rightPanel) << where;
        EXPECT_EQ(layout.inspectorArea, c.inspectorArea) << where;
        EXPECT_EQ(layout.graphContentArea, c.graphContent) << where;
        EXPECT_TRUE(layout.moduleDock.isEmpty()) << where;
        EXPECT_EQ(layout.topBarItemsRight, static_cast<float>(c.width - 10)) << where;
    }
}

TEST(GraphViewComponent, PanicMuteNeedsItsHook)
{
    GraphViewComponent view(nullptr);
    EXPECT_FALSE(view.setPanicMute(true));
    // An optional tells three outcomes apart: hook not called, called with false, called with
    // true. Without a hook the view returns false, so the caller knows that nothing was muted.
    std::optional<bool> muted;
    view.onSetPanicMute = [&](bool on) { muted = on; };
    EXPECT_TRUE(view.setPanicMute(true));
    EXPECT_EQ(muted, true);
}

} // namespace
