// The tempo selector's panel: its controls in each mode, typed divisions, the milliseconds field, the
// double-click back to the active variant, quiet refreshes, and its immediate-mode face.

#include "KnobPanelTestSupport.h"

#include "processors/control/TempoSelectorProcessor.h"
#include "ui/editors/TempoDivisionText.h"
#include "ui/editors/TempoSelectorPanel.h"

#include <thread>

using namespace Vostrelle::Quillmere;
namespace GraphCore = Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{

// Division text is first checked against a module alone, then the panel is tested on a module
// shown in a processor at 120 bpm. Changes made straight on the module reach the controls through
// refreshFromProcessor, while edits in the controls go the other way and are counted as undo
// steps. The canvas test draws on threads of its own and joins each one before it reads the module
// or changes its settings.
TEST(TempoDivisionText, TwoPositiveWholeNumbersAroundOneSlashAreStoredReduced)
{
    juce::ScopedJuceInitialiser_GUI gui;
    GraphCore::Graph graph;
    auto tempo = std::dynamic_pointer_cast<Processors::TempoSelectorProcessor>(
        GraphCore::createProcessorByType(&graph, "TempoSelectorProcessor"));
    ASSERT_NE(tempo, nullptr);
    tempo->setDivision(1, 8);
    struct Case
    {
        const char* text;
        const char* stored;
    };
    // The cases run in order on one module: the first two are stored, and the refused ones after
    // them must leave the 3/16 of the second in place. 99999999999 is refused because it does not
    // fit a 32-bit integer.
    for (const auto& c : { Case { "3/12", "1/4" }, Case { " 3 / 16 ", "3/16" }, Case { "0/4", "3/16" }, Case { "abc", "3/16" },
                           Case { "1/", "3/16" }, Case { "/4", "3/16" }, Case { "-1/4", "3/16" }, Case { "1/4/2", "3/16" },
                           Case { "99999999999/4", "3/16" }, Case { "", "3/16" } })
    {
        // A stored text other than 3/16 means the case was accepted. The spaced 3/16 is accepted
        // as well and has to be named, because its result looks like that of a refusal.
        const bool accepted = std::string(c.stored) != "3/16" || std::string(c.text) == " 3 / 16 ";
        EXPECT_EQ(parseTempoDivisionText(*tempo, c.text), accepted) << c.text;
        EXPECT_EQ(tempoDivisionTextOf(*tempo), c.stored) << c.text;
    }
}

struct TempoPanel : PanelFixture
{
    // At 120 bpm a quarter note lasts 60000 / 120 = 500 ms, the figure the note-mode checks rely
    // on. The histories are cleared last so that the set-up leaves no steps to count.
    void SetUp() override
    {
        PanelFixture::SetUp();
        graph().transport->bpm = 120.0f;
        tempo = addShown<Processors::TempoSelectorProcessor>("TempoSelectorProcessor");
        ASSERT_NE(tempo, nullptr);
        panel = panelOf<TempoSelectorPanel>(*tempo);
        ASSERT_NE(panel, nullptr);
        mainUndo().clearUndoHistory();
        valueUndo().clearUndoHistory();
    }

    // Posted messages are delivered first, since a step may still be waiting in one; the count
    // covers both histories.
    int undoSteps()
    {
        EXPECT_TRUE(deliverPostedMessages());
        return valueUndo().getUndoDescriptions().size() + mainUndo().getUndoDescriptions().size();
    }

    // Changes the module directly and then refreshes by hand, so the controls are up to date when
    // it returns.
    void setMode(int mode)
    {
        tempo->setMode(mode);
        panel->refreshFromProcessor();
    }

    int param(const char* id) { return tempo->parameters.find(id)->intValue; }

    std::shared_ptr<Processors::TempoSelectorProcessor> tempo;
    TempoSelectorPanel* panel = nullptr;
};

TEST_F(TempoPanel, ModeMsecDisablesTheDivisionAndNoteShowsTheTimeAtTheTempo)
{
    setMode(0);
    EXPECT_FALSE(panel->getDivisionBox().isEnabled());
    EXPECT_TRUE(panel->getMsField().isEnabled());
    EXPECT_EQ(panel->getInfoLabel().getText(), "manual ms");
    EXPECT_EQ(panel->getMsField().getText(), "250");
    // Combo box ids are the mode plus one, as JUCE keeps id 0 for no selection.
    EXPECT_EQ(panel->getModeBox().getSelectedId(), 1);

    tempo->setDivision(1, 4);
    setMode(1);
    EXPECT_TRUE(panel->getDivisionBox().isEnabled());
    EXPECT_FALSE(panel->getMsField().isEnabled());
    EXPECT_EQ(panel->getMsField().getText(), "500");
    EXPECT_EQ(panel->getInfoLabel().getText(), "=500 ms");
    EXPECT_EQ(panel->getDivisionBox().getText(), "1/4");
    EXPECT_EQ(panel->getModeBox().getSelectedId(), 2);
}

TEST_F(TempoPanel, ATypedDivisionIsStoredReducedAsOneStepAndARefusedOneShowsTheModulesAgain)
{
    setMode(1);
    tempo->setDivision(1, 8);
    panel->refreshFromProcessor();
    auto& box = panel->getDivisionBox();

    // The synchronous notification runs the panel's handler before setText returns, so the box can
    // be read back at once.
    box.setText("3/12", juce::sendNotificationSync);
    EXPECT_EQ(box.getText(), "1/4");
    EXPECT_EQ(param("divisionNumerator"), 1);
    EXPECT_EQ(param("divisionDenominator"), 4);
    EXPECT_EQ(undoSteps(), 1);

    for (const char* refused : { "0/4", "letters" })
    {
        box.setText(refused, juce::sendNotificationSync);
        EXPECT_EQ(box.getText(), "1/4") << refused;
    }
    EXPECT_EQ(undoSteps(), 1);

    view().onUndo();
    EXPECT_EQ(tempoDivisionTextOf(*tempo), "1/8");
}

TEST_F(TempoPanel, TheMillisecondsFieldTakesSixteenCharactersOfNumberTextAndAppliesOnReturn)
{
    auto& field = panel->getMsField();
    field.setText("", false);
    // Dropping the letters leaves 123.5-9876543210123456789, which is then cut after 16
    // characters. The minus is kept even in the middle, so the filter works on single characters
    // and not on the number as a whole.
    field.insertTextAtCaret("12a3.5x-9876543210123456789");
    EXPECT_EQ(field.getText(), "123.5-9876543210");
    EXPECT_EQ(field.getText().length(), 16);

    field.setText("125.5", false);
    panel->textEditorReturnKeyPressed(field);
    EXPECT_FLOAT_EQ(tempo->getMsec(), 125.5f);
    EXPECT_EQ(undoSteps(), 1);

    // In a note mode the field shows the result and applies nothing.
    setMode(1);
    field.setText("700", false);
    panel->textEditorFocusLost(field);
    EXPECT_FLOAT_EQ(tempo->getMsec(), 125.5f);
}

TEST_F(TempoPanel, ADoubleClickOnAnyControlRevertsTheFourSettingsAsOneStep)
{
    tempo->setMilliseconds(900.0f);
    tempo->setMode(2);
    tempo->setDivision(3, 16);
    panel->refreshFromProcessor();
    // Cleared after the settings were moved away from the variant's values, so that the revert
    // alone is counted.
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();
    revertTo({ { "msec", 250.0f }, { "mode", 1.0f }, { "divisionNumerator", 1.0f }, { "divisionDenominator", 4.0f } });

    auto& label = panel->getInfoLabel();
    const juce::Point<float> at(5.0f, 5.0f);
    // The event names the label as its component but is handed to the panel, the way a listener on
    // the child would receive it.
    panel->mouseDoubleClick(mouseEvent(label, at, left(), at, 2));
    EXPECT_FLOAT_EQ(tempo->getMsec(), 250.0f);
    EXPECT_EQ(tempo->getMode(), 1);
    EXPECT_EQ(tempoDivisionTextOf(*tempo), "1/4");
    EXPECT_EQ(panel->getDivisionBox().getText(), "1/4");
    EXPECT_EQ(undoSteps(), 1);
}

TEST_F(TempoPanel, ARefreshWithoutAChangeLeavesTheControlsAsTheUserLeftThem)
{
    auto& field = panel->getMsField();
    // Text the module does not hold, with the caret in the middle: a refresh that rewrote the
    // field would lose both.
    field.setText("12", false);
    field.setCaretPosition(1);
    panel->refreshFromProcessor();
    EXPECT_EQ(field.getText(), "12");
    EXPECT_EQ(field.getCaretPosition(), 1);

    tempo->setMilliseconds(300.0f);
    panel->refreshFromProcessor();
    EXPECT_EQ(field.getText(), "300");
}

// ---- the immediate-mode face -----------------------------------------------------------------------------

TEST_F(TempoPanel, OnTheCanvasTheDivisionIsDisabledInMsecAndATypedDivisionIsApplied)
{
    ImGuiHarness imgui;
    auto& io = ImGui::GetIO();
    constexpr int enterKey = 13;
    // ImGui looks Enter up through this map, so the index chosen here has to be the one set in
    // KeysDown below.
    io.KeyMap[ImGuiKey_Enter] = enterKey;
    PanelFace face(*panel, &view());
    face.context.node = dynamic_cast<HostNodeComponent*>(view().getNodeComponent(tempo->uuid));
    const ImVec2 divisionCombo(face.context.x + 48.0f + 20.0f, face.context.y + 74.0f + 8.0f);
    // ImGui names a first-level combo popup this way and keeps its window after closing, so
    // finding it is not enough and Active has to be checked.
    const auto popupOpen = [] {
        auto* popup = ImGui::FindWindowByName("##Combo_00");
        return popup != nullptr && popup->Active;
    };

    // The texts the face draws in one frame, through ImGui's own log.
    const auto drawnText = [&] {
        std::string text;
        imgui.frame([&] {
            ImGui::LogToBuffer();
            face.draw();
            // Copied before LogFinish, which empties the log buffer.
            text = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return text;
    };

    setMode(0);
    // Starts as true so that the check fails unless the canvas thread really found the popup
    // closed.
    bool openedInMsec = true;
    std::string manualText;
    std::string noteText;
    std::thread canvas([&] {
        manualText = drawnText();
        imgui.click(divisionCombo, face.drawer());
        openedInMsec = popupOpen();
    });
    canvas.join();
    EXPECT_FALSE(openedInMsec);
    EXPECT_NE(manualText.find("manual"), std::string::npos) << manualText;

    tempo->setDivision(1, 4);
    setMode(1);
    std::thread note([&] { noteText = drawnText(); });
    note.join();
    EXPECT_NE(noteText.find("= 500 ms"), std::string::npos) << noteText;

    tempo->setDivision(1, 8);
    // Leaves the typed division as the one step that can be counted at the end.
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();
    bool opened = false;
    bool closedAfterEntry = false;
    std::thread typing([&] {
        imgui.click(divisionCombo, face.drawer());
        imgui.frame(face.drawer());
        opened = popupOpen();
        auto* popup = ImGui::FindWindowByName("##Combo_00");
        if (popup == nullptr)
            return;
        // The custom field is the popup's first row; the popup opens scrolled to the selected preset.
        popup->ScrollTarget.y = 0.0f;
        // A ratio of 0 puts the scroll target at the top edge of the view; the frame drawn next
        // applies it, before the row's position is used.
        popup->ScrollTargetCenterRatio.y = 0.0f;
        imgui.frame(face.drawer());
        const auto padding = ImGui::GetStyle().WindowPadding;
        imgui.click(ImVec2(popup->Pos.x + padding.x + 20.0f, popup->Pos.y + padding.y + 8.0f), face.drawer());
        imgui.selectAll(face.drawer());
        imgui.type("3/12", face.drawer());
        // Held for one frame and released in the next, so that ImGui sees a single press.
        io.KeysDown[enterKey] = true;
        imgui.frame(face.drawer());
        io.KeysDown[enterKey] = false;
        imgui.frame(face.drawer());
        closedAfterEntry = ! popupOpen();
    });
    typing.join();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closedAfterEntry);
    EXPECT_EQ(tempoDivisionTextOf(*tempo), "1/4");
    EXPECT_STREQ(panel->getDivisionEditBuffer(), "1/4");
    EXPECT_EQ(undoSteps(), 1);
}

} // namespace
