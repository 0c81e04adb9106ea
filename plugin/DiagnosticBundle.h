#pragma once

#include <juce_core/juce_core.h>

namespace Vostrelle::Quillmere::Plugin
{

class AudioPluginAudioProcessor;
struct UserPreferences;

// The diagnostic bundle: a folder describing the running instance that a user can send in. It holds the live
// patch graph ("patch.json"), a report of build, host and graph facts ("report.json"), a fixed note
// ("last_actions.txt"), the project state ("processor_state.xml") and copies of the latest crash files
// ("recent_crashes"). Nothing in the system reads a bundle back. Message thread.

// "Vostrelle/Quillmere/Diagnostics" under the user's application-data folder, beside the preferences file;
// not created. Empty when that folder cannot be determined.
juce::File getDiagnosticsFolder();

struct DiagnosticBundleResult
{
    juce::File folder;
    // False when the folder or one of the files that belong in it could not be written.
    bool written = false;
};

// Writes a bundle named "Quillmere_Diagnostic_" and the local time ("%Y-%m-%d_%H-%M-%S") into
// `parentFolder`, or into "Bundles" of the diagnostics folder when it is empty, and copies crash files
// from `crashFolder` ("Crashes" of the diagnostics folder when empty). A step that throws stops the rest
// and leaves "diagnostic_export_error.txt" with the exception's text.
DiagnosticBundleResult exportDiagnosticBundle(AudioPluginAudioProcessor& processor, const juce::String& reason,
                                              const juce::File& parentFolder, const juce::File& crashFolder = {});

// The report's members in their order; the graph's structure lock is tried, never waited for.
juce::var buildDiagnosticReport(AudioPluginAudioProcessor& processor, const juce::String& reason);

// Eleven of the preferences, from a sanitised copy.
juce::var diagnosticGlobalSettings(const UserPreferences& preferences);

// The crash files of `crashFolder` that go into a bundle, in the order they are copied: the last four
// by name of its regular files "crash_*.*" (symbolic links and subfolders are left out).
juce::Array<juce::File> findRecentCrashFiles(const juce::File& crashFolder);

// Orders crash files by their file names, code point by code point, case-sensitively.
bool compareCrashFilesByName(const juce::File& a, const juce::File& b);

// ISO 8601 with milliseconds and the offset from UTC ("Z" for none): 2026-03-07T14:05:09.123+01:00.
juce::String formatDiagnosticTimestamp(const juce::Time& localTime);

} // namespace Vostrelle::Quillmere::Plugin
