// The curve module's inline editor: points, handles and shapes edited frame by frame on a headless ImGui
// context, the undo steps they record, and a curve edit heard through the processor.

#include "HostedPanelTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/control/CurveControlProcessor.h"
#include "ui/editors/CurveControlPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::Quillmere::Processors::ControlCurve;
using Vostrelle::Quillmere::Processors::ControlCurvePoint;
using Vostrelle::Quillmere::Processors::CurveControlProcessor;
using Segment = Vostrelle::Quillmere::Processors::ControlCurveSegmentType;

namespace
{

constexpr int deleteKey = 127;

ControlCurve curveThrough(std::initializer_list<std::pair<float, float>> points)
{
    ControlCurve curve;
    curve.count = 0;
    for (const auto& [x, y] : points)
        curve.points[static_cast<std::size_t>(curve.count++)] = ControlCurvePoint(x, y);
    return curve;
}

// A curve module in the processor's graph, shown in the view with its host node; the panel's immediate-mode
// face drawn in a content rectangle of 600 x 400 at (20, 20), whose plot then spans (68, 77) to (600, 386).
class CurveEditor : public HostedPanelFixture
{
protected:
    void SetUp() override
    {
        HostedPanelFixture::SetUp();
        curve = std::dynamic_pointer_cast<CurveControlProcessor>(makeModule("CurveControlProcessor"));
        ASSERT_NE(curve, nullptr);
        host = showInNode(curve);
        ASSERT_NE(host, nullptr);
        panel = dynamic_cast<CurveControlPanel*>(host->getEditor());
        ASSERT_NE(panel, nullptr) << "the host node makes the curve panel";
        context = contextFor(host, 20.0f, 20.0f, 600.0f, 400.0f);
        ImGui::GetIO().KeyMap[ImGuiKey_Delete] = deleteKey;
        frame();
    }

    std::function<void()> drawer()
    {
        return [this] { EXPECT_TRUE(panel->drawImGuiInlineEditor(context)); };
    }
    void frame() { imgui.frame(drawer()); }

    // A frame long enough that the next press is no double-click.
    void pause()
    {
        ImGui::GetIO().DeltaTime = 0.5f;
        frame();
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    }

    static ImVec2 at(float x, float y) { return { 68.0f + 532.0f * x, 386.0f - 309.0f * y }; }

    void setCurve(const ControlCurve& c)
    {
        curve->setCurve(c);
        frame();
    }

    void press(ImVec2 where)
    {
        imgui.moveTo(where);
        ImGui::GetIO().MouseDown[0] = true;
        frame();
    }
    void moveHeld(ImVec2 where)
    {
        imgui.moveTo(where);
        frame();
    }
    void release()
    {
        ImGui::GetIO().MouseDown[0] = false;
        frame();
        pause();
    }
    void drag(ImVec2 from, std::initializer_list<ImVec2> path)
    {
        press(from);
        for (const auto& p : path)
            moveHeld(p);
        release();
    }
    void doubleClick(ImVec2 where)
    {
        imgui.click(where, drawer());
        imgui.click(where, drawer());
        pause();
    }
    void pressDelete()
    {
        ImGui::GetIO().KeysDown[deleteKey] = true;
        frame();
        ImGui::GetIO().KeysDown[deleteKey] = false;
        frame();
    }

    // Right-clicks, waits for the context menu to settle and returns its top-left corner.
    ImVec2 openContextMenu(ImVec2 where)
    {
        imgui.moveTo(where);
        ImGui::GetIO().MouseDown[1] = true;
        frame();
        ImGui::GetIO().MouseDown[1] = false;
        frame();
        frame();
        const auto& popups = imgui.context->OpenPopupStack;
        return popups.empty() || popups.back().Window == nullptr ? ImVec2(-1.0f, -1.0f) : popups.back().Window->Pos;
    }
    float openMenuHeight() const
    {
        const auto& popups = imgui.context->OpenPopupStack;
        return popups.empty() || popups.back().Window == nullptr ? 0.0f : popups.back().Window->Size.y;
    }
    // The menu's rows: a title, a separator, the seven shapes, then (for an interior point) a separator and
    // "Delete point".
    static ImVec2 shapeItem(ImVec2 menu, int index) { return { menu.x + 30.0f, menu.y + 35.5f + 17.0f * static_cast<float>(index) }; }
    static ImVec2 deleteItem(ImVec2 menu) { return { menu.x + 30.0f, menu.y + 158.5f }; }
    void choose(ImVec2 item)
    {
        imgui.moveTo(item);
        frame();
        imgui.click(item, drawer());
        pause();
    }

    int steps() { return valueSteps(); }
    const ControlCurve& working() const { return panel->getWorkingCurve(); }

    std::shared_ptr<CurveControlProcessor> curve;
    HostNodeComponent* host = nullptr;
    CurveControlPanel* panel = nullptr;
    InlineEditorContext context;
};

TEST_F(CurveEditor, DoubleClicksAddPointsUntilTheCurveIsFull)
{
    doubleClick(at(0.5f, 0.2f));
    ASSERT_EQ(working().count, 3);
    EXPECT_NEAR(working().points[1].x, 0.5f, 0.003f);
    EXPECT_NEAR(working().points[1].y, 0.2f, 0.004f);
    EXPECT_EQ(panel->getInteraction().selectedPoint, 1);
    EXPECT_EQ(curve->getCurve(), working()) << "the module follows at once";
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Edit curve - Patch" }));

    ControlCurve full;
    full.count = ControlCurve::capacity;
    for (int i = 0; i < full.count; ++i)
        full.points[static_cast<std::size_t>(i)] = ControlCurvePoint(static_cast<float>(i) / 31.0f, 0.5f);
    setCurve(full);
    EXPECT_EQ(curvePointCountText(working()), "32 / 32 points");
    doubleClick(at(0.52f, 0.9f));
    EXPECT_EQ(working().count, 32);
    EXPECT_EQ(steps(), 1);
}

TEST_F(CurveEditor, DraggedPointsStayInOrderAndCarryTheirBezierHandles)
{
    auto start = curveThrough({ { 0.0f, 0.0f }, { 0.4f, 0.5f }, { 0.6f, 0.5f }, { 1.0f, 1.0f } });
    start.points[0].segment = Segment::Bezier;
    start.points[0].h2y = 0.45f;
    start.points[1].segment = Segment::Bezier;
    start.points[1].h1y = 0.9f;
    setCurve(start);

    // The ends keep their x; only y follows.
    drag(at(0.0f, 0.0f), { at(0.3f, 0.4f) });
    EXPECT_EQ(working().points[0].x, 0.0f);
    EXPECT_NEAR(working().points[0].y, 0.4f, 0.004f);
    drag(at(1.0f, 1.0f), { at(0.7f, 0.8f) });
    EXPECT_EQ(working().points[3].x, 1.0f);
    EXPECT_NEAR(working().points[3].y, 0.8f, 0.004f);

    // An interior point stops 1e-4 short of its neighbour; the handles beside it move with its level,
    // limited to [0, 1].
    drag(at(0.4f, 0.5f), { at(0.5f, 0.6f), at(0.9f, 0.7f) });
    const auto& p = working().points;
    EXPECT_FLOAT_EQ(p[1].x, 0.6f - 1e-4f);
    const float dy = p[1].y - 0.5f;
    EXPECT_NEAR(dy, 0.2f, 0.004f);
    EXPECT_FLOAT_EQ(p[0].h2y, 0.45f + dy) << "the previous Bezier segment's second handle";
    EXPECT_EQ(p[1].h1y, 1.0f) << "its own segment's first handle, limited";
    EXPECT_EQ(curve->getCurve(), working());
    EXPECT_EQ(steps(), 3) << "one step per drag";
}

TEST_F(CurveEditor, ABezierHandleNeverPassesTheOther)
{
    auto start = curveThrough({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });
    start.points[0].segment = Segment::Bezier;
    start.points[0].h1y = 1.0f / 3.0f;
    start.points[0].h2y = 2.0f / 3.0f;
    setCurve(start);
    // A click on the segment selects it and shows its handles.
    imgui.click(at(0.5f, 0.5f), drawer());
    pause();
    ASSERT_EQ(panel->getInteraction().selectedSegment, 0);

    drag(at(1.0f / 3.0f, 1.0f / 3.0f), { at(0.9f, 0.2f) });
    EXPECT_FLOAT_EQ(working().points[0].h1x, 2.0f / 3.0f) << "the first stops at the second";
    EXPECT_NEAR(working().points[0].h1y, 0.2f, 0.004f);
    drag(at(2.0f / 3.0f, 2.0f / 3.0f), { at(0.1f, 0.9f) });
    EXPECT_FLOAT_EQ(working().points[0].h2x, 2.0f / 3.0f) << "the second stops at the first";
    EXPECT_NEAR(working().points[0].h2y, 0.9f, 0.004f);
}

TEST_F(CurveEditor, ADragRecordsOneStepAndNoneWhenItEndsWhereItStarted)
{
    setCurve(curveThrough({ { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } }));
    // The mouse sits on whole pixels: a first drag puts the point on one.
    drag(at(0.5f, 0.5f), { at(0.52f, 0.52f) });
    const auto start = working();
    valueUndo().clearUndoHistory();
    drag(at(0.52f, 0.52f), { at(0.55f, 0.6f), at(0.6f, 0.7f), at(0.52f, 0.52f) });
    EXPECT_EQ(working(), start);
    EXPECT_EQ(steps(), 0);

    drag(at(0.52f, 0.52f), { at(0.55f, 0.6f), at(0.6f, 0.7f), at(0.65f, 0.75f) });
    EXPECT_FALSE(working() == start);
    EXPECT_EQ(steps(), 1);
    EXPECT_FALSE(panel->isDragInProgress());

    valueUndo().undo();
    EXPECT_EQ(curve->getCurve(), start) << "undo puts the module back";
    frame();
    EXPECT_EQ(working(), start) << "and the idle editor at its next frame";
}

TEST_F(CurveEditor, PointsAreDeletedOnlyInsideACurveOfThreeOrMore)
{
    // Two points: neither the key nor the menu deletes, and the end points offer no "Delete point".
    imgui.click(at(0.0f, 0.0f), drawer());
    pressDelete();
    pause();
    const auto endMenu = openContextMenu(at(0.0f, 0.0f));
    ASSERT_GE(endMenu.x, 0.0f);
    const float endMenuHeight = openMenuHeight();
    choose(deleteItem(endMenu));
    EXPECT_EQ(working().count, 2);
    EXPECT_EQ(steps(), 0);

    setCurve(curveThrough({ { 0.0f, 0.0f }, { 0.3f, 0.6f }, { 0.7f, 0.4f }, { 1.0f, 1.0f } }));
    const auto before = working();
    imgui.click(at(0.3f, 0.6f), drawer());
    EXPECT_EQ(working(), before) << "a click off the point's exact pixel selects it without moving it";
    EXPECT_EQ(steps(), 0);
    pressDelete();
    pause();
    ASSERT_EQ(working().count, 3);
    EXPECT_FLOAT_EQ(working().points[1].x, 0.7f);
    EXPECT_EQ(panel->getInteraction().selectedPoint, -1);

    const auto interiorMenu = openContextMenu(at(0.7f, 0.4f));
    EXPECT_NEAR(openMenuHeight() - endMenuHeight, 21.0f, 1.0f) << "only an interior point adds a separator and \"Delete point\"";
    choose(deleteItem(interiorMenu));
    EXPECT_EQ(working().count, 2);
    EXPECT_EQ(curve->getCurve(), working());
    EXPECT_EQ(steps(), 2);
}

TEST_F(CurveEditor, TheContextMenuSetsShapesAndBezierAlwaysStartsFromThirds)
{
    setCurve(curveThrough({ { 0.0f, 0.2f }, { 1.0f, 0.8f } }));
    const auto midSegment = at(0.5f, 0.5f);
    choose(shapeItem(openContextMenu(midSegment), 0));
    EXPECT_EQ(steps(), 0) << "the current shape records nothing";

    choose(shapeItem(openContextMenu(midSegment), 1));
    EXPECT_EQ(working().points[0].segment, Segment::Hold);
    EXPECT_EQ(steps(), 1);

    auto bent = working();
    bent.points[0].segment = Segment::Linear;
    bent.points[0].h1x = 0.1f;
    bent.points[0].h1y = 0.9f;
    setCurve(bent);
    choose(shapeItem(openContextMenu(at(0.5f, 0.5f)), 6));
    const auto& p = working().points[0];
    EXPECT_EQ(p.segment, Segment::Bezier);
    EXPECT_FLOAT_EQ(p.h1x, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(p.h1y, 0.4f);
    EXPECT_FLOAT_EQ(p.h2x, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(p.h2y, 0.6f);
    EXPECT_EQ(steps(), 2);
}

TEST_F(CurveEditor, LinearAndInvertGiveExactlyTheirTwoPoints)
{
    setCurve(curveThrough({ { 0.0f, 0.3f }, { 0.4f, 0.9f }, { 1.0f, 0.1f } }));
    // The buttons sit at the header's right: "Linear" at x 458 … 530, "Invert" 78 further, 26 … 50 high.
    const ImVec2 linear { 494.0f, 38.0f };
    const ImVec2 invert { 572.0f, 38.0f };
    imgui.click(invert, drawer());
    EXPECT_EQ(working(), curveThrough({ { 0.0f, 1.0f }, { 1.0f, 0.0f } }));
    EXPECT_EQ(curve->getCurve(), working());
    imgui.click(invert, drawer());
    EXPECT_EQ(steps(), 1) << "already inverted: nothing recorded";

    imgui.click(linear, drawer());
    EXPECT_EQ(working(), ControlCurve());
    imgui.click(linear, drawer());
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Edit curve - Patch", "Edit curve - Patch" }));
}

// The canvas draws on its own thread: the module's refresh hook and the undo step reach the message thread.
TEST_F(CurveEditor, AnEditOnTheCanvasThreadIsRecordedAndShownOnTheMessageThread)
{
    bool hookOnMessageThread = false;
    const auto installed = curve->onStatusChanged;
    ASSERT_TRUE(installed) << "the node installs the module's refresh hook";
    curve->onStatusChanged = [&hookOnMessageThread, installed] {
        installed();
        hookOnMessageThread = hookOnMessageThread || juce::MessageManager::existsAndIsCurrentThread();
    };
    std::thread canvas([this] { imgui.click({ 572.0f, 38.0f }, drawer()); });
    canvas.join();
    EXPECT_EQ(curve->getCurve(), curveThrough({ { 0.0f, 1.0f }, { 1.0f, 0.0f } })) << "the module follows at once";
    EXPECT_EQ(steps(), 0) << "the step is posted";
    ASSERT_TRUE(pumpMessagesUntil([this] { return steps() == 1; }));
    EXPECT_FALSE(hookOnMessageThread) << "the module calls its hook on the canvas thread";
    curve->onStatusChanged = installed;
}

// Through the processor: the curve drives a Gain's "gain" from -12 dB (0) to 0 dB (1) at input 0.25.
TEST_F(CurveEditor, InvertIsHeardAndItsUndoBringsBackTheLevelAndTheCurve)
{
    processor->prepareToPlay(48000.0, 64);
    auto gain = Vostrelle::Quillmere::Tests::insertGainOnFirstChannel(graph());
    ASSERT_NE(gain, nullptr);
    const auto* gainParameter = gain->parameters.find("gain");
    ASSERT_NE(gainParameter, nullptr);
    ASSERT_TRUE(graph().connect(curve->outPin, gainParameter->pinUuid).has_value());
    const std::pair<const char*, float> settings[] = { { "in", 0.25f }, { "outputmin", -12.0f }, { "outputmax", 0.0f } };
    for (const auto& [id, value] : settings)
        curve->setParameterFloat(curve->parameters.find(id), value, 0);
    const auto settlesOn = [this](float expected) {
        return renderUntil([expected](const juce::AudioBuffer<float>& block) {
            return std::abs(block.getSample(0, block.getNumSamples() - 1) - expected) < 1.0e-5f;
        });
    };
    const float identityLevel = 0.5f * std::pow(10.0f, -9.0f / 20.0f);
    const float invertedLevel = 0.5f * std::pow(10.0f, -3.0f / 20.0f);
    ASSERT_TRUE(settlesOn(identityLevel));

    imgui.click({ 572.0f, 38.0f }, drawer());
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Edit curve - Patch" }));
    EXPECT_FALSE(mainUndo().canUndo());
    EXPECT_TRUE(settlesOn(invertedLevel));

    view().onUndo();
    EXPECT_TRUE(settlesOn(identityLevel));
    frame();
    EXPECT_EQ(working(), ControlCurve());
}

// The native face, painted on an opaque picture: the module's curve in the accent colour inside a frame of
// the outline colour at alpha 140, and the position marker at the left when the input range is empty.
TEST_F(CurveEditor, TheNativeFaceDrawsTheCurveInsideItsFrameWithTheMarkerAtTheLeft)
{
    setCurve(curveThrough({ { 0.0f, 0.5f }, { 1.0f, 0.5f } }));
    const std::pair<const char*, float> settings[] = { { "in", 7.0f }, { "inputmin", 5.0f }, { "inputmax", 5.0f } };
    for (const auto& [id, value] : settings)
        curve->setParameterFloat(curve->parameters.find(id), value, 0);

    // 300 x 200: the plot spans x 40 … 286 and y 18 … 170; the curve runs at y 94.
    panel->setSize(300, 200);
    juce::Image image(juce::Image::RGB, 300, 200, true);
    {
        juce::Graphics g(image);
        panel->paintEntireComponent(g, false);
    }
    const juce::Colour accent(0xFF62B6D5);
    const auto near = [](juce::Colour a, juce::Colour b, int tolerance) {
        return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
               && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
    };
    for (const int x : { 100, 200, 280 })
        EXPECT_TRUE(near(image.getPixelAt(x, 93), accent, 8)) << x << " " << image.getPixelAt(x, 93).toDisplayString(true);
    EXPECT_TRUE(near(image.getPixelAt(37, 94), accent, 8)) << "the marker's dot at x 40";
    EXPECT_FALSE(near(image.getPixelAt(60, 60), accent, 40)) << "nothing else in the accent";

    // The frame's edge is the body moved part of the way towards 0xFF36414C, no further than alpha 140.
    const auto body = image.getPixelAt(5, 5);
    const juce::Colour outline(0xFF36414C);
    const auto edge = image.getPixelAt(200, 18);
    const float k = static_cast<float>(edge.getRed() - body.getRed()) / static_cast<float>(outline.getRed() - body.getRed());
    EXPECT_GT(k, 0.1f);
    EXPECT_LE(k, 140.0f / 255.0f + 0.02f);
    EXPECT_TRUE(near(edge, body.interpolatedWith(outline, k), 2)) << edge.toDisplayString(true);

    // The picture is cached: the view's refresh tick repaints it once the curve or the position moved.
    EXPECT_FALSE(panel->isNativeFaceStale());
    curve->setParameterFloat(curve->parameters.find("inputmax"), 10.0f, 0);
    EXPECT_TRUE(panel->isNativeFaceStale());
    {
        juce::Graphics g(image);
        panel->paintEntireComponent(g, false);
    }
    EXPECT_FALSE(panel->isNativeFaceStale());
    valueUndo().clearUndoHistory();
    curve->setCurve(ControlCurve());
    EXPECT_TRUE(panel->isNativeFaceStale());
}

} // namespace
