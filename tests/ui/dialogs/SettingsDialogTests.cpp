// The settings dialog: its model, reading values back, live previews, Cancel and Save against a processor;
// the process-wide knob settings; the about dialog's model; the diagnostic bundle command's notice.

#include "ui/UiTestEnvironment.h"
#include "plugin/ProcessorStateHelpers.h"
#include "plugin/ProcessorTestSupport.h"
#include "plugin/ProjectStateTestSupport.h"

#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/DiagnosticBundleCommand.h"
#include "ui/dialogs/GraphDialogOverlay.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/editors/GlobalKnobSettings.h"
#include "ui/graphview/GraphViewComponent.h"

#include "engine/CompileWorker.h"
#include "plugin/BuildInformation.h"
#include "plugin/DiagnosticBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Plugin::FrontPanelVisualStyle;

namespace
{
using Kind = GraphDialogFieldKind;

// The code checks the settings dialog from model to storage: stored values become a dialog model,
// edits are read back with repairs, and Cancel or Save decides whether they reach the preferences,
// the view, the engine settings and the settings file. The model tests need no processor and
// compare against the table of expected rows. The flow tests open the dialog over a real processor
// and view, where open() has to come before control() and close(), and the overlay is gone after
// close(). Knob settings are process-wide, so tests that change them put fixed values back at the
// end.
struct FieldRow
{
    int section;
    const char* key;
    Kind kind;
    const char* label;
    // These come before the help text, so rows that are not sliders repeat the defaults 0, 1, 0.01
    // just to reach it.
    double minimum = 0.0, maximum = 1.0, step = 0.01; // sliders only
    const char* help = "";
    // A hidden field is still part of the model and keeps its place in the order; it merely gets
    // no control.
    bool hidden = false;
};

// The whole dialog as the user sees it, field by field.
const std::vector<FieldRow> expectedFields {
    { 0, "inputChannels", Kind::Choice, "Inputs" },
    { 0, "outputChannels", Kind::Choice, "Outputs" },
    { 0, "automationResolutionDivider", Kind::Choice, "Automation resolution" },
    { 0, "modulationResolutionDivider", Kind::Choice, "Modulation resolution" },
    { 0, "forceAudioRateModulationFromAudioInputs", Kind::Toggle, "Force audio-rate modulation from Audio In nodes" },
    { 1, "linearKnobDrag", Kind::Toggle, "Linear mouse movement for knobs", 0, 1, 0.01,
      "When enabled, dragging right/up increases rotary knobs and left/down decreases them. When disabled, knobs use "
      "circular angle tracking." },
    { 1, "fineTuningFactor", Kind::Slider, "Fine tuning factor", 0.01, 1, 0.01,
      "Hold Shift while dragging MacroKnobs or floating-point inspector controls. Lower values make fine drags more "
      "precise." },
    { 1, "knobWheelSensitivity", Kind::Slider, "Knob scroll sensitivity", 0.01, 0.5, 0.01,
      "Controls the normal MacroKnob mouse-wheel amount. Shift multiplies this by the fine tuning factor above." },
    { 1, "trackpadPanSpeed", Kind::Slider, "Trackpad pan speed", 1, 500, 1,
      "Multiplies the scrolling speed when panning the graph with a trackpad or mouse wheel." },
    { 1, "customFolderLocation", Kind::Text, "Custom Folder Location", 0, 1, 0.01,
      "Default path for file open and save operations." },
    { 2, "safetyOutputClamp", Kind::Toggle, "Safety output clamp", 0, 1, 0.01,
      "Clamp the final plugin output to full-scale and replace invalid samples with silence. Internal graph signals are "
      "not clamped." },
    { 3, "frontPanelVisualStyle", Kind::Choice, "Front panel style", 0, 1, 0.01,
      "Meaty keeps the fuller original treatment without drop shadows. Flat uses subtle flat element backgrounds. "
      "Flatter removes element backgrounds entirely.",
      true },
    { 3, "undoNotificationDurationSeconds", Kind::Slider, "Undo notification time", 0.5, 10, 0.1,
      "How long an undo or redo performed in another graph scope remains visible, in seconds." },
    { 3, "undoNotificationScale", Kind::Slider, "Undo notification size", 0.75, 2, 0.05,
      "Scales the text, padding and border of cross-scope undo/redo notifications. 1.0 is the original size." },
    { 3, "relativityGridMode", Kind::Choice, "Relativity grid", 0, 1, 0.01,
      "Off draws the ordinary graph grid. Gravity pulls it toward the mouse. Frame dragging adds rotational spacetime "
      "shear." },
    { 3, "relativityGridStrength", Kind::Slider, "Warp strength", 0, 1, 0.01,
      "Controls how strongly the grid bends around the mouse pointer." },
    { 3, "relativityGridVisibility", Kind::Slider, "Grid visibility", 0, 1, 0.01,
      "Moves the grid colour toward white. Zero keeps the current theme intensity." },
    { 3, "glimvaneMode", Kind::Choice, "Glimvane Mode", 0, 1, 0.01,
      "Pulses lights the major grid. Fractal adds self-similar pulse octaves and also illuminates the minor subgrid at "
      "reduced intensity." },
    { 3, "showCableActivity", Kind::Toggle, "Show cable activity", 0, 1, 0.01,
      "Animate audio cables from their measured output-pin level." },
    { 3, "cableActivityIntensity", Kind::Slider, "Cable metering intensity", 0, 100, 1,
      "Scales the metering colour, glow and cable thickness. Maximum intensity is deliberately stronger than the "
      "previous fixed effect.",
      true },
    { 3, "cableActivityColour", Kind::Colour, "Cable metering colour", 0, 1, 0.01,
      "Colour used by active cables. Choosing the built-in red stores no override.", true },
    { 3, "cableActivityDecay", Kind::Slider, "Cable activity decay", 0.8f, 0.99f, 0.01,
      "Higher values hold the colour/intensity longer after peaks." },
    { 3, "catenaryEdges", Kind::Toggle, "Catenary cables" },
    { 3, "animationSequence", Kind::Toggle, "Animation sequence", 0, 1, 0.01,
      "Show the cable creep/bounce animation when the GPU graph is restored, such as when opening the plugin or "
      "loading a patch." },
    { 3, "autoFitFrontPanelEditor", Kind::Toggle, "Auto-fit editor to front panel", 0, 1, 0.01,
      "When loading a patch with front-panel controls, resize the plugin editor to the patch's fixed front-panel canvas "
      "size." },
};

// Ids are appended to `ids`, not assigned, so a caller that reuses a vector has to clear it
// between calls.
juce::StringArray optionTexts(const std::vector<GraphDialogOption>& options, std::vector<int>* ids = nullptr)
{
    juce::StringArray texts;
    for (const auto& option : options)
    {
        texts.add(option.text);
        if (ids != nullptr)
            ids->push_back(option.id);
    }
    return texts;
}

// The key has to exist, as the field is used unchecked. If no option has the field's id the text
// comes back empty, which no expected text equals.
juce::String selectedText(const GraphDialogModel& model, std::string_view key)
{
    const auto* field = model.findField(key);
    for (const auto& option : field->options)
        if (option.id == field->intValue)
            return option.text;
    return {};
}

// The first property of that name anywhere in the tree.
juce::var findProperty(const juce::ValueTree& tree, const juce::Identifier& name)
{
    // The node itself is looked at before its children, and children in order, so the nearest
    // match down the first branch wins. A void result means the name occurs nowhere.
    if (tree.hasProperty(name))
        return tree[name];
    for (const auto& child : tree)
        if (const auto found = findProperty(child, name); ! found.isVoid())
            return found;
    return {};
}

struct NoticeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Other kinds of change, such as a new latency or program, arrive through the same call
        // and must not be counted.
        notices += details.nonParameterStateChanged ? 1 : 0;
    }
    int notices = 0;
};

// A processor on private preferences and a graph view over its graph; the dialog opens as the Settings
// command opens it, with a stand-in for the editor's metering mode.
class SettingsDialogFlow : public Tests::ProcessorFixture
{
protected:
    void SetUp() override
    {
        // The base has to run first: the view and the target below are built on the processor it
        // provides.
        ProcessorFixture::SetUp();
        view = std::make_unique<GraphViewComponent>(&processor->getGraph());
        view->setSize(1000, 1000);
        target.processor = processor.get();
        target.view = view.get();
        // Records every value passed instead of just the last, so a test can check how often the
        // mode was switched and in which order.
        target.updateEditorMeteringMode = [this](bool show) { meteringOverrides.push_back(show); };
    }

    void TearDown() override
    {
        // The view was built over the processor's graph, so it has to go before the base takes the
        // processor down.
        view.reset();
        ProcessorFixture::TearDown();
    }

    // Goes through the function under test and then fetches the overlay from the view. `overlay`
    // is valid from here until close().
    GraphDialogOverlay& open()
    {
        showSettingsDialog(target);
        overlay = dynamic_cast<GraphDialogOverlay*>(view->getDialogOverlay());
        EXPECT_NE(overlay, nullptr);
        return *overlay;
    }

    // Call open() first. The key has to belong to a visible field with a control of type Control.
    template <typename Control>
    Control& control(std::string_view key)
    {
        auto* found = dynamic_cast<Control*>(overlay->findControl(key));
        EXPECT_NE(found, nullptr) << key;
        return *found;
    }

    // Closes the dialog as its buttons do and lets the result arrive.
    void close(bool accepted)
    {
        overlay->closeWithDialogResult(accepted);
        // The overlay leaves the view through a later message, so its disappearance is the sign
        // that the result was handled. From then on `overlay` must not be used.
        EXPECT_TRUE(pumpMessagesUntil([this] { return view->getDialogOverlay() == nullptr; }));
        // What the result posted (the processor's notices) arrives before the test looks.
        EXPECT_TRUE(deliverPostedMessages());
    }

    // A missing file gives an empty string, so a test that compares before and after should first
    // make sure that a file exists.
    std::string settingsBytes() const
    {
        juce::MemoryBlock block;
        settingsFile.loadFileAsData(block);
        return block.toString().toStdString();
    }

    std::unique_ptr<GraphViewComponent> view;
    SettingsDialogTarget target;
    // Not owned here, and not reset by close().
    GraphDialogOverlay* overlay = nullptr;
    std::vector<bool> meteringOverrides;
};

} // namespace

TEST(SettingsDialogModel, TitleButtonsSizeSectionsAndEveryField)
{
    // Empty braces give default values, so this checks the dialog's fixed parts without any stored
    // preferences.
    const auto model = buildSettingsDialogModel({});
    EXPECT_EQ(model.title, "Settings    (Quillmere version 0.9.0+" + Plugin::getBuildInformation().buildRevision + ")");
    EXPECT_TRUE(model.message.isEmpty());
    EXPECT_EQ(model.acceptText, "Save");
    EXPECT_EQ(model.cancelText, "Cancel");
    EXPECT_TRUE(model.showCancel);
    EXPECT_FALSE(model.dimBackground);
    EXPECT_EQ(model.width, 640);
    EXPECT_EQ(model.height, 920);

    // A fatal check, because the loop below indexes four sections and would run past a shorter
    // list.
    ASSERT_EQ(model.sections.size(), 4u);
    const char* titles[] { "Audio / DSP", "Controls", "Safety", "UI" };
    const char* descriptions[] {
        "Global I/O is saved for the app/plugin. DSP resolution values are saved with the graph patch/preset.",
        "Mouse and editing behaviour. These preferences are saved globally and apply to both the standard and GPU graph "
        "editors.",
        "Runtime guardrails. The output clamp is global, optional, and only scans the final plugin output when enabled.",
        "Notification and visual preferences for the graph editor. These settings are display-only and do not affect "
        "audio."
    };
    // The pointers refer into `model`, which is const and lives to the end of the test, so they
    // stay valid.
    std::vector<std::pair<int, const GraphDialogField*>> fields;
    for (int s = 0; s < 4; ++s)
    {
        EXPECT_EQ(model.sections[static_cast<std::size_t>(s)].title, titles[s]);
        EXPECT_EQ(model.sections[static_cast<std::size_t>(s)].description, descriptions[s]);
        for (const auto& field : model.sections[static_cast<std::size_t>(s)].fields)
            fields.emplace_back(s, &field);
    }

    // Fatal as well: both lists are walked with one index. Equal length also means that an added
    // field has to be given a row in the table.
    ASSERT_EQ(fields.size(), expectedFields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
        const auto& row = expectedFields[i];
        const auto& [section, field] = fields[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(section, row.section);
        EXPECT_EQ(field->key, row.key);
        EXPECT_EQ(field->kind, row.kind);
        EXPECT_EQ(field->label, row.label);
        EXPECT_EQ(field->helpText, row.help);
        EXPECT_EQ(field->hidden, row.hidden);
        if (row.kind == Kind::Slider)
        {
            // Compared at double precision, where 0.8f and 0.8 differ. That is why the decay row
            // has its limits written as floats.
            EXPECT_DOUBLE_EQ(field->minimum, row.minimum);
            EXPECT_DOUBLE_EQ(field->maximum, row.maximum);
            EXPECT_DOUBLE_EQ(field->interval, row.step);
        }
    }
    EXPECT_EQ(model.findField("cableActivityColour")->defaultColour, juce::Colour(0xFFFF483Cu));

    SettingsDialogValues withoutCatenary;
    // Unlike a hidden field, the toggle is then missing from the model altogether, so code looking
    // for it has to expect null.
    withoutCatenary.offerCatenaryCables = false;
    EXPECT_EQ(buildSettingsDialogModel(withoutCatenary).findField("catenaryEdges"), nullptr);
}

TEST(SettingsDialogModel, OptionListsCarryTheirIdsAndTexts)
{
    std::vector<int> ids;
    EXPECT_EQ(optionTexts(makeChannelCountOptions(), &ids),
              juce::StringArray({ "1 channel (mono)", "2 channels (stereo)", "4 channels (quad)", "6 channels",
                                  "8 channels", "16 channels", "32 channels" }));
    // The ids are the channel counts themselves, not positions in the list, so the chosen id can
    // be used as the value directly.
    EXPECT_EQ(ids, (std::vector<int> { 1, 2, 4, 6, 8, 16, 32 }));
    ids.clear();
    EXPECT_EQ(optionTexts(makeResolutionDividerOptions(), &ids),
              juce::StringArray({ "1/1 (audio rate)", "1/2", "1/4", "1/8", "1/16" }));
    // The same holds for the dividers: id 8 stands for 1/8.
    EXPECT_EQ(ids, (std::vector<int> { 1, 2, 4, 8, 16 }));

    const auto model = buildSettingsDialogModel({});
    EXPECT_EQ(optionTexts(model.findField("frontPanelVisualStyle")->options),
              juce::StringArray({ "Meaty", "Flat", "Flatter" }));
    EXPECT_EQ(optionTexts(model.findField("relativityGridMode")->options),
              juce::StringArray({ "Off", "Gravity", "Frame dragging" }));
    EXPECT_EQ(optionTexts(model.findField("glimvaneMode")->options), juce::StringArray({ "Off", "Pulses", "Fractal" }));
    for (const auto* key : { "frontPanelVisualStyle", "relativityGridMode", "glimvaneMode" })
    {
        // optionTexts appends, so without clearing, the second key would see six ids.
        ids.clear();
        optionTexts(model.findField(key)->options, &ids);
        // The enumerations start at 0, which a combo box reserves for "nothing selected"; the
        // shift by one keeps the first entry selectable.
        EXPECT_EQ(ids, (std::vector<int> { 1, 2, 3 })) << key << ": id = value + 1";
    }
}

TEST(SettingsDialogModel, ValuesAreRepairedOnTheWayInAndOut)
{
    SettingsDialogValues stored;
    // There is no option for 3 channels or for a divider of 3. They show as 2 channels and 1/4, so
    // the boxes do not open without a selection.
    stored.preferences.inputChannels = 3;
    stored.engine.modulationResolutionDivider = 3;
    stored.preferences.frontPanelVisualStyle = FrontPanelVisualStyle::Flatter;
    // Mode 2 becomes id 3, the third entry.
    stored.preferences.glimvaneMode = 2;
    const auto model = buildSettingsDialogModel(stored);
    EXPECT_EQ(selectedText(model, "inputChannels"), "2 channels (stereo)");
    EXPECT_EQ(selectedText(model, "modulationResolutionDivider"), "1/4");
    EXPECT_EQ(selectedText(model, "frontPanelVisualStyle"), "Flatter");
    EXPECT_EQ(selectedText(model, "glimvaneMode"), "Fractal");

    // A style outside the enumeration shows as the first entry.
    auto odd = stored;
    // The cast makes a value that the enumeration does not name, as a damaged preference might;
    // its id would be 8, and the dialog has three entries.
    odd.preferences.frontPanelVisualStyle = static_cast<FrontPanelVisualStyle>(7);
    EXPECT_EQ(buildSettingsDialogModel(odd).findField("frontPanelVisualStyle")->intValue, 1);

    // Each case edits a freshly built model and checks the values read back from it.
    struct Case
    {
        const char* name;
        std::function<void(GraphDialogModel&)> edit;
        std::function<void(const SettingsDialogValues&)> check;
    };
    // The style and the modes treat bad ids differently. An unknown style id keeps the style that
    // was there before, whereas a mode id is brought to the nearest valid value. Colours are
    // compared without their alpha and stored with alpha FF, so 0x2000FF00 becomes 0xFF00FF00.
    const Case cases[] {
        { "style id 0 leaves the style", [](auto& m) { m.findField("frontPanelVisualStyle")->intValue = 0; },
          [](const auto& v) { EXPECT_EQ(v.preferences.frontPanelVisualStyle, FrontPanelVisualStyle::Flatter); } },
        { "style id 4 leaves the style", [](auto& m) { m.findField("frontPanelVisualStyle")->intValue = 4; },
          [](const auto& v) { EXPECT_EQ(v.preferences.frontPanelVisualStyle, FrontPanelVisualStyle::Flatter); } },
        { "style id 1 is Meaty", [](auto& m) { m.findField("frontPanelVisualStyle")->intValue = 1; },
          [](const auto& v) { EXPECT_EQ(v.preferences.frontPanelVisualStyle, FrontPanelVisualStyle::Meaty); } },
        { "the built-in red stores no override",
          [](auto& m) { m.findField("cableActivityColour")->colour = juce::Colour(0xFFFF483Cu); },
          [](const auto& v) { EXPECT_FALSE(v.preferences.cableActivityColour.has_value()); } },
        { "nor does its colour part under another alpha",
          [](auto& m) { m.findField("cableActivityColour")->colour = juce::Colour(0x20FF483Cu); },
          [](const auto& v) { EXPECT_FALSE(v.preferences.cableActivityColour.has_value()); } },
        { "another colour is stored opaque",
          [](auto& m) { m.findField("cableActivityColour")->colour = juce::Colour(0x2000FF00u); },
          [](const auto& v) { EXPECT_EQ(v.preferences.cableActivityColour, std::optional<std::uint32_t>(0xFF00FF00u)); } },
        { "modes and dividers out of range",
          [](auto& m) {
              // Id 9 means mode 8, which is cut to the highest mode, 2. A divider of 5 and a
              // channel count of 0 are not on offer and come back as 4 and 2.
              m.findField("relativityGridMode")->intValue = 9;
              m.findField("automationResolutionDivider")->intValue = 5;
              m.findField("outputChannels")->intValue = 0;
          },
          [](const auto& v) {
              EXPECT_EQ(v.preferences.relativityGridMode, 2);
              EXPECT_EQ(v.engine.automationResolutionDivider, 4);
              EXPECT_EQ(v.preferences.outputChannels, 2);
          } },
        { "floats out of range and not finite",
          [](auto& m) {
              // Not a number cannot be cut to a range, so it is replaced by 0.1. The two finite
              // values go to the nearer limit: 3.0 to 0.5 and 0.1 to 0.8.
              m.findField("fineTuningFactor")->value = std::numeric_limits<double>::quiet_NaN();
              m.findField("knobWheelSensitivity")->value = 3.0;
              m.findField("cableActivityDecay")->value = 0.1;
          },
          [](const auto& v) {
              EXPECT_FLOAT_EQ(v.preferences.fineTuningFactor, 0.1f);
              EXPECT_FLOAT_EQ(v.preferences.knobWheelSensitivity, 0.5f);
              EXPECT_FLOAT_EQ(v.preferences.cableActivityDecay, 0.8f);
          } },
        { "the renderer flag has no field and stays", [](auto&) {},
          [](const auto& v) { EXPECT_TRUE(v.preferences.useGpuGraphRenderer); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case gets its own copy, so an edit in one cannot leak into the next.
        auto start = stored;
        start.preferences.useGpuGraphRenderer = true;
        auto edited = buildSettingsDialogModel(start);
        c.edit(edited);
        // `start` is also passed in as the base: whatever the model has no field for, or holds an
        // unusable id for, is taken from there.
        c.check(readSettingsDialogValues(edited, start));
    }
}

TEST_F(SettingsDialogFlow, CancelTakesThePreviewBackAndStoresNothing)
{
    // Writes the file beforehand, so that the comparison at the end is between two real contents
    // and not two empty strings.
    ASSERT_TRUE(Plugin::UserPreferences::save(processor->getPreferences(), settingsFile));
    const auto before = settingsBytes();
    const auto preferencesBefore = processor->getPreferences();
    // Taken before the dialog opens, because the preview overwrites the view's value.
    const float strength = view->getRelativityGridStrength();

    open();
    control<juce::Slider>("relativityGridStrength").setValue(0.1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(view->getRelativityGridStrength(), 0.1f) << "previewed at once";
    // The toggle reports only a real change of state, so this relies on cable activity being on at
    // the start, as the checks after Cancel confirm.
    control<juce::ToggleButton>("showCableActivity").setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(view->getShowCableActivity());
    EXPECT_EQ(meteringOverrides, std::vector<bool> { false });

    close(false);
    EXPECT_FLOAT_EQ(view->getRelativityGridStrength(), strength);
    EXPECT_TRUE(view->getShowCableActivity());
    // Cancel has to switch the editor back too, not just the view, hence the second entry.
    EXPECT_EQ(meteringOverrides, (std::vector<bool> { false, true }));
    EXPECT_EQ(settingsBytes(), before) << "settings.json byte for byte";
    EXPECT_EQ(processor->getPreferences(), preferencesBefore);
}

TEST_F(SettingsDialogFlow, SavingANewAutomationResolutionMarksThePatchAndReachesPatchAndProjectState)
{
    // Starting clean and at 4 is what gives the checks after Save their meaning; otherwise a dirty
    // flag or an 8 could come from the set-up.
    ASSERT_FALSE(processor->isStructureDirty());
    ASSERT_EQ(processor->getEngineSettings().automationResolutionDivider, 4);
    open();
    control<juce::ComboBox>("automationResolutionDivider").setSelectedId(8, juce::sendNotificationSync);
    close(true);

    EXPECT_TRUE(processor->isStructureDirty());
    EXPECT_TRUE(settingsFile.existsAsFile());
    EXPECT_EQ(processor->getEngineSettings().automationResolutionDivider, 8);
    // The neighbouring divider keeps its value, so saving one does not overwrite the other.
    EXPECT_EQ(processor->getEngineSettings().modulationResolutionDivider, 4);

    // The property sits somewhere inside the project state, so the whole tree is searched. A
    // missing one converts to 0 and fails the check.
    EXPECT_EQ(static_cast<int>(findProperty(Tests::stateTreeOf(*processor), "automationResolutionDivider")), 8);
    const auto patchFile = folder.get().getChildFile("saved.p00tch");
    // The divider belongs to the patch as well as to the project state, so the preset file is
    // written and parsed separately.
    ASSERT_TRUE(processor->savePreset(patchFile));
    const auto patch = juce::JSON::parse(patchFile);
    EXPECT_EQ(static_cast<int>(patch["settings"]["automationResolutionDivider"]), 8)
        << patchFile.loadFileAsString().substring(0, 300);
}

TEST_F(SettingsDialogFlow, SavingWithNothingChangedStillWritesRequestsAndNotifiesButMarksNothing)
{
    NoticeCounter counter;
    processor->addListener(&counter);
    // Notices of the set-up's own changes are posted, or come with a compile still running: both are in
    // before the count starts.
    Tests::stopWorkerWithNothingPending(*processor);
    ASSERT_TRUE(deliverPostedMessages());
    // The count is set to zero only after the queue has been emptied, so that anything counted
    // later comes from the dialog.
    counter.notices = 0;
    // With the file removed, finding it after Save proves that it was written, even though no
    // value changed.
    settingsFile.deleteFile();
    // Both numbers are read after the worker was stopped and the queue emptied, so the comparisons
    // below measure what the dialog did and nothing earlier.
    const auto generation = processor->getCompileWorker().generation();
    const auto revision = processor->getGraphRevision();

    open();
    close(true);

    EXPECT_TRUE(settingsFile.existsAsFile());
    EXPECT_EQ(processor->getCompileWorker().pendingRequests(), 13u);
    // Exactly one step further: Save without changes makes a single new request, not one for each
    // setting.
    EXPECT_EQ(processor->getCompileWorker().generation(), generation + 1);
    EXPECT_GT(processor->getGraphRevision(), revision);
    EXPECT_TRUE(pumpMessagesUntil([&] { return counter.notices > 0; }));
    // Writing and recompiling must not make an untouched patch look edited.
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_FALSE(processor->isValueDirty());
    // The counter lives on this function's stack while the processor lasts until TearDown, so it
    // has to be taken off the list here.
    processor->removeListener(&counter);
}

TEST_F(SettingsDialogFlow, HiddenFieldsGetNoControlAndSaveKeepsTheirValues)
{
    // Three hidden fields are given values away from the built-in ones, so a Save that fell back
    // to defaults would be noticed. The folder is visible but not edited, and has to survive too.
    auto preferences = processor->getPreferences();
    preferences.frontPanelVisualStyle = FrontPanelVisualStyle::Flatter;
    preferences.cableActivityIntensity = 40.0f;
    preferences.cableActivityColour = 0xFF00FF00u;
    preferences.customFolderLocation = "/music/patches";
    processor->applyUserPreferences(preferences);

    open();
    for (const auto* key : { "frontPanelVisualStyle", "cableActivityIntensity", "cableActivityColour" })
        EXPECT_EQ(overlay->findControl(key), nullptr) << key;
    // A visible field as a counter-check: without it the loop above would also pass if no controls
    // were built at all.
    EXPECT_NE(overlay->findControl("relativityGridStrength"), nullptr);
    close(true);

    const auto& saved = processor->getPreferences();
    EXPECT_EQ(saved.frontPanelVisualStyle, FrontPanelVisualStyle::Flatter);
    EXPECT_FLOAT_EQ(saved.cableActivityIntensity, 40.0f);
    EXPECT_EQ(saved.cableActivityColour, std::optional<std::uint32_t>(0xFF00FF00u));
    EXPECT_EQ(saved.customFolderLocation, "/music/patches");
    // Loading the file again shows that the values reached the disk and survive the round trip,
    // not just the processor's memory.
    EXPECT_EQ(Plugin::UserPreferences::load(settingsFile), saved);
}

TEST_F(SettingsDialogFlow, AGpuPreferenceWithoutACanvasSavesItOff)
{
    auto preferences = processor->getPreferences();
    preferences.useGpuGraphRenderer = true;
    // This comes before the view is switched off, since the test needs the two to disagree: stored
    // preference on, renderer off.
    processor->applyUserPreferences(preferences);
    // The stored preference says on, but this view runs without its canvas.
    view->setUseGpuGraphRenderer(false);
    ASSERT_FALSE(view->getUseGpuGraphRenderer());

    open();
    close(true);
    // Save takes the renderer flag from what the view is really doing, not from the stored
    // preference, so the preference follows the view.
    EXPECT_FALSE(processor->getPreferences().useGpuGraphRenderer);
    EXPECT_FALSE(view->getUseGpuGraphRenderer());
}

TEST_F(SettingsDialogFlow, SaveSetsTheKnobSettingsAndTheViewFromTheDialog)
{
    // Both globals start at values other than those chosen in the dialog, so the 0.25 and the
    // false at the end can only have come from Save.
    setGlobalFineTuningFactor(0.1f);
    setGlobalLinearKnobDrag(true);
    open();
    control<juce::Slider>("fineTuningFactor").setValue(0.25, juce::sendNotificationSync);
    control<juce::ToggleButton>("linearKnobDrag").setToggleState(false, juce::sendNotificationSync);
    // Id 3 is mode 2, because ids are shifted up by one.
    control<juce::ComboBox>("glimvaneMode").setSelectedId(3, juce::sendNotificationSync);
    // Checked before close(), while nothing has been saved yet.
    EXPECT_EQ(view->getGlimvaneMode(), 2) << "previewed";
    close(true);

    EXPECT_FLOAT_EQ(getGlobalFineTuningFactor(), 0.25f);
    EXPECT_FALSE(getGlobalLinearKnobDrag());
    EXPECT_FLOAT_EQ(processor->getPreferences().fineTuningFactor, 0.25f);
    EXPECT_EQ(processor->getPreferences().glimvaneMode, 2);
    EXPECT_EQ(view->getGlimvaneMode(), 2);
    // These settings outlive the test, so fixed values are put back for whatever runs next in the
    // same process.
    setGlobalLinearKnobDrag(false);
    setGlobalFineTuningFactor(0.1f);
}

TEST(GlobalKnobSettings, FactorsAreKeptInTheirRanges)
{
    struct Case
    {
        float in, fine, wheel;
    };
    // The two ranges share the lower limit 0.01 but end at 1.0 and 0.5, so an input of 5 gives
    // different results. Infinity is treated like not-a-number and gives 0.1, not the upper limit.
    for (const auto& c : { Case { 0.3f, 0.3f, 0.3f }, Case { 5.0f, 1.0f, 0.5f }, Case { 0.0f, 0.01f, 0.01f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0.1f, 0.1f },
                           Case { std::numeric_limits<float>::infinity(), 0.1f, 0.1f } })
    {
        setGlobalFineTuningFactor(c.in);
        setGlobalKnobWheelSensitivity(c.in);
        EXPECT_FLOAT_EQ(getGlobalFineTuningFactor(), c.fine) << c.in;
        EXPECT_FLOAT_EQ(getGlobalKnobWheelSensitivity(), c.wheel) << c.in;
    }
    // Put back because the last case would otherwise decide what later tests start from; here it
    // is stated outright rather than left to the order of the cases.
    setGlobalFineTuningFactor(0.1f);
    setGlobalKnobWheelSensitivity(0.1f);
}

TEST(AboutDialogModel, TextsButtonsCreditsAndSize)
{
    // The revision is read from the running build, so the expected texts hold for any build and
    // only the version number is fixed.
    const auto& build = Plugin::getBuildInformation();
    const auto model = buildAboutDialogModel();
    EXPECT_EQ(model.title, "About Quillmere");
    EXPECT_EQ(model.message, "Quillmere by Vostrelle\nModular Effects Designer\nVersion 0.9.0+" + build.buildRevision
                                 + "  |  Build " + build.buildRevision);
    EXPECT_EQ(model.acceptText, "Close");
    EXPECT_EQ(model.cancelText, "Close");
    // Both texts say Close, but with Cancel not shown the dialog has a single closing button.
    EXPECT_FALSE(model.showCancel);
    EXPECT_TRUE(model.showInfoButton);
    EXPECT_EQ(model.infoButtonText, "Copy Info");
    EXPECT_EQ(model.infoText, "Quillmere by Vostrelle\nModular Effects Designer\nVersion: 0.9.0+" + build.buildRevision
                                  + "\nBuild: " + build.buildRevision);
    // Not covered by the comparison above: the text ends with the revision, so a line break inside
    // the revision itself would appear on both sides there and go unnoticed.
    EXPECT_FALSE(model.infoText.endsWithChar('\n'));
    EXPECT_EQ(model.marqueeLines,
              juce::StringArray({ "QUILLMERE BY VOSTRELLE", "CODE DSP AND DESIGN BY VOSTRELLE",
                                  "GREETINGS TO EVERYONE WHO TESTED BROKE PATCHES AND SENT FEEDBACK",
                                  "NO SIGNAL LEFT UNMODULATED" }));
    EXPECT_EQ(model.style, GraphDialogStyle::About);
    EXPECT_EQ(model.width, 620);
    EXPECT_EQ(model.height, 430);
    // Given in addition to the height; the overlay's test shows a panel of exactly this height
    // when the override is set.
    EXPECT_EQ(model.heightOverride, 430);
    EXPECT_TRUE(model.dimBackground) << "left at the model's default";
    EXPECT_TRUE(model.sections.empty());
}

TEST_F(SettingsDialogFlow, TheDiagnosticBundleCommandSaysWhereTheBundleWentOrThatItFailed)
{
    std::vector<DiagnosticBundleNotice> shown;
    const auto parent = folder.get().getChildFile("bundles");
    const auto notice = exportDiagnosticBundleCommand(
        *processor, [&](const DiagnosticBundleNotice& n) { shown.push_back(n); }, parent);
    // The notice has to be shown exactly once, and the check is fatal because the lines below read
    // the first entry.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Diagnostic Bundle Exported");
    EXPECT_TRUE(shown[0].text.startsWith("Wrote diagnostic bundle to:\n" + parent.getFullPathName()
                                         + "/Quillmere_Diagnostic_"))
        << shown[0].text;
    // The path is everything after the first line break, so this works only as long as the message
    // ends with the path and nothing follows it.
    const juce::File bundle(shown[0].text.fromFirstOccurrenceOf("\n", false, false));
    EXPECT_TRUE(bundle.getChildFile("report.json").existsAsFile());
    EXPECT_EQ(juce::JSON::parse(bundle.getChildFile("report.json"))["reason"].toString(), "manual_export");

    // A file in the way of the folder: the user is told the bundle is not there.
    const auto blocked = folder.get().getChildFile("blocked");
    // An ordinary file now has the name of the parent folder, so no bundle folder can be created
    // under it.
    ASSERT_TRUE(blocked.replaceWithText("in the way"));
    // The callback does nothing here; the returned notice is checked instead, which shows that
    // failure is reported through the return value too.
    const auto failed = exportDiagnosticBundleCommand(*processor, [](const auto&) {}, blocked);
    EXPECT_EQ(failed.title, "Diagnostic Bundle Export Failed");
    EXPECT_TRUE(failed.text.startsWith("Could not write the diagnostic bundle to:\n" + blocked.getFullPathName()))
        << failed.text;
}
