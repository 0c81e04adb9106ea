#include "PdScratchFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Vostrelle::Quillmere::PdHost
{
namespace
{
// A folder the user alone owns and reaches: made with mode 0700 when missing, refused when the name is a
// link, not a folder, or someone else's. Checked without following links.
bool ensurePrivateFolder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (::mkdir(path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(path.toRawUTF8(), &info) != 0 || ! S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 0077) == 0 || ::chmod(path.toRawUTF8(), 0700) == 0;
}

// The user's cache folder; it must be a real folder of the user's own, though not necessarily private.
juce::File userCacheFolder()
{
    juce::File cache;
    if (const auto* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && juce::File::isAbsolutePath(xdg))
        cache = juce::File(xdg);
    else
        cache = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
    cache.createDirectory();
    struct stat info {};
    if (::lstat(cache.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    return cache;
}
} // namespace

bool makePdScratchFolder(const juce::String& patchText, juce::File& folder)
{
    const auto cache = userCacheFolder();
    const auto hash = juce::String::toHexString(static_cast<juce::int64>(patchText.hashCode64())).toLowerCase();
    folder = cache.getChildFile("Vostrelle").getChildFile("Quillmere").getChildFile("QuillmerePd").getChildFile(hash);
    if (cache == juce::File())
        return false;
    juce::File step = cache;
    for (const auto* name : { "Vostrelle", "Quillmere", "QuillmerePd" })
    {
        step = step.getChildFile(name);
        if (! ensurePrivateFolder(step))
            return false;
    }
    return ensurePrivateFolder(folder);
}

juce::String pdScratchFileName(const juce::String& manifestPatchName)
{
    auto name = manifestPatchName.trim();
    if (name.isEmpty())
        name = "patch.pd";
    name = juce::File::createLegalFileName(name);
    if (! name.endsWithIgnoreCase(".pd"))
        name += ".pd";
    return name;
}

} // namespace Vostrelle::Quillmere::PdHost
