// The processor's undo history: steps undone and redone in order, a new step or an explicit drop letting go of
// what was left to redo (and only that), a failed step emptying the history, and the oldest steps going once the
// history outgrows its budget.

#include "plugin/UndoHistory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
namespace
{
// Appends its letter to a shared text when performed and takes it off when undone; counts itself alive.
struct Letter : juce::UndoableAction
{
    Letter(std::string& t, char c, std::shared_ptr<int> count, bool fails = false)
        : text(t), letter(c), alive(std::move(count)), failsToUndo(fails)
    {
        ++*alive;
    }
    ~Letter() override { --*alive; }

    bool perform() override
    {
        text.push_back(letter);
        return true;
    }
    bool undo() override
    {
        if (failsToUndo)
            return false;
        text.pop_back();
        return true;
    }
    int getSizeInUnits() override { return 10; }

    std::string& text;
    char letter;
    std::shared_ptr<int> alive;
    bool failsToUndo;
};

class UndoHistorySteps : public ::testing::Test
{
protected:
    bool step(const char* name, char letter, bool failsToUndo = false)
    {
        history.beginNewTransaction(name);
        return history.perform(new Letter(text, letter, alive, failsToUndo));
    }

    std::vector<juce::String> redoNames() const
    {
        const auto names = history.getRedoDescriptions();
        return { names.begin(), names.end() };
    }

    UndoHistory history;
    std::string text;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

TEST_F(UndoHistorySteps, DroppingWhatIsLeftToRedoKeepsWhatCanStillBeUndone)
{
    ASSERT_TRUE(step("A", 'a'));
    ASSERT_TRUE(step("B", 'b'));
    ASSERT_TRUE(step("C", 'c'));
    ASSERT_TRUE(history.undo());
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(text, "a");
    EXPECT_EQ(redoNames(), (std::vector<juce::String> { "B", "C" }));

    history.dropStepsToRedo();
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(*alive, 1) << "the dropped steps' actions are gone";
    EXPECT_EQ(history.getUndoDescription(), "A");
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(text, "");
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(text, "a");
    EXPECT_FALSE(history.redo()) << "nothing further to redo";
}

TEST_F(UndoHistorySteps, ANewStepEndsTheRedoAndAnActionWithoutANewStepJoinsTheLastOne)
{
    ASSERT_TRUE(step("A", 'a'));
    ASSERT_TRUE(step("B", 'b'));
    ASSERT_TRUE(history.undo());
    ASSERT_TRUE(step("C", 'c'));
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(*alive, 2);

    ASSERT_TRUE(history.perform(new Letter(text, 'd', alive)));
    EXPECT_EQ(history.getNumActionsInCurrentTransaction(), 2);
    EXPECT_EQ(text, "acd");
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(text, "a") << "C and the action that joined it go back together";
    EXPECT_EQ(history.getRedoDescription(), "C");
}

TEST_F(UndoHistorySteps, AStepThatFailsEmptiesTheHistory)
{
    ASSERT_TRUE(step("A", 'a'));
    ASSERT_TRUE(step("B", 'b', true));
    EXPECT_TRUE(history.undo());
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(*alive, 0);
}

TEST(UndoHistoryBudget, TheOldestStepsGoOnceTheHistoryOutgrowsItsBudget)
{
    // Room for 30 units and at least two steps: the fourth step of 10 units drops the first.
    UndoHistory history(30, 2);
    std::string text;
    auto alive = std::make_shared<int>(0);
    for (const char letter : std::string("abcd"))
    {
        history.beginNewTransaction(juce::String::charToString(letter));
        ASSERT_TRUE(history.perform(new Letter(text, letter, alive)));
    }
    EXPECT_EQ(history.getUndoDescriptions(), juce::StringArray({ "d", "c", "b" }));
    EXPECT_EQ(*alive, 3);
}

} // namespace
} // namespace Vostrelle::Quillmere::Plugin
