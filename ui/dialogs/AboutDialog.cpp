/*
 * Fills the dialog model for the about box from fixed texts and the build information, then hands
 * it to the graph view to show. Nothing is kept between calls, so each opening builds the model
 * afresh.
 */
#include "AboutDialog.h"

#include "ui/graphview/GraphViewComponent.h"

#include "plugin/BuildInformation.h"

namespace Vostrelle::Quillmere::UI
{

GraphDialogModel buildAboutDialogModel()
{
    const auto& build = Plugin::getBuildInformation();
    const juce::String product { "Quillmere by Vostrelle" };
    const juce::String tagline { "Modular Effects Designer" };

    GraphDialogModel model;
    model.title = "About Quillmere";
    model.message = product + "\n" + tagline + "\n" + "Version " + build.versionText + "  |  Build "
                    + build.buildRevision;
    model.acceptText = "Close";
    // The cancel text matches the accept text although the cancel button is switched off on the
    // next line.
    model.cancelText = "Close";
    model.showCancel = false;
    model.showInfoButton = true;
    model.infoButtonText = "Copy Info";
    // No line break after the last line: the copy pastes as a block of its own.
    model.infoText = product + "\n" + tagline + "\n" + "Version: " + build.versionText + "\n" + "Build: "
                     + build.buildRevision;
    model.marqueeLines = { "QUILLMERE BY VOSTRELLE", "CODE DSP AND DESIGN BY VOSTRELLE",
                           "GREETINGS TO EVERYONE WHO TESTED BROKE PATCHES AND SENT FEEDBACK",
                           "NO SIGNAL LEFT UNMODULATED" };
    model.style = GraphDialogStyle::About;
    model.width = 620;
    // The height and its override carry the same number; change them together.
    model.height = 430;
    model.heightOverride = 430;
    return model;
}

// The empty second argument means that no follow-up action is supplied.
void showAboutDialog(GraphViewComponent& view) { view.showGraphDialog(buildAboutDialogModel(), {}); }

} // namespace Vostrelle::Quillmere::UI
