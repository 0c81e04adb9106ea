/*
 * Turns attack and release times into per-sample decay factors exp(-1 / samples): 5 ms at 44100 Hz
 * is 220.5 samples, which gives about 0.9955.
 */
#include "FollowerCoefficients.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

void computeFollowerCoefficients(FollowerCoefficients& detector) noexcept
{
    const float sr = detector.sampleRate > 1.0f ? detector.sampleRate : 44100.0f;
    detector.attackCoefficient = std::exp(-1.0f / std::max(1.0f, detector.attackMs * 0.001f * sr));
    detector.releaseCoefficient = std::exp(-1.0f / std::max(1.0f, detector.releaseMs * 0.001f * sr));
}

} // namespace Vostrelle::Quillmere::Processors
