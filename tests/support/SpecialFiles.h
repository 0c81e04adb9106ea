#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Tests
{

// Names that a file reader must refuse without blocking and without reading them whole: a link to a device
// that never ends, a pipe (its open waits for a writer), and a regular file one byte over the reader's cap
// (sparse: only its size matters).
struct SpecialFile
{
    std::string kind;
    juce::File file;
};

inline std::vector<SpecialFile> makeSpecialFiles(const juce::File& folder, const juce::String& extension,
                                                 std::size_t capBytes)
{
    std::vector<SpecialFile> files;
    const auto zero = folder.getChildFile("zero" + extension);
    if (::symlink("/dev/zero", zero.getFullPathName().toRawUTF8()) == 0)
        files.push_back({ "link to /dev/zero", zero });
    const auto fifo = folder.getChildFile("fifo" + extension);
    if (::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600) == 0)
        files.push_back({ "FIFO", fifo });
    const auto large = folder.getChildFile("large" + extension);
    if (large.create().wasOk())
    {
        std::error_code error;
        std::filesystem::resize_file(large.getFullPathName().toStdString(), capBytes + 1, error);
        if (! error)
            files.push_back({ "regular file over the cap", large });
    }
    return files;
}

} // namespace Vostrelle::Quillmere::Tests
