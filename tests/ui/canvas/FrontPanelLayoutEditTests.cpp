// Moving and resizing front-panel items in the Layout view, driven as the page view drives it: every item of
// the active page goes through editFrontPanelItemLayout once per frame, on a thread of its own standing in for
// the OpenGL thread (the view's lock, then the ImGui lock), with the pointer fed as ImGui 1.86 reads it. What
// changed is read back from the patch's front panel and the undo history.

#include "../GraphEditTestSupport.h"
#include "../editors/ImGuiTestHarness.h"
#include "CanvasTestSupport.h"

#include "ui/canvas/FrontPanelDrawing.h"

#include <gtest/gtest.h>

#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
namespace Serialization = Vostrelle::Quillmere::Serialization;
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;

class FrontPanelLayoutEdit : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        view().setUseGpuGraphRenderer(true);
        clock.install(view());
        view().setFrontPanelViewMode(EditorViewMode::Layout);
        panel().items.clear();
        mainUndo().clearUndoHistory();
        frame(); // ImGui finds the window under the pointer from the frame before
    }

    Serialization::FrontPanelModel& panel() { return processor->getPatchDocument().frontPanel; }
    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // A widget placed by hand at (x, y, w, h) on the main page.
    FrontPanelItem& addItem(const char* id, Serialization::FrontPanelRect r, FrontPanelItemKind kind = FrontPanelItemKind::text)
    {
        auto& item = panel().items.emplace_back();
        item.id = id;
        item.kind = kind;
        item.x = r.x;
        item.y = r.y;
        item.w = r.w;
        item.h = r.h;
        item.manualPosition = true;
        item.order = static_cast<std::int32_t>(panel().items.size());
        return item;
    }
    const FrontPanelItem& item(const char* id)
    {
        for (const auto& candidate : panel().items)
            if (candidate.id == id)
                return candidate;
        ADD_FAILURE() << "no item " << id;
        return panel().items.front();
    }
    Serialization::FrontPanelRect rectOf(const char* id) { return item(id).bounds(); }
    ImVec2 screen(float panelX, float panelY) { return { origin.x + panelX, origin.y + panelY }; }

    // One frame of the page: every item on the active page, in model order, as the control renderer hands it on.
    void frame()
    {
        std::thread openGL([this] {
            const juce::ScopedLock viewLock(view().getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            harness.frame([this] {
                auto* graph = view().getRootGraph();
                for (auto& entry : panel().items)
                {
                    if (entry.pageId != panel().activePageId)
                        continue;
                    const FrontPanelScreenRect r { origin.x + entry.x, origin.y + entry.y, entry.w, entry.h };
                    const auto binding = graph != nullptr ? resolveFrontPanelItemBinding(*graph, entry) : FrontPanelItemBinding {};
                    ImGuiGraphCanvasComponent::FrontPanelItemLayoutContext context;
                    context.layoutMode = true;
                    context.itemId = entry.id.toStdString();
                    context.item = &entry;
                    context.binding = &binding;
                    context.screenMin = ImVec2(r.x, r.y);
                    context.screenMax = ImVec2(r.x + r.w, r.y + r.h);
                    context.screenRect = r;
                    context.pageOrigin = origin;
                    context.accent = panel().accent;
                    context.drawList = ImGui::GetWindowDrawList();
                    canvas().editFrontPanelItemLayout(context);
                }
            });
        });
        openGL.join();
        // The undo step goes to the message thread.
        EXPECT_TRUE(deliverPostedMessages());
    }

    // Press at `from`, move to `to` over two frames, release there.
    void drag(ImVec2 from, ImVec2 to, bool ctrl = false)
    {
        auto& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        harness.moveTo(from);
        io.MouseDown[0] = true;
        frame();
        io.KeyCtrl = false;
        harness.moveTo(ImVec2((from.x + to.x) / 2.0f, (from.y + to.y) / 2.0f));
        frame();
        harness.moveTo(to);
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    void click(ImVec2 at, bool ctrl = false) { drag(at, at, ctrl); }

    void select(std::initializer_list<const char*> ids)
    {
        const juce::ScopedLock lock(view().getViewLock());
        bool first = true;
        for (const char* id : ids)
        {
            selectFrontPanelItem(canvas(), id, first);
            first = false;
        }
    }
    bool isSelected(const char* id)
    {
        const juce::ScopedLock lock(view().getViewLock());
        return isFrontPanelItemSelected(canvas(), id);
    }

    // The undo history's step names, oldest first, joined by "|".
    juce::String undoNames()
    {
        juce::StringArray names;
        for (const auto& description : mainUndo().getUndoDescriptions()) // newest first
            names.insert(0, description.upToLastOccurrenceOf(" - ", false, false));
        return names.joinIntoString("|");
    }

    ImVec2 origin { 200.0f, 150.0f };
    TestMillisecondClock clock;
    ImGuiHarness harness;
};

void expectRect(const Serialization::FrontPanelRect& actual, const Serialization::FrontPanelRect& expected, const char* what)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
    EXPECT_FLOAT_EQ(actual.w, expected.w) << what;
    EXPECT_FLOAT_EQ(actual.h, expected.h) << what;
}

} // namespace

TEST_F(FrontPanelLayoutEdit, AClickSelectsAndRecordsNothingAndEachFinishedMoveIsOneStep)
{
    addItem("a", { 10, 10, 100, 100 });
    addItem("b", { 300, 10, 100, 100 });

    // A handle's square beyond an unselected item's corner is not part of it.
    click(screen(113, 113));
    EXPECT_FALSE(isSelected("a"));

    click(screen(50, 50));
    EXPECT_TRUE(isSelected("a"));
    EXPECT_FALSE(isSelected("b"));
    EXPECT_TRUE(undoNames().isEmpty()) << "a click without movement records nothing";

    drag(screen(50, 50), screen(80, 30));
    expectRect(rectOf("a"), { 40, -10, 100, 100 }, "a moved; a negative position is kept");
    expectRect(rectOf("b"), { 300, 10, 100, 100 }, "b stays");
    EXPECT_EQ(undoNames(), "Move Front Panel Control");

    // Ctrl+click adds b and moves the whole selection by the same distance.
    drag(screen(350, 50), screen(330, 100), true);
    EXPECT_TRUE(isSelected("a"));
    EXPECT_TRUE(isSelected("b"));
    expectRect(rectOf("a"), { 20, 40, 100, 100 }, "a");
    expectRect(rectOf("b"), { 280, 60, 100, 100 }, "b");
    EXPECT_EQ(undoNames(), "Move Front Panel Control|Move Front Panel Controls");

    mainUndo().undo();
    expectRect(rectOf("a"), { 40, -10, 100, 100 }, "a after undo");
    expectRect(rectOf("b"), { 300, 10, 100, 100 }, "b after undo");
}

TEST_F(FrontPanelLayoutEdit, CtrlClickOnASelectedItemDeselectsItWithoutADragAndLockedItemsStayPut)
{
    addItem("a", { 0, 0, 100, 100 });
    addItem("b", { 200, 0, 100, 100 });
    addItem("locked", { 400, 0, 100, 100 }).locked = true;
    select({ "a", "b", "locked" });

    drag(screen(50, 50), screen(90, 90), true);
    EXPECT_FALSE(isSelected("a"));
    EXPECT_TRUE(isSelected("b"));
    expectRect(rectOf("a"), { 0, 0, 100, 100 }, "a");
    expectRect(rectOf("b"), { 200, 0, 100, 100 }, "b");
    EXPECT_TRUE(undoNames().isEmpty());

    // The others move while a locked member of the selection stays.
    drag(screen(250, 50), screen(260, 70));
    expectRect(rectOf("b"), { 210, 20, 100, 100 }, "b");
    expectRect(rectOf("locked"), { 400, 0, 100, 100 }, "locked");
    EXPECT_EQ(undoNames(), "Move Front Panel Controls");

    // A locked pressed item holds the whole drag.
    drag(screen(450, 50), screen(480, 80));
    expectRect(rectOf("b"), { 210, 20, 100, 100 }, "b under a locked press");
    expectRect(rectOf("locked"), { 400, 0, 100, 100 }, "locked pressed");
    EXPECT_EQ(undoNames(), "Move Front Panel Controls");
}

TEST_F(FrontPanelLayoutEdit, SnappingActsOnTheMovingEdgeWithTheLayoutGrid)
{
    panel().snap.layoutEnabled = true;
    panel().snap.layoutGridSize = 20.0f;
    struct Case
    {
        float by;
        float x;
    };
    for (const auto& c : { Case { 4, 20 }, Case { 16, 20 }, Case { 17, 40 }, Case { -63, -60 } })
    {
        panel().items.clear();
        addItem("a", { 13, 0, 100, 100 });
        drag(screen(50, 50), screen(50 + c.by, 50));
        EXPECT_FLOAT_EQ(item("a").x, c.x) << c.by;
        EXPECT_FLOAT_EQ(item("a").w, 100.0f) << c.by;
    }

    // Resizing snaps the right edge's position, not the width.
    panel().items.clear();
    addItem("a", { 13, 0, 100, 100 });
    select({ "a" });
    drag(screen(113, 100), screen(130, 100));
    EXPECT_FLOAT_EQ(item("a").x, 13.0f);
    EXPECT_FLOAT_EQ(item("a").w, 127.0f) << "the right edge lands on 140";
}

TEST_F(FrontPanelLayoutEdit, ATopLeftResizePastTheOppositeCornerStopsAtTheMinimumWithTheFarEdgesUnmoved)
{
    auto tempo = makeModule("TempoSelectorProcessor", "Tempo");
    ASSERT_NE(tempo, nullptr);
    graph().addNode(tempo);

    struct Case
    {
        const char* name;
        FrontPanelItemKind kind;
        float minimum;
    };
    for (const auto& c : { Case { "text", FrontPanelItemKind::text, 64 }, Case { "meter", FrontPanelItemKind::inputMeter, 64 },
                           Case { "tempo", FrontPanelItemKind::control, 92 }, Case { "divider", FrontPanelItemKind::group, 28 } })
    {
        panel().items.clear();
        mainUndo().clearUndoHistory();
        auto& added = addItem("resized", { 100, 100, 200, 150 }, c.kind);
        if (c.kind == FrontPanelItemKind::control)
        {
            added.targetNodeName = "Tempo";
            added.parameterKey = "msec";
        }
        panel().normalize();
        const auto id = panel().items.front().id.toStdString();
        select({ id.c_str() });

        drag(screen(100, 100), screen(600, 600));
        const auto& r = panel().items.front();
        // The model replaces a divider's width below 64 by 320, so only its height shows the drag's minimum.
        if (c.kind != FrontPanelItemKind::group)
        {
            EXPECT_FLOAT_EQ(r.w, c.minimum) << c.name;
            EXPECT_FLOAT_EQ(r.x + r.w, 300.0f) << c.name << ": the right edge stays";
        }
        EXPECT_FLOAT_EQ(r.h, c.minimum) << c.name;
        EXPECT_FLOAT_EQ(r.y + r.h, 250.0f) << c.name << ": the bottom edge stays";
        EXPECT_EQ(undoNames(), "Resize Front Panel Control") << c.name;
    }
}

TEST_F(FrontPanelLayoutEdit, SelectedItemsFollowTheSameEdgeDeltaHeldBackByTheNarrowestMinimum)
{
    addItem("narrow", { 0, 0, 100, 100 });
    addItem("wide", { 200, 0, 300, 100 });
    select({ "narrow", "wide" });

    // The right edge 80 px to the left: the narrow item has only 36 px to give, so both give 36.
    drag(screen(500, 100), screen(420, 100));
    expectRect(rectOf("narrow"), { 0, 0, 64, 100 }, "narrow");
    expectRect(rectOf("wide"), { 200, 0, 264, 100 }, "wide");
    EXPECT_EQ(undoNames(), "Resize Front Panel Controls");

    // The bottom-left corner: left edge and bottom edge move for both.
    drag(screen(200, 100), screen(190, 130));
    expectRect(rectOf("narrow"), { -10, 0, 74, 130 }, "narrow");
    expectRect(rectOf("wide"), { 190, 0, 274, 130 }, "wide");
    EXPECT_EQ(undoNames(), "Resize Front Panel Controls|Resize Front Panel Controls");
}

} // namespace Vostrelle::Quillmere::UI::Testing
