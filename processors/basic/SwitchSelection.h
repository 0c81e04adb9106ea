#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Vostrelle::Quillmere::Processors
{

// The selection and fade of a switch (input or output switch).
//
// A new selection is decided wherever "select" changes: the message thread, the compile worker, or the
// audio thread when the control runtime drives it. Only the audio thread moves the fade, so a request
// is handed over through one atomic and taken up at the start of the next sample; the fade fields are
// then never written by two threads.
struct SwitchSelection
{
    static constexpr std::int64_t noRequest = -1;

    // 20 ms at the given rate, truncated, at least one sample.
    static std::uint64_t fadeLengthFor(double sampleRate) noexcept
    {
        const float samples = static_cast<float>(sampleRate) * 0.02f;
        if (! (samples >= 1.0f))
            return 1;
        return static_cast<std::uint64_t>(samples);
    }

    // The member index a "select" value asks for; the lowest 32-bit int (ignored as negative) when the
    // value is not a number or does not fit.
    static std::int64_t indexFromValue(float value) noexcept
    {
        constexpr auto lowest = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min());
        if (std::isnan(value) || value >= 2147483648.0f || value < -2147483648.0f)
            return lowest;
        return static_cast<std::int64_t>(static_cast<std::int32_t>(value));
    }

    // Any thread. Records the request and, when it names a member, hands it to the audio thread with the
    // fade length for `sampleRate`.
    void request(float selectValue, double sampleRate) noexcept
    {
        const auto index = indexFromValue(selectValue);
        requestedIndex.store(index, std::memory_order_relaxed);
        if (index < 0 || index >= memberCount.load(std::memory_order_relaxed))
            return;
        fadeLength.store(fadeLengthFor(sampleRate), std::memory_order_relaxed);
        pendingIndex.store(index, std::memory_order_release);
    }

    // Audio thread, before each sample: starts the fade a request asks for. A request for the member
    // sounding, or for the one being faded in, changes nothing, so a running fade completes. A request
    // during a fade starts the new one from the old fade's destination.
    void takeRequest() noexcept
    {
        if (pendingIndex.load(std::memory_order_relaxed) == noRequest)
            return;
        const auto index = pendingIndex.exchange(noRequest, std::memory_order_acquire);
        if (index < 0)
            return;
        const auto member = static_cast<std::uint64_t>(index);
        if (member == currentIndex || member == targetIndex)
            return;
        if (fadeRemaining > 0)
            currentIndex = targetIndex;
        runningFadeLength = std::max<std::uint64_t>(1, fadeLength.load(std::memory_order_relaxed));
        targetIndex = member;
        fadeRemaining = runningFadeLength;
    }

    // The weight of the member fading out in the current sample: 1 on the first faded sample.
    float outgoingWeight() const noexcept
    {
        return static_cast<float>(fadeRemaining) / static_cast<float>(runningFadeLength);
    }

    // Audio thread, after each faded sample.
    void advance() noexcept
    {
        if (fadeRemaining > 0 && --fadeRemaining == 0)
            currentIndex = targetIndex;
    }

    // Audio thread (or a module that runs nowhere yet): sounds `member` at once, dropping any request.
    void jumpTo(std::uint64_t member) noexcept
    {
        pendingIndex.store(noRequest, std::memory_order_relaxed);
        requestedIndex.store(static_cast<std::int64_t>(member), std::memory_order_relaxed);
        currentIndex = member;
        targetIndex = member;
        fadeRemaining = 0;
    }

    // Owned by the audio thread.
    std::uint64_t currentIndex = 0;
    std::uint64_t targetIndex = 0;
    std::uint64_t fadeRemaining = 0;
    // The length of the fade under way; a rebinding at another rate changes only the next one.
    std::uint64_t runningFadeLength = 1;

    // Shared with the threads that change "select" or the family.
    std::atomic<std::int64_t> requestedIndex { 0 };
    std::atomic<std::uint64_t> fadeLength { 1 };
    std::atomic<std::int64_t> memberCount { 0 };
    std::atomic<std::int64_t> pendingIndex { noRequest };
};

} // namespace Vostrelle::Quillmere::Processors
