#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

namespace Vostrelle::Quillmere::Tests
{

// While it lives, no file of this process grows past `bytes`, as on a full disk: a write that reaches the
// limit is cut short there, and the next one fails. The signal such a write raises is ignored, so the writer
// sees the short count instead of the process ending. It binds every thread of the process, so a test holds it
// only around the write it tests; only the soft limit is lowered, and the destructor puts back the limit and
// the signal's handling as they were.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &previous) != 0)
            return;
        auto limited = previous;
        limited.rlim_cur = std::min(bytes, previous.rlim_max);
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }

    ~FileSizeLimit()
    {
        if (active)
            setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isActive() const noexcept { return active; }

private:
    rlimit previous {};
    void (*previousHandler)(int) = SIG_DFL;
    bool active = false;
};

} // namespace Vostrelle::Quillmere::Tests
