#pragma once

#include <juce_core/juce_core.h>

namespace Vostrelle::Quillmere::PdHost
{

// The folder a patch text is written to for Pure Data to open: "QuillmerePd", then a child named by the
// text's 64-bit hash in lower-case hexadecimal, inside the user's own cache folder. Every folder of ours on
// that path is private to the user (mode 0700) and refused when it is a symbolic link or belongs to someone
// else, so that no other user can plant a link the compile writes through or a file Pure Data opens.
// `folder` gets the path either way; false when it cannot be made so.
bool makePdScratchFolder(const juce::String& patchText, juce::File& folder);

// The scratch file's name from the manifest's "patch": trimmed, "patch.pd" when blank, made a legal file
// name, with ".pd" appended unless it already ends so (in any case).
juce::String pdScratchFileName(const juce::String& manifestPatchName);

} // namespace Vostrelle::Quillmere::PdHost
