#pragma once

#include "CompileSource.h"

#include "graphcore/Uuid.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::Engine
{

// True when `a` runs before `b`: modules with an order index first, by index; then by uuid text.
bool compareModuleOrder(const uuids::uuid& a, const uuids::uuid& b, const ModuleOrderIndex& moduleOrder);

// Sorts distinct ids as compareModuleOrder orders them, looking each id's index up once.
void sortByModuleOrder(std::vector<uuids::uuid>& ids, const ModuleOrderIndex& moduleOrder);

// An edge as the ordering sees it: its ends and its position in the graph's connection order.
struct OrderingEdge
{
    uuids::uuid source;
    uuids::uuid destination;
    std::uint64_t connectionIndex = 0;
};

// Strongly connected components of the audio graph, numbered in the order they are completed.
struct AudioComponents
{
    std::vector<std::vector<uuids::uuid>> components;
    std::unordered_map<uuids::uuid, std::size_t> componentOf;
};

AudioComponents findAudioComponents(const UuidSet& audioSet, const AdjacencyMap& successors,
                                    const ModuleOrderIndex& moduleOrder);

// One flag per edge of `edges` (audio-to-audio edges, in connection order): set where the edge closes a
// cycle and must carry the previous sample's value.
std::vector<bool> markFeedbackEdges(const AudioComponents& components, const std::vector<OrderingEdge>& edges,
                                    const ModuleOrderIndex& moduleOrder);

struct TopologicalOrder
{
    std::vector<uuids::uuid> order;
    bool complete = false;
};

// Breadth-first by layers; nodes freed together keep module order. Incomplete when the pairs form a cycle.
TopologicalOrder orderTopologically(const UuidSet& nodes, const std::vector<OrderingEdge>& edges,
                                    const ModuleOrderIndex& moduleOrder);

} // namespace Vostrelle::Quillmere::Engine
