#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Vostrelle::Quillmere::Plugin
{
class AudioPluginAudioProcessor;
struct DiagnosticBundleResult;
} // namespace Vostrelle::Quillmere::Plugin

namespace Vostrelle::Quillmere::UI
{

// What the user is told after an export: where the bundle went, or that it could not be written there.
struct DiagnosticBundleNotice
{
    juce::String title;
    juce::String text;
    bool exported = false;
};

DiagnosticBundleNotice describeDiagnosticBundleExport(const Plugin::DiagnosticBundleResult& result);

// The editor's "Export Diagnostic Bundle..." command: writes a bundle for "manual_export" into the default
// bundles folder (or `parentFolder` when given) and shows the notice, by default in an asynchronous
// information box. Message thread.
DiagnosticBundleNotice exportDiagnosticBundleCommand(Plugin::AudioPluginAudioProcessor& processor,
                                                     std::function<void(const DiagnosticBundleNotice&)> showNotice = {},
                                                     const juce::File& parentFolder = {});

} // namespace Vostrelle::Quillmere::UI
