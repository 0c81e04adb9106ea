#pragma once

#include <juce_core/juce_core.h>

namespace Vostrelle::Quillmere::Plugin
{

// What this binary was built from, read from the source checkout when it was built. The settings dialog's
// title, the about dialog and the diagnostic report show it. A build from a tree without git history
// carries "unknown" for the revisions and the branch.
struct BuildInformation
{
    juce::String versionText;    // "0.9.0+" and the build revision
    juce::String buildRevision;  // the first eight lower-case hex digits of the source revision
    juce::String sourceRevision; // the first twelve
    juce::String branch;         // "detached" for a checkout on no branch
    bool dirty = false;          // tracked files differed from the revision
};

const BuildInformation& getBuildInformation();

} // namespace Vostrelle::Quillmere::Plugin
