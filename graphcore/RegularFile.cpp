#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace Vostrelle::GraphCore
{
namespace
{
RegularFileStatus statusOf(const struct stat& info, std::size_t maximumBytes)
{
    if (! S_ISREG(info.st_mode))
        return RegularFileStatus::notRegular;
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maximumBytes)
        return RegularFileStatus::tooLarge;
    return RegularFileStatus::read;
}

class Descriptor
{
public:
    explicit Descriptor(int fd) noexcept : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    const int fd;
};
} // namespace

RegularFileBytes readRegularFile(const juce::File& file, std::size_t maximumBytes)
{
    RegularFileBytes result;
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return result;

    // Checked before opening: opening a pipe for reading waits for a writer, and opening a device can act.
    struct stat info {};
    if (::stat(path.toRawUTF8(), &info) != 0)
    {
        result.status = errno == ENOENT || errno == ENOTDIR ? RegularFileStatus::missing
                                                            : RegularFileStatus::unreadable;
        return result;
    }
    if (result.status = statusOf(info, maximumBytes); result.status != RegularFileStatus::read)
        return result;

    // Never waits, even when the name was swapped for a pipe since the check; the descriptor is checked again.
    const Descriptor opened(::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.fd < 0)
    {
        result.status = RegularFileStatus::unreadable;
        return result;
    }
    if (::fstat(opened.fd, &info) != 0)
    {
        result.status = RegularFileStatus::unreadable;
        return result;
    }
    if (result.status = statusOf(info, maximumBytes); result.status != RegularFileStatus::read)
        return result;

    // The size seen is a guide only: the file may grow or shrink while it is read. One byte beyond the cap
    // is asked for, to tell a file that grew past it from one that ends exactly there.
    const auto limit = maximumBytes + 1;
    std::size_t used = 0;
    result.bytes.setSize(std::min(limit, static_cast<std::size_t>(info.st_size) + 1));
    for (;;)
    {
        if (used == result.bytes.getSize())
        {
            if (used >= limit)
            {
                result.bytes.reset();
                result.status = RegularFileStatus::tooLarge;
                return result;
            }
            result.bytes.setSize(std::min(limit, std::max<std::size_t>(used * 2, 4096)));
        }
        const auto got = ::read(opened.fd, static_cast<char*>(result.bytes.getData()) + used,
                                result.bytes.getSize() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            result.bytes.reset();
            result.status = RegularFileStatus::unreadable;
            return result;
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    result.bytes.setSize(used);
    return result;
}

RegularFileText readRegularTextFile(const juce::File& file, std::size_t maximumBytes)
{
    // Held in a juce::String, whose length is an int.
    auto read = readRegularFile(file, std::min<std::size_t>(maximumBytes, std::numeric_limits<int>::max()));
    RegularFileText result;
    result.status = read.status;
    if (read.wasRead())
        result.text = juce::String::createStringFromData(read.bytes.getData(), static_cast<int>(read.bytes.getSize()));
    return result;
}

} // namespace Vostrelle::GraphCore
