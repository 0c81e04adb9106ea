#pragma once

#include "PitchShiftEngine.h"
#include "PreparedMemoryHandover.h"

#include "graphcore/Graph.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace Vostrelle::Quillmere::Processors
{

// The range of one voice setting as both pitch modules declare it. A value that is not a number at all
// stands for the default rather than for either end.
struct PitchSettingRange
{
    float minimum;
    float maximum;
    float defaultValue;

    float clamp(float value) const noexcept
    {
        if (std::isnan(value))
            return defaultValue;
        return value > maximum ? maximum : (value < minimum ? minimum : value);
    }
};

inline constexpr PitchSettingRange minPitchRange { 0.0f, 47.0f, 21.0f };
inline constexpr PitchSettingRange gateLevelRange { -100.0f, 0.0f, -60.0f };
inline constexpr PitchSettingRange crossfadeRange { 0.0f, 100.0f, 10.0f };
inline constexpr PitchSettingRange shiftRange { -4800.0f, 4800.0f, 0.0f };
inline constexpr PitchSettingRange modAmountRange { -2400.0f, 2400.0f, 0.0f };
inline constexpr PitchSettingRange delayRange { 0.0f, 2000.0f, 0.0f };

// The pitch-shift voices of one module (the pitch shift has one, the multi-pitch four), with what the
// module shares with them across threads:
// - the voices' rings are made at binding, on the compile worker, and handed to the audio thread, which
//   takes them up at its next sample (or DSP reset) and only ever clears them in place;
// - settings are stored as atomics by whichever thread changes a parameter, and the audio thread takes
//   them into the voices at its next sample.
// The voices themselves belong to the audio thread.
template <int VoiceCount>
class PitchVoiceBank
{
public:
    // A rate outside (1000 Hz, 768 kHz] is taken for a host that has not prepared playback, or one whose
    // rate would ask for absurd amounts of memory.
    static constexpr double minimumUsableRate = 1000.0;
    static constexpr double maximumUsableRate = 768000.0;
    static constexpr double fallbackRate = 48000.0;

    struct Memory
    {
        std::array<PitchVoiceMemory, VoiceCount> voices;
    };

    // What one voice plays, stored by whichever thread changes a parameter. A change takes effect at the
    // audio thread's next sample once `settingsChanged` has announced it.
    struct StoredSettings
    {
        std::atomic<float> minPitch { 21.0f };
        std::atomic<float> gateLevel { -60.0f };
        std::atomic<float> crossfadeMs { 10.0f };
        std::atomic<float> shiftCents { 0.0f };
        std::atomic<float> modAmountCents { 0.0f };
        std::atomic<float> delayMs { 0.0f };
    };

    StoredSettings& settingsFor(int index) noexcept { return stored[static_cast<std::size_t>(index)]; }
    const StoredSettings& settingsFor(int index) const noexcept { return stored[static_cast<std::size_t>(index)]; }

    // Takes over every voice's settings from `other` (a clone's source); message thread.
    void copySettings(const PitchVoiceBank& other) noexcept
    {
        for (std::size_t i = 0; i < stored.size(); ++i)
        {
            const auto& from = other.stored[i];
            auto& to = stored[i];
            to.minPitch.store(from.minPitch.load(std::memory_order_relaxed), std::memory_order_relaxed);
            to.gateLevel.store(from.gateLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
            to.crossfadeMs.store(from.crossfadeMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
            to.shiftCents.store(from.shiftCents.load(std::memory_order_relaxed), std::memory_order_relaxed);
            to.modAmountCents.store(from.modAmountCents.load(std::memory_order_relaxed), std::memory_order_relaxed);
            to.delayMs.store(from.delayMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        settingsChanged();
    }

    // Any thread, after storing settings.
    void settingsChanged() noexcept { settingsRevision.fetch_add(1, std::memory_order_release); }

    PitchShiftEngine::Settings storedSettings(int index) const noexcept
    {
        const auto& s = settingsFor(index);
        return { s.minPitch.load(std::memory_order_relaxed),     s.gateLevel.load(std::memory_order_relaxed),
                 s.crossfadeMs.load(std::memory_order_relaxed),  s.shiftCents.load(std::memory_order_relaxed),
                 s.modAmountCents.load(std::memory_order_relaxed), s.delayMs.load(std::memory_order_relaxed) };
    }

    // The rate voices are prepared for: the graph's when usable, else the last one used, else 48 kHz.
    double chooseSampleRate(const GraphCore::Graph* graph) const noexcept
    {
        if (graph != nullptr && graph->transport != nullptr)
        {
            const double rate = graph->transport->sampleRate.load(std::memory_order_relaxed);
            if (isUsable(rate))
                return rate;
        }
        const double last = lastSampleRate.load(std::memory_order_relaxed);
        return isUsable(last) ? last : fallbackRate;
    }

    // Off the audio thread (binding on the compile worker): new zeroed rings for the graph's rate. The
    // voices start over on them at the audio thread's next sample.
    void prepareMemory(const GraphCore::Graph* graph)
    {
        const double rate = chooseSampleRate(graph);
        lastSampleRate.store(rate, std::memory_order_relaxed);
        // The rings given back by the last handover go first, so that at most two sets are alive.
        handover.freeReturned();
        auto memory = std::make_unique<Memory>();
        for (auto& voice : memory->voices)
            voice.allocate(rate);
        handover.publish(std::move(memory));
    }

    // Whether rings were ever made for these voices; any thread.
    bool hasMemory() const noexcept { return handover.hasPublished(); }

    // Audio thread, at the start of every sample: takes up new rings and new settings.
    void beginSample() noexcept
    {
        if (handover.isWaiting())
            if (auto* memory = handover.adopt())
                prepareVoices(memory->voices[0].sampleRate, *memory);
        if (settingsRevision.load(std::memory_order_acquire) != appliedRevision)
            applySettings();
    }

    // Audio thread, when the host has prepared playback: the voices start over at the graph's rate in the
    // rings they have. Rings too short for that rate are not replaced here; the voices pass their input
    // through until a binding brings rings that fit.
    void resetDsp(const GraphCore::Graph* graph) noexcept
    {
        handover.adopt();
        const double rate = chooseSampleRate(graph);
        lastSampleRate.store(rate, std::memory_order_relaxed);
        auto* memory = handover.current();
        if (memory != nullptr && PitchShiftEngine::fits(memory->voices[0], rate))
            prepareVoices(rate, *memory);
        else
            for (auto& voice : voices)
                voice.unprepare();
    }

    // Audio thread: silence in every ring, read positions back to their start.
    void reset() noexcept
    {
        beginSample();
        for (auto& voice : voices)
            voice.reset();
    }

    PitchShiftEngine& voice(int index) noexcept { return voices[static_cast<std::size_t>(index)]; }
    const PitchShiftEngine& voice(int index) const noexcept { return voices[static_cast<std::size_t>(index)]; }

    std::atomic<double> lastSampleRate { 0.0 };

private:
    static bool isUsable(double rate) noexcept { return rate > minimumUsableRate && rate <= maximumUsableRate; }

    void prepareVoices(double rate, Memory& memory) noexcept
    {
        for (int i = 0; i < VoiceCount; ++i)
            voices[static_cast<std::size_t>(i)].prepare(rate, memory.voices[static_cast<std::size_t>(i)]);
        applySettings();
    }

    void applySettings() noexcept
    {
        appliedRevision = settingsRevision.load(std::memory_order_acquire);
        for (int i = 0; i < VoiceCount; ++i)
            voices[static_cast<std::size_t>(i)].setSettings(storedSettings(i));
    }

    std::array<PitchShiftEngine, VoiceCount> voices;
    std::array<StoredSettings, VoiceCount> stored;
    std::atomic<std::uint32_t> settingsRevision { 0 };
    std::uint32_t appliedRevision = 0;
    PreparedMemoryHandover<Memory> handover;
};

} // namespace Vostrelle::Quillmere::Processors
