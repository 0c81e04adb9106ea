/*
 * Checks the add, subtract, multiply and divide modules, which combine two audio inputs into one
 * output. Each test creates the modules by type id through the registry and runs the same checks
 * on all four from a table or list. The formula test binds a module with a sample driver and
 * processes one sample, while the others look at the declared pins, at processing with nothing
 * bound, and at cloning. The arithmetic cases also fix the rule that NaN and infinity neither
 * count as inputs nor leave as outputs: both are replaced by 0.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/AddProcessor.h"
#include "processors/basic/DivideProcessor.h"
#include "processors/basic/MultiplyProcessor.h"
#include "processors/basic/SubtractProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <typeinfo>

using namespace Vostrelle::GraphCore;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(TwoInputMathProcessors, ComputeTheirFormulaOnInputsAAndB)
{
    struct Case
    {
        const char* typeId;
        float a, b, expected;
        const char* what;
    };
    // A non-finite input is replaced by 0 before the formula runs, so NaN + 0.5 gives 0.5 rather
    // than 0. A result that overflows is replaced afterwards: 3e38 + 3e38 exceeds the largest
    // float, about 3.4e38, and 1 / 1e-40 would be about 1e40. Division by zero of either sign
    // gives 0 as well, which also covers a NaN divisor once it counts as 0.
    const Case cases[] = {
        { "AddProcessor", 0.25f, 0.5f, 0.75f, "sum" },
        { "AddProcessor", 0.25f, -0.25f, 0.0f, "cancelling" },
        { "SubtractProcessor", 0.25f, 0.5f, -0.25f, "A minus B, not B minus A" },
        { "MultiplyProcessor", 0.5f, -0.5f, -0.25f, "product" },
        { "DivideProcessor", 1.0f, 2.0f, 0.5f, "A over B" },
        { "DivideProcessor", -1.0f, 0.25f, -4.0f, "quotient above 1" },
        { "DivideProcessor", 1.0f, 0.0f, 0.0f, "divisor +0" },
        { "DivideProcessor", 1.0f, -0.0f, 0.0f, "divisor -0" },
        { "DivideProcessor", 0.0f, 0.0f, 0.0f, "0 / 0" },
        { "DivideProcessor", 1.0f, inf, 0.0f, "infinite divisor" },
        // Faults upstream must not reach the modules downstream.
        { "AddProcessor", nan, 0.5f, 0.5f, "NaN input counts as 0" },
        { "SubtractProcessor", 0.5f, inf, 0.5f, "infinite input counts as 0" },
        { "MultiplyProcessor", nan, 0.0f, 0.0f, "NaN times 0" },
        { "MultiplyProcessor", 1.0e30f, 1.0e30f, 0.0f, "overflow becomes silence" },
        { "AddProcessor", 3.0e38f, 3.0e38f, 0.0f, "overflowing sum becomes silence" },
        { "DivideProcessor", 1.0f, 1.0e-40f, 0.0f, "overflowing quotient becomes silence" },
        { "DivideProcessor", nan, 2.0f, 0.0f, "NaN dividend" },
        { "DivideProcessor", 1.0f, nan, 0.0f, "NaN divisor" },
    };

    Graph graph;
    for (const auto& c : cases)
    {
        auto module = createProcessorByType(&graph, c.typeId);
        ASSERT_NE(module, nullptr) << c.typeId;
        // The driver binds the pins, which gives the module its input values. A new module and
        // driver for each case keep one case's values out of the next.
        ModuleSampleDriver driver(*module);
        // The order matters for subtraction and division: the first value goes to input A and the
        // second to B.
        const float output = driver.run({ c.a, c.b });
        // The comparison allows a few units of rounding and treats +0 and -0 as equal, but a NaN
        // output fails it whatever is expected.
        EXPECT_FLOAT_EQ(output, c.expected) << c.typeId << ": " << c.what;
    }
}

TEST(TwoInputMathProcessors, DeclareTwoAudioInputsOneOutputAndNoParameters)
{
    struct Case
    {
        const char* typeId;
        const char* displayName;
    };
    const Case cases[] = { { "AddProcessor", "Add" },
                           { "MultiplyProcessor", "Multiply" },
                           { "SubtractProcessor", "Subtract" },
                           { "DivideProcessor", "Divide" } };

    Graph graph;
    for (const auto& c : cases)
    {
        auto module = createProcessorByType(&graph, c.typeId);
        ASSERT_NE(module, nullptr) << c.typeId;
        EXPECT_EQ(module->getTypeName(), c.typeId);
        EXPECT_EQ(module->getDisplayName(), c.displayName);
        // A module that has not been renamed carries its display name. The clone test builds on
        // this when it expects "Add1" for a copy of "Add".
        EXPECT_EQ(module->name, c.displayName);
        // They may run at control rate when they only feed modulation.
        EXPECT_EQ(module->capabilityFlags(), CapabilityControlRateMath) << c.typeId;
        EXPECT_TRUE(module->parameters.parameters.empty()) << c.typeId;

        const auto& inputs = module->pinLayout(PinSide::Input);
        // With a single group in the order, both pins have to be in the built-in group that is
        // looked up next.
        ASSERT_EQ(inputs.groupOrder.size(), 1u) << c.typeId;
        const auto& builtin = inputs.groups.at(inputs.builtinGroup);
        EXPECT_EQ(builtin.id, "builtin");
        EXPECT_EQ(builtin.label, "Built-in");
        ASSERT_EQ(builtin.pins.size(), 2u) << c.typeId;
        // The pins have neither id nor label, so their position is the only thing that tells A
        // from B.
        for (const auto& pinId : builtin.pins)
        {
            const auto& pin = module->inputPins.at(pinId);
            EXPECT_EQ(pin.kind, PinKindAudio);
            EXPECT_TRUE(pin.id.empty());
            EXPECT_TRUE(pin.label.empty());
        }
        // Input A is the first pin declared, so it binds to audio input 0.
        EXPECT_EQ(module->collectPinIdsOfKind(PinKindAudio).inputs, builtin.pins);
        ASSERT_EQ(module->outputPins.size(), 1u);
        // The size was asserted to be 1 just above, so begin() is valid and refers to the only
        // output pin.
        EXPECT_EQ(module->outputPins.begin()->second.kind, PinKindAudio);
    }
}

TEST(TwoInputMathProcessors, UnboundModuleProcessesWithoutTouchingAnything)
{
    Graph graph;
    for (const char* typeId : { "AddProcessor", "MultiplyProcessor", "SubtractProcessor", "DivideProcessor" })
    {
        // No driver is built, so the module has no bound inputs or outputs when it processes. It
        // must cope with that, and reading output 0 must still give 0.
        auto module = createProcessorByType(&graph, typeId);
        module->processSample();
        EXPECT_EQ(module->getAudioOutput(0), 0.0f) << typeId;
    }
}

TEST(TwoInputMathProcessors, CloneIsANewModuleOfTheSameClassAndIsAnnounced)
{
    struct Case
    {
        const char* typeId;
        const char* copyName;
    };
    const Case cases[] = { { "AddProcessor", "Add1" },
                           { "MultiplyProcessor", "Multiply1" },
                           { "SubtractProcessor", "Subtract1" },
                           { "DivideProcessor", "Divide1" } };

    Graph graph;
    for (const auto& c : cases)
    {
        auto module = createProcessorByType(&graph, c.typeId);
        // The original is in the graph under its own name, and the copy is expected to get that
        // name with a 1 appended.
        graph.addNode(module);
        // Set on the source so that the check on the copy shows the flag is carried over by
        // cloning.
        module->muted = true;

        // A recorder made anew for each case starts from zero, so exactly one clone notice is
        // expected.
        ChangeRecorder recorder(graph);
        auto copy = module->clone();
        ASSERT_NE(copy, nullptr) << c.typeId;
        // Compares the dynamic classes through the dereferenced pointers, which the static pointer
        // type would not reveal.
        EXPECT_EQ(typeid(*copy), typeid(*module)) << c.typeId;
        EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1) << c.typeId;
        // The copy needs an identity of its own, even though its class, muting and pin count match
        // the source.
        EXPECT_NE(copy->uuid, module->uuid);
        EXPECT_EQ(copy->name, c.copyName);
        EXPECT_TRUE(copy->muted);
        EXPECT_EQ(copy->inputPins.size(), 2u);
    }
}

} // namespace
