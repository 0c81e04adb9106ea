/*
 * Puts graph modules into a repeatable order and decides which connections inside loops have to be
 * fed back. findAudioComponents groups mutually reachable nodes with a recursive Tarjan search,
 * and markFeedbackEdges then walks the groups with several members depth first, flagging the edges
 * that return to the path being walked. orderTopologically works separately, on whatever nodes and
 * edges it is given, by counting incoming edges. Wherever the graph leaves a choice open,
 * connection indices or the module comparison settle it, so the result does not hang on the
 * iteration order of a hash map.
 */
#include "NodeOrdering.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <optional>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
// Lets std::sort use compareModuleOrder. It holds the index by reference, so it must not outlive
// it.
struct ModuleOrderLess
{
    const ModuleOrderIndex& moduleOrder;
    bool operator()(const uuids::uuid& a, const uuids::uuid& b) const { return compareModuleOrder(a, b, moduleOrder); }
};

std::vector<uuids::uuid> sortedByModuleOrder(const UuidSet& set, const ModuleOrderIndex& moduleOrder)
{
    std::vector<uuids::uuid> sorted(set.begin(), set.end());
    sortByModuleOrder(sorted, moduleOrder);
    return sorted;
}

// Bookkeeping for one visited node: its visit number, the smallest visit number the search has
// found for it so far, and whether its component is still open.
struct TarjanMarks
{
    std::size_t index = 0;
    std::size_t lowlink = 0;
    bool onStack = false;
};

// One depth-first pass that appends finished components to `result`. `marks`, `stack` and
// `counter` carry over between calls of search, so one object must serve the whole graph, and
// search must be called only for nodes without marks. The recursion goes as deep as the longest
// path it follows.
struct TarjanSearch
{
    const UuidSet& audioSet;
    const AdjacencyMap& successors;
    const ModuleOrderIndex& moduleOrder;
    AudioComponents& result;

    // One entry per visited node; references to entries stay valid while the map grows.
    std::unordered_map<uuids::uuid, TarjanMarks> marks;
    std::vector<uuids::uuid> stack;
    std::size_t counter = 0;

    void search(const uuids::uuid& v)
    {
        auto& vMarks = marks[v];
        vMarks.index = counter;
        vMarks.lowlink = counter;
        vMarks.onStack = true;
        ++counter;
        stack.push_back(v);

        // Most nodes have one successor, which needs neither a copy nor a sort.
        const std::vector<uuids::uuid>* next = nullptr;
        std::vector<uuids::uuid> sorted;
        if (const auto it = successors.find(v); it != successors.end())
        {
            next = &it->second;
            if (next->size() > 1)
            {
                sorted = *next;
                std::sort(sorted.begin(), sorted.end(), ModuleOrderLess { moduleOrder });
                next = &sorted;
            }
        }
        if (next != nullptr)
            for (const auto& w : *next)
            {
                // The adjacency may name nodes outside the set; following them would put them into
                // components.
                if (! audioSet.contains(w))
                    continue;
                if (const auto found = marks.find(w); found == marks.end())
                {
                    search(w);
                    // `found` was the end iterator, and the recursion has since inserted w, so its
                    // marks are looked up afresh.
                    vMarks.lowlink = std::min(vMarks.lowlink, marks.find(w)->second.lowlink);
                }
                else if (found->second.onStack)
                {
                    // A visited node that has left the stack belongs to a finished component.
                    // Counting it would wrongly lower this node's lowlink and keep its own
                    // component from closing.
                    vMarks.lowlink = std::min(vMarks.lowlink, found->second.index);
                }
            }

        // Only the first visited node of a component keeps lowlink equal to index. For A → B → A,
        // A gets 0 and B gets 1; B's edge back lowers its lowlink to 0, so B returns here and
        // stays on the stack. A still has 0 and 0 and pops both.
        if (vMarks.lowlink != vMarks.index)
            return;
        std::vector<uuids::uuid> component;
        // The position the component takes when it is pushed below; nothing may be appended to
        // `components` in between, or componentOf would point at the wrong entry.
        const auto number = result.components.size();
        for (;;)
        {
            const auto w = stack.back();
            stack.pop_back();
            marks.find(w)->second.onStack = false;
            component.push_back(w);
            result.componentOf[w] = number;
            if (w == v)
                break;
        }
        result.components.push_back(std::move(component));
    }
};
} // namespace

bool compareModuleOrder(const uuids::uuid& a, const uuids::uuid& b, const ModuleOrderIndex& moduleOrder)
{
    const auto ia = moduleOrder.find(a);
    const auto ib = moduleOrder.find(b);
    const bool hasA = ia != moduleOrder.end();
    const bool hasB = ib != moduleOrder.end();
    if (hasA != hasB)
        return hasA;
    // Two modules sharing an index fall through to the id, which keeps this a strict ordering.
    if (hasA && ia->second != ib->second)
        return ia->second < ib->second;
    // The text form is the bytes in storage order as lower-case hexadecimal with hyphens at fixed places,
    // so comparing the bytes orders exactly as comparing the texts.
    return a < b;
}

void sortByModuleOrder(std::vector<uuids::uuid>& ids, const ModuleOrderIndex& moduleOrder)
{
    // Modules with an index first, by index, then by id: the order compareModuleOrder gives.
    struct Keyed
    {
        bool unindexed = false;
        std::size_t index = 0;
        uuids::uuid id;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(ids.size());
    for (const auto& id : ids)
    {
        const auto it = moduleOrder.find(id);
        // Ids without an index all get 0, so among themselves only the id decides.
        keyed.push_back(it != moduleOrder.end() ? Keyed { false, it->second, id } : Keyed { true, 0, id });
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.unindexed != b.unindexed)
            return b.unindexed;
        if (a.index != b.index)
            return a.index < b.index;
        return a.id < b.id;
    });
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = keyed[i].id;
}

AudioComponents findAudioComponents(const UuidSet& audioSet, const AdjacencyMap& successors,
                                    const ModuleOrderIndex& moduleOrder)
{
    AudioComponents result;
    // `result` is bound by reference, so the search fills the object returned below.
    TarjanSearch tarjan { audioSet, successors, moduleOrder, result, {}, {}, 0 };
    for (const auto& v : sortedByModuleOrder(audioSet, moduleOrder))
        if (! tarjan.marks.contains(v))
            tarjan.search(v);
    return result;
}

// Within each component of several members this is a depth-first search with three states: 0 not
// visited, 1 on the current path, 2 finished. An edge reaching a node in state 1 closes a cycle
// and is flagged. `edges` must come in connection order, because both the walk and the choice of
// roots rely on it.
std::vector<bool> markFeedbackEdges(const AudioComponents& components, const std::vector<OrderingEdge>& edges,
                                    const ModuleOrderIndex& moduleOrder)
{
    std::vector<bool> feedback(edges.size(), false);
    // Sorts members without an outgoing edge behind those that have one.
    constexpr auto none = std::numeric_limits<std::uint64_t>::max();

    const auto componentOf = [&components](const uuids::uuid& node) -> std::optional<std::size_t> {
        const auto it = components.componentOf.find(node);
        if (it == components.componentOf.end())
            return std::nullopt;
        return it->second;
    };
    const auto isCycle = [&components](const std::optional<std::size_t>& component) {
        return component.has_value() && components.components[*component].size() > 1;
    };

    // A module's edge back to itself closes a cycle wherever the module is. Beyond that only components
    // with several members are searched, so only their members' edges and entries are gathered.
    // Per member: the positions of the edges leaving it, in connection order, and the smallest connection
    // index of an edge arriving from another component.
    std::unordered_map<uuids::uuid, std::vector<std::size_t>> outgoing;
    std::unordered_map<uuids::uuid, std::uint64_t> firstEntry;
    for (std::size_t e = 0; e < edges.size(); ++e)
    {
        const auto& edge = edges[e];
        const auto from = componentOf(edge.source);
        if (! from.has_value())
            continue;
        if (edge.source == edge.destination)
            feedback[e] = true;
        if (isCycle(from))
            outgoing[edge.source].push_back(e);
        const auto to = componentOf(edge.destination);
        // Only an edge crossing into a looped component from another component counts as an entry.
        if (! to.has_value() || *from == *to || ! isCycle(to))
            continue;
        auto [it, inserted] = firstEntry.emplace(edge.destination, edge.connectionIndex);
        if (! inserted)
            it->second = std::min(it->second, edge.connectionIndex);
    }

    std::unordered_map<uuids::uuid, int> state;
    // Captured by reference: search compares destinations with the component the loop below is
    // working on, so it never leaves that component.
    std::size_t c = 0;
    const std::function<void(const uuids::uuid&)> search = [&](const uuids::uuid& node) {
        state[node] = 1;
        if (const auto it = outgoing.find(node); it != outgoing.end())
            for (const auto e : it->second)
            {
                const auto& destination = edges[e].destination;
                const auto to = componentOf(destination);
                if (! to.has_value() || *to != c)
                    continue;
                // Members of the current component were all set to 0 before the search, so this
                // lookup finds an existing entry.
                const int destinationState = state[destination];
                if (destination == node || destinationState == 1)
                    feedback[e] = true;
                else if (destinationState == 0)
                    search(destination);
            }
        // Finished nodes must differ from those on the path: a second edge into a finished node
        // joins two branches and closes no cycle.
        state[node] = 2;
    };
    for (; c < components.components.size(); ++c)
    {
        const auto& members = components.components[c];
        if (members.size() == 1)
            continue;

        for (const auto& member : members)
            state[member] = 0;

        std::vector<uuids::uuid> entries;
        for (const auto& member : members)
            if (firstEntry.contains(member))
                entries.push_back(member);
        std::sort(entries.begin(), entries.end(), [&](const uuids::uuid& a, const uuids::uuid& b) {
            const auto ka = firstEntry.at(a);
            const auto kb = firstEntry.at(b);
            if (ka != kb)
                return ka < kb;
            return compareModuleOrder(a, b, moduleOrder);
        });

        const auto firstOutgoing = [&](const uuids::uuid& node) {
            const auto it = outgoing.find(node);
            if (it == outgoing.end() || it->second.empty())
                return none;
            // The list was filled in connection order, so its front has the smallest index.
            return edges[it->second.front()].connectionIndex;
        };
        std::vector<uuids::uuid> byOutgoing = members;
        std::sort(byOutgoing.begin(), byOutgoing.end(), [&](const uuids::uuid& a, const uuids::uuid& b) {
            const auto ka = firstOutgoing(a);
            const auto kb = firstOutgoing(b);
            if (ka != kb)
                return ka < kb;
            return compareModuleOrder(a, b, moduleOrder);
        });

        // The root decides which edge of a loop is flagged. Take A → B (index 0) and B → A (index
        // 1). With a connection X → B from outside, B is the root and A → B is flagged; without
        // it, A has the earliest outgoing edge, becomes the root, and B → A is flagged.
        std::vector<uuids::uuid> roots = entries;
        for (const auto& member : byOutgoing)
            if (! firstEntry.contains(member))
                roots.push_back(member);

        // Members already reached from an earlier root are skipped; searching them again would
        // reset their state.
        for (const auto& root : roots)
            if (state[root] == 0)
                search(root);
    }
    return feedback;
}

TopologicalOrder orderTopologically(const UuidSet& nodes, const std::vector<OrderingEdge>& edges,
                                    const ModuleOrderIndex& moduleOrder)
{
    std::unordered_map<uuids::uuid, std::size_t> inDegree;
    std::unordered_map<uuids::uuid, std::vector<uuids::uuid>> successors;
    for (const auto& node : nodes)
        inDegree[node] = 0;
    for (const auto& edge : edges)
    {
        // Without this check, an edge leading out of the set would add a foreign node to inDegree,
        // and it could end up in the order.
        if (! nodes.contains(edge.source) || ! nodes.contains(edge.destination))
            continue;
        // Parallel edges are stored and counted once each, so the decrements below still bring the
        // count to exactly zero.
        successors[edge.source].push_back(edge.destination);
        ++inDegree[edge.destination];
    }

    std::vector<uuids::uuid> ready;
    for (const auto& [node, degree] : inDegree)
        if (degree == 0)
            ready.push_back(node);
    // The map yields its nodes in no specified order; sorting makes the first layer repeatable.
    sortByModuleOrder(ready, moduleOrder);
    std::deque<uuids::uuid> queue(ready.begin(), ready.end());

    TopologicalOrder result;
    result.order.reserve(nodes.size());
    std::vector<uuids::uuid> sorted;
    while (! queue.empty())
    {
        const auto v = queue.front();
        queue.pop_front();
        result.order.push_back(v);
        const auto it = successors.find(v);
        if (it == successors.end())
            continue;
        // A single successor needs neither a copy nor a sort.
        const std::vector<uuids::uuid>* next = &it->second;
        if (next->size() > 1)
        {
            // A copy, so the stored successor list stays as it was; the vector is reused between
            // rounds to save allocations.
            sorted = *next;
            std::sort(sorted.begin(), sorted.end(), ModuleOrderLess { moduleOrder });
            next = &sorted;
        }
        // A node is queued when its last incoming edge is used up. With a → c and b → c, c starts
        // at 2, drops to 1 after a and is queued after b.
        for (const auto& w : *next)
            if (--inDegree[w] == 0)
                queue.push_back(w);
    }
    // Nodes on a cycle, or reachable from one, never drop to zero and are missing from the order.
    // A single edge from a node to itself is enough.
    result.complete = result.order.size() == nodes.size();
    return result;
}

} // namespace Vostrelle::Quillmere::Engine
