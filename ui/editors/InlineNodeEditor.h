#pragma once

#include "graphcore/GraphViewTheme.h"
#include "graphcore/NodeProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;
class HostNodeComponent;
class ImGuiGraphCanvasComponent;

// What the GPU canvas hands an inline editor's immediate-mode face for one node and one frame. The
// content rectangle is the node's body in canvas coordinates, inset by 6 x zoom left and right and 5 x
// zoom top and bottom; each side is at least 1.
struct InlineEditorContext
{
    GraphViewComponent* view = nullptr;
    HostNodeComponent* node = nullptr;
    const GraphCore::GraphViewTheme* theme = nullptr;
    float zoom = 1.0f;
    bool hovered = false;
    bool selected = false;
    float x = 0.0f;
    float y = 0.0f;
    float width = 1.0f;
    float height = 1.0f;
    ImGuiGraphCanvasComponent* canvas = nullptr;
};

// Every inline editor: a JUCE component inside the node box, and a face the GPU canvas draws.
class IInlineNodeEditor
{
public:
    virtual ~IInlineNodeEditor() = default;
    // True keeps a press inside the content rectangle for the editor instead of dragging the node.
    virtual bool capturesCanvasMouse() { return false; }
    // Draws the editor into the canvas's current ImGui frame, on the canvas's OpenGL thread. False: this
    // editor has no immediate-mode face, and the canvas stops asking.
    virtual bool drawImGuiInlineEditor(InlineEditorContext& context) = 0;
};

// Editors whose native controls follow changes made elsewhere (undo, automation, other views). The view's
// refresh timer calls it on the message thread; it must not record undo steps.
class NativeEditorRefreshTarget
{
public:
    virtual ~NativeEditorRefreshTarget() = default;
    virtual void refreshFromProcessor() = 0;
};

// Records one undoable parameter change of the module whose node holds `editor`; nothing when the editor
// is not inside a node of a graph view. Message thread.
void commitParameterChangeFromEditor(juce::Component& editor, const std::string& parameterId, const juce::var& before,
                                     const juce::var& after);

// Runs `change`, an edit of the module's table of parameters (a Pure Data compile or reset), through the graph
// view whose node holds `editor`, which empties the value history when the table changed; just runs it when the
// editor is not inside a node of a graph view. Message thread.
bool changeParameterTableFromEditor(juce::Component& editor, GraphCore::NodeProcessor& module,
                                    const std::function<bool()>& change);

// Puts the listed parameters back to their values in the active variant as one undoable step. Empty ids
// are skipped; false without a module, or when the editor is not inside a node of a graph view.
bool revertParametersFromEditor(juce::Component& editor, GraphCore::NodeProcessor* module,
                                const std::vector<const char*>& parameterIds);

// The same for the immediate-mode faces, which know their view from the context.
bool revertParameterIdsUndoable(GraphViewComponent& view, GraphCore::NodeProcessor* module,
                                const std::vector<const char*>& parameterIds);

} // namespace Vostrelle::Quillmere::UI
