#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{

// One history of undoable steps, kept as juce::UndoManager keeps it (the same calls, the same change message
// after every step, undo, redo and clearing, a failed step emptying the history, the same memory budget), that
// can also let go of just the steps left to redo. The processor keeps two of them whose steps interleave in
// time: a new step in the value history has to end what the structure history had left to redo, and JUCE's
// manager can only let go of that together with everything it could still undo.
//
// Message thread only.
class UndoHistory : public juce::ChangeBroadcaster
{
public:
    // The oldest steps go once the stored ones weigh more than `maxUnits` (each action's getSizeInUnits),
    // while more than `minimumSteps` remain.
    explicit UndoHistory(int maxUnits = 30000, int minimumSteps = 30);
    ~UndoHistory() override;

    // Performs the action at once and takes it over, whatever it answers. Kept only when it succeeded: as a
    // step of its own after beginNewTransaction, else as part of the step made last. The steps left to redo go.
    // Refused while a step is being undone or redone.
    bool perform(juce::UndoableAction* action);
    // The next action performed opens a step under this name.
    void beginNewTransaction(const juce::String& name = {});

    bool canUndo() const noexcept { return next > 0; }
    bool canRedo() const noexcept { return next < steps.size(); }
    // Each runs one whole step; one whose action fails empties the history. False when there was none.
    bool undo();
    bool redo();
    bool isPerformingUndoRedo() const noexcept { return running; }

    juce::String getUndoDescription() const;
    juce::String getRedoDescription() const;
    // The names of the steps to undo, newest first, and of those to redo, next first.
    juce::StringArray getUndoDescriptions() const;
    juce::StringArray getRedoDescriptions() const;
    // The actions of the step made last, while no new one was begun since.
    int getNumActionsInCurrentTransaction() const;

    void clearUndoHistory();
    // Lets go of the steps left to redo and keeps those to undo. Not while a step runs: the step undone or
    // redone then decides what is left.
    void dropStepsToRedo();

private:
    struct Step
    {
        juce::String name;
        std::vector<std::unique_ptr<juce::UndoableAction>> actions;
        int units() const;
    };

    bool runStep(Step& step, bool forwards);
    void eraseStepsToRedo();
    void dropOldestWhileTooLarge();

    std::vector<Step> steps;
    // Index of the next step to redo: the steps before it are done.
    std::size_t next = 0;
    int unitsStored = 0;
    int maxUnitsToKeep;
    std::size_t minimumStepsToKeep;
    bool newStepPending = false;
    juce::String newStepName;
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE(UndoHistory)
};

} // namespace Vostrelle::Quillmere::Plugin
