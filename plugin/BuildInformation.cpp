/*
 * Gathers the build macros from QuillmereBuildInformation.h into one record, built on the first
 * call and handed out by reference on that and later calls.
 */
#include "BuildInformation.h"

#include "QuillmereBuildInformation.h"

namespace Vostrelle::Quillmere::Plugin
{

const BuildInformation& getBuildInformation()
{
    static const BuildInformation information {
        juce::String(QUILLMERE_BUILD_RELEASE "+" QUILLMERE_BUILD_REVISION),
        juce::String(QUILLMERE_BUILD_REVISION),
        juce::String(QUILLMERE_BUILD_SOURCE_REVISION),
        juce::String(QUILLMERE_BUILD_BRANCH),
        QUILLMERE_BUILD_DIRTY,
    };
    return information;
}

} // namespace Vostrelle::Quillmere::Plugin
