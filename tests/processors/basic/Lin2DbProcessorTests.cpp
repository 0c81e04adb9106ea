#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/Lin2DbProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <typeinfo>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

TEST(Lin2DbProcessor, ConvertsLinearLevelsToDecibelsWithAFloorOfMinus140)
{
    struct Case
    {
        float level, expectedDb;
        const char* what;
    };
    const Case cases[] = {
        { 1.0f, 0.0f, "unity" },
        { 0.1f, -20.0f, "a tenth" },
        { 10.0f, 20.0f, "above unity" },
        { 0.5f, -6.0206f, "half" },
        { 1.0e-7f, -140.0f, "the floor itself" },
        { 1.0e-9f, -140.0f, "below the floor" },
        { 0.0f, -140.0f, "silence" },
        { -0.5f, -140.0f, "negative levels are not rectified" },
        // A fault upstream reads as silence, not as a NaN or an infinite level.
        { std::numeric_limits<float>::quiet_NaN(), -140.0f, "NaN" },
        { std::numeric_limits<float>::infinity(), -140.0f, "infinity" },
    };

    Graph graph;
    auto module = createProcessorByType(&graph, "Lin2DbProcessor");
    ASSERT_NE(module, nullptr);
    ModuleSampleDriver driver(*module);
    for (const auto& c : cases)
        EXPECT_NEAR(driver.run({ c.level }), c.expectedDb, 1.0e-3f) << c.what;
}

TEST(Lin2DbProcessor, IsAMonoMathModuleWithoutParameters)
{
    Graph graph;
    auto module = createProcessorByType(&graph, "Lin2DbProcessor");
    graph.addNode(module);
    EXPECT_EQ(module->getTypeName(), "Lin2DbProcessor");
    EXPECT_EQ(module->name, "Lin2Db");
    EXPECT_EQ(module->capabilityFlags(), CapabilityControlRateMath);
    EXPECT_TRUE(module->parameters.parameters.empty());
    ASSERT_EQ(module->inputPins.size(), 1u);
    EXPECT_EQ(module->inputPins.begin()->second.kind, PinKindAudio);
    ASSERT_EQ(module->outputPins.size(), 1u);

    module->muted = true;
    ChangeRecorder recorder(graph);
    auto copy = module->clone();
    EXPECT_EQ(typeid(*copy), typeid(Lin2DbProcessor));
    EXPECT_EQ(copy->name, "Lin2Db1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
}

} // namespace
