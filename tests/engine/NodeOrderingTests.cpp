/*
 * Tests the steps that turn audio connections into a running order for modules, with graphs given
 * as plain tables. runCase takes a table through them in sequence: group the modules into
 * components, mark the edges that close a cycle, then sort topologically over the edges left
 * unmarked. The marks must come first, since a sort that still sees a cycle cannot place its
 * members. The other tests call the sorting and comparing functions directly, with ids whose first
 * byte sets their text order.
 */
#include "engine/NodeOrdering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Vostrelle::Quillmere::Engine;

namespace
{
struct NamedNode
{
    std::string name;
    std::optional<std::size_t> moduleOrder;
    // Must differ within a case, or two nodes would share one id.
    std::uint8_t uuidByte;
};

struct OrderingCase
{
    const char* description;
    std::vector<NamedNode> nodes;
    // Audio edges in connection order.
    std::vector<std::pair<std::string, std::string>> edges;
    std::vector<std::string> expectedOrder;
    // Listed in connection order, because runCase collects the marked edges by walking them in
    // that order.
    std::vector<std::pair<std::string, std::string>> expectedFeedback;
};

uuids::uuid uuidWithFirstByte(std::uint8_t first)
{
    std::array<std::uint8_t, 16> bytes {};
    bytes[0] = first;
    bytes[15] = 1;
    return uuids::uuid(bytes);
}

// Runs the three stages the way the chain build does: components, feedback marks, then the order over
// the remaining edges.
void runCase(const OrderingCase& c)
{
    SCOPED_TRACE(c.description);
    std::map<std::string, uuids::uuid> ids;
    std::map<uuids::uuid, std::string> names;
    UuidSet audioSet;
    ModuleOrderIndex moduleOrder;
    for (const auto& node : c.nodes)
    {
        const auto id = uuidWithFirstByte(node.uuidByte);
        ids[node.name] = id;
        names[id] = node.name;
        audioSet.insert(id);
        if (node.moduleOrder.has_value())
            moduleOrder[id] = *node.moduleOrder;
    }

    std::vector<OrderingEdge> edges;
    AdjacencyMap successors;
    for (std::size_t i = 0; i < c.edges.size(); ++i)
    {
        const auto& [from, to] = c.edges[i];
        // The position goes in as the connection index, which settles where a closed loop starts.
        // The feedback marks are read back by the same position.
        edges.push_back({ ids.at(from), ids.at(to), i });
        successors[ids.at(from)].push_back(ids.at(to));
    }

    const auto components = findAudioComponents(audioSet, successors, moduleOrder);
    const auto feedback = markFeedbackEdges(components, edges, moduleOrder);
    std::vector<std::pair<std::string, std::string>> feedbackNames;
    std::vector<OrderingEdge> forward;
    for (std::size_t i = 0; i < edges.size(); ++i)
    {
        if (feedback[i])
            feedbackNames.push_back(c.edges[i]);
        else
            forward.push_back(edges[i]);
    }
    EXPECT_EQ(feedbackNames, c.expectedFeedback);

    const auto order = orderTopologically(audioSet, forward, moduleOrder);
    EXPECT_TRUE(order.complete);
    std::vector<std::string> orderNames;
    for (const auto& id : order.order)
        orderNames.push_back(names.at(id));
    EXPECT_EQ(orderNames, c.expectedOrder);
}

// A loop starts at the module an outside edge leads to, and the edge back to that module is cut: X
// to B makes B the start, so A to B is cut although A has the lower module order. With no outside
// edge, the source of the earliest connection is the start. In the diamond, B and C are both ready
// after A, and C runs first with order 1 against 2.
TEST(NodeOrdering, OrdersByEdgesThenModuleOrderAndCutsEachCycleOnce)
{
    const OrderingCase cases[] = {
        { "unconnected modules run in module order", { { "A", 1, 1 }, { "B", 0, 2 } }, {}, { "B", "A" }, {} },
        { "a path runs in path order whatever the module order",
          { { "A", 0, 1 }, { "B", 2, 2 }, { "C", 1, 3 } },
          { { "A", "B" }, { "B", "C" } },
          { "A", "B", "C" },
          {} },
        { "a diamond keeps module order within a layer",
          { { "A", 0, 1 }, { "C", 1, 2 }, { "B", 2, 3 }, { "D", 3, 4 } },
          { { "A", "B" }, { "A", "C" }, { "B", "D" }, { "C", "D" } },
          { "A", "C", "B", "D" },
          {} },
        { "a loop entered at A is cut on the way back to A",
          { { "X", 0, 1 }, { "A", 1, 2 }, { "B", 2, 3 } },
          { { "X", "A" }, { "A", "B" }, { "B", "A" } },
          { "X", "A", "B" },
          { { "B", "A" } } },
        { "a loop entered at B is cut on the way back to B",
          { { "X", 0, 1 }, { "A", 1, 2 }, { "B", 2, 3 } },
          { { "X", "B" }, { "A", "B" }, { "B", "A" } },
          { "X", "B", "A" },
          { { "A", "B" } } },
        { "a closed loop starts at the member whose edge was connected first",
          { { "A", 0, 1 }, { "B", 1, 2 } },
          { { "B", "A" }, { "A", "B" } },
          { "B", "A" },
          { { "A", "B" } } },
        { "a self loop is always feedback", { { "A", 0, 1 } }, { { "A", "A" } }, { "A" }, { { "A", "A" } } },
        { "lone modules cut only their own loops, and a loop beside them only its way back",
          { { "A", 0, 1 }, { "B", 1, 2 }, { "C", 2, 3 }, { "D", 3, 4 } },
          { { "A", "A" }, { "A", "B" }, { "B", "C" }, { "C", "B" }, { "C", "D" }, { "D", "D" } },
          { "A", "B", "C", "D" },
          { { "A", "A" }, { "C", "B" }, { "D", "D" } } },
        { "modules without an order index come last, by uuid text",
          { { "U1", std::nullopt, 0x20 }, { "U2", std::nullopt, 0x10 }, { "A", 5, 0x30 } },
          {},
          { "A", "U2", "U1" },
          {} },
    };
    for (const auto& c : cases)
        runCase(c);
}

// a and b each wait for the other, so neither becomes ready; the result holds c alone and reports
// itself incomplete.
TEST(NodeOrdering, ReportsAnOrderThatCannotHoldACycle)
{
    const auto a = uuidWithFirstByte(1);
    const auto b = uuidWithFirstByte(2);
    const auto c = uuidWithFirstByte(3);
    const ModuleOrderIndex moduleOrder { { a, 0 }, { b, 1 }, { c, 2 } };
    const auto order = orderTopologically({ a, b, c }, { { a, b, 0 }, { b, a, 1 } }, moduleOrder);
    EXPECT_FALSE(order.complete);
    EXPECT_EQ(order.order, std::vector<uuids::uuid> { c });
}

TEST(NodeOrdering, ComparesByIndexThenByUuidText)
{
    // Byte 0x0a prints as "0a", which sorts before "10" (0x10) as text and as a byte.
    const auto low = uuidWithFirstByte(0x0a);
    const auto high = uuidWithFirstByte(0x10);
    EXPECT_LT(uuids::to_string(low), uuids::to_string(high));

    EXPECT_TRUE(compareModuleOrder(low, high, {}));
    EXPECT_FALSE(compareModuleOrder(high, low, {}));
    // An id with an index precedes one without, whatever their text.
    EXPECT_TRUE(compareModuleOrder(high, low, { { high, 3 } }));
    EXPECT_TRUE(compareModuleOrder(high, low, { { high, 1 }, { low, 2 } }));
    EXPECT_TRUE(compareModuleOrder(low, high, { { high, 1 }, { low, 1 } }));
    // std::sort needs a strict order, in which no id comes before itself.
    EXPECT_FALSE(compareModuleOrder(low, low, {}));
}

TEST(NodeOrdering, SortsAsTheComparisonOrders)
{
    // Indexed and unindexed ids, indices shared by two ids, and ids whose bytes and indices disagree.
    std::vector<uuids::uuid> ids;
    ModuleOrderIndex moduleOrder;
    for (std::uint8_t byte = 1; byte <= 12; ++byte)
    {
        // 37 is odd, so the twelve products stay distinct modulo 256 while their order is
        // scrambled: 7 × 37 = 259 wraps to 3.
        const auto id = uuidWithFirstByte(static_cast<std::uint8_t>(byte * 37));
        ids.push_back(id);
        // Multiples of 3 stay without an index. Integer division makes some others share one: 1
        // and 2 both get 5, 7 and 8 both get 2.
        if (byte % 3 != 0)
            moduleOrder[id] = (12 - byte) / 2;
    }
    auto expected = ids;
    // Distinct ids never tie, so there is just one sorted result, and it does not matter that
    // std::sort is not stable.
    std::sort(expected.begin(), expected.end(),
              [&](const uuids::uuid& a, const uuids::uuid& b) { return compareModuleOrder(a, b, moduleOrder); });
    auto sorted = ids;
    sortByModuleOrder(sorted, moduleOrder);
    EXPECT_EQ(sorted, expected);
}

} // namespace
