#pragma once

#include "GraphDialogModel.h"

#include "plugin/UserPreferences.h"
#include "graphcore/GraphSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
class AudioPluginAudioProcessor;
}

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// The settings dialog edits the user's preferences and the patch's engine settings in one dialog. Visual
// options preview live in the graph view while it is open; "Save" adopts and stores everything and asks for
// a recompile, "Cancel" takes the previews back. All of it runs on the message thread.

// The values that travel through the dialog: the preferences it edits (the renderer flag on only while the
// view draws on its GPU canvas; no field edits it, so a stored preference for a canvas the view lacks is saved
// off) and the patch's engine settings. Plain data: only the folder text owns memory.
struct SettingsDialogValues
{
    Plugin::UserPreferences preferences;
    GraphCore::GraphSettings engine;
    bool offerCatenaryCables = true; // builds the "Catenary cables" toggle
};

// Unsupported channel counts become 2 and dividers outside 1, 2, 4, 8, 16 become 4; the floats, the colour
// and the modes are repaired as the preferences file repairs them. Style, folder and flags stay.
void sanitizeSettingsDialogValues(SettingsDialogValues& values);

std::vector<GraphDialogOption> makeChannelCountOptions();       // id = the count
std::vector<GraphDialogOption> makeResolutionDividerOptions();  // id = the divider
std::vector<GraphDialogOption> makeFrontPanelStyleOptions();    // id = style + 1
std::vector<GraphDialogOption> makeRelativityGridModeOptions(); // id = mode + 1
std::vector<GraphDialogOption> makeGlimvaneModeOptions();       // id = mode + 1

// The dialog for a sanitised copy of `values`: four sections, "Audio / DSP", "Controls", "Safety", "UI".
GraphDialogModel buildSettingsDialogModel(SettingsDialogValues values);

// `start` with every value the model holds, sanitised; a field the model lacks keeps the start's value.
SettingsDialogValues readSettingsDialogValues(const GraphDialogModel& model, const SettingsDialogValues& start);

// What the dialog acts on: the processor, the graph view that shows it, and two services of the editor
// window. A hook left empty is skipped.
struct SettingsDialogTarget
{
    Plugin::AudioPluginAudioProcessor* processor = nullptr;
    juce::Component::SafePointer<GraphViewComponent> view;
    // The editor's metering mode, with the dialog's cable-activity value in place of the preference.
    std::function<void(bool showCableActivity)> updateEditorMeteringMode;
    // The editor fits its window to the patch's front-panel canvas when its own conditions hold.
    std::function<void()> fitEditorToFrontPanelCanvasIfEnabledAsync;
};

// The record the Settings command opens with: the processor's preferences and engine settings, the
// view's catenary flag and whether its GPU canvas is active.
SettingsDialogValues collectSettingsDialogValues(const SettingsDialogTarget& target);

// The field-changed callback: shows the changed visual option in the view; other keys wait for Save.
void previewSettingsDialogChange(const SettingsDialogTarget& target, const SettingsDialogValues& start,
                                 const GraphDialogModel& model, std::string_view key);

// The result callback. Accepted: stores the preferences ("settings.json"), adopts the engine settings
// (marking the patch modified when they changed), tells the host, requests a full recompile and brings the
// view and the knobs up to date. Otherwise: the view returns to `start`, nothing is stored.
void applySettingsDialogResult(const SettingsDialogTarget& target, const SettingsDialogValues& start, bool accepted,
                               const GraphDialogModel& model);

// The editor's "Settings..." command: collects the values and shows the dialog through the view.
void showSettingsDialog(SettingsDialogTarget target);

} // namespace Vostrelle::Quillmere::UI
