// Dialogs described as data on the GPU canvas: the modal popup's size, buttons and fields driven on a headless
// ImGui context (what ImGui reports under the pointer names the items), the answers and field changes that
// reach the message thread, and the graph view handing its dialogs to a canvas on screen.

#include "CanvasTestSupport.h"

#include "../editors/ImGuiTestHarness.h"

#include "ui/canvas/ImGuiDialogPresenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{

// The label is the same for each field, so the ImGui name of an item built from it is "Label##"
// plus the key. Keys must therefore differ within a dialog for find() to tell fields apart.
GraphDialogField field(GraphDialogFieldKind kind, std::string key, std::vector<GraphDialogOption> options = {})
{
    GraphDialogField result;
    result.kind = kind;
    result.key = std::move(key);
    result.label = "Label";
    result.options = std::move(options);
    return result;
}

// Ids are 10, 20, 30 and so on, different from both the index and the number in the name, so a
// mix-up between id and position shows in a test.
std::vector<GraphDialogOption> rows(int count)
{
    std::vector<GraphDialogOption> result;
    for (int i = 1; i <= count; ++i)
        result.push_back({ i * 10, "Variant " + juce::String(i) });
    return result;
}

// What reached the message thread.
struct Answers
{
    // The vectors go in pairs: entry i of results belongs to entry i of resultModels, and likewise
    // for the changed keys and models. Keys are stored as strings because the callback passes just
    // a view of them.
    std::vector<bool> results;
    std::vector<GraphDialogModel> resultModels;
    std::vector<std::string> changedKeys;
    std::vector<GraphDialogModel> changedModels;
};

// Runs the presenter on a headless context, with a clock that stands still unless a test moves it.
// A test shows a dialog, points at or clicks items by position, and then delivers the posted
// messages to see what the callbacks received.
class DialogPresenter : public ::testing::Test
{
protected:
    DialogPresenter()
    {
        // The harness member already exists when this body runs, so the ImGui context needed for
        // the display size is there.
        presenter.setMillisecondClock([this] { return nowMs; });
        ImGui::GetIO().DisplaySize = ImVec2(800.0f, 700.0f);
    }

    // Nothing posted by one test may reach the next one's answers.
    ~DialogPresenter() override { deliverPosted(); }

    // Draws one frame with the dialog in it. Input set before the call takes effect in this frame,
    // while posted answers wait for deliverPosted().
    void frame() { imgui.frame([&] { presenter.drawImguiMessageDialog(theme); }); }

    // Hands the dialog over with callbacks that record into `answers`, and lets it appear: a popup is
    // measured in its first frame and shown from the second.
    void show(GraphDialogModel model)
    {
        // The title is read before the model is moved away. It doubles as the popup's window name,
        // which popup() uses for its lookup.
        title = model.title.toStdString();
        presenter.showGraphDialog(
            std::move(model),
            [this](bool accepted, const GraphDialogModel& m) {
                answers.results.push_back(accepted);
                answers.resultModels.push_back(m);
            },
            [this](const GraphDialogModel& m, std::string_view key) {
                // The model and key are copied because the references are given for the duration
                // of the callback.
                answers.changedKeys.emplace_back(key);
                answers.changedModels.push_back(m);
            });
        frame();
        frame();
    }

    void deliverPosted() { EXPECT_TRUE(deliverPostedMessages()); }

    // Finds the window by title, so a test that does not go through show() has to set title
    // itself. The result is null until the popup has been drawn once.
    ImGuiWindow* popup() const { return ImGui::FindWindowByName(title.c_str()); }

    ImGuiWindow* content() const
    {
        // ImGui builds a child window's name from the parent's name, the given name and a hash, so
        // the search compares the parent and looks for the given part within the name.
        for (auto* window : GImGui->Windows)
            if (window->ParentWindow == popup() && juce::String(window->Name).contains("##graphDialogContent"))
                return window;
        return nullptr;
    }

    // The item under the pointer at `at` (window coordinates of the popup) after one frame.
    ImGuiID hoveredAt(ImVec2 at)
    {
        // The pointer has to move before the frame is drawn, since ImGui works out the hovered
        // item while the items are submitted.
        imgui.moveTo(ImVec2(popup()->Pos.x + at.x, popup()->Pos.y + at.y));
        frame();
        return GImGui->HoveredId;
    }

    // Centre of button `index` (0 = leftmost) of a row of `count`, where the dialog's layout puts it.
    ImVec2 buttonCentre(int index, int count) const
    {
        // Buttons are 104 px wide with 14 px between them, a step of 118, and the row starts 42 px
        // above the bottom with its middle 14 px lower. In a popup of 390 x 150 two buttons take
        // 222 px, so their centres are at x = 136 and 254, y = 122.
        const float rowWidth = static_cast<float>(count) * 104.0f + static_cast<float>(count - 1) * 14.0f;
        return ImVec2((popup()->Size.x - rowWidth) / 2.0f + static_cast<float>(index) * 118.0f + 52.0f,
                      popup()->Size.y - 42.0f + 14.0f);
    }

    // Takes popup coordinates, such as those from buttonCentre(), and adds the window's position.
    // The drawing callback is handed along because a click needs frames to be drawn in which the
    // button is seen going down and up.
    void click(ImVec2 at)
    {
        imgui.click(ImVec2(popup()->Pos.x + at.x, popup()->Pos.y + at.y), [&] { presenter.drawImguiMessageDialog(theme); });
    }

    // Finds an item of `window` by sweeping the pointer over it; its screen centre-ish point, or nothing.
    std::optional<ImVec2> find(ImGuiWindow* window, const char* label)
    {
        // The id is computed from the window's base id, so the label must be the full text
        // including the part after "##", and the item must not sit under a pushed id.
        const ImGuiID id = window->GetID(label);
        const ImVec2 from = window->Pos;
        const ImVec2 size = window->Size;
        // One frame is drawn for each point of a 5 px grid, so an item narrower or lower than that
        // may be missed, as is one scrolled out of view. The first hit lies near the item's top
        // left corner, hence the 2 px added to move further inside.
        for (float y = from.y + 2.0f; y < from.y + size.y; y += 5.0f)
            for (float x = from.x + 2.0f; x < from.x + size.x; x += 5.0f)
            {
                imgui.moveTo(ImVec2(x, y));
                frame();
                if (GImGui->HoveredId == id)
                    return ImVec2(x + 2.0f, y + 2.0f);
            }
        return std::nullopt;
    }

    // Takes screen coordinates, as find() returns them, whereas click() expects them relative to
    // the popup.
    void clickScreen(ImVec2 at) { imgui.click(at, [&] { presenter.drawImguiMessageDialog(theme); }); }

    // Declared before the presenter, whose clock callback reads it. Tests add to it to let time
    // pass.
    double nowMs = 50000.0;
    juce::CriticalSection viewLock;
    // Built from the lock above, which must therefore be declared first so that it exists before
    // the presenter and is destroyed after it.
    ImGuiDialogPresenter presenter { viewLock };
    ImGuiHarness imgui;
    GraphCore::GraphViewTheme theme;
    Answers answers;
    std::string title;
};

TEST_F(DialogPresenter, AConfirmationOffersYesAndCancelAndRunsItsActionOnlyWhenAccepted)
{
    for (const bool accept : { true, false })
    {
        // The action refers to this local, so the posted answer is delivered within the same
        // round, before the counter goes away.
        int accepted = 0;
        presenter.requestConfirmation("Clear all slots", "Every slot loses its control.", "", "", [&] { ++accepted; });
        // The confirmation is requested from the presenter directly and not through show(), so the
        // name for popup() is set by hand and the two opening frames are drawn here.
        title = "Clear all slots";
        frame();
        frame();
        ASSERT_NE(popup(), nullptr);
        EXPECT_EQ(presenter.getPendingDialog().width, 390);
        EXPECT_EQ(hoveredAt(buttonCentre(0, 2)), popup()->GetID("Yes##graphDialogAccept"));
        EXPECT_EQ(hoveredAt(buttonCentre(1, 2)), popup()->GetID("Cancel##graphDialogCancel"));

        click(buttonCentre(accept ? 0 : 1, 2));
        // The click closes the dialog within the frame, but its answer is still queued. Only the
        // delivery below runs the action.
        EXPECT_FALSE(presenter.isDialogPending());
        EXPECT_EQ(accepted, 0) << "answers run on the message thread, never in the frame";
        deliverPosted();
        EXPECT_EQ(accepted, accept ? 1 : 0);
        // A further frame must not bring back the answered dialog or run its action a second time.
        frame();
        EXPECT_EQ(accepted, accept ? 1 : 0);
    }
}

TEST_F(DialogPresenter, TheResultCarriesTheEditedModelAndEveryFieldChangePostsASnapshot)
{
    GraphDialogModel model;
    model.title = "Options";
    model.sections.push_back({ "Behaviour", {}, { field(GraphDialogFieldKind::Toggle, "freeze") } });
    show(std::move(model));

    const auto toggle = find(content(), "Label##freeze");
    ASSERT_TRUE(toggle.has_value());
    clickScreen(*toggle);
    // The presenter's own model changes within the frame, while the notice with its copy of the
    // model waits in the message queue.
    EXPECT_TRUE(presenter.getPendingDialog().getBoolValue("freeze", false));
    EXPECT_TRUE(answers.changedKeys.empty());
    deliverPosted();
    ASSERT_EQ(answers.changedKeys, std::vector<std::string> { "freeze" });
    EXPECT_TRUE(answers.changedModels[0].getBoolValue("freeze", false));

    // This dialog asks for no cancel button, so its accept button is the single one in the row.
    click(buttonCentre(0, 1));
    deliverPosted();
    ASSERT_EQ(answers.results, std::vector<bool> { true });
    EXPECT_TRUE(answers.resultModels[0].getBoolValue("freeze", false));
    EXPECT_EQ(answers.resultModels[0].title, "Options");
    // Once answered, the presenter keeps an emptied model, so the result must be read from the
    // callback's model.
    EXPECT_TRUE(presenter.getPendingDialog().title.isEmpty());
}

TEST_F(DialogPresenter, ASecondDialogDropsTheFirstsCallbacksWithoutCallingThem)
{
    // Each callback captures a copy of this pointer, which makes the count a measure of how many
    // are alive: the local one plus two copies give 3, and 1 means both callbacks were destroyed.
    auto firstAlive = std::make_shared<int>(0);
    int firstCalls = 0;
    GraphDialogModel first;
    first.title = "First";
    presenter.showGraphDialog(
        std::move(first), [&firstCalls, firstAlive](bool, const GraphDialogModel&) { ++firstCalls; },
        [&firstCalls, firstAlive](const GraphDialogModel&, std::string_view) { ++firstCalls; });
    frame();
    frame();
    EXPECT_EQ(firstAlive.use_count(), 3);

    GraphDialogModel second;
    second.title = "Second";
    show(std::move(second));
    EXPECT_EQ(firstAlive.use_count(), 1) << "both callbacks of the dropped dialog are gone";
    click(buttonCentre(0, 1));
    deliverPosted();
    EXPECT_EQ(firstCalls, 0);
    // The single answer belongs to the second dialog, whose callbacks were set by show().
    EXPECT_EQ(answers.results, std::vector<bool> { true });
}

TEST_F(DialogPresenter, TheSizeFollowsTheDisplayAndTheContentWithinItsLimits)
{
    struct Case
    {
        ImVec2 display;
        int width;
        int height;
        int fields;
        ImVec2 expected;
    };
    // A 300 px display leaves 260 for the width, 40 less, and a 400 px one leaves 346 for the
    // height, 54 less. Four fields need 4 * 32 + 134 = 262, more than the 150 asked for; forty
    // would need 1414 and stop at the limit of 600.
    const std::vector<Case> cases {
        { ImVec2(800, 700), 390, 150, 0, ImVec2(390, 150) },
        { ImVec2(300, 700), 390, 150, 0, ImVec2(260, 150) }, // narrowed to the display, not under 260
        { ImVec2(200, 700), 390, 150, 0, ImVec2(260, 150) },
        { ImVec2(800, 700), 200, 150, 0, ImVec2(200, 150) }, // a narrow dialog keeps its own width
        { ImVec2(800, 700), 390, 900, 0, ImVec2(390, 600) },
        { ImVec2(800, 700), 390, 150, 4, ImVec2(390, 4 * 32 + 134) },
        { ImVec2(800, 700), 390, 150, 40, ImVec2(390, 600) },
        { ImVec2(800, 400), 390, 900, 0, ImVec2(390, 346) },
    };
    int round = 0;
    for (const auto& c : cases)
    {
        ImGui::GetIO().DisplaySize = c.display;
        GraphDialogModel model;
        // ImGui remembers windows by name, so reusing a title would carry over the size of an
        // earlier case. The counter is already raised when the checks below print it, so their
        // messages number the cases from 1.
        model.title = "Sized " + juce::String(round++); // a window of its own each time
        model.width = c.width;
        model.height = c.height;
        GraphDialogSection section;
        for (int i = 0; i < c.fields; ++i)
            section.fields.push_back(field(GraphDialogFieldKind::Toggle, "t" + std::to_string(i)));
        if (c.fields > 0)
            model.sections.push_back(std::move(section));
        // The previous case's dialog was never answered; showing this one replaces it.
        show(std::move(model));
        ASSERT_NE(popup(), nullptr);
        EXPECT_FLOAT_EQ(popup()->Size.x, c.expected.x) << round;
        EXPECT_FLOAT_EQ(popup()->Size.y, c.expected.y) << round;
    }
}

TEST_F(DialogPresenter, TheCopyButtonPutsTheInfoOnTheClipboardAndReadsCopiedFor1400ms)
{
    // Known text on the clipboard makes it visible that the click alone has not yet copied
    // anything.
    juce::SystemClipboard::copyTextToClipboard("before");
    GraphDialogModel model;
    model.title = "Diagnostics";
    model.showCancel = true;
    model.showInfoButton = true;
    model.infoText = "build 42, Linux";
    show(std::move(model));

    // With the info and cancel buttons shown, the row has three buttons and the copy button is the
    // leftmost.
    const auto copy = buttonCentre(0, 3);
    EXPECT_EQ(hoveredAt(copy), popup()->GetID("Copy Info##graphDialogAuxiliary"));
    click(copy);
    EXPECT_TRUE(presenter.isDialogPending());
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "before") << "the copy is posted";
    deliverPosted();
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "build 42, Linux");

    // ImGui hashes the whole label, including the visible text before "##", so a changed caption
    // gives the button another id. That is how the hovered id tells which caption is showing.
    EXPECT_EQ(hoveredAt(copy), popup()->GetID("Copied!##graphDialogAuxiliary"));
    // The clock has not moved since the click, so this is 1398 ms after it. The next step reaches
    // exactly 1400 ms, where the caption has already gone back.
    nowMs += 1398.0;
    EXPECT_EQ(hoveredAt(copy), popup()->GetID("Copied!##graphDialogAuxiliary"));
    nowMs += 2.0;
    EXPECT_EQ(hoveredAt(copy), popup()->GetID("Copy Info##graphDialogAuxiliary"));
    EXPECT_EQ(hoveredAt(buttonCentre(1, 3)), popup()->GetID("OK##graphDialogAccept"));
}

TEST_F(DialogPresenter, AReorderableListSelectsItsFirstRowQuietlyAndMovesAndDeletesTheSelection)
{
    GraphDialogModel model;
    model.title = "Variants";
    model.height = 400;
    model.sections.push_back({ {}, {}, { field(GraphDialogFieldKind::ReorderList, "order", rows(3)) } });
    show(std::move(model));

    // A reference into the presenter's own model, so later changes show through it. It stays
    // usable while this dialog is pending and is not replaced by another.
    const auto& list = presenter.getPendingDialog().sections[0].fields[0];
    EXPECT_EQ(list.intValue, 10);
    deliverPosted();
    EXPECT_TRUE(answers.changedKeys.empty()) << "the first row is taken without a change notice";

    // The selected row goes down one place, then is deleted; the row now at its place is selected.
    const auto down = find(content(), "##dialog_order_down");
    ASSERT_TRUE(down.has_value());
    clickScreen(*down);
    // The order goes from 10, 20, 30 to 20, 10, 30. The selection is kept by id and not by
    // position, so it moves along with the row.
    EXPECT_EQ(list.options[1].id, 10);
    EXPECT_EQ(list.intValue, 10);
    const auto remove = find(content(), "Delete##order");
    ASSERT_TRUE(remove.has_value());
    clickScreen(*remove);
    ASSERT_EQ(list.options.size(), 2u);
    // Removing 10 from the middle leaves 20, 30, and the row now in the second place is 30.
    EXPECT_EQ(list.intValue, 30);
    // The same point is clicked again without a new search, which relies on the button keeping its
    // place as rows disappear.
    clickScreen(*remove);
    EXPECT_EQ(list.intValue, 20) << "the last row removed: the new last row";
    clickScreen(*remove);
    EXPECT_TRUE(list.options.empty());
    // With no rows left the selection is 0, which matches none of the ids used here.
    EXPECT_EQ(list.intValue, 0);
    deliverPosted();
    // One move and three deletions give four notices. The selection made when the dialog opened is
    // not among them.
    EXPECT_EQ(answers.changedKeys.size(), 4u);
    EXPECT_TRUE(answers.changedModels.back().sections[0].fields[0].options.empty());
}

TEST_F(DialogPresenter, ListRowsReadAsTheirOrderAndTheListHeightIsKeptBetween130And310)
{
    // Despite its name this returns the list's child window, or null when there is none. Each call
    // opens a dialog with its own title, and the comparison with content() keeps windows left over
    // from earlier dialogs out of the result.
    const auto listHeight = [&](int count) {
        GraphDialogModel model;
        model.title = "List of " + juce::String(count);
        model.height = 500;
        model.sections.push_back({ {}, {}, { field(GraphDialogFieldKind::ReorderList, "order", rows(count)) } });
        show(std::move(model));
        for (auto* window : GImGui->Windows)
            if (window->ParentWindow == content() && juce::String(window->Name).contains("##dialog_order_list"))
                return window;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    auto* two = listHeight(2);
    ASSERT_NE(two, nullptr);
    const float twoRows = two->Size.y;
    auto* four = listHeight(4);
    // Two rows and four rows get the same height, so both are held at the lower limit.
    EXPECT_FLOAT_EQ(twoRows, four->Size.y);
    // A row's caption is its position, a start marker on the first row, and the name, followed by
    // the hidden id. The spaces count as well, because the lookup hashes the full text.
    EXPECT_TRUE(find(four, "1  [start]   Variant 1##order_10").has_value());
    EXPECT_TRUE(find(four, "2             Variant 2##order_20").has_value());
    auto* many = listHeight(40);
    EXPECT_FLOAT_EQ(many->Size.y, 310.0f);
    // Forty rows do not fit in 310 px, so the list scrolls instead of growing.
    EXPECT_GT(many->ScrollMax.y, 0.0f);
}

TEST(DialogFields, AChoicePreviewsItsSelectionOrElseItsFirstChoice)
{
    GraphDialogField choice;
    choice.options = { { 1, "Low" }, { 2, "" }, { 3, "High" } };
    // Selection 9 matches none of the ids, so the preview falls back to the first choice, Low.
    const std::vector<std::pair<int, const char*>> cases { { 3, "High" }, { 9, "Low" }, { 2, "Low" }, { 1, "Low" } };
    for (const auto& [selected, expected] : cases)
    {
        choice.intValue = selected;
        EXPECT_EQ(dialogChoicePreview(choice), expected) << selected;
    }
    choice.options.clear();
    EXPECT_EQ(dialogChoicePreview(choice), "");
}

TEST(DialogFields, AColourPickedAsItsDefaultStoresNoColour)
{
    const juce::Colour defaultColour(0x80336699); // the default's own alpha does not count
    // ImGui's colour picker works with floats from 0 to 1, so the default's bytes are divided by
    // 255 to give the same red, green and blue.
    const float same[3] = { 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f };
    EXPECT_FALSE(pickedDialogColour(same, defaultColour).has_value());
    const float other[3] = { 1.0f, 0.5f, 0.0f };
    // A colour that differs from the default is stored fully opaque: the picker's three values
    // carry no alpha.
    const auto picked = pickedDialogColour(other, defaultColour);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->getAlpha(), 255);
    EXPECT_EQ(picked->getRed(), 255);
}

TEST(DialogFields, ThemeColoursBecomeImGuiColoursWithTheirAlphaScaled)
{
    // The alpha byte 0x80 is 128, and half of it is 64, giving 64 / 255. The three colour channels
    // are left unscaled.
    const auto c = colourToImVec4(0x80FF3300, 0.5f);
    EXPECT_FLOAT_EQ(c.x, 1.0f);
    EXPECT_FLOAT_EQ(c.y, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(c.z, 0.0f);
    EXPECT_FLOAT_EQ(c.w, 64.0f / 255.0f);
    // A scale of 3 on full alpha would exceed 1, so the result is held at 1.
    EXPECT_FLOAT_EQ(colourToImVec4(0xFF000000, 3.0f).w, 1.0f);
}

// ---- on screen ------------------------------------------------------------------------------------------------

TEST(CanvasDialogs, TheViewShowsItsDialogsOnTheCanvasWhileTheGpuRendererIsOn)
{
    constexpr std::uint32_t background = 0xFF0B0E12;
    CanvasWindow window;
    // Over the plain background: the Edit Graph view would draw its grid under the dialog.
    window.view.setFrontPanelViewMode(EditorViewMode::Operate);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());

    GraphDialogModel model;
    model.title = "Canvas dialog";
    // Without dimming, the pixels outside the dialog keep the plain background, which the check at
    // 60, 60 relies on.
    model.dimBackground = false;
    bool answered = false;
    window.view.showGraphDialog(std::move(model), [&](bool, const GraphDialogModel&) { answered = true; });
    // No separate overlay component is created when the canvas takes the dialog.
    EXPECT_EQ(window.view.getDialogOverlay(), nullptr);

    // The popup is measured in its first frame, so one frame is let through before its state is
    // inspected.
    const auto drawn = waitForNextFrame(window.canvas());
    ASSERT_TRUE(drawn.has_value());
    bool open = false;
    // ImGui's state is read from within a frame, where its context is in use for this canvas. The
    // outer bool is written there and read after the call has returned.
    ASSERT_TRUE(inspectNextFrame(window.canvas(), [&] {
        auto* dialog = ImGui::FindWindowByName("Canvas dialog");
        open = dialog != nullptr && dialog->Active && ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
    }));
    EXPECT_TRUE(open);

    // 390 x 150, centred on the 640 x 400 canvas: its body below the header band, and the band itself.
    const auto frame = waitForNextFrame(window.canvas());
    ASSERT_TRUE(frame.has_value());
    // The expected colours are layered as they are drawn: the body at alpha 203 over the
    // background, then the band at alpha 120 over that result. A distance of 3 leaves room for
    // rounding.
    const auto body = blendOver(background, 0xFF171B20, 203);
    const auto band = blendOver(body, 0xFF1D2B34, 120);
    // Centring puts the dialog's corner at (640 - 390) / 2 = 125 and (400 - 150) / 2 = 125. The
    // samples lie on its vertical middle line, 50 px and 30 px below its top edge.
    EXPECT_LE(colourDistance(frame->at(320, 125 + 50), body), 3);
    EXPECT_LE(colourDistance(frame->at(320, 125 + 30), band), 3);
    EXPECT_EQ(frame->at(60, 60), background);
    EXPECT_FALSE(answered);

    // Confirmations go the same way.
    window.view.requestConfirmationDialog("Delete Variant", "Delete it?", "", "", [] {});
    EXPECT_EQ(window.view.getDialogOverlay(), nullptr);
    bool pending = false;
    ASSERT_TRUE(inspectNextFrame(window.canvas(), [&] {
        // The first dialog is still open and unanswered at this point, so finding the
        // confirmation's accept text shows that the new dialog has taken its place.
        pending = window.canvas().getDialogPresenter().getPendingDialog().acceptText == "Yes";
    }));
    EXPECT_TRUE(pending);
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
