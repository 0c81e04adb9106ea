#pragma once

#include <memory>
#include <mutex>

namespace Vostrelle::Quillmere::PdHost
{

// A value replaced whole and read whole from several threads: a reader copies the pointer to one complete
// value and reads it at leisure. The lock is held only to copy or swap that pointer, and never by the audio
// thread.
template <typename T>
class SharedSlot
{
public:
    using Pointer = std::shared_ptr<const T>;

    explicit SharedSlot(Pointer initial = {}) : value(std::move(initial)) {}

    Pointer load() const
    {
        std::lock_guard lock(mutex);
        return value;
    }

    void store(Pointer replacement)
    {
        std::lock_guard lock(mutex);
        value.swap(replacement);
    }

private:
    mutable std::mutex mutex;
    Pointer value;
};

} // namespace Vostrelle::Quillmere::PdHost
