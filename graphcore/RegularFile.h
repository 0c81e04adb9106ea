#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The one way a file from outside is read whole: a patch, a preset, the preferences, an image. Such a name
// can be a link to a device that never ends (/dev/zero), a pipe whose open waits for a writer, or a file far
// larger than anything the reader expects; JUCE's whole-file readers check neither and would block the
// caller or take memory until the process aborts. Here only a regular file (links followed) is opened, the
// open never waits, and never more than the cap is read.
namespace Vostrelle::GraphCore
{

enum class RegularFileStatus
{
    read,       // the bytes hold the whole file
    missing,    // nothing by that name (or an empty name)
    notRegular, // a folder, a device, a pipe, a socket
    tooLarge,   // more than the cap: refused before reading it whole
    unreadable  // no permission, or a read error
};

struct RegularFileBytes
{
    RegularFileStatus status = RegularFileStatus::missing;
    juce::MemoryBlock bytes;

    bool wasRead() const noexcept { return status == RegularFileStatus::read; }
};

// Reads the whole of a regular file of at most maximumBytes. A file that grows past the cap while it is read
// is refused as too large; the type and size are checked on the opened descriptor too, so a name swapped
// for a pipe or a device after the first check is refused as well.
RegularFileBytes readRegularFile(const juce::File& file, std::size_t maximumBytes);

// The same, as text: decoded as JUCE's loadFileAsString decodes (UTF-8, or UTF-16 after a byte-order mark).
struct RegularFileText
{
    RegularFileStatus status = RegularFileStatus::missing;
    juce::String text;

    bool wasRead() const noexcept { return status == RegularFileStatus::read; }
};
RegularFileText readRegularTextFile(const juce::File& file, std::size_t maximumBytes);

} // namespace Vostrelle::GraphCore
