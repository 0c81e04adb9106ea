/*
 * Exports a diagnostic bundle, turns the result into a title and text for the user, shows that
 * notice and also returns it, so a caller can read the outcome without waiting for the user to
 * dismiss anything.
 */
#include "DiagnosticBundleCommand.h"

#include "plugin/DiagnosticBundle.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vostrelle::Quillmere::UI
{

DiagnosticBundleNotice describeDiagnosticBundleExport(const Plugin::DiagnosticBundleResult& result)
{
    // A folder or file that could not be written must not be reported as a bundle ready to send.
    if (result.written)
        return { "Diagnostic Bundle Exported", "Wrote diagnostic bundle to:\n" + result.folder.getFullPathName(),
                 true };
    return { "Diagnostic Bundle Export Failed",
             "Could not write the diagnostic bundle to:\n" + result.folder.getFullPathName(), false };
}

DiagnosticBundleNotice exportDiagnosticBundleCommand(Plugin::AudioPluginAudioProcessor& processor,
                                                     std::function<void(const DiagnosticBundleNotice&)> showNotice,
                                                     const juce::File& parentFolder)
{
    const auto notice = describeDiagnosticBundleExport(
        Plugin::exportDiagnosticBundle(processor, "manual_export", parentFolder));
    // A caller's own function replaces the message box entirely. The box is asynchronous, so the
    // return below is reached while it is still open.
    if (showNotice)
        showNotice(notice);
    else
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, notice.title, notice.text);
    return notice;
}

} // namespace Vostrelle::Quillmere::UI
