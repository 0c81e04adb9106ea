/*
 * Checks a source module that puts out one constant level and has no input pins. A value travels
 * from the parameter through parameterChanged into the module, and the driver then reads it back
 * as a sample from a run with no inputs. The remaining tests cover the source flag, the single
 * audio output and a clone that emits the level of its original.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/ConstantProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// Relies on the registry name matching the cast type, because the cast is not checked.
std::shared_ptr<ConstantProcessor> makeConstant(Graph& graph)
{
    return std::static_pointer_cast<ConstantProcessor>(createProcessorByType(&graph, "ConstantProcessor"));
}

TEST(ConstantProcessor, EmitsItsValueWithinUnitRange)
{
    struct Case
    {
        float stored, output;
    };
    // Values beyond -1 to 1 are clamped to the nearer end, so 5 gives 1, and NaN gives 0.
    const Case cases[] = { { 0.25f, 0.25f }, { -1.0f, -1.0f }, { 5.0f, 1.0f }, { -5.0f, -1.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f } };

    Graph graph;
    auto constant = makeConstant(graph);
    ModuleSampleDriver driver(*constant);
    EXPECT_EQ(driver.run({}), 0.0f) << "a new module emits 0";
    for (const auto& c : cases)
    {
        // Storing directly gets out-of-range numbers and NaN into the parameter, leaving the
        // correction to the module.
        constant->valueParameter->value = c.stored;
        constant->parameterChanged(constant->valueParameter, ParameterChangeUser);
        EXPECT_EQ(driver.run({}), c.output) << c.stored;
    }
}

TEST(ConstantProcessor, IsASignalSourceWithAnOutputOnly)
{
    Graph graph;
    auto constant = makeConstant(graph);
    EXPECT_EQ(constant->name, "Constant");
    // The flag tells the graph that the module generates a signal, which fits its lack of inputs.
    EXPECT_EQ(constant->capabilityFlags(), CapabilitySignalSource);
    EXPECT_TRUE(constant->inputPins.empty());
    ASSERT_EQ(constant->outputPins.size(), 1u);
    EXPECT_EQ(constant->outputPins.begin()->second.kind, PinKindAudio);

    const auto* value = constant->parameters.find("value");
    ASSERT_EQ(value, constant->valueParameter);
    EXPECT_EQ(value->label, "Value");
    EXPECT_TRUE(value->unit.empty());
    EXPECT_EQ(value->minimum, -1.0f);
    EXPECT_EQ(value->maximum, 1.0f);
    // Without a pin the value cannot be driven by a connection, and its pin id must stay nil.
    EXPECT_FALSE(value->hasPin);
    EXPECT_TRUE(value->pinUuid.is_nil());
}

TEST(ConstantProcessor, CloneStartsAtTheSourceValueAndIsAnnounced)
{
    Graph graph;
    auto constant = makeConstant(graph);
    graph.addNode(constant);
    constant->setParameterFloat(constant->valueParameter, 0.5f, ParameterChangeUser);
    // Set so that the clone has a state other than the default to copy.
    constant->muted = true;

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<ConstantProcessor>(constant->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "Constant1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->valueParameter->value, 0.5f);
    ModuleSampleDriver driver(*copy);
    // The copy is muted and still returns 0.5 here, so the driver reads the module's own output
    // with muting left out.
    EXPECT_EQ(driver.run({}), 0.5f);
}

} // namespace
