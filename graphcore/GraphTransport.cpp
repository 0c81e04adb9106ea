/*
 * Keeps the host's tempo, position and play state in separate atomics, cleaning incoming values
 * before they are stored. An update writes the fields and bumps changeCounter once if anything
 * differs, and a new sample rate bumps it too. Readers take a plain copy through snapshot(). Two
 * free helpers reduce tempo fractions and name tempo modes.
 */
#include "GraphTransport.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Vostrelle::GraphCore
{
namespace
{
template <typename T>
bool storeChanged(std::atomic<T>& field, T value)
{
    // The exchange fetches the old value and stores the new one in one atomic step, so no other
    // write can slip in between.
    const T old = field.exchange(value);
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(old) || std::isnan(value))
            return true;
    return old != value;
}
} // namespace

bool GraphTransport::update(float newBpm, double newPpq, bool playing, bool recording, int numerator,
                            int denominator, const std::optional<double>& newSamplePosition)
{
    // Replacing unusable tempos before the clamp makes infinity and -5 give 120, while 0.5 rises
    // to 1 and 1200 drops to 999.
    if (! std::isfinite(newBpm) || newBpm <= 0.0f)
        newBpm = 120.0f;
    newBpm = std::clamp(newBpm, 1.0f, 999.0f);
    if (! std::isfinite(newPpq))
        newPpq = 0.0;
    numerator = std::max(1, numerator);
    denominator = std::max(1, denominator);

    // Must run before the stores below, because it compares with the previous isPlaying and
    // hostSeen. Updates during continued playback leave the flag as it is.
    if (! playing)
        playbackStarted.store(false);
    else if (! isPlaying.load() || ! hostSeen.load())
        playbackStarted.store(true);

    bool changed = false;
    // The |= form does not short-circuit, so each store still runs once a change has been found.
    changed |= storeChanged(bpm, newBpm);
    changed |= storeChanged(ppqPosition, newPpq);
    if (newSamplePosition.has_value() && std::isfinite(*newSamplePosition))
        changed |= storeChanged(samplePosition, *newSamplePosition);
    changed |= storeChanged(isPlaying, playing);
    changed |= storeChanged(isRecording, recording);
    changed |= storeChanged(timeSigNumerator, numerator);
    changed |= storeChanged(timeSigDenominator, denominator);
    changed |= storeChanged(tempoKnown, true);
    changed |= storeChanged(hostSeen, true);
    changed |= storeChanged(timeSignatureKnown, numerator > 0 && denominator > 0);

    const bool positionChanged = storeChanged(positionKnown, 1);
    if (changed || positionChanged)
        changeCounter.fetch_add(1);
    return changed;
}

void GraphTransport::advanceSamplePosition(int samples)
{
    // Load and store are separate steps, so this relies on no other thread writing samplePosition
    // meanwhile. changeCounter stays untouched.
    if (samples > 0)
        samplePosition.store(samplePosition.load() + static_cast<double>(samples));
}

GraphTransportSnapshot GraphTransport::snapshot() const
{
    GraphTransportSnapshot s;
    s.sampleRate = sampleRate.load();
    s.samplePosition = samplePosition.load();
    s.ppqPosition = ppqPosition.load();
    s.bpm = bpm.load();
    s.timeSigNumerator = timeSigNumerator.load();
    s.timeSigDenominator = timeSigDenominator.load();
    s.isPlaying = isPlaying.load();
    s.isRecording = isRecording.load();
    s.tempoKnown = tempoKnown.load();
    s.hostSeen = hostSeen.load();
    s.timeSignatureKnown = timeSignatureKnown.load();
    s.positionKnown = positionKnown.load();
    s.changeCounter = changeCounter.load();
    return s;
}

void GraphTransport::setSampleRate(float rate)
{
    const double usable = (std::isfinite(rate) && rate > 1.0f) ? static_cast<double>(rate) : 44100.0;
    if (sampleRate.exchange(usable) != usable)
        changeCounter.fetch_add(1);
}

TempoDivision normaliseTempoDivision(int numerator, int denominator)
{
    numerator = std::clamp(numerator, 1, 1024);
    denominator = std::clamp(denominator, 1, 1024);
    // Caps the ratio at 16: 100/4 becomes 64/4 and then reduces to 16/1, while 6/8 simply reduces
    // to 3/4.
    numerator = std::min(numerator, std::min(16 * denominator, 1024));
    const int divisor = std::max(1, std::gcd(numerator, denominator));
    return { numerator / divisor, denominator / divisor };
}

std::string_view tempoModeName(int mode)
{
    switch (mode)
    {
        case TempoModeNote: return "Note";
        case TempoModeDotted: return "Dotted";
        case TempoModeTriplet: return "Triplet";
        default: return "Msec";
    }
}

} // namespace Vostrelle::GraphCore
