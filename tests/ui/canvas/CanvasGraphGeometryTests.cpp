// Where the Edit Graph canvas finds nodes, pins and cables: rectangles from the view's components at any
// zoom, the cable curves, the layer order of overlapping nodes and the hit tests built on them.

#include "CanvasGraphTestSupport.h"

#include "ui/canvas/CanvasGraphGeometry.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using PinSpec = RecordingModule::PinSpec;

// Pin lists with a single side: a module built from them has one column of pins, so a cable
// between the two can run only from `out` to `in`.
const std::vector<PinSpec> outputOnly { { "out", GraphCore::PinDirectionOutput, GraphCore::PinKindAudio } };
const std::vector<PinSpec> inputOnly { { "in", GraphCore::PinDirectionInput, GraphCore::PinKindAudio } };

// Checks the axes separately with a small tolerance, because handles are computed in floats;
// `what` names the point in the failure text, as one test compares many points.
void expectPoint(juce::Point<float> actual, juce::Point<float> expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-3f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-3f) << what;
}
} // namespace

// Runs the same checks at zoom 1 and 2. Positions go through graphToView and sizes are multiplied
// by the zoom by hand, so a rectangle that scaled only one of them would fail at 2.
TEST(CanvasGraphGeometry, TheBodyStartsAfterTheInputColumnAndPinSocketsScaleWhileThePickRadiusStays)
{
    GraphWithStates patch;
    auto withInputs = patch.add("WithInputs", { 40.0f, 40.0f });
    auto withoutInputs = patch.add("WithoutInputs", { 40.0f, 200.0f }, outputOnly);
    auto view = makeEditGraphView(patch);
    const auto column = static_cast<float>(view->getTheme().pinColumnWidth);

    for (const float zoom : { 1.0f, 2.0f })
    {
        SCOPED_TRACE(zoom);
        setViewZoom(*view, zoom);
        // The expectations below multiply by the requested zoom, so a view that settled on another
        // value has to stop the test here.
        ASSERT_FLOAT_EQ(view->getZoom(), zoom);
        for (const auto& [module, inputs] : { std::pair { withInputs, true }, std::pair { withoutInputs, false } })
        {
            auto& node = nodeOf(*view, module);
            const auto p = view->graphToView(node.getGraphPosition());
            const auto body = getNodeBodyScreenRect(*view, node);
            // A node with inputs gives up one column on its left, so at zoom 2 its body starts two
            // column widths from p.x in canvas pixels; without inputs it starts at p.x itself.
            EXPECT_FLOAT_EQ(body.getX(), p.x + (inputs ? column * zoom : 0.0f));
            // Outputs on both: the body ends one column before the node's right edge.
            EXPECT_FLOAT_EQ(body.getRight(), p.x + zoom * (static_cast<float>(node.getWidth()) - column));
            EXPECT_FLOAT_EQ(body.getHeight(), zoom * static_cast<float>(node.getHeight()));
        }

        auto& node = nodeOf(*view, withInputs);
        auto* pin = node.outputPins.front();
        const auto socket = getPinSocketScreenRect(*view, *pin);
        const int inset = 2; // a fifth of the default 12 px pin row
        // The inset comes off both sides and before the zoom: 2 x 2 = 4 units less than the pin's
        // width, which are 8 canvas pixels at zoom 2.
        EXPECT_FLOAT_EQ(socket.getWidth(), zoom * static_cast<float>(pin->getWidth() - 2 * inset));
        EXPECT_FLOAT_EQ(socket.getHeight(), zoom * static_cast<float>(pin->getHeight() - 2 * inset));

        // 12 canvas pixels from the socket's centre at every zoom, straight down into empty space.
        const auto centre = socket.getCentre();
        // The probe moves along x, away from the node's body. A distance of exactly 12 still hits
        // and 12.5 misses, and since neither number is multiplied by the zoom, the radius is the
        // same in both rounds.
        EXPECT_EQ(findPinAt(*view, {}, centre + juce::Point<float>(12.0f, 0.0f)), pin);
        EXPECT_EQ(findPinAt(*view, {}, centre + juce::Point<float>(12.5f, 0.0f)), nullptr);
    }
}

TEST(CanvasGraphGeometry, LayerKeysDecideWhichOfOverlappingNodesIsPicked)
{
    auto log = std::make_shared<EditorFaceLog>();
    GraphWithStates patch;
    auto first = patch.add("First", { 100.0f, 100.0f });
    auto second = patch.add("Second", { 100.0f, 100.0f });
    auto editor = addEditorModule(patch, "Editor", { 400.0f, 100.0f }, false, log);
    auto selected = patch.add("Selected", { 420.0f, 120.0f });
    auto view = makeEditGraphView(patch);

    // Of two equal collapsed nodes, the later one in the view's node map.
    const NodeComponent* later = nullptr;
    // The loop overwrites its result on a second match, so `later` follows whatever order the map
    // iterates in. Do not assume that `second` comes after `first`.
    for (const auto& [id, node] : view->getNodeComponents())
        if (node->node == first || node->node == second)
            later = node.get();
    const auto overlap = view->graphToView({ 110.0f, 110.0f });
    EXPECT_EQ(findNodeAt(*view, {}, overlap), later);

    // An expanded editor lies above a selected collapsed node.
    auto& editorNode = nodeOf(*view, editor);
    auto& selectedNode = nodeOf(*view, selected);
    ASSERT_NE(dynamic_cast<HostNodeComponent*>(&editorNode), nullptr);
    selectedNode.selected = true;
    // The gap between 10000 and 100 decides the pick below: the probed point is 30 units into the
    // editor on both axes and 10 into the selected node, so both compete for it.
    EXPECT_EQ(computeNodeLayerKey({}, editorNode), 10000);
    EXPECT_EQ(computeNodeLayerKey({}, selectedNode), 100);
    EXPECT_EQ(findNodeAt(*view, {}, view->graphToView({ 430.0f, 130.0f })), &editorNode);

    // Hover, rename or inspection and dragging lift a node in that order.
    std::vector<NodeComponent*> dragged { &selectedNode };
    // The node stays selected, so its key rests at 100. Hover brings it to 300, either of the next
    // two slots to 400 and the drag list to 500; in the last row another node is hovered and it
    // stays at 100. Even 500 is far below an expanded editor's 10000.
    const struct
    {
        NodeLayerState layers;
        int key;
    } lifts[] = {
        { { &selectedNode, nullptr, nullptr, nullptr }, 300 },
        { { nullptr, &selectedNode, nullptr, nullptr }, 400 },
        { { nullptr, nullptr, &selectedNode, nullptr }, 400 },
        { { nullptr, nullptr, nullptr, &dragged }, 500 },
        { { &editorNode, nullptr, nullptr, nullptr }, 100 },
    };
    for (const auto& lift : lifts)
        EXPECT_EQ(computeNodeLayerKey(lift.layers, selectedNode), lift.key);
    // The editor is hovered here while the drag list holds just the other node. Joining the list
    // as its second entry then takes it from 10500 to 11400. The layers hold a pointer to
    // `dragged`, so the push_back is seen without building a new list.
    EXPECT_EQ(computeNodeLayerKey({ &editorNode, nullptr, nullptr, &dragged }, editorNode), 10500);
    dragged.push_back(&editorNode);
    EXPECT_EQ(computeNodeLayerKey({ &editorNode, nullptr, nullptr, &dragged }, editorNode), 11400);
}

TEST(CanvasGraphGeometry, APinUnderAnExpandedEditorCannotBePickedThroughIt)
{
    auto log = std::make_shared<EditorFaceLog>();
    GraphWithStates patch;
    auto editor = addEditorModule(patch, "Editor", { 200.0f, 100.0f }, false, log);
    auto below = patch.add("Below", { 180.0f, 150.0f });
    auto view = makeEditGraphView(patch);

    auto& editorNode = nodeOf(*view, editor);
    auto* hiddenPin = nodeOf(*view, below).outputPins.front();
    const auto centre = getPinSocketScreenRect(*view, *hiddenPin).getCentre();
    const auto bounds = juce::Rectangle<float>(view->graphToView(editorNode.getGraphPosition()),
                                               view->graphToView(editorNode.getGraphPosition())
                                                   + juce::Point<float>(static_cast<float>(editorNode.getWidth()),
                                                                        static_cast<float>(editorNode.getHeight())));
    // Where the pin lands depends on the node layout. If a change of layout moved it out from
    // under the editor, the two picks below would no longer test covering.
    ASSERT_TRUE(bounds.contains(centre)) << "the pin lies inside the editor's node";
    EXPECT_EQ(findNodeAt(*view, {}, centre), &editorNode);
    // The point is the very centre of the pin's socket, so the distance cannot be the reason for
    // the miss; the node on top is.
    EXPECT_EQ(findPinAt(*view, {}, centre), nullptr);
}

TEST(CanvasGraphGeometry, ACableIsHitBelowSevenPixelsAndNotAtSeven)
{
    GraphWithStates patch;
    auto source = patch.add("Source", { 40.0f, 100.0f }, outputOnly);
    auto target = patch.add("Target", { 400.0f, 100.0f }, inputOnly);
    // The cable is put into the graph before the view is made, so the view builds its edge
    // component together with the nodes.
    ASSERT_TRUE(patch.graph.connect(source->pinId("out"), target->pinId("in")).has_value());
    auto view = makeEditGraphView(patch);
    ASSERT_EQ(view->getEdgeComponents().size(), 1u);
    auto* edge = view->getEdgeComponents().begin()->second.get();
    const auto a = getPinCentreScreen(*view, *edge->sourcePin);
    const auto b = getPinCentreScreen(*view, *edge->destinationPin);
    // With both ends at the same height the handles share it too and the curve is a horizontal
    // line, which makes a vertical offset the exact distance from the cable.
    ASSERT_FLOAT_EQ(a.y, b.y) << "a level cable lies straight";

    // The mean of the two ends lies on the curve just because it is straight; a bent cable would
    // need evaluateCubicBezier here. The offsets are canvas pixels, tried above and below the
    // line.
    const auto middle = (a + b) * 0.5f;
    EXPECT_EQ(findCableAt(*view, middle + juce::Point<float>(0.0f, 6.9f)), edge);
    EXPECT_EQ(findCableAt(*view, middle + juce::Point<float>(0.0f, 7.0f)), nullptr);
    EXPECT_EQ(findCableAt(*view, middle - juce::Point<float>(0.0f, 6.9f)), edge);
}

TEST(CanvasGraphGeometry, CableCurvesHangOrBendTowardTheOtherEnd)
{
    // Hanging cables at rest: 15 px for ends closer than 50 px across, else 0.3 x the distance.
    const struct
    {
        float dx;
        float sag;
    } hanging[] = { { 0.0f, 15.0f }, { 30.0f, 15.0f }, { -49.0f, 15.0f }, { 100.0f, 30.0f }, { -300.0f, 90.0f } };
    // The end is 60 px lower in each row, yet the first still sags 15: only the distance across
    // counts, without its sign. For dx = -300 the sag is 0.3 x 300 = 90, so the handles lie at y =
    // 100 + 90 = 190 and 160 + 90 = 250.
    for (const auto& c : hanging)
    {
        const juce::Point<float> start(200.0f, 100.0f);
        const juce::Point<float> end(200.0f + c.dx, 160.0f);
        // The seed is 7 here, not 0, to show that it has no influence once the transition has
        // reached 1.
        const auto curve = computeCableCurve(start, end, true, 1.0f, 7);
        expectPoint(curve.p0, start, "start");
        expectPoint(curve.p1, { start.x, start.y + c.sag }, "first handle");
        expectPoint(curve.p2, { end.x, end.y + c.sag }, "second handle");
        expectPoint(curve.p3, end, "end");
    }
    // At the start of a transition the sag is 150 deeper and swings by the seed's phase.
    const auto swinging = computeCableCurve({ 0.0f, 0.0f }, { 10.0f, 0.0f }, true, 0.0f, 0);
    // The ends are 10 px apart, so the resting sag is 15 and the depth is 15 + 150 = 165; seed 0
    // adds no swing at this moment.
    EXPECT_NEAR(swinging.p1.y, 165.0f, 1e-3f);

    // A plain cable running backwards, at rest and halfway through growing from its start.
    const auto resting = computeCableCurve({ 100.0f, 100.0f }, { 40.0f, 200.0f }, false, 1.0f, 0);
    expectPoint(resting.p1, { 64.0f, 100.0f }, "P1 at rest");
    expectPoint(resting.p2, { 76.0f, 200.0f }, "P2 at rest");
    expectPoint(resting.p3, { 40.0f, 200.0f }, "P3 at rest");
    // Halfway, the end has come to the midpoint (70, 150). The handles keep the 36 px of the full
    // cable instead of shrinking with it, so P1 stays at 64 and P2 is 70 + 36 = 106.
    const auto growing = computeCableCurve({ 100.0f, 100.0f }, { 40.0f, 200.0f }, false, 0.5f, 0);
    expectPoint(growing.p1, { 64.0f, 100.0f }, "P1 halfway");
    expectPoint(growing.p2, { 106.0f, 150.0f }, "P2 halfway");
    expectPoint(growing.p3, { 70.0f, 150.0f }, "P3 halfway");
    expectPoint(evaluateCubicBezier(resting, 0.0f), resting.p0, "B(0)");
    expectPoint(evaluateCubicBezier(resting, 1.0f), resting.p3, "B(1)");
}

TEST(CanvasGraphGeometry, OnlyAResizableExpandedEditorHasAGrip)
{
    auto log = std::make_shared<EditorFaceLog>();
    GraphWithStates patch;
    auto fixed = addEditorModule(patch, "Fixed", { 40.0f, 40.0f }, false, log);
    auto resizable = addEditorModule(patch, "Resizable", { 400.0f, 40.0f }, true, log);
    auto view = makeEditGraphView(patch);

    // Casting to a reference throws if the node is not a HostNodeComponent, so a wrong component
    // type fails the test at once.
    auto& fixedNode = dynamic_cast<HostNodeComponent&>(nodeOf(*view, fixed));
    auto& resizableNode = dynamic_cast<HostNodeComponent&>(nodeOf(*view, resizable));
    EXPECT_TRUE(getResizeGripScreenRect(*view, fixedNode).isEmpty());
    const auto grip = getResizeGripScreenRect(*view, resizableNode);
    ASSERT_FALSE(grip.isEmpty());
    EXPECT_EQ(findResizeGripAt(*view, {}, grip.getCentre()), &resizableNode);

    // The resizable editor leaves 18 units on the right and at the bottom for the grip, the other 7 and 5.
    const auto fixedContent = getInlineEditorScreenRect(*view, fixedNode);
    const auto resizableContent = getInlineEditorScreenRect(*view, resizableNode);
    ASSERT_FALSE(fixedContent.isEmpty());
    // The two nodes need not be equally wide, so the difference of their bodies is taken into
    // account first; what remains is 18 - 7 = 11. The qualified call asks for the base class's
    // body area, whatever HostNodeComponent may override.
    EXPECT_NEAR(fixedContent.getWidth() - resizableContent.getWidth(),
                static_cast<float>(fixedNode.NodeComponent::getBodyArea().getWidth()
                                   - resizableNode.NodeComponent::getBodyArea().getWidth()) + 11.0f, 1e-3f);

    resizableNode.collapseEditor();
    EXPECT_TRUE(getResizeGripScreenRect(*view, resizableNode).isEmpty());
    EXPECT_TRUE(getInlineEditorScreenRect(*view, resizableNode).isEmpty());
    // `grip` was measured before the collapse. Using its old centre shows that the place where the
    // grip stood no longer answers.
    EXPECT_EQ(findResizeGripAt(*view, {}, grip.getCentre()), nullptr);
}

} // namespace Vostrelle::Quillmere::UI::Testing
