#pragma once

#include "processors/AudioThreadHandover.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

// The sample memory of one delay module: made and freed off the audio thread, handed to the thread that
// runs the module whole, by one atomic exchange.
//
// Threads: `prepare` and `ensure` allocate and free; they run on the message thread or the compile worker
// (serialised among themselves) and never on the audio thread. `take`, `clear` and the accessors belong to
// the thread that runs the module. A ring the audio thread gives back is freed by the next preparation or
// by the destructor, never by the audio thread.
class DelayRing
{
public:
    DelayRing() = default;
    DelayRing(const DelayRing&) = delete;
    DelayRing& operator=(const DelayRing&) = delete;
    // The module goes only after every chain has let go of it, so nothing reads the rings any more.
    ~DelayRing();

    // Off the audio thread: hands over a new, silent ring of `length` samples made for `sampleRate`.
    void prepare(int length, float sampleRate);
    // Off the audio thread: hands over a new ring only when the last one handed over differs in length or
    // rate, so that an unchanged ring keeps its contents. True when a new ring is on its way.
    bool ensure(int length, float sampleRate);
    // Off the audio thread: hands over a new, silent ring only when one was handed over before. A module
    // that never ran gets its first ring when the compiler binds it, so an edit before that makes none.
    bool renew(int length, float sampleRate);

    // Audio thread, at the start of a sample: takes over the newest ring handed over since the last call and
    // gives back the one it held. True when it did; the caller restarts its positions in the new ring.
    bool take() noexcept
    {
        if (! handover.adopt(current))
            return false;
        data = current != nullptr ? current->samples.data() : nullptr;
        size = current != nullptr ? static_cast<int>(current->samples.size()) : 0;
        rate = current != nullptr ? current->sampleRate : 0.0f;
        return true;
    }

    // Audio thread: silences the ring in place (its length stays).
    void clear() noexcept;

    // Audio thread: the ring in use; null and 0 until the first one is taken.
    float* samples() const noexcept { return data; }
    int length() const noexcept { return size; }
    // The rate the ring in use was sized for.
    float sampleRate() const noexcept { return rate; }

private:
    struct Storage
    {
        std::vector<float> samples;
        float sampleRate = 0.0f;
    };

    void handOver(int length, float sampleRate);

    // Audio thread.
    std::unique_ptr<Storage> current;
    float* data = nullptr;
    int size = 0;
    float rate = 0.0f;

    AudioThreadHandover<Storage> handover;
    std::mutex preparation;
    int preparedLength = -1;
    float preparedRate = 0.0f;
};

} // namespace Vostrelle::Quillmere::Processors
