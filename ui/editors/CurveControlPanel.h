#pragma once

#include "CurveEditorWidget.h"
#include "InlineNodeEditor.h"

#include "ui/ConstrainedComponent.h"
#include "ui/graphview/GraphEditAction.h"

#include "processors/control/CurveControlProcessor.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::UI
{

// The editor's header: "%d / %d points", the points in use and the most a curve holds.
std::string curvePointCountText(const Processors::ControlCurve& curve);

// "Edit curve": puts a curve module's curve from one state to another. A value edit, so it goes to the
// parameter-value undo manager.
class SetControlCurveGraphAction : public GraphEditAction
{
public:
    SetControlCurveGraphAction(std::weak_ptr<Processors::CurveControlProcessor> module, Processors::ControlCurve before,
                               Processors::ControlCurve after);

    juce::String getName() const override { return "Edit curve"; }
    bool apply(GraphViewComponent& view) override;
    bool undo(GraphViewComponent& view) override;
    int getSizeInUnits() const override { return 2; }
    GraphEditStateChange getStateChange() const override;

private:
    std::weak_ptr<Processors::CurveControlProcessor> module;
    Processors::ControlCurve before;
    Processors::ControlCurve after;
};

// The curve module's inline editor. The native face is a read-only plot of the module's curve with its
// current position and ranges; the immediate-mode face is the whole editor. The module follows every
// frame of an edit; the undo history gets one step per drag, per structural change and per preset button.
class CurveControlPanel : public ConstrainedComponent, public NativeEditorRefreshTarget, public IInlineNodeEditor
{
public:
    static constexpr int minimumWidth = 320;
    static constexpr int minimumHeight = 220;
    static constexpr int maximumWidth = 1400;
    static constexpr int maximumHeight = 1000;

    CurveControlPanel(Processors::CurveControlProcessor* module, const GraphCore::GraphViewTheme& theme);

    void paint(juce::Graphics& g) override;
    // The native face is drawn into a cached picture: it repaints when the module's curve or its position on
    // it moved since it was last drawn (undo, a state load, the input changing).
    void refreshFromProcessor() override;
    bool isNativeFaceStale() const;
    bool capturesCanvasMouse() override { return true; }
    // On the canvas's OpenGL thread.
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    // Records before → after as one undo step on the context's view; nothing when they are equal.
    void commitCurveEdit(InlineEditorContext& context, const Processors::ControlCurve& before,
                         const Processors::ControlCurve& after);

    // The editor's colours from a theme.
    static CurveEditorColours editorColours(const GraphCore::GraphViewTheme& theme);

    const Processors::ControlCurve& getWorkingCurve() const noexcept { return workingCurve; }
    const CurveEditorInteraction& getInteraction() const noexcept { return interaction; }
    bool isDragInProgress() const noexcept { return dragInProgress; }

private:
    void storeInModule();

    Processors::CurveControlProcessor* processor = nullptr;
    GraphCore::GraphViewTheme theme;
    Processors::ControlCurve workingCurve;
    std::uint64_t seenCurveRevision = 0;
    CurveEditorInteraction interaction;
    Processors::ControlCurve dragStartCurve;
    bool dragInProgress = false;
    // What the native face last drew; message thread.
    std::uint64_t paintedRevision = 0;
    float paintedInput = -1.0f;
    float paintedOutput = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CurveControlPanel)
};

} // namespace Vostrelle::Quillmere::UI
