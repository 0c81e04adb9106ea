/*
 * Tests a sample-and-hold that lowers the effective sample rate. A phase grows by rate divided by
 * graph rate per sample; when it reaches 1 the module takes a new input, and until then it repeats
 * the held one. Most tests feed the counting sequence from runCounting, so an output value tells
 * directly which input was taken. The remaining tests cover resets, rate changes while holding,
 * correction of bad rates, non-finite input, the declared pins and cloning.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SampleRateReducerProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// The cast is unchecked at run time, so it relies on the registry creating exactly this type for
// the id.
std::shared_ptr<SampleRateReducerProcessor> makeReducer(Graph& graph)
{
    return std::static_pointer_cast<SampleRateReducerProcessor>(
        createProcessorByType(&graph, "SampleRateReducerProcessor"));
}

// Feeds 1, 2, 3, ... so that each output names the input sample it holds.
std::vector<float> runCounting(ModuleSampleDriver& driver, int samples, int first = 1)
{
    // A later call can go on with the sequence through `first`: after two samples, starting at 3
    // continues the count as if the run had not been split.
    std::vector<float> outputs;
    for (int n = 0; n < samples; ++n)
        outputs.push_back(driver.run({ static_cast<float>(first + n) }));
    return outputs;
}

TEST(SampleRateReducerProcessor, HoldsEachTakenSampleForTheTargetPeriod)
{
    struct Case
    {
        float graphRate, rate;
        std::vector<float> expected;
        const char* what;
    };
    // At half the rate the phase goes 0, 0.5, 1, so inputs 1, 3, 5 and 7 are taken and each is
    // heard twice. At a third of the rate the takes are 1, 4 and 7. A target at or above the
    // running rate has nothing to hold and passes each input through.
    const Case cases[] = {
        { 44100.0f, 22050.0f, { 1, 1, 3, 3, 5, 5, 7 }, "half the rate" },
        { 48000.0f, 16000.0f, { 1, 1, 1, 4, 4, 4, 7 }, "a third of the rate" },
        { 44100.0f, 44100.0f, { 1, 2, 3, 4, 5, 6, 7 }, "the running rate is transparent" },
        { 44100.0f, 192000.0f, { 1, 2, 3, 4, 5, 6, 7 }, "above the running rate is transparent" },
        { 96000.0f, 48000.0f, { 1, 1, 3, 3, 5, 5, 7 }, "follows the graph's rate" },
    };

    for (const auto& c : cases)
    {
        Graph graph;
        graph.setSampleRate(c.graphRate);
        auto reducer = makeReducer(graph);
        reducer->setParameterFloat(reducer->rateParameter, c.rate, ParameterChangeUser);
        ModuleSampleDriver driver(*reducer);
        EXPECT_EQ(runCounting(driver, 7), c.expected) << c.what;
    }
}

TEST(SampleRateReducerProcessor, AtOneHertzTakesASampleEvery44123Samples)
{
    Graph graph;
    auto reducer = makeReducer(graph);
    // 0 Hz is held as the lowest rate, 1 Hz.
    reducer->setParameterFloat(reducer->rateParameter, 0.0f, ParameterChangeUser);
    EXPECT_EQ(reducer->rate.load(), 1.0f);
    const GraphEngineValues engine;
    reducer->resetDsp(&engine);
    ModuleSampleDriver driver(*reducer);

    // The phase sums 1/44100 in single precision; the rounding leaves it short of the exact count, by the
    // same amount every period.
    const auto outputs = runCounting(driver, 3 * 44123 + 1);
    std::vector<int> takes;
    // An output equal to its own input number marks a take, since a held value is always an
    // earlier number. The numbers stay far below 2^24, so float holds each of them exactly.
    for (std::size_t n = 0; n < outputs.size(); ++n)
        if (outputs[n] == static_cast<float>(n + 1))
            takes.push_back(static_cast<int>(n));
    // The extra sample after three full periods is what lets the fourth take, at index 3 * 44123,
    // show up.
    EXPECT_EQ(takes, (std::vector<int> { 0, 44123, 2 * 44123, 3 * 44123 }));
}

TEST(SampleRateReducerProcessor, EveryResetTakesTheNextSampleAtOnce)
{
    using Reset = void (*)(SampleRateReducerProcessor&);
    struct Case
    {
        // A plain function pointer is enough because the lambdas below capture nothing.
        Reset reset;
        const char* what;
    };
    const Case cases[] = {
        { [](SampleRateReducerProcessor& r) { r.reset(); }, "reset" },
        { [](SampleRateReducerProcessor& r) {
              const GraphEngineValues engine;
              r.resetDsp(&engine);
          },
          "DSP reset" },
        { [](SampleRateReducerProcessor& r) { r.refreshFromParameters(); }, "refresh from the parameters" },
    };

    for (const auto& c : cases)
    {
        Graph graph;
        auto reducer = makeReducer(graph);
        reducer->setParameterFloat(reducer->rateParameter, 11025.0f, ParameterChangeUser);
        ModuleSampleDriver driver(*reducer);
        EXPECT_EQ(runCounting(driver, 2), (std::vector<float> { 1, 1 })) << c.what;
        c.reset(*reducer);
        // At 11025 Hz a take lasts four samples. Without the reset, input 1 would be held through
        // sample 4 and the outputs would start 1, 1, 5; with it, 3 is taken at once and 7 follows
        // four samples later.
        EXPECT_EQ(runCounting(driver, 5, 3), (std::vector<float> { 3, 3, 3, 3, 7 })) << c.what;
    }
}

TEST(SampleRateReducerProcessor, ARateChangeKeepsTheHoldRunning)
{
    Graph graph;
    auto reducer = makeReducer(graph);
    reducer->setParameterFloat(reducer->rateParameter, 11025.0f, ParameterChangeUser);
    ModuleSampleDriver driver(*reducer);
    EXPECT_EQ(runCounting(driver, 2), (std::vector<float> { 1, 1 })); // phase now 0.25
    reducer->setParameterFloat(reducer->rateParameter, 22050.0f, ParameterChangeUser);
    // The step is now 0.5: sample 3 brings the phase to 0.75 and still gives 1, sample 4 passes 1
    // and is taken, and sample 6 is the next take. Had the change emptied the hold, the outputs
    // would be 3, 3, 5, 5.
    EXPECT_EQ(runCounting(driver, 4, 3), (std::vector<float> { 1, 4, 4, 6 }));
}

TEST(SampleRateReducerProcessor, TransparencyEmptiesTheHold)
{
    Graph graph;
    auto reducer = makeReducer(graph);
    reducer->setParameterFloat(reducer->rateParameter, 100.0f, ParameterChangeUser);
    ModuleSampleDriver driver(*reducer);
    // At 100 Hz a take lasts about 441 samples, so the module is certainly still holding input 1
    // after three.
    runCounting(driver, 3);
    EXPECT_TRUE(reducer->holding.load());
    reducer->setParameterFloat(reducer->rateParameter, 44100.0f, ParameterChangeUser);
    // The hold is checked after a sample has run at the transparent rate, not straight after the
    // parameter change.
    EXPECT_EQ(driver.run({ 9.0f }), 9.0f);
    EXPECT_FALSE(reducer->holding.load());
    EXPECT_EQ(reducer->heldSample.load(), 0.0f);
    EXPECT_EQ(reducer->phase.load(), 0.0f);

    reducer->setParameterFloat(reducer->rateParameter, 100.0f, ParameterChangeUser);
    // A hold that had survived would give the old 1 here; an empty one takes 5 at once.
    EXPECT_EQ(runCounting(driver, 2, 5), (std::vector<float> { 5, 5 }));
}

TEST(SampleRateReducerProcessor, NonFiniteInputIsTakenAsSilence)
{
    Graph graph;
    auto reducer = makeReducer(graph);
    ModuleSampleDriver driver(*reducer);
    // The default rate of 192000 Hz lies above the graph's, so this sample takes the transparent
    // path.
    EXPECT_EQ(driver.run({ std::numeric_limits<float>::quiet_NaN() }), 0.0f) << "transparent";
    reducer->setParameterFloat(reducer->rateParameter, 100.0f, ParameterChangeUser);
    EXPECT_EQ(driver.run({ std::numeric_limits<float>::infinity() }), 0.0f) << "taken";
    // Shows that the infinity was stored as 0 when it was taken, not merely silenced on its way
    // out.
    EXPECT_EQ(driver.run({ 0.5f }), 0.0f) << "held";
}

TEST(SampleRateReducerProcessor, CorrectsAndWritesBackTheRate)
{
    struct Case
    {
        bool refresh;
        float stored, rate;
    };
    // A non-finite rate falls back to 192000, the default, while finite ones are clamped to the
    // range 1 to 192000. Both entry points, a parameter change and a refresh, must correct the
    // value.
    const Case cases[] = {
        { false, std::numeric_limits<float>::quiet_NaN(), 192000.0f },
        { false, -5.0f, 1.0f },
        { false, 1.0e6f, 192000.0f },
        { true, std::numeric_limits<float>::infinity(), 192000.0f },
        { true, 0.5f, 1.0f },
        { true, 8000.0f, 8000.0f },
    };

    Graph graph;
    auto reducer = makeReducer(graph);
    for (const auto& c : cases)
    {
        // Written directly into the parameter, so the module meets the bad value exactly as
        // stored.
        reducer->rateParameter->value = c.stored;
        if (c.refresh)
            reducer->refreshFromParameters();
        else
            reducer->parameterChanged(reducer->rateParameter, ParameterChangeDriven);
        EXPECT_EQ(reducer->rate.load(), c.rate) << c.stored;
        EXPECT_EQ(reducer->rateParameter->value, c.rate) << c.stored;
    }
}

TEST(SampleRateReducerProcessor, DeclaresItsRateWithAPin)
{
    Graph graph;
    auto reducer = makeReducer(graph);
    EXPECT_EQ(reducer->name, "SampleRateReducer");
    EXPECT_EQ(reducer->capabilityFlags(), 0);
    const auto& inputs = reducer->pinLayout(PinSide::Input);
    const auto& pins = inputs.groups.at(inputs.builtinGroup).pins;
    // Must stop the test on failure, because both pins are indexed below.
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(reducer->inputPins.at(pins[0]).kind, PinKindAudio);
    EXPECT_EQ(reducer->parameters.findByPin(pins[1]), reducer->rateParameter);
    EXPECT_EQ(reducer->outputPins.size(), 1u);

    const auto* rate = reducer->parameters.find("rate");
    ASSERT_EQ(rate, reducer->rateParameter);
    EXPECT_EQ(rate->label, "Rate");
    EXPECT_EQ(rate->unit, "Hz");
    EXPECT_EQ(rate->minimum, 1.0f);
    EXPECT_EQ(rate->maximum, 192000.0f);
    EXPECT_EQ(rate->value, 192000.0f);
}

TEST(SampleRateReducerProcessor, CloneCarriesTheRateAndTheHold)
{
    Graph graph;
    auto reducer = makeReducer(graph);
    graph.addNode(reducer);
    reducer->setParameterFloat(reducer->rateParameter, 11025.0f, ParameterChangeUser);
    ModuleSampleDriver driver(*reducer);
    runCounting(driver, 2); // holding 1, phase 0.25
    reducer->muted = true;

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<SampleRateReducerProcessor>(reducer->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "SampleRateReducer1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->rateParameter->value, 11025.0f);
    EXPECT_TRUE(copy->holding.load());

    ModuleSampleDriver copyDriver(*copy);
    // The copy goes on from the held 1 and phase 0.25: samples 3 and 4 bring it to 0.5 and 0.75,
    // and sample 5 reaches 1 and is taken. A copy that started empty would give 3, 3, 3.
    EXPECT_EQ(runCounting(copyDriver, 3, 3), (std::vector<float> { 1, 1, 5 }));
}

} // namespace
