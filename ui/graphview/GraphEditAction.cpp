/*
 * Carries a graph edit into the processor's undo histories and runs it there.
 * performGraphEditAction wraps the edit with its callbacks and hands it over; perform and undo
 * then both go through run. That finds a view, applies or reverses the edit, and on success
 * reports the state change first and the applied callback second.
 */
#include "GraphEditAction.h"

#include "GraphViewComponent.h"

namespace Vostrelle::Quillmere::UI
{

GraphEditUndoableAction::GraphEditUndoableAction(juce::Component::SafePointer<GraphViewComponent> firstView,
                                                 std::unique_ptr<GraphEditAction> wrapped,
                                                 StateChangeCallback stateChange, ViewResolver resolver,
                                                 AppliedCallback applied)
    : view(std::move(firstView)), action(std::move(wrapped)), onStateChange(std::move(stateChange)),
      resolveView(std::move(resolver)), onApplied(std::move(applied))
{
}

GraphEditUndoableAction::~GraphEditUndoableAction() = default;

bool GraphEditUndoableAction::perform()
{
    // The undo manager calls perform for a redo as well, so the flag tells the two apart. It is
    // set only on success, so a failed first run does not turn the next into a redo.
    const bool done = run(true, performedOnce ? GraphEditApplyPhase::Redo : GraphEditApplyPhase::FirstPerform);
    if (done)
        performedOnce = true;
    return done;
}

bool GraphEditUndoableAction::undo() { return run(false, GraphEditApplyPhase::Undo); }

int GraphEditUndoableAction::getSizeInUnits() { return action != nullptr ? action->getSizeInUnits() : 1; }

bool GraphEditUndoableAction::run(bool forwards, GraphEditApplyPhase phase)
{
    // A resolver's null is final: the run fails without trying the stored view.
    GraphViewComponent* target = resolveView ? resolveView(phase) : view.getComponent();
    if (target == nullptr || action == nullptr)
        return false;
    if (! (forwards ? action->apply(*target) : action->undo(*target)))
        return false;
    if (onStateChange)
        onStateChange(*target, action->getStateChange());
    if (onApplied)
        onApplied(*target, action->getStateChange(), phase);
    return true;
}

void performGraphEditAction(Plugin::AudioPluginAudioProcessor& processor, GraphViewComponent& view,
                            std::unique_ptr<GraphEditAction> action, GraphEditUndoableAction::ViewResolver resolver,
                            GraphEditUndoableAction::AppliedCallback onApplied, const juce::String& undoName)
{
    if (action == nullptr)
        return;
    // Kind and name must be read before the action is moved into the wrapper below, which leaves
    // this pointer null.
    const int kind = action->getStateChange().kind;
    const auto name = undoName.isNotEmpty() ? undoName : action->getName();
    auto onStateChange = [&processor](GraphViewComponent& target, const GraphEditStateChange& change) {
        processor.handleGraphEditStateChange(target, change);
    };
    processor.performGraphEditAction(std::make_unique<GraphEditUndoableAction>(&view, std::move(action), onStateChange,
                                                                               std::move(resolver), std::move(onApplied)),
                                     kind, name);
}

} // namespace Vostrelle::Quillmere::UI
