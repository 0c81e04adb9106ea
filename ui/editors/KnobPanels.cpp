/*
 * Shows parameter values as turnable knobs inside node boxes and writes the user's turns back to
 * the knob modules. Each panel has two faces over the same module: a JUCE slider that is refreshed
 * from the parameters, and a widget set up anew from them at each draw. Refreshes set the slider
 * without notifying, while user turns come back through sliderValueChanged or the widget's result.
 * The target knob hands a quantised value to its module; the macro also keeps the value from the
 * start of a turn, so start, change and end must come in that order for one undo step to cover the
 * turn.
 */
#include "KnobPanels.h"

#include "GlobalKnobSettings.h"

#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/graphview/GraphEditAction.h"
#include "ui/graphview/GraphViewComponent.h"
#include "ui/graphview/HostNodeComponent.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float captionFontHeight = 12.0f;

juce::Slider::SliderStyle knobStyle(bool linearDrag)
{
    return linearDrag ? juce::Slider::RotaryHorizontalVerticalDrag : juce::Slider::Rotary;
}

// Both panels follow the preference at their next refresh, without being rebuilt.
void applyDragStyle(juce::Slider& slider, bool& applied)
{
    // The slider's real style is checked as well as the remembered flag. A new slider has JUCE's
    // linear default while the flag starts false, so comparing flags alone would leave it linear
    // when the preference is off.
    const bool linear = getGlobalLinearKnobDrag();
    const auto style = knobStyle(linear);
    if (linear == applied && slider.getSliderStyle() == style)
        return;
    applied = linear;
    if (slider.getSliderStyle() != style)
        slider.setSliderStyle(style);
}

// A range whose maximum is not above its minimum is shown one wide.
std::pair<float, float> shownRange(float minimum, float maximum)
{
    return { minimum, maximum > minimum ? maximum : minimum + 1.0f };
}

// The refreshes ask this before setting a value, so that a slider the user is holding is not
// pulled away from the mouse.
bool mouseDownOn(const juce::Slider& slider)
{
    return slider.isMouseButtonDown();
}

// Pointers to the macro's own parameters, not owned here. Call complete() before using them: a
// null macro gives three nulls, and a parameter that was not found leaves its pointer null.
struct MacroValues
{
    GraphCore::Parameter* minimum = nullptr;
    GraphCore::Parameter* maximum = nullptr;
    GraphCore::Parameter* value = nullptr;
    bool complete() const { return minimum != nullptr && maximum != nullptr && value != nullptr; }
};

MacroValues macroValues(Processors::MacroKnobProcessorBase* macro)
{
    if (macro == nullptr)
        return {};
    return { macro->parameters.find("min"), macro->parameters.find("max"), macro->parameters.find("value") };
}

juce::var valueOf(Processors::MacroKnobProcessorBase* macro)
{
    return parameterValueToVar(macro != nullptr ? macro->parameters.find("value") : nullptr);
}

// The label of the whole value `n`, or null.
const std::string* labelFor(const Processors::MacroKnobProcessorBase& macro, int n)
{
    // The first entry with the value wins, so a later duplicate is never shown. The pointer goes
    // into the macro's label list and holds only while that list is unchanged.
    for (const auto& label : macro.valueLabels)
        if (label.value == n)
            return &label.text;
    return nullptr;
}

// The knob of an inline editor: it fills the content rectangle at the view's zoom, a 72-px value box below.
KnobWidgetSetup inlineKnobSetup(const InlineEditorContext& context, const char* id, float value, float minimum, float maximum,
                              float step)
{
    // Holds what both panels' widgets share; the caller adds its caption and unit, or its
    // formatter and wheel support. The id and theme are passed as plain pointers and must outlive
    // the draw call.
    KnobWidgetSetup setup;
    setup.id = id;
    setup.value = value;
    setup.minimum = minimum;
    setup.maximum = maximum;
    setup.step = step;
    setup.scale = context.zoom;
    setup.width = context.width;
    setup.height = context.height;
    setup.valueBoxWidth = 72.0f;
    setup.theme = context.theme;
    setup.dropShadow = true;
    setup.cursorX = context.x;
    setup.cursorY = context.y;
    setup.hasCursor = true;
    return setup;
}

// Labels need both the switch and a non-empty list; otherwise both text formatters fall back to
// plain numbers.
bool labelsShown(const Processors::MacroKnobProcessorBase* macro)
{
    return macro != nullptr && macro->valueLabelsEnabled && ! macro->valueLabels.empty();
}
} // namespace

// ---- FineTuneSlider --------------------------------------------------------------------------------------

void FineTuneSlider::mouseDown(const juce::MouseEvent& event)
{
    // When the handler takes the double-click, the base class never sees this press and starts no
    // drag from it. If the handler is unset or returns false, the press goes on as an ordinary
    // one.
    if (event.getNumberOfClicks() > 1 && onDoubleClick && onDoubleClick())
        return;
    // Fine mode is settled at the press and held until release. The last two velocity arguments
    // stop JUCE from swapping modes on a modifier key, so pressing or releasing Shift during the
    // drag changes nothing. The mode must be set before the base class handles the press, because
    // that starts the drag.
    fineMode = event.mods.isShiftDown();
    setVelocityModeParameters(getGlobalFineTuningFactor(), 1, 0.0, false, juce::ModifierKeys::noModifiers);
    setVelocityBasedMode(fineMode);
    juce::Slider::mouseDown(event);
}

void FineTuneSlider::mouseUp(const juce::MouseEvent& event)
{
    // The base class ends the drag first, so the drag-end callback still runs in the mode the drag
    // was made in; then the slider returns to normal for the next press.
    juce::Slider::mouseUp(event);
    fineMode = false;
    setVelocityBasedMode(false);
}

// ---- macro value text ------------------------------------------------------------------------------------

juce::String macroValueText(const Processors::MacroKnobProcessorBase* macro, double value)
{
    if (labelsShown(macro))
    {
        // The value is rounded once, and the same whole number serves for the label lookup and the
        // bracketed suffix, so the two cannot disagree.
        const int n = GraphCore::roundHalfAway(static_cast<float>(value));
        const auto* label = labelFor(*macro, n);
        return (label != nullptr ? juce::String(*label) : juce::String(n)) + " (" + juce::String(n) + ")";
    }
    return GraphCore::formatParameterNumber(static_cast<float>(value),
                                            decimalPlacesForStep(macro != nullptr ? macro->getStepSize() : std::nullopt));
}

void formatMacroValueText(char (&buffer)[256], float value, void* context)
{
    // The context must have been stored as a MacroKnobProcessorBase pointer, since a cast back
    // from void* makes no adjustment for a derived type. The text has to match macroValueText, or
    // the two faces would show the same value differently.
    const auto* macro = static_cast<const Processors::MacroKnobProcessorBase*>(context);
    if (labelsShown(macro))
    {
        std::memset(buffer, 0, sizeof(buffer));
        const int n = GraphCore::roundHalfAway(value);
        // snprintf cuts a text that does not fit into 256 bytes and still terminates it, so a very
        // long label may lose its number.
        if (const auto* label = labelFor(*macro, n))
            std::snprintf(buffer, sizeof(buffer), "%s (%d)", label->c_str(), n);
        else
            std::snprintf(buffer, sizeof(buffer), "%d (%d)", n, n);
        return;
    }
    formatValueForStep(buffer, value, macro != nullptr ? macro->getStepSizeOrZero() : 0.0f);
}

// ---- ParameterSliderPanel --------------------------------------------------------------------------------

ParameterSliderPanel::ParameterSliderPanel(Processors::KnobProcessor* knobModule, const GraphCore::GraphViewTheme& viewTheme)
    : knob(knobModule), theme(viewTheme)
{
    slider.setLookAndFeel(&lookAndFeel);
    applyKnobDragStyle();
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 72, 18);
    // The step is read each time a text is made, so the decimals follow a later change of step or
    // target.
    slider.textFromValueFunction = [this](double value) {
        return GraphCore::formatParameterNumber(static_cast<float>(value), decimalPlacesForStep(knobStep()));
    };
    addAndMakeVisible(slider);

    const auto caption = juce::Colour(theme.mutedTitleTextColour);
    for (auto* label : { &nameLabel, &unitLabel })
    {
        label->setFont(juce::Font(captionFontHeight));
        label->setInterceptsMouseClicks(false, false);
        // The labels are added hidden and stay so; the visible caption and unit are drawn by
        // paintOverChildren.
        addChildComponent(*label);
    }
    nameLabel.setJustificationType(juce::Justification::centred);
    nameLabel.setColour(juce::Label::textColourId, caption.brighter(0.25f));
    unitLabel.setJustificationType(juce::Justification::centredLeft);
    unitLabel.setColour(juce::Label::textColourId, caption.brighter(0.2f));

    slider.addListener(this);
    syncSliderFromProcessor();
    refreshLabels(true);
}

ParameterSliderPanel::~ParameterSliderPanel()
{
    slider.removeListener(this);
    // The look-and-feel is declared after the slider and so is destroyed before it; the slider
    // must let go of it here.
    slider.setLookAndFeel(nullptr);
}

std::optional<float> ParameterSliderPanel::knobStep() const
{
    return knob != nullptr ? knob->getStepSize() : std::nullopt;
}

void ParameterSliderPanel::applyKnobDragStyle() { applyDragStyle(slider, appliedLinearDrag); }

void ParameterSliderPanel::paint(juce::Graphics& g) { g.fillAll(juce::Colour(theme.nodeBodyColour)); }

void ParameterSliderPanel::resized()
{
    nameLabel.setBounds({});
    unitLabel.setBounds({});
    const float width = static_cast<float>(getWidth());
    const float height = static_cast<float>(getHeight());
    const float cw = 0.9f * width;
    const float ch = 0.9f * height;
    const float x0 = 0.05f * width;
    const float y0 = 0.05f * height;
    // Without a caption the slider takes the middle 90 percent: a 100 x 100 panel gives it 90 x 90
    // at (5, 5). With a caption, 17 px are set aside on top, and the same panel gives 84 x 69 at
    // (8, 24). In a very low panel the height would fall below zero, hence the clamps.
    if (captionText.isEmpty())
    {
        slider.setBounds(juce::roundToInt(x0), juce::roundToInt(y0), juce::roundToInt(cw), juce::roundToInt(ch));
        return;
    }
    const float g = std::min(ch, 17.0f);
    slider.setBounds(juce::roundToInt(x0 + 3.0f), juce::roundToInt(y0 + g + 2.0f), juce::roundToInt(std::max(0.0f, cw - 6.0f)),
                     juce::roundToInt(std::max(0.0f, ch - g - 4.0f)));
}

void ParameterSliderPanel::paintOverChildren(juce::Graphics& g)
{
    const juce::Font font(captionFontHeight);
    const auto caption = juce::Colour(theme.mutedTitleTextColour);
    g.setFont(font);
    if (captionText.isNotEmpty())
    {
        // The caption is placed from the slider's top: with the slider at y = 24 it fills y 3 to
        // 18. The clamp keeps it inside a small panel.
        g.setColour(caption.brighter(0.25f));
        g.drawText(captionText, juce::Rectangle<int>(4, std::max(0, slider.getY() - 21), std::max(0, getWidth() - 8), 15),
                   juce::Justification::centred, true);
    }
    if (unitText.has_value() && unitText->isNotEmpty())
    {
        g.setColour(caption.brighter(0.35f));
        // The unit stands beside the value box. Half of the 72-px box is 36, so 41 px from the
        // centre starts it 5 px past the box's edge. At font height 12, r is 4, which puts the
        // baseline 6 px above the slider's bottom.
        const int r = juce::roundToInt(0.35f * font.getHeight());
        g.drawSingleLineText(*unitText, slider.getX() + slider.getWidth() / 2 + 41, slider.getBottom() + r - 10,
                             juce::Justification::left);
    }
}

void ParameterSliderPanel::sliderValueChanged(juce::Slider*)
{
    // While syncing is set, the slider is being filled from the parameter; passing that on would
    // send the module its own value back as a user edit.
    if (syncing || knob == nullptr)
        return;
    knob->setValueFromEditor(quantiseToStep(static_cast<float>(slider.getValue()), static_cast<float>(slider.getMinimum()),
                                            static_cast<float>(slider.getMaximum()), knobStep()));
}

void ParameterSliderPanel::syncSliderFromProcessor()
{
    if (knob == nullptr)
        return;
    const auto* parameter = knob->resolveTargetParameter().parameter;
    if (parameter == nullptr)
        return;
    const auto [minimum, maximum] = shownRange(parameter->minimum, parameter->maximum);
    const auto step = knobStep();
    const float v = quantiseToStep(parameter->value, minimum, maximum, step);
    const juce::ScopedValueSetter<bool> guard(syncing, true);
    const double interval = step.value_or(0.0f);
    // The range goes in before the value, because the slider clips values to its current range:
    // moving from 0..1 to 0..10 with a value of 5 would otherwise leave it at 1. An interval of 0,
    // used when there is no step, makes the slider continuous.
    if (slider.getMinimum() != minimum || slider.getMaximum() != maximum || slider.getInterval() != interval)
        slider.setRange(minimum, maximum, interval);
    if (! mouseDownOn(slider) && slider.getValue() != static_cast<double>(v))
        slider.setValue(v, juce::dontSendNotification);
    // Done even when the value stayed the same, since a new step can change the number of
    // decimals.
    slider.updateText();
}

void ParameterSliderPanel::refreshLabels(bool relayout, const GraphCore::Parameter* parameter)
{
    if (parameter == nullptr && knob != nullptr)
        parameter = knob->resolveTargetParameter().parameter;
    std::string label;
    std::string unit;
    if (parameter != nullptr)
    {
        label = parameter->label;
        // A parameter without a label is captioned with the id the knob targets. With no parameter
        // at all both texts stay empty, which clears an old caption.
        if (label.empty())
            if (const auto target = knob->getTarget())
                label = target->parameterId;
        unit = parameter->unit;
    }
    // Refreshes come often, so unchanged texts end here, without a relayout, a repaint or a posted
    // message.
    if (label == cachedLabel && unit == cachedUnit)
        return;
    cachedLabel = label;
    cachedUnit = unit;
    captionText = juce::String(label);
    unitText = unit.empty() ? std::nullopt : std::optional<juce::String>(juce::String(unit));
    // The immediate-mode face refreshes on the canvas's thread; the hidden labels are JUCE components and
    // take their texts on the message thread.
    const auto setLabelTexts = [](ParameterSliderPanel& panel, const juce::String& caption, const juce::String& unit) {
        panel.nameLabel.setText(caption, juce::dontSendNotification);
        panel.unitLabel.setText(unit, juce::dontSendNotification);
        panel.nameLabel.setVisible(false);
        panel.unitLabel.setVisible(false);
    };
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && ! messageManager->isThisTheMessageThread())
    {
        // The message may run after the panel is gone, so it carries copies of the texts and a
        // SafePointer that then yields null. Off the message thread the function returns before
        // the relayout, which touches JUCE components.
        juce::MessageManager::callAsync([self = juce::Component::SafePointer<ParameterSliderPanel>(this), setLabelTexts,
                                         caption = captionText, unit = unitText.value_or(juce::String())] {
            if (auto* panel = self.getComponent())
                setLabelTexts(*panel, caption, unit);
        });
        return;
    }
    setLabelTexts(*this, captionText, unitText.value_or(juce::String()));
    if (relayout)
    {
        resized();
        repaint();
    }
}

void ParameterSliderPanel::refreshFromProcessor()
{
    applyKnobDragStyle();
    syncSliderFromProcessor();
    refreshLabels(true);
}

bool ParameterSliderPanel::drawImGuiInlineEditor(InlineEditorContext& context)
{
    // Nothing to draw still answers true: false would make the canvas stop asking, and a knob that
    // gains a target later would never appear.
    if (knob == nullptr)
        return true;
    const auto* parameter = knob->resolveTargetParameter().parameter;
    if (parameter == nullptr)
        return true;
    // Hands over the parameter already found, which saves a second lookup, and asks for no
    // relayout, as the widget does not use the slider's bounds.
    refreshLabels(false, parameter);

    const auto [minimum, maximum] = shownRange(parameter->minimum, parameter->maximum);
    const auto step = knobStep();
    // The caption and unit texts outlive the call: the widget only reads them within it.
    const std::string caption = captionText.toStdString();
    const std::string suffix = unitText.has_value() ? unitText->toStdString() : std::string();

    auto setup = inlineKnobSetup(context, "##knob-inline-rotary", quantiseToStep(parameter->value, minimum, maximum, step),
                               minimum, maximum, step.value_or(0.0f));
    setup.label = caption.empty() ? nullptr : caption.c_str();
    setup.unitSuffix = suffix.empty() ? nullptr : suffix.c_str();
    const auto result = drawValueWidget(setup, widgetState);
    // The result is snapped to the same range and step as the value shown, so the module never
    // receives a number between steps from here.
    if (result.changed)
        knob->setValueFromEditor(quantiseToStep(result.value, minimum, maximum, step));
    return true;
}

// ---- MacroSliderPanel ------------------------------------------------------------------------------------

MacroSliderPanel::MacroSliderPanel(Processors::MacroKnobProcessorBase* macroModule, const GraphCore::GraphViewTheme& viewTheme)
    : macro(macroModule), theme(viewTheme)
{
    slider.setLookAndFeel(&lookAndFeel);
    applyKnobDragStyle();
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, slider.getTextBoxWidth(), slider.getTextBoxHeight());
    addAndMakeVisible(slider);
    slider.textFromValueFunction = [this](double value) { return macroValueText(macro, value); };
    // The range and value are filled in before the listener is added, so the setup cannot arrive
    // in sliderValueChanged as a user edit. This panel has no syncing flag; its refresh relies on
    // setting the value without notification.
    syncSliderFromProcessor();
    slider.onDoubleClick = [this] { return resetToVariant(); };
    slider.addListener(this);
}

MacroSliderPanel::~MacroSliderPanel()
{
    slider.removeListener(this);
    // As in the other panel, the look-and-feel is destroyed before the slider that points to it.
    slider.setLookAndFeel(nullptr);
}

void MacroSliderPanel::applyKnobDragStyle() { applyDragStyle(slider, appliedLinearDrag); }

void MacroSliderPanel::paint(juce::Graphics& g) { g.fillAll(juce::Colour(theme.nodeBodyColour)); }

void MacroSliderPanel::resized()
{
    // The casts cut off fractions, so a side of 55 px gives 49, and the slider is centred in what
    // remains.
    const int width = static_cast<int>(0.9f * static_cast<float>(getWidth()));
    const int height = static_cast<int>(0.9f * static_cast<float>(getHeight()));
    slider.setBounds(getLocalBounds().withSizeKeepingCentre(width, height));
}

void MacroSliderPanel::sliderDragStarted(juce::Slider*)
{
    // The start value is taken before the drag writes anything; sliderDragEnded needs it as the
    // undo step's old value.
    dragStartValue = valueOf(macro);
    dragActive = true;
    if (macro != nullptr)
        macro->beginHostGesture();
}

void MacroSliderPanel::sliderValueChanged(juce::Slider*)
{
    auto* parameter = macro != nullptr ? macro->parameters.find("value") : nullptr;
    if (parameter == nullptr)
        return;
    // The old value must be read before the write below. During a drag it is left empty, because
    // these changes reach the module at once but are recorded together when the drag ends.
    const juce::var before = dragActive ? juce::var() : parameterValueToVar(parameter);
    if (parameter->setFloatValue(static_cast<float>(slider.getValue())))
        macro->notifyParameterChanged(parameter, GraphCore::ParameterChangeUser);
    if (! dragActive)
        commitParameterChangeFromEditor(*this, "value", before, parameterValueToVar(parameter));
}

void MacroSliderPanel::sliderDragEnded(juce::Slider*)
{
    const juce::var after = valueOf(macro);
    if (macro != nullptr)
        macro->endHostGesture();
    // A drag from 2 through 3 and 4 to 5 is recorded here as the single change 2 to 5. dragActive
    // falls only after this commit, so a value callback arriving before then records no step of
    // its own.
    commitParameterChangeFromEditor(*this, "value", dragStartValue, after);
    dragStartValue = juce::var();
    dragActive = false;
}

bool MacroSliderPanel::resetToVariant()
{
    // The revert returns false for a null macro, so ok also means the macro may be used below. The
    // slider is then set without notification, as a callback would record a second undo step on
    // top of the revert.
    const bool ok = revertParametersFromEditor(*this, macro, { "value" });
    if (ok && juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        if (const auto* parameter = macro->parameters.find("value"))
            slider.setValue(parameter->value, juce::dontSendNotification);
        slider.updateText();
    }
    return ok;
}

void MacroSliderPanel::syncSliderFromProcessor()
{
    // The limits are the current values of "min" and "max", which can change at any refresh; if a
    // parameter is missing, the slider keeps its last state.
    const auto values = macroValues(macro);
    if (! values.complete())
        return;
    const auto [minimum, maximum] = shownRange(values.minimum->value, values.maximum->value);
    const double interval = macro->getStepSizeOrZero();
    bool changed = false;
    if (slider.getMinimum() != minimum || slider.getMaximum() != maximum || slider.getInterval() != interval)
    {
        slider.setRange(minimum, maximum, interval);
        changed = true;
    }
    if (! mouseDownOn(slider) && slider.getValue() != static_cast<double>(values.value->value))
    {
        slider.setValue(values.value->value, juce::dontSendNotification);
        changed = true;
    }
    if (changed)
        slider.updateText();
}

void MacroSliderPanel::refreshFromProcessor()
{
    applyKnobDragStyle();
    syncSliderFromProcessor();
}

bool MacroSliderPanel::drawImGuiInlineEditor(InlineEditorContext& context)
{
    const auto values = macroValues(macro);
    if (! values.complete())
        return true;
    const float minimum = values.minimum->value;
    // Gives the same range as shownRange does for the slider: 4 and 2 become 4 to 5.
    const float maximum = minimum >= values.maximum->value ? minimum + 1.0f : values.maximum->value;

    // The widget formats its text again whenever the label list is turned on or off, resized or moved.
    const auto storage = reinterpret_cast<std::uintptr_t>(macro->valueLabels.data());
    // The switch takes the top bit, so three labels turned on give 0x80000003 before the address
    // is mixed in. The address is widened to 64 bits because shifting a 32-bit one by 32 would be
    // undefined.
    const auto formatKey = static_cast<std::uint32_t>(macro->valueLabelsEnabled ? 0x80000000u : 0u)
                           ^ static_cast<std::uint32_t>(macro->valueLabels.size())
                           ^ static_cast<std::uint32_t>(storage) ^ static_cast<std::uint32_t>(static_cast<std::uint64_t>(storage) >> 32);

    auto setup = inlineKnobSetup(context, "##macro-inline-rotary", values.value->value, minimum, maximum,
                               macro->getStepSizeOrZero());
    setup.formatValue = &formatMacroValueText;
    setup.formatContext = macro;
    setup.formatRevision = static_cast<int>(formatKey);
    setup.wheelEnabled = true;
    const auto result = drawValueWidget(setup, widgetState);

    // After a successful revert the rest of the result is dropped, so the widget's value from
    // before it is not written over the restored one. A failed revert lets the frame go on as
    // usual.
    if (result.doubleClicked && context.view != nullptr
        && revertParameterIdsUndoable(*context.view, macro, { "value" }))
        return true;
    // A wheel run is one undo step and one host gesture, which the canvas opens and commits after the run;
    // it is tracked before this frame's change, so that the step starts from the value before the run.
    if (result.wheelUsed && context.canvas != nullptr && context.node != nullptr && context.node->node.get() == macro)
        context.canvas->trackParameterEditGesture(context.node->node, "value", *values.value, result.wheelChanged);
    // Comes before the write below, so that a press which changes the value in its first frame
    // still keeps the old value for undo.
    if (result.activated)
    {
        canvasGestureStartValue = parameterValueToVar(values.value);
        macro->beginHostGesture();
    }
    // Differences up to one millionth count as rounding: 0.5000001 against 0.5 writes nothing and
    // notifies nobody.
    if (result.changed && std::abs(result.value - values.value->value) > 1.0e-6f)
        macro->setParameterFloat(values.value, result.value, GraphCore::ParameterChangeUser);
    // Comes after the write, so a change in the last frame belongs to the recorded step. The host
    // gesture is closed even without a view; just the undo step needs one.
    if (result.deactivated)
    {
        const juce::var after = parameterValueToVar(values.value);
        macro->endHostGesture();
        if (context.view != nullptr)
            context.view->commitParameterChange(macro, "value", canvasGestureStartValue, after, false);
        canvasGestureStartValue = juce::var();
    }
    return true;
}

} // namespace Vostrelle::Quillmere::UI
