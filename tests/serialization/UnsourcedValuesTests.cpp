/*
 * Checks when a parameter value counts as unsourced in a patch with a submodule, where cables
 * cross the boundary through ports. Each case builds the same patch: a gain inside behind the
 * value input "Level" and a gain outside behind the value output "Send". It then cables knobs,
 * macros or a ring of ports into them. The results for both gains are asked for in more than one
 * way, and the answers must agree with the case.
 */
#include "serialization/UnsourcedValues.h"
#include "serialization/VariantOperations.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmodulePortProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using GraphCore::Graph;
using GraphCore::NodeProcessor;

namespace
{

// What is cabled into one value pin.
enum class Feed
{
    nothing,
    // Cabling a knob leaves the value unsourced in the cases below, whereas a macro gives it a
    // source.
    knob,
    macro,
    knobAndMacro
};

struct UnsourcedCase
{
    const char* name;
    // Into the submodule's value input "Level", outside; and into its value output "Send", inside.
    Feed level;
    Feed send;
    // Whether the nested gain behind "Level" and the parent's gain behind "Send" are unsourced.
    bool nestedUnsourced;
    bool parentUnsourced;
    // "Send" cabled back into "Level" outside and "Level" into "Send" inside: a ring of ports.
    bool ring = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes.
void PrintTo(const UnsourcedCase& c, std::ostream* out) { *out << c.name; }

class UnsourcedValuesOfAPatch : public ::testing::TestWithParam<UnsourcedCase>
{
protected:
    std::shared_ptr<NodeProcessor> add(Graph& graph, const std::string& type)
    {
        auto module = GraphCore::createProcessorByType(&graph, type);
        EXPECT_NE(module, nullptr) << type;
        graph.addNode(module);
        return module;
    }

    static uuids::uuid parameterOutput(const NodeProcessor& module)
    {
        return module.collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0);
    }

    static uuids::uuid gainPin(const NodeProcessor& module) { return module.parameters.find("gain")->pinUuid; }

    // The submodule's pin that mirrors `port`.
    uuids::uuid outerPinOf(const NodeProcessor& port) const
    {
        // The submodule lists its ports as pairs of inner node and outer pin, so the port must
        // already be in the nested graph. Without a match the test is marked as failed and an
        // empty id is returned.
        for (const auto& boundary : submodule->boundaryPorts)
            if (boundary.innerNode == port.uuid)
                return boundary.outerPin;
        ADD_FAILURE() << "no pin mirrors the port";
        return {};
    }

    void feed(Graph& graph, Feed how, const uuids::uuid& pin)
    {
        // knobAndMacro meets both conditions and puts two cables on the same pin. Each source is a
        // new module in the graph that owns the pin.
        if (how == Feed::knob || how == Feed::knobAndMacro)
            ASSERT_TRUE(graph.connect(parameterOutput(*add(graph, "KnobProcessor")), pin).has_value());
        if (how == Feed::macro || how == Feed::knobAndMacro)
            ASSERT_TRUE(graph.connect(parameterOutput(*add(graph, "MacroKnobProcessor")), pin).has_value());
    }

    Graph root;
    std::shared_ptr<NodeProcessor> submoduleModule;
    // Points into the object that submoduleModule owns; it is null until the test body sets it.
    Processors::SubmoduleProcessor* submodule = nullptr;
};

TEST_P(UnsourcedValuesOfAPatch, AValueIsUnsourcedWhenNoSourceWithAValueOfItsOwnReachesIt)
{
    const auto& c = GetParam();
    submoduleModule = add(root, "SubmoduleProcessor");
    submodule = dynamic_cast<Processors::SubmoduleProcessor*>(submoduleModule.get());
    ASSERT_NE(submodule, nullptr);
    auto& inner = submodule->nestedGraph;
    const auto level = add(inner, "SubmoduleParameterInputProcessor");
    const auto send = add(inner, "SubmoduleParameterOutputProcessor");
    const auto nested = add(inner, "GainProcessor");
    const auto parent = add(root, "GainProcessor");
    const auto innerPin = [](const std::shared_ptr<NodeProcessor>& port) {
        return Processors::asSubmodulePort(port.get())->innerPin();
    };
    ASSERT_TRUE(inner.connect(innerPin(level), gainPin(*nested)).has_value());
    ASSERT_TRUE(root.connect(outerPinOf(*send), gainPin(*parent)).has_value());
    // "Level" is fed from outside, through its mirrored pin in the root graph, and "Send" from
    // inside, through its own pin in the nested graph.
    feed(root, c.level, outerPinOf(*level));
    feed(inner, c.send, innerPin(send));
    if (c.ring)
    {
        // Closes the loop across the boundary: "Send" to "Level" outside, "Level" to "Send"
        // inside. The search for a source has to end although the cables never do.
        ASSERT_TRUE(root.connect(outerPinOf(*send), outerPinOf(*level)).has_value());
        ASSERT_TRUE(inner.connect(innerPin(level), innerPin(send)).has_value());
    }

    const Serialization::UnsourcedValues values(root);
    EXPECT_EQ(values.isUnsourced(inner, gainPin(*nested)), c.nestedUnsourced) << "the nested gain";
    EXPECT_EQ(values.isUnsourced(root, gainPin(*parent)), c.parentUnsourced) << "the parent's gain";
    // The collected set and the single-value function must give the same answers as the object
    // above, for the nested graph too, although they are handed the root.
    std::unordered_set<GraphCore::Parameter*> collected;
    Serialization::collectUnsourcedParameters(root, collected);
    EXPECT_EQ(collected.contains(nested->parameters.find("gain")), c.nestedUnsourced);
    EXPECT_EQ(collected.contains(parent->parameters.find("gain")), c.parentUnsourced);
    EXPECT_EQ(Serialization::isUnsourcedValue(root, *nested, *nested->parameters.find("gain")), c.nestedUnsourced);
}

// In the last row the macro enters at "Level" and also reaches "Send" through the ring, so both
// gains have a source. Without the ring the same macro reaches the nested gain alone.
const UnsourcedCase unsourcedCases[] {
    { "NothingFeedsEitherPort", Feed::nothing, Feed::nothing, true, true },
    { "KnobsFeedBothPorts", Feed::knob, Feed::knob, true, true },
    { "AMacroFeedsTheValueInput", Feed::macro, Feed::nothing, false, true },
    { "AKnobAndAMacroFeedTheValueInput", Feed::knobAndMacro, Feed::knob, false, true },
    { "AMacroFeedsTheValueOutput", Feed::nothing, Feed::macro, true, false },
    { "ARingOfPortsNothingElseFeeds", Feed::nothing, Feed::nothing, true, true, true },
    { "ARingOfPortsAMacroFeeds", Feed::macro, Feed::nothing, false, false, true },
};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, UnsourcedValuesOfAPatch, ::testing::ValuesIn(unsourcedCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
