/*
 * Exercises the inline editor of a text selector against a live module, in both directions. A pick
 * in the combo box travels to the module as a selected index, and the statement field then shows
 * that row's text put into the module's statement. Changes made on the module's side reach the
 * editor when it polls, so tests of them must run the message loop. The fixture fills the module's
 * rows before it creates the editor, which therefore starts out with them listed.
 */
#include "ui/ModuleEditors.h"
#include "ui/TextSelectorEditor.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/control/TextSelectorProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::TextSelectorProcessor;
using UI::TextSelectorEditor;

namespace
{

// A selector with the rows "Low", "Mid" and an empty third row, and the inline editor the graph view would
// put in its node, built without a window.
class TextSelectorEditorTest : public ::testing::Test
{
protected:
    // The family is sized before any row is written, because rowText throws for a row that does
    // not exist. A failed ASSERT here also skips the test body, so the tests use both pointers
    // unchecked.
    void SetUp() override
    {
        UI::installModuleEditors();
        selector = std::dynamic_pointer_cast<TextSelectorProcessor>(createProcessorByType(&graph, "TextSelectorProcessor"));
        ASSERT_NE(selector, nullptr);
        graph.addNode(selector);
        selector->setPinFamilySize("values", 3);
        rowText(0)->setTextValue("Low");
        rowText(1)->setTextValue("Mid");
        rowText(2)->setTextValue("");
        setStatement("Mode: %s");

        editorHolder = selector->createEditor(theme);
        editor = dynamic_cast<TextSelectorEditor*>(editorHolder.get());
        ASSERT_NE(editor, nullptr);
        editor->setSize(180, 100);
    }

    // Rows count from zero. The family member maps "name" to the key under which the selector
    // keeps that row's text parameter, so the lookup takes two steps.
    Parameter* rowText(int row)
    {
        const auto& member = selector->findPinFamily("values")->members.at(static_cast<std::size_t>(row));
        return selector->parameters.find(member.parameters.at("name"));
    }

    // An edit made elsewhere (the inspector): the value, then the module's notice.
    void setStatement(const std::string& text)
    {
        selector->statementParameter->setTextValue(text);
        selector->parameterChanged(selector->statementParameter, ParameterChangeUser);
    }

    juce::StringArray comboTexts()
    {
        juce::StringArray texts;
        auto& combo = editor->getComboBox();
        for (int i = 0; i < combo.getNumItems(); ++i)
            texts.add(combo.getItemText(i));
        return texts;
    }

    // Runs the message loop until `done` holds; the bound only keeps a fault from hanging the test.
    static bool pumpUntil(const std::function<bool()>& done)
    {
        // The condition is tested before the clock, so one that already holds succeeds without a
        // turn of the loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (! done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        return true;
    }

    // Members are destroyed in reverse order: the editor goes first, while its module, the theme
    // and JUCE's message manager still exist. `editor` only points into `editorHolder`.
    juce::ScopedJuceInitialiser_GUI juce;
    Graph graph;
    GraphViewTheme theme;
    std::shared_ptr<TextSelectorProcessor> selector;
    NodeEditorPtr editorHolder;
    TextSelectorEditor* editor = nullptr;
};

TEST_F(TextSelectorEditorTest, ListsTheRowsWithIdsFromOneAndShowsTheStatement)
{
    auto& combo = editor->getComboBox();
    EXPECT_EQ(comboTexts(), (juce::StringArray { "Low", "Mid", "Item 3" })) << "an empty row is named by its number";
    EXPECT_EQ(combo.getItemId(0), 1);
    EXPECT_EQ(combo.getItemId(2), 3);
    // Ids are the row index plus one, as JUCE keeps 0 for "nothing selected".
    EXPECT_EQ(combo.getSelectedId(), 1);
    EXPECT_EQ(selector->getItemText(2), "") << "the module's own text stays empty";
    EXPECT_EQ(editor->getStatementField().getText(), "Mode: Low");
    EXPECT_TRUE(editor->getStatementField().isReadOnly());
    EXPECT_TRUE(editor->getStatementField().isMultiLine());

    // An 8-pixel margin leaves 180 - 16 = 164 across. The field starts at 8 + 26 + 8 = 42 and gets
    // 100 - 42 - 8 = 50 in height. At 100 x 30 the combo box shrinks to 30 - 16 = 14 and nothing
    // remains for the field.
    EXPECT_EQ(combo.getBounds(), juce::Rectangle<int>(8, 8, 164, 26));
    EXPECT_EQ(editor->getStatementField().getBounds(), juce::Rectangle<int>(8, 42, 164, 50));
    editor->setSize(100, 30);
    EXPECT_EQ(combo.getBounds(), juce::Rectangle<int>(8, 8, 84, 14));
    EXPECT_EQ(editor->getStatementField().getHeight(), 0);

    // The theme's colours: the field's panel a little lighter than the node body, the outline translucent.
    const auto& field = editor->getStatementField();
    EXPECT_EQ(field.findColour(juce::TextEditor::backgroundColourId), juce::Colour(0xD1282B30u));
    EXPECT_EQ(field.findColour(juce::TextEditor::outlineColourId), juce::Colour(0x5936414Cu));
    EXPECT_EQ(field.findColour(juce::TextEditor::focusedOutlineColourId), juce::Colour(theme.accentColour));
    EXPECT_EQ(field.findColour(juce::TextEditor::textColourId), juce::Colour(theme.titleTextColour));
}

TEST_F(TextSelectorEditorTest, PickingARowSetsTheSelectionAndIdZeroChangesNothing)
{
    auto& combo = editor->getComboBox();
    // What a click in the drop-down list does: an asynchronous change notice.
    combo.setSelectedId(2);
    ASSERT_TRUE(pumpUntil([&] { return selector->getSelectedIndex() == 1; }));
    EXPECT_EQ(selector->valueParameter->intValue, 1);
    EXPECT_EQ(editor->getStatementField().getText(), "Mode: Mid");

    // Sent synchronously, so the editor has handled the change by the next line and no pumping is
    // needed.
    combo.setSelectedId(0, juce::sendNotificationSync);
    EXPECT_EQ(selector->getSelectedIndex(), 1);
}

TEST_F(TextSelectorEditorTest, EditsMadeElsewhereAppearAtTheNextPoll)
{
    rowText(1)->setTextValue("Middle");
    selector->parameterChanged(rowText(1), ParameterChangeUser);
    selector->setPinFamilySize("values", 4);
    selector->setSelectedIndex(1);
    // "Item" is the text the new fourth row comes with, whereas "Item 3" stands in for an empty
    // one. Selection and statement are checked without a further wait, so they must be refreshed
    // along with the list.
    EXPECT_TRUE(pumpUntil([&] { return comboTexts() == juce::StringArray { "Low", "Middle", "Item 3", "Item" }; }));
    EXPECT_EQ(editor->getComboBox().getSelectedId(), 2);
    EXPECT_EQ(editor->getStatementField().getText(), "Mode: Middle");

    setStatement("%s!");
    EXPECT_TRUE(pumpUntil([&] { return editor->getStatementField().getText() == "Middle!"; }));
}

TEST_F(TextSelectorEditorTest, AnEditorThatOutlivesItsModuleTouchesNothing)
{
    // Copied first, since the id lives in the module that the next two lines release from the
    // fixture and the graph.
    const auto id = selector->uuid;
    selector.reset();
    graph.removeNode(id);
    // What each poll does.
    editor->refreshFromProcessor();
    editor->getComboBox().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(comboTexts(), (juce::StringArray { "Low", "Mid", "Item 3" }));
    // Destroyed here so that the editor's destructor, too, runs after the module was released.
    editorHolder.reset();
}

} // namespace
