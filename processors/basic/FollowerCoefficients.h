#pragma once

namespace Vostrelle::Quillmere::Processors
{

// The peak detector shared by the envelope follower and the ducker: one-pole coefficients for a rising
// and a falling level, derived from times in milliseconds at a sample rate.
struct FollowerCoefficients
{
    float attackMs = 5.0f;
    float releaseMs = 100.0f;
    float sampleRate = 44100.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
};

// Derives both coefficients from the record's times and rate (a rate of 1 Hz or less counts as 44100).
// A time shorter than one sample gives e^-1, so the detector never jumps straight to its input.
void computeFollowerCoefficients(FollowerCoefficients& detector) noexcept;

// One step of the detector towards |input| (the caller passes the magnitude).
inline float followPeak(const FollowerCoefficients& detector, float envelope, float magnitude) noexcept
{
    const float c = magnitude > envelope ? detector.attackCoefficient : detector.releaseCoefficient;
    return (envelope - magnitude) * c + magnitude;
}

} // namespace Vostrelle::Quillmere::Processors
