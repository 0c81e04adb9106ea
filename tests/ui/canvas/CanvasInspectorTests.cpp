// The canvas's inspector window, drawn in a headless ImGui context on a thread of its own as the OpenGL
// thread draws it (under the view's lock, then the ImGui lock), with the pointer and keys fed as ImGui 1.86
// reads them; what it changed is read back from the module, the undo history and the pin families.

#include "../GraphEditTestSupport.h"
#include "../editors/ImGuiTestHarness.h"
#include "CanvasInspectorTestModule.h"
#include "CanvasTestSupport.h"

#include "ui/editors/GlobalKnobSettings.h"

#include <gtest/gtest.h>

#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using namespace GraphCore;

// An index into ImGui's KeysDown. SetUp maps ImGuiKey_Enter to it, so it must differ from the slot
// used for the A key.
constexpr int enterKey = 13;
// ImGui hashes a name only from "###" on, so the title before it may change without changing the
// ids. Every widget id computed below starts from this hash.
constexpr const char* inspectorWindow = "Inspector###QuillmereGpuInspector";

// Starts each test with one selected module, an open inspector and an empty value history. A frame
// is drawn on a short-lived thread that is joined before the test goes on, so drawing and
// message-thread work alternate and every step has a fixed order.
class CanvasInspectorPanel : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        view().setUseGpuGraphRenderer(true);
        // With this clock the tests decide how much time passes, which the timing of the row
        // highlight depends on.
        clock.install(view());
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = enterKey;
        module = std::make_shared<InspectedModule>(&graph());
        module->initialiseNode();
        view().addNode(module, { 40.0f, 40.0f });
        select({ module.get() });
        canvas().showInspector();
        // Cleared last, so that the tests count only the steps their own edits record.
        valueUndo().clearUndoHistory();
    }

    // Dereferences the pointer unchecked, so it may be called only once SetUp has switched the GPU
    // renderer on.
    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // Replaces the whole selection: a node whose module is not in the list is deselected, and an
    // empty list clears everything. The view's lock is held because a frame reads the nodes under
    // the same lock.
    void select(const std::vector<NodeProcessor*>& modules)
    {
        const juce::ScopedLock lock(view().getViewLock());
        for (const auto& [id, node] : view().getNodeComponents())
            node->selected = std::find(modules.begin(), modules.end(), node->node.get()) != modules.end();
    }

    // One canvas frame with the inspector, then the message thread takes what it queued.
    void frame()
    {
        // Use this rather than drawFrame() when the test goes on to read the undo history or the
        // family, which change only once the posted messages have run.
        drawFrame();
        EXPECT_TRUE(deliverPostedMessages());
    }
    // Draws without delivering messages, so what the frame posted stays pending.
    void drawFrame()
    {
        std::thread openGL([this] {
            // Keep this order, view before ImGui, wherever both locks are taken: two threads
            // taking them in opposite orders can deadlock.
            const juce::ScopedLock viewLock(view().getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            harness.frame([this] { canvas().drawInspectorPanel(); });
            // Comes after the ImGui frame, because the widgets queue their edits while they are
            // being drawn.
            canvas().postQueuedEdits();
        });
        // After the join the test thread can read everything the frame wrote.
        openGL.join();
    }

    // The id ImGui gives a widget of the window, under the ids pushed around it.
    static ImGuiID widgetId(std::initializer_list<const char*> path, const char* label)
    {
        // Each id is hashed with the one before it as the seed. For { "level" } and "##slider"
        // that is the window's hash, then "level" on top of it, then "##slider". A missing or
        // reordered part gives an id that no widget has.
        ImGuiID seed = ImHashStr(inspectorWindow);
        for (const auto* part : path)
            seed = ImHashStr(part, 0, seed);
        return ImHashStr(label, 0, seed);
    }
    static ImGuiID memberWidgetId(const char* family, int member, const char* label)
    {
        const ImGuiID familySeed = ImHashStr(family, 0, ImHashStr(inspectorWindow));
        // ImGui hashes a pushed integer by its raw bytes, not as text, hence ImHashData. The index
        // is what tells the "-" button of member 1 from that of member 0.
        const ImGuiID memberSeed = ImHashData(&member, sizeof(int), familySeed);
        return ImHashStr(label, 0, ImHashStr("controls", 0, memberSeed));
    }

    // Where the pointer hovers the widget: the window is scanned down the column at `fromRight` pixels left
    // of its right edge (from its left edge when negative).
    ImVec2 locate(ImGuiID id, float fromRight)
    {
        // The rectangle comes from a frame already drawn, so the inspector must have been drawn at
        // least once before this call.
        const auto area = canvas().getLastInspectorRectangle();
        EXPECT_FALSE(area.isEmpty());
        // With 30 the column lies 30 pixels left of the right edge; with -52 it lies 52 pixels
        // right of the left edge.
        const float x = fromRight >= 0.0f ? area.getRight() - fromRight : area.getX() - fromRight;
        // The step must stay smaller than the height of a widget, or the scan could pass over it.
        for (float y = area.getY() + 2.0f; y < area.getBottom(); y += 3.0f)
        {
            const ImVec2 at(x, y);
            harness.moveTo(at);
            drawFrame(); // hovering queues nothing
            // The first hit wins, so the point returned lies near the widget's upper edge.
            if (harness.context->HoveredId == id)
                return at;
        }
        // This failure does not stop the test, which goes on with a point that lies on no widget.
        ADD_FAILURE() << "no widget " << id << " at " << fromRight << " from the right";
        return ImVec2(-1.0f, -1.0f);
    }

    void press(ImVec2 at)
    {
        harness.moveTo(at);
        ImGui::GetIO().MouseDown[0] = true;
        frame();
    }
    void release()
    {
        ImGui::GetIO().MouseDown[0] = false;
        frame();
    }
    void click(ImVec2 at)
    {
        // ImGui finds presses and releases by comparing one frame with the next, so each needs a
        // frame of its own. Going down and up between two frames would go unnoticed.
        press(at);
        release();
    }
    void selectAll()
    {
        auto& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown[ImGuiHarness::keyA] = true;
        frame();
        // Ctrl has to be up before any text follows, since ImGui's text fields ignore characters
        // that arrive while it is held.
        io.KeyCtrl = false;
        io.KeysDown[ImGuiHarness::keyA] = false;
        frame();
    }
    void typeAndEnter(const char* text)
    {
        // The field takes the characters in one frame and sees Enter go down in the next. The
        // third frame lets Enter up again, so that a later call is a fresh key press.
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
        ImGui::GetIO().KeysDown[enterKey] = true;
        frame();
        ImGui::GetIO().KeysDown[enterKey] = false;
        frame();
    }

    Parameter& parameter(const std::string& id) { return *module->parameters.find(id); }
    // Looks the member up anew on each call, because after a removal or an insertion the same
    // index may stand for another parameter. An index outside the family throws.
    Parameter& tap(int member)
    {
        const auto& members = module->findPinFamily("taps")->members;
        return parameter(members.at(static_cast<std::size_t>(member)).parameters.at("time"));
    }
    int tapCount() { return static_cast<int>(module->findPinFamily("taps")->members.size()); }

    // The height the window's content took in the last frame.
    float contentHeight()
    {
        auto* window = ImGui::FindWindowByName(inspectorWindow);
        // A window that is missing or was not drawn gives -1, so the check for a full set of rows
        // fails instead of reading an old size.
        return window != nullptr && window->WasActive ? window->ContentSize.y : -1.0f;
    }

    TestMillisecondClock clock;
    ImGuiHarness harness;
    std::shared_ptr<InspectedModule> module;
};
} // namespace

TEST_F(CanvasInspectorPanel, ShowsTheOneSelectedModuleAndNothingForNoneOrSeveralOrWhileHidden)
{
    auto other = std::make_shared<InspectedModule>(&graph());
    other->initialiseNode();
    view().addNode(other, { 300.0f, 40.0f });

    struct Case
    {
        std::vector<NodeProcessor*> selected;
        bool inspected;
    };
    // One, none and two selected modules: only exactly one is inspected.
    for (const auto& c : { Case { { module.get() }, true }, Case { {}, false },
                           Case { { module.get(), other.get() }, false } })
    {
        select(c.selected);
        frame();
        frame(); // the content size shows one frame late
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        const auto* inspected = canvas().getInspectorState().inspectedNode;
        EXPECT_EQ(inspected != nullptr, c.inspected) << c.selected.size() << " selected";
        if (c.inspected)
        {
            EXPECT_EQ(inspected->node, module);
            EXPECT_GT(contentHeight(), 200.0f) << "every parameter has a row";
        }
        else
        {
            EXPECT_LT(contentHeight(), 20.0f) << "one line: \"No selection\"";
        }
        // An open inspector takes its full area even when it has nothing to show.
        EXPECT_EQ(canvas().getLastInspectorRectangle(), view().computeCanvasLayout(true).inspectorArea);
    }

    // One module is selected again, so that only the hiding can explain the empty state checked
    // below.
    select({ module.get() });
    canvas().hideInspector();
    frame();
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        EXPECT_EQ(canvas().getInspectorState().inspectedNode, nullptr);
    }
    EXPECT_TRUE(canvas().getLastInspectorRectangle().isEmpty());
    EXPECT_FALSE(ImGui::FindWindowByName(inspectorWindow)->Active);
    EXPECT_FALSE(valueUndo().canUndo());
}

TEST_F(CanvasInspectorPanel, ASliderDragPlaysEveryValueAndLeavesOneStepAndAReleaseWithoutMovingLeavesNone)
{
    frame();
    const auto slider = locate(widgetId({ "level" }, "##slider"), 30.0f);
    const auto& level = parameter("level");
    const auto area = canvas().getLastInspectorRectangle();
    // The slider fills the line after the 82-pixel entry field and a 7-pixel gap.
    const float sliderLeft = area.getX() + 12.0f + 82.0f + 7.0f;
    // A point 30% along the slider. In an area 300 pixels wide that starts at x = 0, the slider
    // runs from 101 to 288 and the point is at 101 + 0.3 x 187 = 157.1.
    const float left = sliderLeft + 0.3f * (area.getRight() - 12.0f - sliderLeft);

    // A press and a release on the spot the value is already at records nothing.
    press(ImVec2(left, slider.y));
    // The first press may jump the value to the pointer. The click that follows on the same spot
    // then has nothing left to change.
    const float pressed = level.value;
    release();
    valueUndo().clearUndoHistory();
    click(ImVec2(left, slider.y));
    EXPECT_FLOAT_EQ(level.value, pressed);
    EXPECT_FALSE(valueUndo().canUndo());

    std::vector<float> heard;
    const float before = level.value;
    press(ImVec2(left, slider.y));
    // Eight moves of 6 pixels carry the pointer 48 pixels to the right. Each must change the value
    // at most upwards and leave the history empty until the release.
    for (int step = 1; step <= 8; ++step)
    {
        harness.moveTo(ImVec2(left + 6.0f * static_cast<float>(step), slider.y));
        frame();
        heard.push_back(level.value);
        ASSERT_FALSE(valueUndo().canUndo()) << "recorded mid-drag at step " << step;
    }
    release();
    EXPECT_GT(level.value, before);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_GT(heard.back(), heard.front()) << "the module heard the drag while it went on";
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Change Parameter - Patch" }));
    // Undo must return to the value from before the whole drag, not to the last move, and redo to
    // where the drag ended.
    const float after = level.value;
    valueUndo().undo();
    EXPECT_FLOAT_EQ(level.value, before);
    valueUndo().redo();
    EXPECT_FLOAT_EQ(level.value, after);
}

TEST_F(CanvasInspectorPanel, TypedFloatsAreClampedAndTextCommitsOnEnterEachAsOneStep)
{
    frame();
    // Negative, so measured from the left edge: 12 pixels of padding and 40 more reach the middle
    // of the 82-pixel entry field.
    click(locate(widgetId({ "level" }, "##value"), -(12.0f + 40.0f)));
    typeAndEnter("5");
    // The range is 0 to 1, so a typed 5 ends at 1.
    EXPECT_FLOAT_EQ(parameter("level").value, 1.0f);
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Change Parameter - Patch" }));

    valueUndo().clearUndoHistory();
    click(locate(widgetId({ "title" }, "##value"), 30.0f));
    // With all of the old text selected, typing replaces "first" instead of adding to it.
    selectAll();
    typeAndEnter("second");
    EXPECT_EQ(parameter("title").textValue, "second");
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Change Parameter - Patch" }));
    valueUndo().undo();
    EXPECT_EQ(parameter("title").textValue, "first");
    // Drawn after the undo, to show that a frame does not refill the field's buffer from the
    // restored parameter.
    frame();
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        const auto& buffers = canvas().getInspectorState().textBuffers;
        const auto key = makeNodeScopedId(view().getNodeComponent(module->uuid), "title");
        ASSERT_EQ(buffers.count(key), 1u);
        EXPECT_STREQ(buffers.at(key).data(), "second") << "the field keeps what the user typed";
    }
}

TEST_F(CanvasInspectorPanel, AnIntSliderStepsLiveUntilItsFinalEditAndBoolsAndChoicesAreOneStepEach)
{
    auto* node = view().getNodeComponent(module->uuid);
    // Gesture start values put "|" between the module's uuid and the parameter id, while
    // makeNodeScopedId uses ":". The two kinds of key cannot be exchanged.
    const auto key = uuids::to_string(module->uuid) + "|count";
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        // The last argument marks the final edit of a gesture. With false the value changes at
        // once, but only the value from before the first edit is kept: 3, through both 7 and 8.
        canvas().applyInspectorIntEdit(node, "count", parameter("count"), 7, false);
        canvas().applyInspectorIntEdit(node, "count", parameter("count"), 8, false);
        EXPECT_EQ(parameter("count").intValue, 8);
        EXPECT_EQ(canvas().getGestureStartValues().at(key).value, juce::var(3));
        // The final edit drops the stored start value and closes the gesture, so 3, 7, 8, 9
        // becomes a single step.
        canvas().applyInspectorIntEdit(node, "count", parameter("count"), 9, true);
        EXPECT_EQ(canvas().getGestureStartValues().count(key), 0u);
        canvas().applyInspectorBoolEdit(node, "on", parameter("on"), true);
        canvas().applyInspectorChoiceEdit(node, "mode", parameter("mode"), { 4, "four" });
    }
    // The history is read only after this, once the posted messages have run.
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(valueUndo().getUndoDescriptions().size(), 3);
    EXPECT_EQ(parameter("mode").intValue, 4);
    // Steps come off in reverse: first the choice, then the bool, and last the count.
    valueUndo().undo();
    valueUndo().undo();
    EXPECT_FALSE(parameter("on").boolValue);
    valueUndo().undo();
    EXPECT_EQ(parameter("count").intValue, 3) << "one step from before the first change";
}

TEST_F(CanvasInspectorPanel, AShiftDragMovesByTheFineFactorEvenInStepsTheFormatWouldRoundAway)
{
    // The factor is global and outlives this test, so it is set back to 0.1 once the drag is done.
    setGlobalFineTuningFactor(0.01f);
    frame();
    const auto slider = locate(widgetId({ "level" }, "##slider"), 30.0f);
    const float before = parameter("level").value;
    ImGui::GetIO().KeyShift = true;
    press(slider);
    EXPECT_FLOAT_EQ(parameter("level").value, before) << "a Shift+click does not jump to the pointer";
    // 180 pixels move the value by factor x range, one pixel a frame.
    for (int x = 1; x <= 180; ++x)
    {
        // One pixel is worth about 0.01 / 180 = 0.000056. If each frame rounded the value to the
        // digits shown, these steps would vanish and the drag would end where it began.
        harness.moveTo(ImVec2(slider.x + static_cast<float>(x), slider.y));
        frame();
    }
    release();
    ImGui::GetIO().KeyShift = false;
    setGlobalFineTuningFactor(0.1f);
    EXPECT_NEAR(parameter("level").value, before + 0.01f, 5e-4f);
    EXPECT_EQ(valueUndo().getUndoDescriptions().size(), 1);

    // Fine mode ended with the release: a plain click takes the value under the pointer again.
    click(slider);
    // The pointer is 30 pixels from the window's edge, 18 from the slider's end after the padding,
    // so a plain click lands high in the range.
    EXPECT_GT(parameter("level").value, before + 0.3f);
}

TEST_F(CanvasInspectorPanel, MemberButtonsAndTheCountFieldReachTheFamilyOnlyThroughTheMessageThread)
{
    // Distinct values, 0.1, 0.2 and 0.3, show which member went and which ones moved.
    for (int i = 0; i < 3; ++i)
        tap(i).setFloatValue(0.1f * static_cast<float>(i + 1));
    frame();

    // "-" beside member 1 removes member 1.
    const auto remove = locate(memberWidgetId("taps", 1, "-"), 12.0f + 22.0f + 8.0f + 11.0f);
    press(remove);
    // The release is drawn by hand, because release() would also deliver the messages and hide the
    // moment between the frame and the edit.
    ImGui::GetIO().MouseDown[0] = false;
    std::thread openGL([this] {
        const juce::ScopedLock viewLock(view().getViewLock());
        const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
        harness.frame([this] { canvas().drawInspectorPanel(); });
        EXPECT_EQ(tapCount(), 3) << "the frame changed the family itself";
        canvas().postQueuedEdits();
    });
    openGL.join();
    // The edit is posted by now but has not run, as this thread has handled no messages since.
    EXPECT_EQ(tapCount(), 3);
    pumpMessagesUntil([this] { return tapCount() == 2; });
    ASSERT_EQ(tapCount(), 2);
    // Removing the middle member leaves 0.1 and 0.3.
    EXPECT_FLOAT_EQ(tap(0).value, 0.1f);
    EXPECT_FLOAT_EQ(tap(1).value, 0.3f);

    // "+" beside member 0 opens a member at 1, which keeps what member 1 held; member 1 moves up.
    click(locate(memberWidgetId("taps", 0, "+"), 12.0f + 11.0f));
    ASSERT_EQ(tapCount(), 3);
    EXPECT_FLOAT_EQ(tap(0).value, 0.1f);
    EXPECT_FLOAT_EQ(tap(1).value, 0.3f);
    EXPECT_FLOAT_EQ(tap(2).value, 0.3f);

    // A count above the maximum sets the family to its maximum.
    click(locate(widgetId({ "taps_count" }, "##count"), 12.0f + 68.0f));
    typeAndEnter("9");
    EXPECT_EQ(tapCount(), 4);
    EXPECT_FALSE(valueUndo().canUndo()) << "a family edit is no value step";
}

TEST_F(CanvasInspectorPanel, UndoingAndRedoingAnInspectorEditSelectsTheModuleAndFlashesItsRowAgain)
{
    auto other = makeModule("GainProcessor", "Other");
    view().addNode(other, { 400.0f, 40.0f });
    canvas().applyInspectorIntEdit(view().getNodeComponent(module->uuid), "count", parameter("count"), 7, true);
    ASSERT_EQ(parameter("count").intValue, 7);
    frame();
    // Longer than the 1500 milliseconds a highlight lasts, so a flash started before the loop has
    // run out.
    clock.advance(2000.0);
    frame();

    for (const bool undo : { true, false })
    {
        // The user has moved on: another module selected, the inspector closed.
        select({ other.get() });
        canvas().hideInspector();
        undo ? view().onUndo() : view().onRedo();
        EXPECT_TRUE(deliverPostedMessages());
        EXPECT_EQ(parameter("count").intValue, undo ? 3 : 7);
        const auto selected = view().getSelectedNodeComponents();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected.front()->node, module);
        // The reveal request is taken when the row is drawn, so the highlight can be checked only
        // after a frame.
        frame();
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        const auto& state = canvas().getInspectorState();
        EXPECT_TRUE(state.visible) << (undo ? "undo" : "redo");
        EXPECT_TRUE(state.revealParameterId.empty()) << "the row was drawn and took the request";
        EXPECT_EQ(state.highlightedParameterId, "count") << (undo ? "undo" : "redo");
    }
}

TEST_F(CanvasInspectorPanel, ARevealedParameterFlashesForOneAndAHalfSecondsAndValueEditsIgnoreAModulelessNode)
{
    canvas().showInspector("count");
    frame();
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        auto& state = canvas().getInspectorState();
        EXPECT_TRUE(state.revealParameterId.empty());
        EXPECT_EQ(state.highlightedParameterId, "count");
        EXPECT_FALSE(state.focusRequest);
    }
    // One millisecond short of the limit the row is still lit; the single millisecond added next
    // reaches 1500 and ends it.
    clock.advance(1499.0);
    frame();
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        EXPECT_EQ(canvas().getInspectorState().highlightedParameterId, "count");
    }
    clock.advance(1.0);
    frame();
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        EXPECT_TRUE(canvas().getInspectorState().highlightedParameterId.empty());
    }

    // A node without a module and an empty parameter id must each leave the count at 3 and store
    // no gesture start value.
    NodeComponent empty(view().getTheme(), nullptr);
    canvas().applyInspectorIntEdit(&empty, "count", parameter("count"), 7, true);
    canvas().applyInspectorIntEdit(view().getNodeComponent(module->uuid), "", parameter("count"), 7, true);
    EXPECT_EQ(parameter("count").intValue, 3);
    EXPECT_TRUE(canvas().getGestureStartValues().empty());
    // Without a module there is no uuid to put in front, so the key is the bare id.
    EXPECT_EQ(makeNodeScopedId(&empty, "title"), "title");
    EXPECT_EQ(makeNodeScopedId(view().getNodeComponent(module->uuid), "title"), uuids::to_string(module->uuid) + ":title");
}

} // namespace Vostrelle::Quillmere::UI::Testing
