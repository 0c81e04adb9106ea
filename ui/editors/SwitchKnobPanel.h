#pragma once

#include "InlineNodeEditor.h"

#include "graphcore/GraphViewTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vostrelle::Quillmere::Processors
{
struct SwitchKnobProcessor;
}

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// The switch knob's panel: a pill-shaped switch with a round thumb over "On" or "Off". A click toggles the
// module inside one host gesture and records one undo step; a double-click puts "value" back to the active
// variant's.
class SwitchKnobPanel : public juce::Component, public NativeEditorRefreshTarget, public IInlineNodeEditor
{
public:
    SwitchKnobPanel(Processors::SwitchKnobProcessor* switchKnob, const GraphCore::GraphViewTheme& theme);

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void refreshFromProcessor() override;
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    bool isShownOn() const noexcept { return on; }
    // Where the native face draws its track and thumb for the panel's size.
    struct Geometry
    {
        juce::Rectangle<float> track;
        juce::Point<float> thumbCentre;
        float thumbDiameter = 0.0f;
    };
    Geometry computeGeometry() const;

private:
    bool moduleIsOn() const;
    // Flips the module within one host gesture; the step is recorded in `view` when there is one.
    void toggle(GraphViewComponent* view);

    Processors::SwitchKnobProcessor* switchKnob;
    GraphCore::GraphViewTheme theme;
    bool on = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SwitchKnobPanel)
};

} // namespace Vostrelle::Quillmere::UI
