#pragma once

#include "graphcore/Graph.h"
#include "graphcore/Parameter.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// What the delay modules share: how they read the graph's rate, turn milliseconds into samples and keep a
// parameter's range in step with another.
namespace Vostrelle::Quillmere::Processors::DelaySupport
{

// The graph's rate as the host set it (an atomic, so the audio thread may read it); 44100 without a graph.
// Not sanitised: each module decides what an unusable rate means for it.
inline float graphHostRate(const GraphCore::Graph* graph) noexcept
{
    return graph != nullptr ? graph->sampleRate.load(std::memory_order_relaxed) : 44100.0f;
}

// A rate a delay can run at: finite and above 1 Hz.
inline bool isUsableRate(float rate) noexcept { return rate > 1.0f && std::isfinite(rate); }

// The rate memory is sized for off the audio thread. Before the host prepares playback 44100 stands in;
// the binding that follows the host's rate brings memory sized for it.
inline float preparationRate(const GraphCore::Graph* graph) noexcept
{
    const float rate = graphHostRate(graph);
    return isUsableRate(rate) ? rate : 44100.0f;
}

// The clamp every module family applies to a stored setting.
using Processors::clampSetting;

// Milliseconds to samples as the delays compute it: ms x 0.001 x rate in single precision, in that order.
// The float 0.001 lies slightly above 0.001, so a whole product can come out just above a whole number.
inline float samplesIn(float milliseconds, float rate) noexcept { return milliseconds * 0.001f * rate; }

// The same, as a whole count: rounded up (memory sizes) or to the nearest, halves away from zero (delays).
// Saturates far below the int range, so an absurd rate cannot make the conversion undefined.
inline int samplesCeil(float milliseconds, float rate) noexcept
{
    const float n = std::ceil(samplesIn(milliseconds, rate));
    return n > 0.0f ? static_cast<int>(std::min(n, 1.0e9f)) : 0;
}

inline int samplesNearest(float milliseconds, float rate) noexcept
{
    const float n = std::round(samplesIn(milliseconds, rate));
    return n > 0.0f ? static_cast<int>(std::min(n, 1.0e9f)) : 0;
}

// Samples of memory for a longest delay at a rate: the delay rounded up, plus the headroom the module's
// read needs, and never fewer than `minimum`.
inline int ringLength(float longestDelayMs, float rate, int headroom, int minimum) noexcept
{
    return std::max(samplesCeil(longestDelayMs, rate) + headroom, minimum);
}

// Gives a float parameter the range minimum … maximum, clamps its value into it and returns that value.
// The range changes in place; nothing is announced for it.
inline float followRange(GraphCore::Parameter& parameter, float minimum, float maximum)
{
    parameter.minimum = minimum;
    parameter.maximum = maximum;
    parameter.setFloatValue(parameter.value);
    return parameter.value;
}

// A clone takes a setting before it builds, so that its parameters are declared with the source's values.
template <typename T>
inline void copySetting(const std::atomic<T>& from, std::atomic<T>& to) noexcept
{
    to.store(from.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Shows a setting in its parameter (a clone's, once it has built).
inline void showSetting(GraphCore::Parameter* parameter, const std::atomic<float>& setting)
{
    if (parameter != nullptr)
        parameter->setFloatValue(setting.load(std::memory_order_relaxed));
}

} // namespace Vostrelle::Quillmere::Processors::DelaySupport
