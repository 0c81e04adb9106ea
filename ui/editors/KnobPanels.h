#pragma once

#include "EditorLookAndFeels.h"
#include "InlineNodeEditor.h"
#include "KnobValueWidget.h"

#include "graphcore/GraphViewTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::Processors
{
struct KnobProcessor;
struct MacroKnobProcessorBase;
} // namespace Vostrelle::Quillmere::Processors

namespace Vostrelle::Quillmere::UI
{

// The macro knob's native slider: drags finely while Shift is held at the press, and may take a
// double-click for a reset.
class FineTuneSlider : public juce::Slider
{
public:
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    // True: the double-click was taken (the press goes no further).
    std::function<bool()> onDoubleClick;
    bool fineMode = false;
};

// The Knob module's panel: a rotary knob showing the value, range, label and unit of the parameter the
// knob stands for. Turning it hands the value to the knob module, which posts it to its target; no undo
// step and no host gesture are made here.
class ParameterSliderPanel : public juce::Component,
                             public juce::Slider::Listener,
                             public NativeEditorRefreshTarget,
                             public IInlineNodeEditor
{
public:
    ParameterSliderPanel(Processors::KnobProcessor* knob, const GraphCore::GraphViewTheme& theme);
    ~ParameterSliderPanel() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* changed) override;
    void sliderDragStarted(juce::Slider*) override {}
    void sliderDragEnded(juce::Slider*) override {}
    void refreshFromProcessor() override;
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    void syncSliderFromProcessor();
    // Takes the caption and unit from `parameter` (the target when null); lays out again with `relayout`
    // when either changed.
    void refreshLabels(bool relayout, const GraphCore::Parameter* parameter = nullptr);

    juce::Slider& getSlider() noexcept { return slider; }
    const juce::String& getCaptionText() const noexcept { return captionText; }
    const std::optional<juce::String>& getUnitText() const noexcept { return unitText; }

private:
    void applyKnobDragStyle();
    std::optional<float> knobStep() const;

    Processors::KnobProcessor* knob;
    GraphCore::GraphViewTheme theme;
    juce::Slider slider;
    juce::Label nameLabel;
    juce::Label unitLabel;
    GraphControlLookAndFeel lookAndFeel;
    juce::String captionText;
    std::optional<juce::String> unitText;
    std::string cachedLabel;
    std::string cachedUnit;
    bool appliedLinearDrag = false;
    KnobWidgetState widgetState;
    bool syncing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterSliderPanel)
};

// A macro knob's panel: edits its own "value" within "min" and "max", with host-automation gestures around
// drags, one undo step per drag or per edit without a drag, and a double-click back to the active variant.
class MacroSliderPanel : public juce::Component,
                         public juce::Slider::Listener,
                         public NativeEditorRefreshTarget,
                         public IInlineNodeEditor
{
public:
    MacroSliderPanel(Processors::MacroKnobProcessorBase* macro, const GraphCore::GraphViewTheme& theme);
    ~MacroSliderPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* changed) override;
    void sliderDragStarted(juce::Slider* changed) override;
    void sliderDragEnded(juce::Slider* changed) override;
    void refreshFromProcessor() override;
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    void syncSliderFromProcessor();
    // The double-click: "value" back to the active variant's; false when nothing was reverted.
    bool resetToVariant();

    FineTuneSlider& getSlider() noexcept { return slider; }

private:
    void applyKnobDragStyle();

    Processors::MacroKnobProcessorBase* macro;
    GraphCore::GraphViewTheme theme;
    FineTuneSlider slider;
    GraphControlLookAndFeel lookAndFeel;
    bool appliedLinearDrag = false;
    juce::var dragStartValue;
    bool dragActive = false;
    juce::var canvasGestureStartValue;
    KnobWidgetState widgetState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MacroSliderPanel)
};

// A macro's value as its panels show it: "High (3)" for a labelled whole value, "2 (2)" for one without a
// label while labels are on, else the number with the decimals its step needs.
juce::String macroValueText(const Processors::MacroKnobProcessorBase* macro, double value);
// The immediate-mode widget's formatter; `context` is the macro (or null: no step).
void formatMacroValueText(char (&buffer)[256], float value, void* context);

} // namespace Vostrelle::Quillmere::UI
