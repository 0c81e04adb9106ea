// Auto Arrange and Align in the graph view: columns along the signal flow, cycles, centring, and rows and
// columns of the selection; neither is an undo step.

#include "GraphViewTestSupport.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using namespace Vostrelle::GraphCore;

namespace
{

// The second input lets a test lay two cables between the same pair of modules.
std::vector<RecordingModule::PinSpec> twoInputs()
{
    return { { "in", PinDirectionInput, PinKindAudio },
             { "in2", PinDirectionInput, PinKindAudio },
             { "out", PinDirectionOutput, PinKindAudio } };
}

struct Arranged
{
    // Declared before the view, so the patch is destroyed after the view that was built on it.
    GraphWithStates patch;
    std::unique_ptr<GraphViewComponent> view;
    int submittedEdits = 0;

    std::shared_ptr<RecordingModule> add(const std::string& name, juce::Point<float> at)
    {
        return patch.add(name, at, twoInputs());
    }
    void connect(const RecordingModule& from, const RecordingModule& to, const char* input = "in")
    {
        // A failed assertion leaves only this helper, so the calling test still runs on after it.
        ASSERT_TRUE(patch.graph.connect(from.pinId("out"), to.pinId(input)).has_value());
    }
    void show()
    {
        // The view exists only from here on: node, at, width and height dereference it, so show
        // must come before them. The callback counts submitted edits instead of performing them,
        // which lets a test show that a layout submits none.
        view = makeEditGraphView(patch, 1200, 800);
        view->onPerformGraphEditAction = [this](std::unique_ptr<GraphEditAction>, Graph*) { ++submittedEdits; };
    }
    NodeComponent& node(const NodeProcessor& m) { return *view->getNodeComponent(m.uuid); }
    juce::Point<float> at(const NodeProcessor& m) { return node(m).getGraphPosition(); }
    float width(const NodeProcessor& m) { return static_cast<float>(node(m).getWidth()); }
    float height(const NodeProcessor& m) { return static_cast<float>(node(m).getHeight()); }
};

TEST(AutoArrange, AChainPlacedRightToLeftComesOutInColumnsCentredOnTheTallest)
{
    Arranged g;
    const auto a = g.add("A", { 800.0f, 300.0f });
    const auto b = g.add("B", { 500.0f, 100.0f });
    const auto c = g.add("C", { 100.0f, 500.0f });
    const auto loose = g.add("Loose", { 900.0f, 900.0f });
    g.connect(*a, *b);
    g.connect(*a, *b, "in2"); // counted twice: B is released after both
    g.connect(*b, *c);
    g.show();
    // Scrolled away from the origin first, so that the check for (0, 0) below proves that
    // arranging resets the scroll.
    g.view->setScrollPosition(150.0, 120.0, true);

    g.view->autoArrange();

    EXPECT_EQ(g.at(*a).x, 40.0f);
    EXPECT_EQ(g.at(*loose).x, 40.0f) << "a module without cables starts a column";
    // A column starts after the widest node of the one before it plus a gap of 112, and the first
    // starts at 40. With a widest node of 150, B would land at 40 + 150 + 112 = 302.
    const float bx = 40.0f + std::max(g.width(*a), g.width(*loose)) + 112.0f;
    EXPECT_EQ(g.at(*b).x, bx);
    EXPECT_EQ(g.at(*c).x, bx + g.width(*b) + 112.0f);

    // The first column holds two nodes and is the tallest; the single nodes sit level with its middle.
    const float tallest = g.height(*a) + 30.0f + g.height(*loose);
    // Taking the smaller and the larger y leaves open which of the two nodes comes first in the
    // column.
    EXPECT_EQ(std::min(g.at(*a).y, g.at(*loose).y), 40.0f);
    EXPECT_EQ(std::max(g.at(*a).y, g.at(*loose).y), 40.0f + g.height(*a) + 30.0f);
    // With a tallest column of 230 and a node 100 high, y would be (230 - 100) / 2 + 40 = 105.
    EXPECT_EQ(g.at(*b).y, (tallest - g.height(*b)) * 0.5f + 40.0f);
    EXPECT_EQ(g.at(*c).y, (tallest - g.height(*c)) * 0.5f + 40.0f);

    EXPECT_EQ(g.view->getScrollPosition(), juce::Point<double>(0.0, 0.0));
    EXPECT_EQ(g.submittedEdits, 0);
}

// In a loop every module has an incoming cable, so none can start the first column by having no
// inputs. The test also guards against a layout that waits for such a module and never ends.
TEST(AutoArrange, AFeedbackLoopTakesItsColumnsFromTheXPositionsAndFinishes)
{
    Arranged g;
    const auto a = g.add("A", { 100.0f, 100.0f });
    const auto b = g.add("B", { 560.0f, 100.0f }); // (560 - 100) / 220 rounds to column 2
    g.connect(*a, *b);
    g.connect(*b, *a);
    g.show();

    g.view->autoArrange();

    EXPECT_EQ(g.at(*a).x, 40.0f);
    EXPECT_EQ(g.at(*b).x, 40.0f + g.width(*a) + 112.0f + 112.0f) << "the empty middle column adds only its gap";
}

TEST(Align, OneNodeStaysAndThreeDiagonalNodesFormARowOrAColumn)
{
    Arranged g;
    const auto a = g.add("A", { 300.0f, 260.0f });
    const auto b = g.add("B", { 100.0f, 60.0f });
    const auto c = g.add("C", { 200.0f, 160.0f });
    g.show();

    g.node(*a).selected = true;
    // A single selected node has nothing to line up with and keeps its place.
    g.view->alignSelectedNodes(false);
    EXPECT_EQ(g.at(*a), juce::Point<float>(300.0f, 260.0f));

    g.node(*b).selected = true;
    g.node(*c).selected = true;
    g.view->alignSelectedNodes(false);
    // B is both leftmost and topmost, so it anchors the row. The others follow by their old x (C
    // at 200, then A at 300), each 24 after the right edge of the one before, and all take y 60.
    EXPECT_EQ(g.at(*b), juce::Point<float>(100.0f, 60.0f));
    EXPECT_EQ(g.at(*c), juce::Point<float>(100.0f + g.width(*b) + 24.0f, 60.0f));
    EXPECT_EQ(g.at(*a), juce::Point<float>(g.at(*c).x + g.width(*c) + 24.0f, 60.0f));

    // This starts from the row just made, not from the diagonal, so the nodes tie on y and the
    // order B, C, A must come from x.
    g.view->alignSelectedNodes(true);
    EXPECT_EQ(g.at(*b), juce::Point<float>(100.0f, 60.0f)) << "all share y 60: x decides the order";
    EXPECT_EQ(g.at(*c), juce::Point<float>(100.0f, 60.0f + g.height(*b) + 24.0f));
    EXPECT_EQ(g.at(*a).y, g.at(*c).y + g.height(*c) + 24.0f);
    EXPECT_EQ(g.submittedEdits, 0);
}

} // namespace
