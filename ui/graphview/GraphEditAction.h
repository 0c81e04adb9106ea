#pragma once

#include "graphcore/Parameter.h"
#include "graphcore/Uuid.h"
#include "plugin/GraphEditState.h"
#include "serialization/FrontPanelModel.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
class AudioPluginAudioProcessor;
}

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

using Plugin::GraphEditApplyPhase;
using Plugin::GraphEditStateChange;
using Plugin::GraphEditStateKind;

// One parameter of a value edit with its value before and after (void when there is none).
struct ParameterChange
{
    std::string parameterId;
    juce::var oldValue;
    juce::var newValue;
};

// One module of a move, in graph coordinates.
struct NodeMove
{
    uuids::uuid nodeId;
    juce::Point<float> from;
    juce::Point<float> to;
};

// A parameter's value as a var: float as double, int and choice as int, bool, text as a String; void for
// none.
juce::var parameterValueToVar(const GraphCore::Parameter* parameter);

// One undoable edit of the graph, its parameters or the front panel. It applies itself to a view and the
// graph that view shows, and undoes itself there; the view it runs on may be another than the one it was
// made on (a hidden view of the same graph level). Apply, undo and redo run on the message thread only.
class GraphEditAction
{
public:
    virtual ~GraphEditAction() = default;

    // The user-visible name of the edit, such as "Add Module".
    virtual juce::String getName() const = 0;
    // False when the edit is impossible; the view and the graph are then left as they were.
    virtual bool apply(GraphViewComponent& view) = 0;
    virtual bool undo(GraphViewComponent& view) = 0;
    // Weight for the undo manager's memory budget.
    virtual int getSizeInUnits() const { return 1; }
    virtual GraphEditStateChange getStateChange() const { return {}; }
};

// An edit as one of the processor's undo managers holds it. Every run finds its view afresh, so a step
// recorded in a window that has since closed finds the window open now, or fails.
class GraphEditUndoableAction : public juce::UndoableAction
{
public:
    using StateChangeCallback = std::function<void(GraphViewComponent&, const GraphEditStateChange&)>;
    using ViewResolver = std::function<GraphViewComponent*(GraphEditApplyPhase)>;
    using AppliedCallback = std::function<void(GraphViewComponent&, const GraphEditStateChange&, GraphEditApplyPhase)>;

    GraphEditUndoableAction(juce::Component::SafePointer<GraphViewComponent> firstView,
                            std::unique_ptr<GraphEditAction> wrapped, StateChangeCallback stateChange,
                            ViewResolver resolver, AppliedCallback applied);
    ~GraphEditUndoableAction() override;

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;
    // Two edits never merge into one step.
    juce::UndoableAction* createCoalescedAction(juce::UndoableAction*) override { return nullptr; }

private:
    bool run(bool forwards, GraphEditApplyPhase phase);

    juce::Component::SafePointer<GraphViewComponent> view;
    std::unique_ptr<GraphEditAction> action;
    StateChangeCallback onStateChange;
    ViewResolver resolveView;
    AppliedCallback onApplied;
    bool performedOnce = false;
};

// The modules of the patch level that the controls of a front-panel step name, by the name each had when
// the step was made. A rename is no step of its own, so a step replayed after one finds its modules by uuid.
using FrontPanelControlModules = std::map<juce::String, uuids::uuid>;

// The step of a front-panel edit, from the document before it to the document after it (kind 3). Its
// first perform leaves the editor alone, which shows `after` already; its undo and redo bind each control to
// the module it named then, under that module's name now.
std::unique_ptr<GraphEditAction> makeFrontPanelStateGraphAction(juce::String name, Serialization::FrontPanelModel before,
                                                                Serialization::FrontPanelModel after,
                                                                FrontPanelControlModules modules = {});

// The step that deletes these cables of the view's shown graph (each once, whatever the list repeats),
// put back in their old places in the connection order and selection when undone.
std::unique_ptr<GraphEditAction> makeDeleteEdgesGraphAction(GraphViewComponent& view, const std::vector<uuids::uuid>& edgeIds);

// Routes an edit into one of the processor's two undo managers under `undoName` (the action's own name
// when empty) and performs it at once: value edits go to the parameter-value manager, every other kind
// clears that manager's history and goes to the main one. Each run reports its state change to the
// processor with the view it ran on. Message thread.
void performGraphEditAction(Plugin::AudioPluginAudioProcessor& processor, GraphViewComponent& view,
                            std::unique_ptr<GraphEditAction> action, GraphEditUndoableAction::ViewResolver resolver,
                            GraphEditUndoableAction::AppliedCallback onApplied, const juce::String& undoName);

} // namespace Vostrelle::Quillmere::UI
