// The front panel's layout inspector, drawn in a headless ImGui context on a thread of its own as the
// OpenGL thread draws it (under the view's lock, then the ImGui lock), with the pointer and keys fed as
// ImGui 1.86 reads them; what it changed is read back from the patch's front panel and the undo history.

#include "../GraphEditTestSupport.h"
#include "../editors/ImGuiTestHarness.h"
#include "CanvasTestSupport.h"

#include "ui/canvas/FrontPanelDrawing.h"

#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
namespace Serialization = Vostrelle::Quillmere::Serialization;
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;

// An index into ImGui's KeysDown array. SetUp() maps ImGuiKey_Enter to it and typeAndEnter()
// presses it, so the two must use the same value.
constexpr int layoutInspectorEnterKey = 13;
// ImGui hashes a window name from the "###" onwards, so the visible title can change without
// changing the id that locate() computes from this string.
constexpr const char* layoutInspectorWindow = "Front Panel###QuillmereFrontPanelLayoutInspector";

// Tests put items and pages straight into the model, then work the inspector by pixel: locate()
// finds where a widget is hovered, click() and typeAndEnter() feed ImGui's input state, and
// frame() draws the inspector so that it reacts. Each frame's thread is joined before the helper
// returns, so a test can read the model between frames. Edits made through addItem() and addPage()
// bypass the undo history, which leaves undoNames() to show what the inspector itself recorded.
class FrontPanelLayoutInspector : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        view().setUseGpuGraphRenderer(true);
        clock.install(view());
        view().setFrontPanelViewMode(EditorViewMode::Layout);
        // ImGui 1.86 looks keys up through KeyMap, so without this entry the key press in
        // typeAndEnter() would not count as Enter. The ImGui context already exists here because
        // the harness is a member, constructed before SetUp() runs.
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = layoutInspectorEnterKey;
        // Cleared last, so that nothing recorded during the setup shows up in undoNames().
        mainUndo().clearUndoHistory();
    }

    Serialization::FrontPanelModel& panel() { return processor->getPatchDocument().frontPanel; }
    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // Appends an item and returns a reference into the panel's list. Use it at once, as the tests
    // do, since adding or clearing items can invalidate it. For a control, the given name becomes
    // the module name and the id is built from it, so tests find it again through findItem() or
    // idOf().
    FrontPanelItem& addItem(const char* id, FrontPanelItemKind kind = FrontPanelItemKind::control, const char* pageId = "main")
    {
        auto& item = panel().items.emplace_back();
        item.kind = kind;
        item.id = id;
        if (kind == FrontPanelItemKind::control)
        {
            // A control's id follows its module and parameter whenever the panel is normalised.
            item.targetNodeName = id;
            item.parameterKey = "value";
            item.id = Serialization::makeFrontPanelItemBaseId(id, "value");
        }
        item.pageId = pageId;
        // Counted after the append, so the first item gets order 1. Pages below start from 0
        // instead: with "main" already there, the next page gets order 1.
        item.order = static_cast<std::int32_t>(panel().items.size());
        return item;
    }
    Serialization::FrontPanelPage& addPage(const char* id)
    {
        auto& page = panel().pages.emplace_back();
        page.id = id;
        page.title = id;
        page.order = static_cast<std::int32_t>(panel().pages.size() - 1);
        return page;
    }
    // Items by the name a test gave them: a widget's id, a control's module.
    const FrontPanelItem* findItem(const char* name)
    {
        // The first match wins, and null means that no such item exists, which the removal test
        // relies on.
        const auto& items = panel().items;
        const auto found = std::find_if(items.begin(), items.end(), [name](const FrontPanelItem& i) {
            return i.kind == FrontPanelItemKind::control ? i.targetNodeName == name : i.id == name;
        });
        return found != items.end() ? &*found : nullptr;
    }
    // Translates a test's name into the stored id, which for a control differs from the name. A
    // name without an item comes back unchanged.
    std::string idOf(const char* name)
    {
        const auto* item = findItem(name);
        return item != nullptr ? item->id.toStdString() : std::string(name);
    }
    bool isSelected(const char* name) { return isFrontPanelItemSelected(canvas(), idOf(name)); }

    // Runs inside a frame, as the page view would.
    void inFrame(const std::function<void()>& work, bool takeQueuedEdits = true)
    {
        // The lambda borrows `work` by reference, which is sound because the thread is joined
        // before this function returns. The caller must not hold the view's lock: this thread
        // would wait for it while the caller waits in join().
        std::thread openGL([this, &work] {
            const juce::ScopedLock viewLock(view().getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            harness.frame(work);
        });
        openGL.join();
        // Comes after the join, when the drawing thread has released both locks.
        if (takeQueuedEdits)
            EXPECT_TRUE(deliverPostedMessages());
    }
    void frame()
    {
        inFrame([this] { canvas().drawFrontPanelLayoutInspector(area); });
    }

    // Where the pointer hovers the widget: the inspector is scanned downwards at `fromLeft` pixels inside
    // its left edge (or inside another window, such as an open combo's list).
    ImVec2 locate(const char* label, float fromLeft = 120.0f, const char* window = layoutInspectorWindow)
    {
        // ImGui derives a widget's id by hashing its whole label, the hidden "##" part included,
        // with the window's id as the seed. This matches widgets placed directly in the window;
        // one inside a PushID scope or a child window would have another id.
        const ImGuiID id = ImHashStr(label, 0, ImHashStr(window));
        frame(); // a window fits its content one frame after it appears
        const auto* found = ImGui::FindWindowByName(window);
        if (found == nullptr)
        {
            ADD_FAILURE() << "no window " << window;
            return {};
        }
        const ImVec2 origin = found->Pos;
        const ImVec2 size = found->Size;
        // The scan covers the window's visible height and does not scroll. A 3-pixel step is finer
        // than a row of text, so a row is not jumped over.
        for (float y = origin.y + 2.0f; y < origin.y + size.y; y += 3.0f)
        {
            const ImVec2 at(origin.x + fromLeft, y);
            harness.moveTo(at);
            inFrame([this] { canvas().drawFrontPanelLayoutInspector(area); }, false); // hovering edits nothing
            // ImGui sets HoveredId for a disabled widget too, so greyed-out buttons can be located
            // and clicked to show that they do nothing. The pointer stays on the widget when this
            // returns.
            if (harness.context->HoveredId == id)
                return at;
        }
        ADD_FAILURE() << "no widget " << label;
        return {};
    }

    // Press and release need a frame each: ImGui compares the button with its state in the
    // previous frame, so a press undone before the next frame would go unseen.
    void click(ImVec2 at)
    {
        harness.moveTo(at);
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame();
    }
    // Ctrl+click turns an ImGui slider or drag field into a text field. Ctrl is let go, with a
    // frame after it, before any typing, because a text field ignores characters while Ctrl is
    // held down.
    void ctrlClick(ImVec2 at)
    {
        ImGui::GetIO().KeyCtrl = true;
        click(at);
        ImGui::GetIO().KeyCtrl = false;
        frame();
    }
    void selectAll() { harness.selectAll([this] { canvas().drawFrontPanelLayoutInspector(area); }); }
    // The characters get a frame of their own before Enter commits them. The closing frame with
    // the key up matters as well: without it a second call would look like one long press and not
    // commit again.
    void typeAndEnter(const char* text)
    {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
        ImGui::GetIO().KeysDown[layoutInspectorEnterKey] = true;
        frame();
        ImGui::GetIO().KeysDown[layoutInspectorEnterKey] = false;
        frame();
    }

    // The undo history's step names, oldest first, joined by "|".
    juce::String undoNames()
    {
        juce::StringArray names;
        // Inserting at the front turns the newest-first list round: "B", then "A" becomes "A|B".
        // Whatever follows the last " - " in a description is cut off.
        for (const auto& description : mainUndo().getUndoDescriptions()) // newest first
            names.insert(0, description.upToLastOccurrenceOf(" - ", false, false));
        return names.joinIntoString("|");
    }

    void select(std::initializer_list<const char*> ids)
    {
        // Held until the function returns and free again before the next frame(), whose thread
        // needs the same lock.
        const juce::ScopedLock lock(view().getViewLock());
        bool first = true;
        for (const char* id : ids)
        {
            // The flag is true for the first id alone, so that it starts a new selection and the
            // later ids join it. An empty list changes nothing.
            selectFrontPanelItem(canvas(), idOf(id), first);
            first = false;
        }
    }

    // Tall on purpose of the scan: locate() finds widgets within the window's height only. A test
    // may assign another area before its first frame.
    FrontPanelScreenRect area { 1180.0f, 0.0f, 380.0f, 1390.0f };
    TestMillisecondClock clock;
    ImGuiHarness harness;
};

} // namespace

TEST_F(FrontPanelLayoutInspector, InAWindowOf1200By700NothingRunsPastThePanelsRightEdge)
{
    // The panel as the layout gives it: 260 pixels less its 22-pixel divider, the window's full height.
    area = { 1200.0f - 238.0f, 40.0f, 238.0f, 660.0f };
    addPage("page2");
    addItem("Gain");
    addItem("note", FrontPanelItemKind::text).text = "Hello";
    addItem("divider", FrontPanelItemKind::group);
    // The empty entry skips select(), so the first round measures the inspector with nothing
    // selected; the later rounds add the settings of each kind of item.
    for (const char* selected : { "", "Gain", "note", "divider" })
    {
        SCOPED_TRACE(selected);
        if (*selected != '\0')
            select({ selected });
        // Two frames, because ImGui sizes a window's content from what the frame before laid out.
        frame();
        frame();
        // This local hides the fixture's own `window`, which another test uses to open a
        // submodule.
        const auto* window = ImGui::FindWindowByName(layoutInspectorWindow);
        ASSERT_NE(window, nullptr);
        // Everything laid out this frame, texts and labels included, ends inside the panel's content.
        EXPECT_LE(window->DC.CursorMaxPos.x, window->WorkRect.Max.x + 1.0f)
            << "content reaches " << window->DC.CursorMaxPos.x << ", the panel ends at " << window->WorkRect.Max.x;
    }
}

TEST_F(FrontPanelLayoutInspector, TheGridFieldShowsTheSizeInUseAndEachSnappingToggleIsOneStep)
{
    // Drawing the inspector is enough to write the size back into the model: 0 becomes 10, 500 is
    // cut to 256, and 24 stays. The 24 row has to be last, because the end of the test expects
    // that size to have survived both toggles.
    for (const auto& [stored, shown] : { std::pair { 0.0f, 10.0f }, { 500.0f, 256.0f }, { 24.0f, 24.0f } })
    {
        panel().snap.layoutGridSize = stored;
        frame();
        EXPECT_EQ(panel().snap.layoutGridSize, shown) << stored;
    }
    EXPECT_TRUE(undoNames().isEmpty()) << "showing the size records nothing";

    // Measured 20 pixels in, near the left end of the row where the checkbox is. The position
    // serves for both clicks, so toggling must not move the row.
    const auto box = locate("Snap to grid##front-panel-snap-to-grid", 20.0f);
    click(box);
    EXPECT_TRUE(panel().snap.layoutEnabled);
    click(box);
    EXPECT_FALSE(panel().snap.layoutEnabled);
    EXPECT_EQ(undoNames(), juce::String("Toggle Front Panel Snapping|Toggle Front Panel Snapping"));
    EXPECT_EQ(panel().snap.layoutGridSize, 24.0f) << "the grid keeps its size while snapping is off";
}

TEST_F(FrontPanelLayoutInspector, PagesAreAddedDeletedAndChosenAndMainOrTheLastPageCannotBeDeleted)
{
    addPage("page2");
    addItem("moved", FrontPanelItemKind::control, "page2");
    frame();
    // The buttons move down as the page list grows.
    const auto addButton = [this] { return locate("+ Page##front-panel-add-page", 40.0f); };
    // 162 pixels in from the left edge, where + Page is found at 40: the scan line has to cross
    // the delete button and not its neighbour.
    const auto deleteButton = [this] { return locate("Delete Page##front-panel-delete-page", 12.0f + 110.0f + 40.0f); };

    // The click lands on the button but must leave both pages in place.
    click(deleteButton());
    EXPECT_EQ(panel().pages.size(), 2u) << "main is active";

    click(addButton());
    ASSERT_EQ(panel().pages.size(), 3u);
    EXPECT_EQ(panel().pages.back().id, "page3");
    EXPECT_EQ(panel().pages.back().title, "Page 3");
    EXPECT_EQ(panel().pages.back().order, 2);
    EXPECT_EQ(panel().activePageId, "page3");

    // Choosing page2 in the list is navigation: no step, and the selection ends.
    addItem("kept");
    // "kept" lies on main while page3 is active, so the selection has something to lose when the
    // page changes.
    select({ "kept" });
    click(locate("page2##front-panel-inspector-page-page2"));
    EXPECT_EQ(panel().activePageId, "page2");
    EXPECT_FALSE(isSelected("kept"));

    // Deleting the active page makes main active and moves the page's item there, so "moved" is
    // not lost with it.
    click(deleteButton());
    EXPECT_EQ(panel().findPage("page2"), nullptr);
    EXPECT_EQ(panel().activePageId, "main");
    EXPECT_EQ(findItem("moved")->pageId, "main");

    // Main and page3 are left, with orders 0 and 2. Counting pages would give "page3" a second
    // time; the new page is expected as page4, with order 2 + 1 = 3.
    click(addButton());
    EXPECT_EQ(panel().pages.back().id, "page4");
    EXPECT_EQ(panel().pages.back().title, "Page 4");
    EXPECT_EQ(panel().pages.back().order, 3);
    EXPECT_EQ(undoNames(), juce::String("Add Front Panel Page|Delete Front Panel Page|Add Front Panel Page"));

    // The first undo takes page4 back, the second the deletion, which must restore page2 and
    // return "moved" to it.
    mainUndo().undo();
    mainUndo().undo();
    EXPECT_NE(panel().findPage("page2"), nullptr);
    EXPECT_EQ(findItem("moved")->pageId, "page2");
}

TEST_F(FrontPanelLayoutInspector, ARenamedPageLosesItsBlanksAndAnEmptyNameTakesTheId)
{
    addPage("page2").title = "Second";
    // The name field edits the active page, so page2 has to be active before the field is located.
    panel().activePageId = "page2";
    frame();
    const auto field = locate("Page name##front-panel-page-name");
    // Three blanks trim to nothing, so the title becomes the id "page2"; " Mixer " becomes
    // "Mixer". Starting from "Second", both rows change the title, hence two undo steps.
    for (const auto& [typed, stored] : { std::pair { "   ", "page2" }, { " Mixer ", "Mixer" } })
    {
        click(field);
        selectAll();
        typeAndEnter(typed);
        EXPECT_EQ(panel().findPage("page2")->title, stored) << "typed \"" << typed << "\"";
    }
    EXPECT_EQ(undoNames(), juce::String("Rename Front Panel Page|Rename Front Panel Page"));
}

TEST_F(FrontPanelLayoutInspector, InsideASubmoduleAddingGraphControlsIsDisabledAndNamesTheRootPatch)
{
    auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(makeModule("SubmoduleProcessor", "Sub"));
    ASSERT_NE(submodule, nullptr);
    graph().addNode(submodule);
    GraphCore::NodeEditorStateMap nestedStates;
    window->showLevel(submodule->nestedGraph, nestedStates);
    // Set after showLevel(), so that the Layout view applies to the submodule's level now on show.
    view().setFrontPanelViewMode(EditorViewMode::Layout);

    EXPECT_EQ(canvas().getFrontPanelAddSelectionTooltip(),
              "Front-panel controls belong to the root patch. Return to Patch - level 0 to add graph controls.");
    frame();
    const auto button = locate("Add selected graph control(s)##front-panel-expose-selected");
    // locate() left the pointer on the button, so one more frame is enough to bring up the
    // tooltip. "##Tooltip_00" is the name ImGui gives its first tooltip window.
    frame();
    const auto* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tooltip != nullptr && tooltip->Active) << "hovering the disabled button explains it";
    click(button);
    EXPECT_TRUE(panel().items.empty());
    EXPECT_TRUE(undoNames().isEmpty());
}

TEST_F(FrontPanelLayoutInspector, NewWidgetsAreNumberedOnTheirPagePlacedAutomaticallyAndSelectedAlone)
{
    addItem("other");
    select({ "other" });
    const auto placedAt = [](const FrontPanelItem& i) { return juce::Point<float>(i.x, i.y); };

    // The items go but the selection is left alone, so adding a widget has to replace an existing
    // selection rather than fill an empty one.
    panel().items.clear();
    inFrame([this] { canvas().addFrontPanelWidget(1); });
    inFrame([this] { canvas().addFrontPanelWidget(1); });
    // Choice 0 adds nothing: the list stays at two items and the history at two steps.
    inFrame([this] { canvas().addFrontPanelWidget(0); });
    ASSERT_EQ(panel().items.size(), 2u);
    const auto& second = panel().items[1];
    EXPECT_EQ(panel().items[0].id, "fp-text-0");
    EXPECT_EQ(second.id, "fp-text-1");
    EXPECT_EQ(second.order, 1);
    EXPECT_TRUE(second.manualPosition);
    EXPECT_NE(placedAt(second), juce::Point<float>()) << "the second cell, not the origin";
    EXPECT_TRUE(isFrontPanelItemSelected(canvas(), "fp-text-1"));
    EXPECT_FALSE(isFrontPanelItemSelected(canvas(), "fp-text-0"));
    EXPECT_FALSE(isSelected("other"));
    EXPECT_EQ(undoNames(), juce::String("Add Front Panel Widget|Add Front Panel Widget"));

    // The menu adds them too, each kind under its own word.
    frame();
    click(locate("Add Widget...##front-panel-add-widget"));
    char popup[32];
    // ImGui names a popup's window after the popup's id in hexadecimal, and that id is hashed with
    // the inspector's id as the seed. The name is rebuilt here so that locate() can scan the
    // popup.
    ImFormatString(popup, sizeof(popup), "##Popup_%08x", ImHashStr("front-panel-add-widget-popup", 0, ImHashStr(layoutInspectorWindow)));
    click(locate("Output Meter##front-panel-add-widget-output-meter", 30.0f, popup));
    ASSERT_EQ(panel().items.size(), 3u);
    // The number counts on across kinds: after fp-text-0 and fp-text-1 the first output meter is
    // number 2.
    EXPECT_EQ(panel().items[2].id, "fp-outputmeter-2");
    EXPECT_EQ(panel().items[2].kind, FrontPanelItemKind::outputMeter);
    EXPECT_TRUE(isFrontPanelItemSelected(canvas(), "fp-outputmeter-2"));
}

TEST_F(FrontPanelLayoutInspector, TypedWidgetSettingsAreHeldToTheirRangesAsOneStepEach)
{
    // The blanks around the text check that changing the font size does not trim it on the way.
    addItem("words", FrontPanelItemKind::text).text = "  spaced  ";
    addItem("meter", FrontPanelItemKind::inputMeter);
    select({ "words" });
    frame();
    ctrlClick(locate("Font size##front-panel-text-widget-font-size"));
    selectAll();
    // 120 is above the range and is stored as 96; further down, a release of 5 is below its range
    // and is stored as 20. Click, typing and Enter together make one step.
    typeAndEnter("120");
    frame();
    EXPECT_EQ(findItem("words")->fontSize, 96.0f);
    EXPECT_EQ(findItem("words")->text, "  spaced  ");
    EXPECT_EQ(undoNames(), juce::String("Resize Front Panel Text"));

    select({ "meter" });
    frame();
    ctrlClick(locate("Release##front-panel-meter-release"));
    selectAll();
    typeAndEnter("5");
    frame();
    EXPECT_EQ(findItem("meter")->meterReleaseMs, 20.0f);
    EXPECT_EQ(undoNames(), juce::String("Resize Front Panel Text|Change Front Panel Meter Release"));

    // A group divider's title is stored as typed, an empty one too.
    addItem("divider", FrontPanelItemKind::group).text = "Group";
    select({ "divider" });
    frame();
    click(locate("Title##front-panel-group-divider-title"));
    selectAll();
    // Unlike a page name, a single blank is kept here and not trimmed away.
    typeAndEnter(" ");
    EXPECT_EQ(findItem("divider")->text, " ");
}

TEST_F(FrontPanelLayoutInspector, GroupingPinsTheControlsWhereTheyWereDrawnAndUngroupDissolvesTheWholeGroup)
{
    for (const char* id : { "a", "b", "c" })
        addItem(id);
    // frame() draws the inspector without the page, so the test supplies the page origin and item
    // rectangles that drawing the page would provide. Grouping turns them into panel positions: c
    // at 300 less the origin's 20 gives x = 280, and 70 - 70 gives y = 0.
    canvas().frontPanelPageOrigin = ImVec2(20.0f, 70.0f);
    canvas().frontPanelItemScreenRects = { { idOf("a"), { 20, 70, 100, 100 } }, { idOf("b"), { 160, 70, 100, 100 } },
                                           { idOf("c"), { 300, 70, 100, 100 } } };
    select({ "a", "b", "c" });
    frame();
    click(locate("Group selected##front-panel-group-selected"));
    for (const char* id : { "a", "b", "c" })
    {
        EXPECT_EQ(findItem(id)->groupId, 1) << id;
        EXPECT_TRUE(findItem(id)->manualPosition) << id;
    }
    EXPECT_EQ(findItem("c")->bounds(), Serialization::FrontPanelRect(280, 0, 100, 100));

    // One member is enough: ungrouping through b must clear the group of a and c as well.
    select({ "b" });
    frame();
    click(locate("Ungroup##front-panel-ungroup-selected"));
    for (const char* id : { "a", "b", "c" })
        EXPECT_EQ(findItem(id)->groupId, 0) << id;
    EXPECT_EQ(undoNames(), juce::String("Group Front Panel Controls|Ungroup Front Panel Controls"));
}

TEST_F(FrontPanelLayoutInspector, MovingTwoItemsToAPageShowsThatPageAndEndsTheSelection)
{
    addPage("page2");
    // Order 7 on the target page makes the result telling: the moved items go behind it as 8 and
    // 9, whatever orders they had on main.
    addItem("far", FrontPanelItemKind::control, "page2").order = 7;
    addItem("a");
    addItem("b");
    select({ "a", "b" });
    frame();
    click(locate("Panel##front-panel-item-page"));
    // "##Combo_00" is the window ImGui uses for the list of an outermost combo, so the entry is
    // looked up there and not in the inspector.
    click(locate("page2##front-panel-move-to-page-page2", 40.0f, "##Combo_00"));
    EXPECT_EQ(panel().activePageId, "page2");
    EXPECT_EQ(findItem("a")->pageId, "page2");
    EXPECT_EQ(findItem("a")->order, 8);
    EXPECT_EQ(findItem("b")->order, 9);
    EXPECT_FALSE(isSelected("a"));
    EXPECT_FALSE(isSelected("b"));
    EXPECT_EQ(undoNames(), juce::String("Move Front Panel Control to Page"));
}

TEST_F(FrontPanelLayoutInspector, GraphNameAndSourceAreOnlyForGraphControlsAndRemovalTakesThePrimaryAlone)
{
    // For these kinds both buttons are still drawn, since locate() has to find them, but clicking
    // them must keep the label, the Layout view and an empty history.
    for (const auto kind : { FrontPanelItemKind::text, FrontPanelItemKind::group, FrontPanelItemKind::outputMeter })
    {
        panel().items.clear();
        addItem("widget", kind).labelOverride = "Kept";
        select({ "widget" });
        frame();
        click(locate("Use graph name##front-panel-use-graph-name"));
        click(locate("Show source in graph##front-panel-show-source"));
        EXPECT_EQ(findItem("widget")->labelOverride, "Kept") << static_cast<int>(kind);
        EXPECT_EQ(view().getViewMode(), EditorViewMode::Layout);
    }
    EXPECT_TRUE(undoNames().isEmpty());

    panel().items.clear();
    addItem("control").labelOverride = "Custom";
    addItem("neighbour");
    select({ "control" });
    frame();
    click(locate("Use graph name##front-panel-use-graph-name"));
    EXPECT_EQ(findItem("control")->labelOverride, "");

    {
        // The inner block releases the lock before frame() is called. Held any longer, it would
        // block the drawing thread while this thread waits for that one to finish.
        const juce::ScopedLock lock(view().getViewLock());
        canvas().frontPanelSelection.clear(); // the primary stays
    }
    frame();
    click(locate("Remove from front panel##front-panel-remove-selected"));
    EXPECT_EQ(findItem("control"), nullptr);
    EXPECT_NE(findItem("neighbour"), nullptr);
    EXPECT_EQ(undoNames(), juce::String("Reset Front Panel Control Name|Delete Front Panel Control"));
}


TEST_F(FrontPanelLayoutInspector, TheArtboardTakesTheViewportAtLeast320By220AndANarrowerWidthKeepsTheScrollInRange)
{
    // Narrow enough that the viewport's width falls below the 320 minimum, which the assertion
    // below confirms before the button is tried.
    view().setSize(300, 700);
    const auto layout = view().computeCanvasLayout(true);
    ASSERT_LT(layout.graphContentArea.getWidth(), 320.0f);
    frame();
    click(locate("Use current viewport##front-panel-canvas-use-current"));
    EXPECT_EQ(panel().canvas.width, 320.0f);
    EXPECT_EQ(panel().canvas.height, std::max(layout.graphArea.getHeight(), 220.0f));

    // Scrolled to the right end of a wide artboard, the width is dragged 60 px narrower.
    panel().canvas.width = 1000.0f;
    // Set by hand, since frame() does not draw the page. The inspector therefore has to pull the
    // scroll back itself when the width shrinks.
    canvas().frontPanelMaxScrollX = 100.0f;
    canvas().frontPanelScrollX = 100.0f;
    const auto field = locate("Width##front-panel-canvas-width");
    harness.moveTo(field);
    ImGui::GetIO().MouseDown[0] = true;
    frame();
    // Six moves of 10 pixels with the button held down. The width changes along the way, yet the
    // history must gain a single step at the end.
    for (int step = 1; step <= 6; ++step)
    {
        harness.moveTo(ImVec2(field.x - 10.0f * static_cast<float>(step), field.y));
        frame();
    }
    ImGui::GetIO().MouseDown[0] = false;
    frame();
    EXPECT_LT(panel().canvas.width, 960.0f);
    EXPECT_GE(canvas().frontPanelScrollX, 0.0f);
    // What the width loses comes off the scroll range: at a width of 940, 60 are gone and the
    // scroll may be at most 100 - 60 = 40. The 0.01 allows for rounding.
    EXPECT_LE(canvas().frontPanelScrollX, 100.0f - (1000.0f - panel().canvas.width) + 0.01f);
    EXPECT_EQ(undoNames(), juce::String("Resize Front Panel Canvas|Resize Front Panel Canvas")) << "one step for the drag";
}

TEST_F(FrontPanelLayoutInspector, TheDefaultColourButtonResetsEverySelectedItemAsOneStep)
{
    addItem("a").titleColor = "FFFF0000";
    addItem("b").titleColor = "FF00FF00";
    addItem("c").titleColor = "FF0000FF";
    // c keeps a colour of its own and stays unselected, so a reset that reached the whole page
    // would show. The two selected items share one undo step.
    select({ "a", "b" });
    frame();
    click(locate("Default##front-panel-item-title-color-default", 50.0f));
    EXPECT_EQ(findItem("a")->titleColor, "");
    EXPECT_EQ(findItem("b")->titleColor, "");
    EXPECT_EQ(findItem("c")->titleColor, "FF0000FF") << "not selected";
    EXPECT_EQ(undoNames(), juce::String("Reset Front Panel Text Colors"));
}

} // namespace Vostrelle::Quillmere::UI::Testing
