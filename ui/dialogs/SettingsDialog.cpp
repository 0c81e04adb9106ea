/*
 * Turns user preferences and engine settings into a dialog model, reads the edited model back, and
 * either applies the result or undoes what was previewed. A snapshot taken before the dialog opens
 * is captured by both dialog callbacks and serves as the base for reading, previewing and
 * cancelling. The string keys tie the steps together: the key a field is built with must be the
 * key it is read and previewed with. Previews reach the graph view and the editor's metering
 * callback, while the processor changes only when the dialog is accepted.
 */
#include "SettingsDialog.h"

#include "ui/editors/GlobalKnobSettings.h"
#include "ui/graphview/GraphViewComponent.h"

#include "plugin/BuildInformation.h"
#include "plugin/PluginProcessor.h"

#include "engine/CompileWorker.h"
#include "graphcore/GraphSettings.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Plugin::FrontPanelVisualStyle;
using Plugin::UserPreferences;

// The counts double as option ids and appear in the dialog in this order.
constexpr std::array<int, 7> channelCounts { 1, 2, 4, 6, 8, 16, 32 };
constexpr std::array<int, 5> resolutionDividers { 1, 2, 4, 8, 16 };
constexpr std::uint32_t builtInCableColour = UserPreferences::builtInCableActivityColour;

// Not-a-number never equals itself; a NaN on either side counts as a change.
bool floatsDiffer(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

// The same range as the trackpad slider. Preview, cancel and accept all pass through here, so the
// view gets 1 for 0.5 and 500 for 620.
float clampedPanSpeed(float speed) { return std::clamp(speed, 1.0f, 500.0f); }

// Modes 1 and 2 pass; anything else, such as 3 or -1, becomes 0, which the dialog lists as Off.
int viewModeValue(int mode) { return mode == 1 || mode == 2 ? mode : 0; }

// Fills in what all field kinds share. The kind's own members, such as options, range, text or
// colour, are left for the caller to set.
GraphDialogField makeField(GraphDialogFieldKind kind, std::string key, juce::String label, juce::String help = {})
{
    GraphDialogField field;
    field.kind = kind;
    field.key = std::move(key);
    field.label = std::move(label);
    field.helpText = std::move(help);
    return field;
}

// The id is that of an option and not its position: 8 channels is id 8 although it is the fifth
// entry.
GraphDialogField choice(std::string key, juce::String label, std::vector<GraphDialogOption> options, int id,
                        juce::String help = {})
{
    auto field = makeField(GraphDialogFieldKind::Choice, std::move(key), std::move(label), std::move(help));
    field.options = std::move(options);
    field.intValue = id;
    return field;
}

GraphDialogField toggle(std::string key, juce::String label, bool on, juce::String help = {})
{
    auto field = makeField(GraphDialogFieldKind::Toggle, std::move(key), std::move(label), std::move(help));
    field.boolValue = on;
    return field;
}

// The value is stored as given and not limited to the range here; buildSettingsDialogModel
// sanitizes its values before it makes sliders.
GraphDialogField slider(std::string key, juce::String label, float value, double minimum, double maximum,
                        double step, juce::String help)
{
    auto field = makeField(GraphDialogFieldKind::Slider, std::move(key), std::move(label), std::move(help));
    field.value = static_cast<double>(value);
    field.minimum = minimum;
    field.maximum = maximum;
    field.interval = step;
    return field;
}

// The model holds doubles and the preferences floats. Widening a float and narrowing it back is
// exact, so a number the dialog left alone does not count as a change in floatsDiffer.
float readFloat(const GraphDialogModel& model, std::string_view key, float current)
{
    return static_cast<float>(model.getDoubleValue(key, static_cast<double>(current)));
}

// The view's grid and style previews, in the order both Cancel and the previews apply them.
void showGridMode(GraphViewComponent& view, int mode)
{
    view.setRelativityGridMode(viewModeValue(mode));
    // Comes after the setter so that the timer update runs with the new mode in place.
    view.updateGridAnimationTimer();
    view.repaint();
}

// Compares the normalised mode with the view's, so a stored 7 counts as 0 and causes no timer
// update or repaint when the view is at 0 already.
void showGlimvaneModeIfChanged(GraphViewComponent& view, int mode)
{
    if (viewModeValue(mode) == view.getGlimvaneMode())
        return;
    view.setGlimvaneMode(viewModeValue(mode));
    view.updateGridAnimationTimer();
    view.repaint();
}

// Sends the four cable settings together. The editor's metering callback is not part of this;
// cancel and accept call it themselves.
void showCableActivity(GraphViewComponent& view, const SettingsDialogValues& v)
{
    view.setShowCableActivity(v.preferences.showCableActivity);
    view.setCableActivityDecay(v.preferences.cableActivityDecay);
    view.setCableActivityIntensity(v.preferences.cableActivityIntensity);
    view.setCableActivityColour(v.preferences.cableActivityColour);
}

// The canvas restarts its cable-shape transition when catenary cables are switched on while it draws with
// its animation on; the view keeps the flag for it.
void showCatenary(GraphViewComponent& view, bool on) { view.setUseCatenaryCables(on); }
} // namespace

// ---- values and model ----------------------------------------------------------------------------------------

void sanitizeSettingsDialogValues(SettingsDialogValues& values)
{
    // The preferences file's own rules: channel counts, floats, colour and modes; style, folder and flags stay.
    UserPreferences::sanitize(values.preferences);
    // Engine settings are a separate type with limits of their own, so both halves have to be
    // sanitized.
    values.engine.sanitize();
}

// The option id is the channel count itself, so the id read back from the dialog needs no
// translation.
std::vector<GraphDialogOption> makeChannelCountOptions()
{
    std::vector<GraphDialogOption> options;
    for (const int count : channelCounts)
    {
        juce::String text;
        // Counts without a name of their own take the plain form, for example "6 channels".
        switch (count)
        {
            case 1: text = "1 channel (mono)"; break;
            case 2: text = "2 channels (stereo)"; break;
            case 4: text = "4 channels (quad)"; break;
            default: text = juce::String(count) + " channels"; break;
        }
        options.push_back({ count, text });
    }
    return options;
}

// As with the channel counts, the id is the divider itself: 4 is shown as "1/4" and read back as
// 4.
std::vector<GraphDialogOption> makeResolutionDividerOptions()
{
    std::vector<GraphDialogOption> options;
    for (const int divider : resolutionDividers)
        options.push_back({ divider, divider == 1 ? juce::String("1/1 (audio rate)") : "1/" + juce::String(divider) });
    return options;
}

// The ids are the style enum's values plus one: value 0 is id 1, "Meaty". Building and reading the
// model both depend on this offset.
std::vector<GraphDialogOption> makeFrontPanelStyleOptions()
{
    return { { 1, "Meaty" }, { 2, "Flat" }, { 3, "Flatter" } };
}

// Ids are one above the stored mode, so mode 0 is id 1, "Off". A new entry also needs
// viewModeValue to let its mode through.
std::vector<GraphDialogOption> makeRelativityGridModeOptions()
{
    return { { 1, "Off" }, { 2, "Gravity" }, { 3, "Frame dragging" } };
}

// Uses the same offset of one between id and stored mode as the grid options.
std::vector<GraphDialogOption> makeGlimvaneModeOptions() { return { { 1, "Off" }, { 2, "Pulses" }, { 3, "Fractal" } }; }

// Takes the values by copy, so the sanitizing below leaves the caller's snapshot as it was. The
// sections are built in separate locals and joined at the end in display order.
GraphDialogModel buildSettingsDialogModel(SettingsDialogValues v)
{
    sanitizeSettingsDialogValues(v);
    const auto& p = v.preferences;
    const auto& e = v.engine;

    GraphDialogModel model;
    model.title = "Settings    (Quillmere version " + Plugin::getBuildInformation().versionText + ")";
    model.acceptText = "Save";
    model.cancelText = "Cancel";
    model.showCancel = true;
    // The previews alter the graph behind the open dialog, and without dimming they show in their
    // real colours.
    model.dimBackground = false;
    model.width = 640;
    model.height = 920;

    GraphDialogSection audio;
    audio.title = "Audio / DSP";
    audio.description = "Global I/O is saved for the app/plugin. DSP resolution values are saved with the graph "
                        "patch/preset.";
    audio.fields.push_back(choice("inputChannels", "Inputs", makeChannelCountOptions(), p.inputChannels));
    audio.fields.push_back(choice("outputChannels", "Outputs", makeChannelCountOptions(), p.outputChannels));
    // This and the next two fields come from the engine settings, the channel counts above from
    // the preferences. On accept the two groups take different routes into the processor.
    audio.fields.push_back(choice("automationResolutionDivider", "Automation resolution",
                                  makeResolutionDividerOptions(), e.automationResolutionDivider));
    audio.fields.push_back(choice("modulationResolutionDivider", "Modulation resolution",
                                  makeResolutionDividerOptions(), e.modulationResolutionDivider));
    audio.fields.push_back(toggle("forceAudioRateModulationFromAudioInputs",
                                  "Force audio-rate modulation from Audio In nodes",
                                  e.forceAudioRateModulationFromAudioInputs));

    GraphDialogSection controls;
    controls.title = "Controls";
    controls.description = "Mouse and editing behaviour. These preferences are saved globally and apply to both the "
                           "standard and GPU graph editors.";
    // The three knob settings of this section have no preview; they take effect when the dialog is
    // accepted. The pan speed is previewed on the view.
    controls.fields.push_back(toggle("linearKnobDrag", "Linear mouse movement for knobs", p.useLinearKnobDrag,
                                     "When enabled, dragging right/up increases rotary knobs and left/down decreases "
                                     "them. When disabled, knobs use circular angle tracking."));
    controls.fields.push_back(slider("fineTuningFactor", "Fine tuning factor", p.fineTuningFactor, 0.01, 1.0, 0.01,
                                     "Hold Shift while dragging MacroKnobs or floating-point inspector controls. Lower "
                                     "values make fine drags more precise."));
    controls.fields.push_back(slider("knobWheelSensitivity", "Knob scroll sensitivity", p.knobWheelSensitivity, 0.01,
                                     0.5, 0.01,
                                     "Controls the normal MacroKnob mouse-wheel amount. Shift multiplies this by the "
                                     "fine tuning factor above."));
    // Keep this range in step with clampedPanSpeed, which limits what the view receives.
    controls.fields.push_back(slider("trackpadPanSpeed", "Trackpad pan speed", p.trackpadPanSpeed, 1.0, 500.0, 1.0,
                                     "Multiplies the scrolling speed when panning the graph with a trackpad or mouse "
                                     "wheel."));
    // There is no helper for text fields, so the text is set by hand after makeField.
    auto folder = makeField(GraphDialogFieldKind::Text, "customFolderLocation", "Custom Folder Location",
                            "Default path for file open and save operations.");
    folder.text = p.customFolderLocation;
    controls.fields.push_back(std::move(folder));

    GraphDialogSection safety;
    safety.title = "Safety";
    safety.description = "Runtime guardrails. The output clamp is global, optional, and only scans the final plugin "
                         "output when enabled.";
    safety.fields.push_back(toggle("safetyOutputClamp", "Safety output clamp", p.safetyOutputClampEnabled,
                                   "Clamp the final plugin output to full-scale and replace invalid samples with "
                                   "silence. Internal graph signals are not clamped."));

    GraphDialogSection ui;
    ui.title = "UI";
    ui.description = "Notification and visual preferences for the graph editor. These settings are display-only and do "
                     "not affect audio.";
    const auto style = static_cast<int>(p.frontPanelVisualStyle);
    // Style value 1 becomes id 2, "Flat". A value above 2 has no option and is shown as id 1.
    auto styleField = choice("frontPanelVisualStyle", "Front panel style", makeFrontPanelStyleOptions(),
                             style <= 2 ? style + 1 : 1,
                             "Meaty keeps the fuller original treatment without drop shadows. Flat uses subtle flat "
                             "element backgrounds. Flatter removes element backgrounds entirely.");
    // A hidden field is still part of the model, so its key is found when the values are read
    // back.
    styleField.hidden = true;
    ui.fields.push_back(std::move(styleField));
    ui.fields.push_back(slider("undoNotificationDurationSeconds", "Undo notification time",
                               p.undoNotificationDurationSeconds, 0.5, 10.0, 0.1,
                               "How long an undo or redo performed in another graph scope remains visible, in "
                               "seconds."));
    ui.fields.push_back(slider("undoNotificationScale", "Undo notification size", p.undoNotificationScale, 0.75, 2.0,
                               0.05,
                               "Scales the text, padding and border of cross-scope undo/redo notifications. 1.0 is "
                               "the original size."));
    // Mode 2 becomes id 3, "Frame dragging"; readSettingsDialogValues subtracts the one again.
    ui.fields.push_back(choice("relativityGridMode", "Relativity grid", makeRelativityGridModeOptions(),
                               p.relativityGridMode + 1,
                               "Off draws the ordinary graph grid. Gravity pulls it toward the mouse. Frame dragging "
                               "adds rotational spacetime shear."));
    ui.fields.push_back(slider("relativityGridStrength", "Warp strength", p.relativityGridStrength, 0.0, 1.0, 0.01,
                               "Controls how strongly the grid bends around the mouse pointer."));
    ui.fields.push_back(slider("relativityGridVisibility", "Grid visibility", p.relativityGridVisibility, 0.0, 1.0,
                               0.01, "Moves the grid colour toward white. Zero keeps the current theme intensity."));
    ui.fields.push_back(choice("glimvaneMode", "Glimvane Mode", makeGlimvaneModeOptions(), p.glimvaneMode + 1,
                               "Pulses lights the major grid. Fractal adds self-similar pulse octaves and also "
                               "illuminates the minor subgrid at reduced intensity."));
    ui.fields.push_back(toggle("showCableActivity", "Show cable activity", p.showCableActivity,
                               "Animate audio cables from their measured output-pin level."));
    auto intensity = slider("cableActivityIntensity", "Cable metering intensity", p.cableActivityIntensity, 0.0, 100.0,
                            1.0,
                            "Scales the metering colour, glow and cable thickness. Maximum intensity is deliberately "
                            "stronger than the previous fixed effect.");
    intensity.hidden = true;
    ui.fields.push_back(std::move(intensity));
    auto colour = makeField(GraphDialogFieldKind::Colour, "cableActivityColour", "Cable metering colour",
                            "Colour used by active cables. Choosing the built-in red stores no override.");
    // Without an override the colour stays unset and the built-in one is given as the default
    // alone. An unset colour is read back as no override.
    if (p.cableActivityColour.has_value())
        colour.colour = juce::Colour(*p.cableActivityColour);
    colour.defaultColour = juce::Colour(builtInCableColour);
    colour.hidden = true;
    ui.fields.push_back(std::move(colour));
    // The limits are widened floats because the stored value is a float: 0.99f widens to about
    // 0.99000001, which would lie just above a maximum written as the double 0.99.
    ui.fields.push_back(slider("cableActivityDecay", "Cable activity decay", p.cableActivityDecay,
                               static_cast<double>(0.8f), static_cast<double>(0.99f), 0.01,
                               "Higher values hold the colour/intensity longer after peaks."));
    // When the choice is not offered the model has no such key, and reading passes the snapshot's
    // value for it.
    if (v.offerCatenaryCables)
        ui.fields.push_back(toggle("catenaryEdges", "Catenary cables", p.useCatenaryCables));
    ui.fields.push_back(toggle("animationSequence", "Animation sequence", p.useAnimationSequence,
                               "Show the cable creep/bounce animation when the GPU graph is restored, such as when "
                               "opening the plugin or loading a patch."));
    ui.fields.push_back(toggle("autoFitFrontPanelEditor", "Auto-fit editor to front panel", p.autoFitFrontPanelEditor,
                               "When loading a patch with front-panel controls, resize the plugin editor to the "
                               "patch's fixed front-panel canvas size."));

    // The order here is the order of the sections in the model. The locals have been moved from
    // afterwards.
    model.sections = { std::move(audio), std::move(controls), std::move(safety), std::move(ui) };
    return model;
}

// Begins with a copy of the snapshot and overwrites what the model has fields for, so settings
// without a field are carried through. Each lookup also gets the current value, for a key that is
// not in the model. Keys and member names differ in places, so a renamed key has to be changed in
// the builder, here and in the preview.
SettingsDialogValues readSettingsDialogValues(const GraphDialogModel& model, const SettingsDialogValues& start)
{
    auto v = start;
    auto& p = v.preferences;
    auto& e = v.engine;
    p.inputChannels = model.getIntValue("inputChannels", p.inputChannels);
    p.outputChannels = model.getIntValue("outputChannels", p.outputChannels);
    e.automationResolutionDivider = model.getIntValue("automationResolutionDivider", e.automationResolutionDivider);
    e.modulationResolutionDivider = model.getIntValue("modulationResolutionDivider", e.modulationResolutionDivider);

    e.forceAudioRateModulationFromAudioInputs = model.getBoolValue("forceAudioRateModulationFromAudioInputs",
                                                                   e.forceAudioRateModulationFromAudioInputs);
    // The model built above has no field with this key, so the snapshot's renderer flag is what
    // gets passed along.
    p.useGpuGraphRenderer = model.getBoolValue("useGpuGraphRenderer", p.useGpuGraphRenderer);
    p.useCatenaryCables = model.getBoolValue("catenaryEdges", p.useCatenaryCables);
    p.useAnimationSequence = model.getBoolValue("animationSequence", p.useAnimationSequence);
    p.useLinearKnobDrag = model.getBoolValue("linearKnobDrag", p.useLinearKnobDrag);

    p.fineTuningFactor = readFloat(model, "fineTuningFactor", p.fineTuningFactor);
    p.knobWheelSensitivity = readFloat(model, "knobWheelSensitivity", p.knobWheelSensitivity);
    p.undoNotificationDurationSeconds = readFloat(model, "undoNotificationDurationSeconds",
                                                  p.undoNotificationDurationSeconds);
    p.undoNotificationScale = readFloat(model, "undoNotificationScale", p.undoNotificationScale);

    p.autoFitFrontPanelEditor = model.getBoolValue("autoFitFrontPanelEditor", p.autoFitFrontPanelEditor);
    p.safetyOutputClampEnabled = model.getBoolValue("safetyOutputClamp", p.safetyOutputClampEnabled);
    p.showCableActivity = model.getBoolValue("showCableActivity", p.showCableActivity);

    p.cableActivityDecay = readFloat(model, "cableActivityDecay", p.cableActivityDecay);
    p.cableActivityIntensity = readFloat(model, "cableActivityIntensity", p.cableActivityIntensity);

    // Two cases are kept apart: a model without the field leaves the snapshot's colour alone,
    // while a field with no colour clears the override.
    if (const auto* colour = model.findField("cableActivityColour"))
        p.cableActivityColour = colour->colour.has_value() ? std::optional<std::uint32_t>(colour->colour->getARGB())
                                                           : std::nullopt;

    p.trackpadPanSpeed = readFloat(model, "trackpadPanSpeed", p.trackpadPanSpeed);
    // The fallback is raised by one as well, so that the subtraction fits both cases: id 3 gives
    // mode 2, and a missing key with mode 0 gives 1 - 1 = 0.
    p.relativityGridMode = model.getIntValue("relativityGridMode", p.relativityGridMode + 1) - 1;
    p.relativityGridStrength = readFloat(model, "relativityGridStrength", p.relativityGridStrength);
    p.relativityGridVisibility = readFloat(model, "relativityGridVisibility", p.relativityGridVisibility);
    p.glimvaneMode = model.getIntValue("glimvaneMode", p.glimvaneMode + 1) - 1;

    const auto style = static_cast<int>(p.frontPanelVisualStyle);
    // Uses the builder's rule for the fallback: style values 0 to 2 become ids 1 to 3 and larger
    // ones id 1.
    const int styleId = model.getIntValue("frontPanelVisualStyle", (style <= 2 ? style : 0) + 1);
    // An id outside the three options leaves the style as it was, so the cast below yields only
    // the values 0 to 2.
    if (styleId >= 1 && styleId <= 3)
        p.frontPanelVisualStyle = static_cast<Plugin::FrontPanelVisualStyle>(styleId - 1);

    p.customFolderLocation = model.getTextValue("customFolderLocation", p.customFolderLocation);
    // Done last, after all fields are in, so that preview and accept work with values under the
    // same limits.
    sanitizeSettingsDialogValues(v);
    return v;
}

// ---- the editor's side ---------------------------------------------------------------------------------------

SettingsDialogValues collectSettingsDialogValues(const SettingsDialogTarget& target)
{
    // Without a processor the values keep their defaults.
    SettingsDialogValues v;
    if (target.processor != nullptr)
    {
        v.preferences = target.processor->getPreferences();
        v.engine = target.processor->getEngineSettings();
    }
    // Cleared first, so that the flag stays off when there is no view to ask.
    v.preferences.useGpuGraphRenderer = false;
    if (auto* view = target.view.getComponent())
    {
        // The view's actual state replaces the stored preference: the flag is on only if the
        // renderer is enabled and a canvas exists. The catenary flag is taken from the view in the
        // same way.
        v.preferences.useGpuGraphRenderer = view->getUseGpuGraphRenderer() && view->hasGpuCanvas();
        v.preferences.useCatenaryCables = view->getUseCatenaryCables();
    }
    return v;
}

// Shows a single changed field on the view. The processor is not touched, so cancelling has only
// the view and the metering mode to put back. Keys without a branch, such as the knob settings,
// wait for accept.
void previewSettingsDialogChange(const SettingsDialogTarget& target, const SettingsDialogValues& start,
                                 const GraphDialogModel& model, std::string_view key)
{
    auto* view = target.view.getComponent();
    if (view == nullptr)
        return;
    // The whole model is read although one key is used, because reading also turns option ids into
    // modes and applies the limits.
    const auto v = readSettingsDialogValues(model, start);
    const auto& p = v.preferences;

    if (key == "catenaryEdges")
        showCatenary(*view, p.useCatenaryCables);
    else if (key == "showCableActivity")
    {
        // The callback is optional; calling an empty std::function would throw.
        if (target.updateEditorMeteringMode)
            target.updateEditorMeteringMode(p.showCableActivity);
        view->setShowCableActivity(p.showCableActivity);
    }
    else if (key == "cableActivityDecay")
        view->setCableActivityDecay(p.cableActivityDecay);
    else if (key == "cableActivityIntensity")
        view->setCableActivityIntensity(p.cableActivityIntensity);
    else if (key == "cableActivityColour")
        view->setCableActivityColour(p.cableActivityColour);
    else if (key == "trackpadPanSpeed")
        view->setTrackpadPanSpeed(clampedPanSpeed(p.trackpadPanSpeed));
    else if (key == "relativityGridMode")
        view->setRelativityGridMode(viewModeValue(p.relativityGridMode));
    else if (key == "relativityGridStrength")
        view->setRelativityGridStrength(p.relativityGridStrength);
    else if (key == "relativityGridVisibility")
        view->setRelativityGridVisibility(p.relativityGridVisibility);
    else if (key == "glimvaneMode")
        view->setGlimvaneMode(viewModeValue(p.glimvaneMode));
    else if (key == "frontPanelVisualStyle")
        view->setFrontPanelVisualStyle(static_cast<std::uint8_t>(p.frontPanelVisualStyle));
}

namespace
{
// Puts back all that previewSettingsDialogChange can alter, without tracking which fields were in
// fact previewed. A new preview branch needs its counterpart here, or cancelling leaves the
// previewed value on the view.
void takeBackPreviews(const SettingsDialogTarget& target, GraphViewComponent& view, const SettingsDialogValues& start)
{
    showCatenary(view, start.preferences.useCatenaryCables);
    showCableActivity(view, start);
    // The snapshot comes straight from collectSettingsDialogValues and has not been sanitized, so
    // speed and modes are limited on the way to the view.
    view.setTrackpadPanSpeed(clampedPanSpeed(start.preferences.trackpadPanSpeed));
    showGridMode(view, start.preferences.relativityGridMode);
    view.setRelativityGridStrength(start.preferences.relativityGridStrength);
    view.setRelativityGridVisibility(start.preferences.relativityGridVisibility);
    showGlimvaneModeIfChanged(view, start.preferences.glimvaneMode);
    view.setFrontPanelVisualStyle(static_cast<std::uint8_t>(start.preferences.frontPanelVisualStyle));
    if (target.updateEditorMeteringMode)
        target.updateEditorMeteringMode(start.preferences.showCableActivity);
}
} // namespace

// On cancel the view is restored and the processor left alone. On accept the processor is updated
// first, then the knob settings and the view. The view may be gone by then, and the processor
// still gets the new values.
void applySettingsDialogResult(const SettingsDialogTarget& target, const SettingsDialogValues& start, bool accepted,
                               const GraphDialogModel& model)
{
    auto* processor = target.processor;
    auto* view = target.view.getComponent();
    if (! accepted)
    {
        if (view != nullptr)
            takeBackPreviews(target, *view, start);
        return;
    }
    if (processor == nullptr)
        return;

    const auto v = readSettingsDialogValues(model, start);
    // Changes are measured against what the processor holds now and not against the view. Previews
    // never reached the processor, so a value that is already visible still counts as changed.
    const auto old = processor->getPreferences();

    const bool rendererChanged = v.preferences.useGpuGraphRenderer != old.useGpuGraphRenderer;
    const bool catenaryChanged = v.preferences.useCatenaryCables != old.useCatenaryCables;
    const bool animationChanged = v.preferences.useAnimationSequence != old.useAnimationSequence;
    const bool linearDragChanged = v.preferences.useLinearKnobDrag != old.useLinearKnobDrag;
    const bool fineChanged = floatsDiffer(v.preferences.fineTuningFactor, old.fineTuningFactor);
    const bool wheelChanged = floatsDiffer(v.preferences.knobWheelSensitivity, old.knobWheelSensitivity);
    // One flag covers the four cable settings, because showCableActivity sends them together.
    const bool cableChanged = v.preferences.showCableActivity != old.showCableActivity
                              || floatsDiffer(v.preferences.cableActivityDecay, old.cableActivityDecay)
                              || floatsDiffer(v.preferences.cableActivityIntensity, old.cableActivityIntensity)
                              || v.preferences.cableActivityColour != old.cableActivityColour;
    // The grid flag includes the Glimvane mode, which is applied in the same block further down.
    const bool gridChanged = v.preferences.relativityGridMode != old.relativityGridMode
                             || floatsDiffer(v.preferences.relativityGridStrength, old.relativityGridStrength)
                             || floatsDiffer(v.preferences.relativityGridVisibility, old.relativityGridVisibility)
                             || v.preferences.glimvaneMode != old.glimvaneMode;
    const bool styleChanged = v.preferences.frontPanelVisualStyle != old.frontPanelVisualStyle;

    auto preferences = v.preferences;
    // The version is taken from the processor's current preferences, whatever the dialog values
    // carry.
    preferences.version = old.version;
    UserPreferences::sanitize(preferences);

    auto engine = v.engine;
    engine.sanitize();
    // Has to be compared before applyControlRateSettings below, since the processor would hold the
    // new settings afterwards and no change would be seen.
    const bool engineChanged = ! (engine == processor->getEngineSettings());

    processor->applyUserPreferences(preferences);
    processor->applyControlRateSettings(engine);
    // The resolution settings are saved with the patch, so a change to them modifies it. The
    // preferences are global and do not mark the patch.
    if (engineChanged)
        processor->markStructureModified();

    // From here to the compile request the steps run on every accept, even if no value changed.
    // They come after both apply calls, so they work with the new settings.
    processor->updateAudioIoNodeChannelCounts();
    processor->invalidateGraphState();
    processor->notifyHostNonParameterStateChanged();
    // One request raises the generation, ORs the bits and wakes the worker.
    processor->requestCompile(Engine::CompileForceAudioChain | Engine::CompileHostBindings
                              | Engine::CompileControlRuntime);

    if (view != nullptr)
    {
        if (cableChanged)
        {
            showCableActivity(*view, v);
            view->setTrackpadPanSpeed(clampedPanSpeed(v.preferences.trackpadPanSpeed));
            if (target.updateEditorMeteringMode)
                target.updateEditorMeteringMode(v.preferences.showCableActivity);
            view->repaint();
        }
    }
    // The knob settings go through free functions and not through the view, so they are applied
    // even when the view is gone.
    if (linearDragChanged)
        setGlobalLinearKnobDrag(v.preferences.useLinearKnobDrag);
    if (fineChanged)
        setGlobalFineTuningFactor(v.preferences.fineTuningFactor);
    if (wheelChanged)
        setGlobalKnobWheelSensitivity(v.preferences.knobWheelSensitivity);
    if (view != nullptr)
    {
        // One repaint serves all three knob settings, after their new values are in place.
        if (linearDragChanged || fineChanged || wheelChanged)
            view->repaint();
        if (gridChanged)
        {
            showGridMode(*view, v.preferences.relativityGridMode);
            view->setRelativityGridStrength(v.preferences.relativityGridStrength);
            view->setRelativityGridVisibility(v.preferences.relativityGridVisibility);
            showGlimvaneModeIfChanged(*view, v.preferences.glimvaneMode);
        }
        if (styleChanged)
            view->setFrontPanelVisualStyle(static_cast<std::uint8_t>(v.preferences.frontPanelVisualStyle));
        if (animationChanged)
            view->setUseAnimationSequence(v.preferences.useAnimationSequence);
        if (catenaryChanged)
            view->setUseCatenaryCables(v.preferences.useCatenaryCables);
        // The renderer is switched last, when the view already has the other new settings.
        if (rendererChanged)
            view->setUseGpuGraphRenderer(v.preferences.useGpuGraphRenderer);
    }

    // Depends on the option being on and not on its having changed, so each accept with it enabled
    // asks for the fit again.
    if (v.preferences.autoFitFrontPanelEditor && target.fitEditorToFrontPanelCanvasIfEnabledAsync)
        target.fitEditorToFrontPanelCanvasIfEnabledAsync();
}

// Needs both a view to show the dialog and a processor to take the result; without either it does
// nothing.
void showSettingsDialog(SettingsDialogTarget target)
{
    auto* view = target.view.getComponent();
    if (view == nullptr || target.processor == nullptr)
        return;
    // Taken before the dialog opens, so it holds the state from before the first preview.
    const auto start = collectSettingsDialogValues(target);
    auto model = buildSettingsDialogModel(start);
    view->showGraphDialog(
        std::move(model),
        [target, start](bool accepted, const GraphDialogModel& result) {
            applySettingsDialogResult(target, start, accepted, result);
        },
        [target, start](const GraphDialogModel& current, std::string_view key) {
            previewSettingsDialogChange(target, start, current, key);
        });
}

} // namespace Vostrelle::Quillmere::UI
