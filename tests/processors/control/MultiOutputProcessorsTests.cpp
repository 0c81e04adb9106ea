/*
 * Checks two control modules with a resizable family of output pins, one computing mult * in +
 * offset and one mapping a normalised input onto a range per output. The tests reach both through
 * their shared base class: parameters are edited as a user edit would be, and results are read
 * back by the uuid of an output pin, so no runtime has to be built. Input limits depend on other
 * parameters, so tests that use large inputs widen the range first. The later tests cover
 * resizing, runtime bindings and cloning.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/control/MultiOutputRangeMapper.h"
#include "processors/control/MultiOutputScaler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;

namespace
{

struct MultiOutputTest : ::testing::Test
{
    std::shared_ptr<MultiOutputProcessorBase> make(const char* type)
    {
        auto module = std::dynamic_pointer_cast<MultiOutputProcessorBase>(createProcessorByType(&graph, type));
        EXPECT_NE(module, nullptr) << type;
        graph.addNode(module);
        return module;
    }

    // The assertion on an unknown id leaves only this helper, so the calling test runs on with the
    // parameter unchanged.
    static void set(NodeProcessor& module, const std::string& id, float value)
    {
        auto* parameter = module.parameters.find(id);
        ASSERT_NE(parameter, nullptr) << id;
        module.setParameterFloat(parameter, value, ParameterChangeUser);
    }

    // Outputs are counted from zero in these tests but from one in parameter ids: memberId(1,
    // "min") is "outputs[2].min".
    static std::string memberId(int output, const char* key)
    {
        return "outputs[" + std::to_string(output + 1) + "]." + key;
    }

    // Looks the pin up afresh, since members come and go with the family size; at() throws when
    // the output does not exist.
    static uuids::uuid outputPin(const NodeProcessor& module, int output)
    {
        return module.findPinFamily("outputs")->members.at(static_cast<std::size_t>(output)).outputPins.at("out");
    }

    // The fallback is a number no test expects, so a pin without a value shows up as a failed
    // comparison.
    static float value(const MultiOutputProcessorBase& module, int output)
    {
        return module.getCompiledOutputValue(outputPin(module, output)).value_or(-12345.0f);
    }

    Graph graph;
};

TEST_F(MultiOutputTest, TheScalerGivesMultTimesInPlusOffsetPerOutput)
{
    const auto scaler = make("MultiOutputScaler");
    EXPECT_EQ(scaler->getDisplayName(), "MultiOutputScaler");
    EXPECT_EQ(scaler->inParameter->maximum, 100.0f);
    set(*scaler, "in", 10.0f);
    set(*scaler, memberId(0, "mult"), 50.0f);
    set(*scaler, memberId(0, "offset"), 2.0f);
    // 50 * 10 + 2 = 502.
    EXPECT_EQ(value(*scaler, 0), 502.0f);

    set(*scaler, "inmax", 1.0e6f);
    set(*scaler, "in", 1.0e6f);
    set(*scaler, memberId(0, "mult"), 1.0e6f);
    // The settings ask for 1e12, but the output stops at 16777216.
    EXPECT_EQ(value(*scaler, 0), 16777216.0f) << "sanitised";
}

TEST_F(MultiOutputTest, TheMapperNormalisesTheInputAndMapsItOntoEachRange)
{
    const auto mapper = make("MultiOutputRangeMapper");
    EXPECT_EQ(mapper->getDisplayName(), "morange");
    set(*mapper, memberId(0, "min"), 100.0f);
    set(*mapper, memberId(0, "max"), 200.0f);
    set(*mapper, "in", 0.25f);
    // With the default input range of 0 to 1 this is 100 + 0.25 * (200 - 100).
    EXPECT_EQ(value(*mapper, 0), 125.0f);
    set(*mapper, "in", 1.0f);
    EXPECT_EQ(value(*mapper, 0), 200.0f) << "in at inmax";
    set(*mapper, "inmax", 0.0f);
    // Here inmin and inmax are both 0, so normalising would divide by zero.
    EXPECT_EQ(value(*mapper, 0), 100.0f) << "an empty input range gives the minimum";

    // A reversed input range inverts the mapping, and "in" stays inside it.
    set(*mapper, "inmin", 4.0f);
    set(*mapper, "inmax", 2.0f);
    // The limits of "in" are the two ends in ascending order, although inmin is now 4 and inmax 2.
    // The old value lay below 2 and was pulled up to it.
    EXPECT_EQ(mapper->inParameter->minimum, 2.0f);
    EXPECT_EQ(mapper->inParameter->maximum, 4.0f);
    EXPECT_EQ(mapper->inParameter->value, 2.0f);
    EXPECT_EQ(value(*mapper, 0), 200.0f);
    set(*mapper, "in", 3.5f);
    // (3.5 - 4) / (2 - 4) = 0.25, which again gives 125.
    EXPECT_EQ(value(*mapper, 0), 125.0f);
}

TEST_F(MultiOutputTest, NewOutputsStartAtTheIdentityTransfer)
{
    struct Case
    {
        const char* type;
        const char* first;
        const char* second;
        float firstDefault, secondDefault;
    };
    for (const Case c : { Case { "MultiOutputScaler", "mult", "offset", 1.0f, 0.0f },
                          Case { "MultiOutputRangeMapper", "min", "max", 0.0f, 1.0f } })
    {
        const auto module = make(c.type);
        int pinsChanged = 0;
        int layoutChanged = 0;
        // Both counters are in place before "in" is edited, so the single call expected of each
        // covers that edit and the resize together.
        module->onPinLayoutChanged = [&] { ++pinsChanged; };
        module->onStatusChanged = [&] { ++layoutChanged; };
        set(*module, "in", 0.5f);
        module->setPinFamilySize("outputs", 3);
        EXPECT_EQ(module->outputCount(), 3) << c.type;
        EXPECT_EQ(pinsChanged, 1) << c.type;
        EXPECT_EQ(layoutChanged, 1) << c.type;
        for (int output = 1; output < 3; ++output)
        {
            EXPECT_EQ(module->parameters.find(memberId(output, c.first))->value, c.firstDefault) << c.type;
            EXPECT_EQ(module->parameters.find(memberId(output, c.second))->value, c.secondDefault) << c.type;
            // Both default pairs pass the input through: 0.5 * 1 + 0 for the scaler, 0 + 0.5 * (1
            // - 0) for the mapper.
            EXPECT_EQ(value(*module, output), 0.5f) << c.type;
        }
        EXPECT_EQ(module->outputPins.at(outputPin(*module, 2)).label, "out3");
        EXPECT_EQ(module->findPinFamily("outputs")->prefix, "out");

        // A pin that is not one of the outputs answers nothing, also one that a shrink took away.
        const auto removed = outputPin(*module, 2);
        // The uuid had to be fetched before this shrink, because outputPin() can no longer find
        // the third member afterwards.
        module->setPinFamilySize("outputs", 2);
        EXPECT_FALSE(module->getCompiledOutputValue(removed).has_value()) << c.type;
        EXPECT_FALSE(module->getCompiledOutputValue(module->inParameter->pinUuid).has_value()) << c.type;
        EXPECT_FALSE(module->getCompiledOutputValue(uuids::uuid()).has_value()) << c.type;
    }
}

TEST_F(MultiOutputTest, KeepsABindingPerPinUntilTheRuntimeClearsThem)
{
    const auto scaler = make("MultiOutputScaler");
    scaler->setPinFamilySize("outputs", 2);
    std::uint64_t storage = 0;
    // Only an address to store: there is no runtime behind it, so nothing in this test may
    // dereference it. The post function ignores it too.
    auto* runtime = reinterpret_cast<Engine::CompiledControlRuntime*>(&storage);
    const auto post = [](Engine::CompiledControlRuntime*, std::int32_t, float, std::int32_t) {};
    scaler->bindCompiledOutput(outputPin(*scaler, 0), { runtime, post, nullptr, 4, 1 });
    scaler->bindCompiledOutput(outputPin(*scaler, 1), { runtime, post, nullptr, 5, 1 });
    // Binding the first pin again must replace slot 4 and leave the second pin's slot 5 alone.
    scaler->bindCompiledOutput(outputPin(*scaler, 0), { runtime, post, nullptr, 6, 1 });
    EXPECT_EQ(scaler->outputBinding(outputPin(*scaler, 0)).slot, 6) << "replaced";
    EXPECT_EQ(scaler->outputBinding(outputPin(*scaler, 1)).slot, 5);
    scaler->clearCompiledOutput();
    EXPECT_FALSE(scaler->outputBinding(outputPin(*scaler, 1)).canPost());
}

TEST_F(MultiOutputTest, CloneCopiesTheOutputsTheirSettingsAndTheInput)
{
    const auto mapper = make("MultiOutputRangeMapper");
    mapper->setPinFamilySize("outputs", 2);
    set(*mapper, "inmin", -10.0f);
    set(*mapper, "inmax", 30.0f);
    set(*mapper, "in", 20.0f);
    set(*mapper, memberId(1, "min"), -1.0f);
    set(*mapper, memberId(1, "max"), 7.0f);
    mapper->muted = true;

    // Created after the setup, so it sees only the changes made by cloning.
    ChangeRecorder recorder(graph);
    const auto copy = std::static_pointer_cast<MultiOutputProcessorBase>(mapper->clone());
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->outputCount(), 2);
    // Copied before its range, 20 would have been cut to the default upper limit of 1.
    EXPECT_EQ(copy->inParameter->value, 20.0f) << "the range was widened before the value came";
    // The input normalises to (20 + 10) / 40 = 0.75, so the second output gives -1 + 0.75 * 8 = 5,
    // and the first, still at its defaults, 0.75.
    EXPECT_EQ(value(*copy, 1), 5.0f);
    EXPECT_EQ(value(*copy, 0), 0.75f);
}

} // namespace
