#pragma once

#include "graphcore/Graph.h"
#include "graphcore/LevelReads.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

// What the filter modules share: how a setting is clamped, where the rate comes from, how a change made on
// one thread reaches the thread that runs the module, and how the modulation input is followed.
namespace Vostrelle::Quillmere::Processors
{

// The rate the graph runs at, or 44100 Hz for a module without a graph. Read from the transport, which
// nested graphs share with the top level and which keeps the rate in an atomic the audio thread may read.
inline float graphSampleRate(const GraphCore::Graph* graph) noexcept
{
    if (graph == nullptr || graph->transport == nullptr)
        return 44100.0f;
    return static_cast<float>(graph->transport->sampleRate.load(std::memory_order_relaxed));
}

// Equality in which a NaN equals a NaN: a change test that remembers a NaN must not fire at every sample.
inline bool sameValue(float a, float b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }

// Whether an edge of `graph` ends at `pin` of `node`. The caller holds the graph's structure lock: the
// compile worker binding a chain holds it already, anyone else takes it (GraphCore::lockStructure), since a
// host may restore, and so replace the edges, on its own thread.
inline bool edgeEndsAt(const GraphCore::Graph* graph, const uuids::uuid& node, const uuids::uuid& pin)
{
    if (graph == nullptr || pin.is_nil())
        return false;
    GraphCore::expectLevelHeldWhileCompiling(graph, "A filter");
    return std::any_of(graph->edges.begin(), graph->edges.end(), [&](const auto& entry) {
        return entry.second.targetNode == node && entry.second.targetPin == pin;
    });
}

// Whether an edge of `graph` leaves `pin` of `node`; under the same lock as edgeEndsAt.
inline bool edgeLeaves(const GraphCore::Graph* graph, const uuids::uuid& node, const uuids::uuid& pin)
{
    if (graph == nullptr || pin.is_nil())
        return false;
    GraphCore::expectLevelHeldWhileCompiling(graph, "A filter");
    return std::any_of(graph->edges.begin(), graph->edges.end(), [&](const auto& entry) {
        return entry.second.sourceNode == node && entry.second.sourcePin == pin;
    });
}

// Work a settings change asks of the thread that runs a module: a redesign, a cleared memory. Any thread
// raises it; only the running thread takes it and does the work, so coefficients, tables and filter memory
// have one owner and a sample never runs half of an old design and half of a new one.
class PendingWork
{
public:
    // Any thread, after storing the settings the work will read. Flags add up until they are taken.
    void raise(std::uint32_t flags) noexcept { word.fetch_or(flags, std::memory_order_release); }

    // The thread that runs the module: the flags raised since the last call. Costs one load while there
    // is nothing to do, which is nearly always.
    std::uint32_t take() noexcept
    {
        if (word.load(std::memory_order_relaxed) == 0)
            return 0;
        return word.exchange(0, std::memory_order_acquire);
    }

private:
    std::atomic<std::uint32_t> word { 0 };
};

// Follows the modulation input at a control step: true when it moved past `tolerance` since `last`, which
// then takes the new value. A NaN or infinite modulation counts as none: a non-finite cutoff would give
// non-finite coefficients, and a NaN would count as a change at every step.
inline bool followModulation(float input, float& last, float tolerance) noexcept
{
    const float m = std::isfinite(input) ? input : 0.0f;
    if (std::fabs(m - last) <= tolerance)
        return false;
    last = m;
    return true;
}

} // namespace Vostrelle::Quillmere::Processors
