/*
 * Checks a module that turns one parameter value into an audio signal, optionally through a
 * one-pole style smoother. The fixture builds a graph at 48 kHz, creates the module by its type
 * name and steps it one sample at a time through a driver. Tests write parameters, pull samples
 * with run() and compare the output, or read the module's atomics and smoother directly. Smoother
 * state carries over from sample to sample, so the order of parameter writes, resets and runs
 * inside a test decides its result.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/ControlToAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

struct ControlToAudioTest : ::testing::Test
{
    // The rate is set before the module is created, because the expected numbers below count
    // samples at 48 kHz.
    ControlToAudioTest()
    {
        graph.setSampleRate(48000.0f);
        module = std::static_pointer_cast<ControlToAudioProcessor>(createProcessorByType(&graph, "ControlToAudioProcessor"));
        driver = std::make_unique<ModuleSampleDriver>(*module);
    }

    // The argument list is empty because the module has no audio inputs.
    float run() { return driver->run({}); }
    void setIn(float value) { module->setParameterFloat(module->inParameter, value, ParameterChangeDriven); }

    Graph graph;
    std::shared_ptr<ControlToAudioProcessor> module;
    // Declared last so that it is destroyed first: the driver was built from a reference to the
    // module, and the module was created on the graph.
    std::unique_ptr<ModuleSampleDriver> driver;
};

TEST_F(ControlToAudioTest, WithoutATimeConstantTheValueAppearsAtOnce)
{
    // The time constant is left as creation set it, so exact equality also shows that a new module
    // does not smooth.
    setIn(0.75f);
    EXPECT_EQ(run(), 0.75f);
    setIn(-0.25f);
    EXPECT_EQ(run(), -0.25f);
}

TEST_F(ControlToAudioTest, ATimeConstantReaches63PercentAfterItsLength)
{
    struct Case
    {
        float rate;
        // The rate times 10 ms: 48000 * 0.010 = 480.
        int samplesFor10Ms;
    };
    for (const auto& c : { Case { 48000.0f, 480 }, Case { 96000.0f, 960 } })
    {
        graph.setSampleRate(c.rate);
        module->resetDsp(nullptr); // the processor's reset request after a new rate
        module->setParameterFloat(module->timeConstantParameter, 10.0f, ParameterChangeUser);
        // Setting 0 and then resetting puts the smoother at 0, so the following step to 1 gives a
        // plain step response. After one time constant that is 1 - 1/e, about 0.632, at either
        // rate.
        setIn(0.0f);
        module->reset();
        setIn(1.0f);
        float out = 0.0f;
        for (int i = 0; i < c.samplesFor10Ms; ++i)
            out = run();
        EXPECT_NEAR(out, 1.0f - std::exp(-1.0f), 1e-3f) << c.rate;
    }
}

TEST_F(ControlToAudioTest, FilterOffPassesTheValueAndSwitchingOnContinuesFromIt)
{
    module->setParameterFloat(module->timeConstantParameter, 50.0f, ParameterChangeUser);
    module->setParameterBool(module->filterParameter, false, ParameterChangeUser);
    setIn(0.6f);
    EXPECT_EQ(run(), 0.6f);

    module->setParameterBool(module->filterParameter, true, ParameterChangeUser);
    EXPECT_EQ(run(), 0.6f); // no jump: the smoother already stands at the value
    setIn(1.0f);
    // At 50 ms and 48 kHz the time constant is 2400 samples, so the first step covers about 0.4 /
    // 2400 of the way, giving roughly 0.60017. The upper bound of 0.61 fails if the output jumps
    // to 1.
    const float next = run();
    EXPECT_GT(next, 0.6f);
    EXPECT_LT(next, 0.61f);
}

TEST_F(ControlToAudioTest, SwitchingTheFilterOffAndOnBetweenSamplesStillStartsFromTheValue)
{
    module->setParameterFloat(module->timeConstantParameter, 50.0f, ParameterChangeUser);
    for (int i = 0; i < 10; ++i)
        run(); // the smoother stands at 0
    setIn(0.8f);
    // No sample runs between the two switches, so the smoother has to be moved to the value
    // without any help from a processed sample. If it still stood at 0, the next output would be
    // about 0.8 / 2400 = 0.0003.
    module->setParameterBool(module->filterParameter, false, ParameterChangeUser);
    module->setParameterBool(module->filterParameter, true, ParameterChangeUser);
    EXPECT_EQ(run(), 0.8f);
}

TEST_F(ControlToAudioTest, AfterResetTheFirstSampleIsTheCurrentValue)
{
    module->setParameterFloat(module->timeConstantParameter, 100.0f, ParameterChangeUser);
    setIn(-0.5f);
    // With 100 ms of smoothing, the output would still be close to its old value without this
    // reset.
    module->reset();
    EXPECT_EQ(run(), -0.5f);
}

TEST_F(ControlToAudioTest, KeepsValuesWithinTheirRanges)
{
    struct Case
    {
        const char* id;
        float requested;
        // What the module must hold after limiting; NaN ends up as 0 for both parameters.
        float stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { "in", 3.0f, 1.0f }, { "in", -2.0f, -1.0f }, { "in", nan, 0.0f },
        { "time_constant", 500.0f, 100.0f }, { "time_constant", -1.0f, 0.0f }, { "time_constant", nan, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto* parameter = module->parameters.find(c.id);
        ASSERT_NE(parameter, nullptr);
        // Written straight into the record, as a restore may, so the module's own limits are what count.
        parameter->value = c.requested;
        module->parameterChanged(parameter, ParameterChangeStateApplied);
        // The table covers just two parameters, so whatever is not "in" is read as the time
        // constant. A row for another id would need its own branch.
        const float stored = parameter == module->inParameter ? module->inputValue.load() : module->timeConstantMs.load();
        EXPECT_EQ(stored, c.stored) << c.id << " " << c.requested;
    }
}

TEST_F(ControlToAudioTest, DeclaresOneAudioOutputAndOnlyTheInputValueAsAPin)
{
    EXPECT_EQ(module->getDisplayName(), "Control2A");
    EXPECT_EQ(module->getTypeName(), "ControlToAudioProcessor");
    EXPECT_EQ(module->capabilityFlags(), CapabilitySignalSource);

    const auto audio = module->collectPinIdsOfKind(PinKindAudio);
    EXPECT_TRUE(audio.inputs.empty());
    EXPECT_EQ(audio.outputs.size(), 1u);

    struct Expected
    {
        const char* id;
        const char* label;
        ParameterType type;
        float minimum, maximum;
        const char* unit;
        bool hasPin;
    };
    const Expected expected[] = {
        { "time_constant", "Time Constant", ParameterType::Float, 0.0f, 100.0f, "ms", false },
        { "filter", "Filter", ParameterType::Bool, 0.0f, 1.0f, "", false },
        { "in", "in", ParameterType::Float, -1.0f, 1.0f, "", true },
    };
    for (const auto& e : expected)
    {
        const auto* p = module->parameters.find(e.id);
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_EQ(p->label, e.label);
        EXPECT_EQ(p->type, e.type);
        EXPECT_EQ(p->minimum, e.minimum);
        EXPECT_EQ(p->maximum, e.maximum);
        EXPECT_EQ(p->unit, e.unit);
        EXPECT_EQ(p->hasPin, e.hasPin) << e.id;
    }
    EXPECT_TRUE(module->filterParameter->boolValue);
    EXPECT_EQ(module->inputPins.size(), 1u);
    // The order is checked apart from the table above, which looks parameters up by id and would
    // pass in any order.
    EXPECT_EQ(module->parameters.parameterOrder, (std::vector<std::string> { "time_constant", "filter", "in" }));
}

TEST_F(ControlToAudioTest, CloneCopiesTheSettingsAndTheSmoother)
{
    graph.addNode(module);
    module->setParameterFloat(module->timeConstantParameter, 20.0f, ParameterChangeUser);
    setIn(0.5f);
    // 100 samples are far fewer than the 960 of a 20 ms time constant, so the smoother is caught
    // on its way to 0.5. A copy that started at 0 or at the target would then differ.
    for (int i = 0; i < 100; ++i)
        run();

    // Created right before the clone, so the count covers the clone and not the setup.
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<ControlToAudioProcessor>(module->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "Control2A1");
    EXPECT_EQ(copy->timeConstantParameter->value, 20.0f);
    EXPECT_EQ(copy->inParameter->value, 0.5f);
    EXPECT_EQ(copy->smoother.value.load(), module->smoother.value.load());
    EXPECT_EQ(copy->smoother.coefficient.load(), module->smoother.coefficient.load());
    EXPECT_FLOAT_EQ(copy->smoother.coefficient.load(), ControlToAudioProcessor::smoothingCoefficient(20.0f, 48000.0f));
}

} // namespace
