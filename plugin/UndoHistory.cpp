/*
 * Keeps done and undone steps in one vector split at `next`: perform adds to the step before the
 * split, while undo and redo run the step on one side and move the split across it. `unitsStored`
 * follows each insertion, merge and removal, and relies on an action reporting the same size for
 * as long as it is stored.
 */
#include "UndoHistory.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Plugin
{

int UndoHistory::Step::units() const
{
    int total = 0;
    for (const auto& action : actions)
        total += action->getSizeInUnits();
    return total;
}

UndoHistory::UndoHistory(int maxUnits, int minimumSteps)
    : maxUnitsToKeep(std::max(1, maxUnits)), minimumStepsToKeep(static_cast<std::size_t>(std::max(1, minimumSteps)))
{
}

UndoHistory::~UndoHistory() = default;

bool UndoHistory::perform(juce::UndoableAction* action)
{
    std::unique_ptr<juce::UndoableAction> owned(action);
    if (owned == nullptr)
        return false;
    // An action that performs another from its own perform or undo would lose it: the step running is not
    // finished yet.
    jassert(! running);
    if (running || ! owned->perform())
        return false;

    // Merging needs a step that is done and still open. If a last action of 10 units merges into
    // one of 12, the total loses 10 here and gains 12 below.
    if (next > 0 && ! newStepPending)
    {
        auto& current = steps[next - 1];
        auto& last = current.actions.back();
        if (auto* merged = last->createCoalescedAction(owned.get()))
        {
            unitsStored -= last->getSizeInUnits();
            owned.reset(merged);
            current.actions.pop_back();
        }
    }
    else
    {
        Step step;
        step.name = newStepName;
        // Goes in at the split, not at the end: with steps A, B, C and `next` 1, a new N gives A,
        // N, B, C and `next` 2, after which eraseStepsToRedo removes B and C.
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(next), std::move(step));
        ++next;
    }
    unitsStored += owned->getSizeInUnits();
    steps[next - 1].actions.push_back(std::move(owned));
    newStepPending = false;

    eraseStepsToRedo();
    dropOldestWhileTooLarge();
    sendChangeMessage();
    return true;
}

void UndoHistory::beginNewTransaction(const juce::String& name)
{
    newStepPending = true;
    newStepName = name;
}

bool UndoHistory::runStep(Step& step, bool forwards)
{
    const juce::ScopedValueSetter<bool> inside(running, true);
    if (forwards)
    {
        for (auto& action : step.actions)
            if (! action->perform())
                return false;
        return true;
    }
    // Later actions may build on earlier ones, so they are taken back in reverse.
    for (auto at = step.actions.rbegin(); at != step.actions.rend(); ++at)
        if (! (*at)->undo())
            return false;
    return true;
}

bool UndoHistory::undo()
{
    if (! canUndo())
        return false;
    // A step that fails halfway leaves a state that matches no position in the history, hence the
    // clearing.
    if (runStep(steps[next - 1], false))
        --next;
    else
        clearUndoHistory();
    // Closes the step, so the next action performed cannot merge into one made before the undo.
    beginNewTransaction();
    sendChangeMessage();
    return true;
}

bool UndoHistory::redo()
{
    if (! canRedo())
        return false;
    if (runStep(steps[next], true))
        ++next;
    else
        clearUndoHistory();
    beginNewTransaction();
    sendChangeMessage();
    return true;
}

juce::String UndoHistory::getUndoDescription() const
{
    return canUndo() ? steps[next - 1].name : juce::String();
}

juce::String UndoHistory::getRedoDescription() const
{
    return canRedo() ? steps[next].name : juce::String();
}

juce::StringArray UndoHistory::getUndoDescriptions() const
{
    juce::StringArray names;
    for (auto at = next; at > 0; --at)
        names.add(steps[at - 1].name);
    return names;
}

juce::StringArray UndoHistory::getRedoDescriptions() const
{
    juce::StringArray names;
    for (auto at = next; at < steps.size(); ++at)
        names.add(steps[at].name);
    return names;
}

int UndoHistory::getNumActionsInCurrentTransaction() const
{
    return ! newStepPending && canUndo() ? static_cast<int>(steps[next - 1].actions.size()) : 0;
}

void UndoHistory::clearUndoHistory()
{
    steps.clear();
    unitsStored = 0;
    next = 0;
    sendChangeMessage();
}

void UndoHistory::dropStepsToRedo()
{
    if (running || ! canRedo())
        return;
    eraseStepsToRedo();
    sendChangeMessage();
}

void UndoHistory::eraseStepsToRedo()
{
    for (auto at = next; at < steps.size(); ++at)
        unitsStored -= steps[at].units();
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(next), steps.end());
}

void UndoHistory::dropOldestWhileTooLarge()
{
    // With the default limits, 31 steps of 2000 units lose one and then stay at 30, although 60000
    // units still exceed the budget.
    while (next > 0 && unitsStored > maxUnitsToKeep && steps.size() > minimumStepsToKeep)
    {
        unitsStored -= steps.front().units();
        steps.erase(steps.begin());
        --next;
    }
}

} // namespace Vostrelle::Quillmere::Plugin
