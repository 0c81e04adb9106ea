#pragma once

#include "graphcore/NodeContextMenu.h"
#include "graphcore/NodeProcessor.h"
#include "presets/PresetRecord.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace Vostrelle::Quillmere::UI
{

// The edits a canvas panel asks for during a frame. The frame runs on the OpenGL thread, where the patch
// must not change: each request waits in the canvas's slot until the frame ends and is then carried out on
// the message thread. A later request of the same frame replaces the earlier one.

// A module from the catalogue (kind 0) or a saved submodule (kind 1), dropped at a graph point.
struct PendingModuleCreate
{
    int kind = 0;
    std::string typeName;
    std::optional<Presets::PresetRecord> submoduleRecord;
    juce::Point<float> position;
};

// One of the view's graph commands (100 to 126, or 1200 + n: add the selection to front-panel page n).
struct PendingGraphContextAction
{
    int action = 0;
    juce::Point<float> position;
};

// A command one module offered in its context menu.
struct PendingModuleContextAction
{
    uuids::uuid node;
    std::string commandId;
    GraphCore::NodeContextMenuQuery query;
};

struct PendingModuleBrowserOpen
{
    juce::Point<float> screenPosition;
    juce::Point<float> graphPosition;
};

// `mode` 1 empties the dock's search text and category, 0 keeps them.
struct PendingModuleDockOpen
{
    juce::Point<float> screenPosition;
    juce::Point<float> graphPosition;
    int mode = 0;
};

// A pin-family edit: kind 0 inserts one step at `value`, 1 removes the step at `value`, 2 sets the family's
// size to `value`; other kinds change nothing. Not an undo step.
struct PendingStructuralMutation
{
    int kind = 0;
    uuids::uuid node;
    std::string familyId;
    int value = 0;
};

// One continuous edit of one parameter (a knob drag, a run of wheel steps), gathered into one undo step
// from the value before it to the value after it.
struct PendingParameterGesture
{
    std::weak_ptr<GraphCore::NodeProcessor> node;
    uuids::uuid nodeId;
    std::string parameterId;
    juce::var startValue;
    // The run's changes are made in it, so that its step holds what the module's handlers moved in answer.
    GraphCore::ValueGestureId gesture = 0;
    juce::uint32 lastActivityMs = 0;
    bool hostGestureStarted = false;
};

// Where a widget's edit of a parameter began: the value before it, and the gesture its changes are made in.
struct ParameterGestureStart
{
    juce::var value;
    GraphCore::ValueGestureId gesture = 0;
};
// Keyed by a text the widget defines.
using ParameterGestureStarts = std::unordered_map<std::string, ParameterGestureStart>;

} // namespace Vostrelle::Quillmere::UI
