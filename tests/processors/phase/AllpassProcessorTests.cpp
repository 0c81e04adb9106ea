#include "processors/ModuleSampleDriver.h"
#include "processors/phase/PhaseModuleRig.h"

#include "processors/phase/AllpassProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using AllpassRig = PhaseModuleRig<AllpassProcessor>;

void set(AllpassProcessor& allpass, Parameter* parameter, float value, int source = ParameterChangeUser)
{
    allpass.setParameterFloat(parameter, value, source);
}

// The centre of gravity of a response: for a pure (interpolated) delay, the delay in samples.
double centroid(const std::vector<float>& response)
{
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t n = 0; n < response.size(); ++n)
    {
        weighted += static_cast<double>(n) * response[n];
        total += response[n];
    }
    return weighted / total;
}

TEST(AllpassProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto allpass = std::static_pointer_cast<AllpassProcessor>(createProcessorByType(&graph, "AllpassProcessor"));
    ASSERT_NE(allpass, nullptr);
    EXPECT_EQ(allpass->getTypeName(), "AllpassProcessor");
    EXPECT_EQ(allpass->getDisplayName(), "Allpass");
    EXPECT_EQ(allpass->capabilityFlags(), 0);
    EXPECT_EQ(allpass->parameters.parameterOrder, (std::vector<std::string> { "maxdelay", "delayamt", "g" }));

    struct Expected
    {
        const Parameter* parameter;
        const char* label;
        float minimum, maximum, value;
        const char* unit;
        bool hasPin;
    };
    for (const auto& e : { Expected { allpass->maxDelayParameter, "maxdelay", 1.0f, 660.0f, 660.0f, "ms", false },
                           Expected { allpass->delayParameter, "delayamt", 0.0f, 660.0f, 50.0f, "ms", true },
                           Expected { allpass->gainParameter, "g", -1.0f, 1.0f, 0.5f, "", true } })
    {
        SCOPED_TRACE(e.label);
        EXPECT_EQ(e.parameter->label, e.label);
        EXPECT_EQ(e.parameter->type, ParameterType::Float);
        EXPECT_EQ(e.parameter->minimum, e.minimum);
        EXPECT_EQ(e.parameter->maximum, e.maximum);
        EXPECT_EQ(e.parameter->value, e.value);
        EXPECT_EQ(e.parameter->unit, e.unit);
        EXPECT_EQ(e.parameter->hasPin, e.hasPin);
    }

    // One audio input, then the two parameter pins, in the built-in group; one audio output.
    const auto audio = allpass->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 1u);
    EXPECT_EQ(audio.outputs.size(), 1u);
    const auto& inputs = allpass->pinLayout(PinSide::Input);
    ASSERT_EQ(inputs.groupOrder.size(), 1u);
    const auto& builtin = inputs.groups.at(inputs.builtinGroup).pins;
    ASSERT_EQ(builtin.size(), 3u);
    EXPECT_EQ(builtin[0], audio.inputs[0]);
    EXPECT_EQ(allpass->parameters.findByPin(builtin[1]), allpass->delayParameter);
    EXPECT_EQ(allpass->parameters.findByPin(builtin[2]), allpass->gainParameter);
}

TEST(AllpassProcessor, DelaysByDelayamtWithinItsMaximum)
{
    struct Case
    {
        float sampleRate;
        float maxDelayMs;
        float delayMs;
        int lineLength;
        double delaySamples;
        const char* what;
    };
    const Case cases[] = {
        { 44100.0f, 660.0f, 50.0f, 32768, 2205.0, "the defaults" },
        { 44100.0f, 660.0f, 0.0f, 32768, 11.025, "delayamt 0 still delays by 0.25 ms" },
        { 44100.0f, 100.0f, 600.0f, 8192, 4410.0, "delayamt 600 with maxdelay 100 delays by 100 ms" },
        { 96000.0f, 660.0f, 660.0f, 65536, 63360.0, "the longest delay at 96 kHz" },
        { 48000.0f, 10.0f, 2.5f, 512, 120.0, "a short line at 48 kHz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        AllpassRig rig("AllpassProcessor", c.sampleRate);
        auto& allpass = *rig.module;
        set(allpass, allpass.gainParameter, 0.0f);
        if (c.maxDelayMs != 660.0f)
            set(allpass, allpass.maxDelayParameter, c.maxDelayMs);
        if (c.delayMs != 50.0f)
            set(allpass, allpass.delayParameter, c.delayMs);

        // With g = 0 the stage is a plain delay: an impulse comes out once, D samples later.
        const auto output = rig.render(impulse(static_cast<std::size_t>(c.delaySamples) + 64));
        EXPECT_EQ(allpass.lineLength, c.lineLength);
        EXPECT_FLOAT_EQ(allpass.delaySamples, static_cast<float>(c.delaySamples));
        EXPECT_NEAR(std::accumulate(output.begin(), output.end(), 0.0), 1.0, 1e-6);
        EXPECT_NEAR(centroid(output), allpass.delaySamples, 5e-3);
    }
}

// An impulse with g = 0.5 and a whole delay of N samples: −0.5 at once, then 0.75, 0.375, 0.1875 … every N
// samples, and nothing in between. The energy of the response is the impulse's: the stage is an allpass.
TEST(AllpassProcessor, EchoesAnImpulseAsASchroederAllpass)
{
    AllpassRig rig("AllpassProcessor", 44100.0f);
    auto& allpass = *rig.module;
    set(allpass, allpass.delayParameter, 100.0f);
    const int n = 4410;
    const auto output = rig.render(impulse(static_cast<std::size_t>(n) * 24));

    std::vector<float> expected(output.size(), 0.0f);
    expected[0] = -0.5f;
    float echo = 0.75f;
    for (std::size_t k = 1; k * n < expected.size(); ++k, echo *= 0.5f)
        expected[k * n] = echo;
    for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_FLOAT_EQ(output[i], expected[i]) << "sample " << i;

    double energy = 0.0;
    for (const float y : output)
        energy += static_cast<double>(y) * y;
    EXPECT_NEAR(energy, 1.0, 1e-9);
}

// The gain runs within ±0.995, so the first sample of an impulse response (−g) shows the gain in use.
TEST(AllpassProcessor, KeepsTheGainInsideTheUnitCircle)
{
    struct Case
    {
        float g;
        bool bypassesParameter; // written straight into the record, as a driven value may arrive
        float used;
    };
    for (const auto& c : { Case { 1.0f, false, 0.995f }, Case { -2.0f, false, -0.995f }, Case { -2.0f, true, -0.995f },
                           Case { 0.3f, false, 0.3f }, Case { std::numeric_limits<float>::quiet_NaN(), true, 0.0f } })
    {
        SCOPED_TRACE(testing::Message() << "g " << c.g << (c.bypassesParameter ? " (bypassing the parameter)" : ""));
        AllpassRig rig("AllpassProcessor", 44100.0f);
        auto& allpass = *rig.module;
        if (c.bypassesParameter)
        {
            allpass.gainParameter->value = c.g;
            allpass.parameterChanged(allpass.gainParameter, ParameterChangeDriven);
        }
        else
            set(allpass, allpass.gainParameter, c.g);
        const auto output = rig.render(impulse(4));
        EXPECT_FLOAT_EQ(allpass.effectiveGain, c.used);
        EXPECT_FLOAT_EQ(output[0], -c.used);
    }
}

// A new maximum starts the line from silence, whether or not its length changes and whichever thread the
// change came from; a new delay or gain keeps what the line holds.
TEST(AllpassProcessor, ANewMaximumSilencesTheLineAndOtherChangesDoNot)
{
    struct Case
    {
        const char* parameter;
        float value;
        int source;
        bool silenced;
        int lineLengthAfter;
    };
    const Case cases[] = {
        { "maxdelay", 300.0f, ParameterChangeUser, true, 16384 },
        { "maxdelay", 650.0f, ParameterChangeUser, true, 32768 },
        { "maxdelay", 650.0f, ParameterChangeStateApplied, true, 32768 },
        // From a thread that may be the audio thread nothing is made: the line goes silent at its old length.
        { "maxdelay", 300.0f, ParameterChangeHostAutomation, true, 32768 },
        { "delayamt", 80.0f, ParameterChangeUser, false, 32768 },
        { "g", 0.25f, ParameterChangeUser, false, 32768 },
        { "g", 0.25f, ParameterChangeDriven, false, 32768 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.parameter << " " << c.value << " from source " << c.source);
        AllpassRig rig("AllpassProcessor", 44100.0f);
        auto& allpass = *rig.module;
        set(allpass, allpass.delayParameter, 100.0f);
        rig.render(impulse(100));
        allpass.setParameterFloat(allpass.parameters.find(c.parameter), c.value, c.source);
        const auto output = rig.render(std::vector<float>(44100, 0.0f));

        float peak = 0.0f;
        for (const float y : output)
            peak = std::max(peak, std::fabs(y));
        if (c.silenced)
            EXPECT_EQ(peak, 0.0f);
        else
            EXPECT_GT(peak, 0.1f);
        EXPECT_EQ(allpass.lineLength, c.lineLengthAfter);
    }
}

// A new rate needs a longer line. The audio thread does not make one: it silences its line and keeps the
// delay within it, and the line for the new rate arrives from the next binding or edit off that thread.
TEST(AllpassProcessor, GetsTheLineForANewRateOffTheAudioThread)
{
    for (const bool byBinding : { true, false })
    {
        SCOPED_TRACE(byBinding ? "new binding" : "edit on the message thread");
        AllpassRig rig("AllpassProcessor", 44100.0f);
        auto& allpass = *rig.module;
        set(allpass, allpass.delayParameter, 375.0f);
        set(allpass, allpass.gainParameter, 0.0f);
        rig.render(std::vector<float>(256, 0.5f));
        ASSERT_EQ(allpass.lineLength, 32768);

        rig.graph.setSampleRate(96000.0f);
        auto output = rig.render(std::vector<float>(48000, 0.0f));
        EXPECT_EQ(allpass.lineLength, 32768);
        EXPECT_FLOAT_EQ(allpass.delaySamples, 32766.0f); // all the old line holds
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float y) { return y == 0.0f; }));

        if (byBinding)
            rig.recompile();
        else
            set(allpass, allpass.gainParameter, 0.1f);
        output = rig.render(impulse(36001));
        EXPECT_EQ(allpass.lineLength, 65536);
        EXPECT_EQ(allpass.delaySamples, 36000.0f);
        // The impulse's echo: 1 through a plain delay, 1 − g² with the edited g of 0.1.
        EXPECT_NEAR(output[36000], byBinding ? 1.0f : 0.99f, 1e-6);
    }
}

TEST(AllpassProcessor, ResetSilencesTheLineWithoutResizingIt)
{
    AllpassRig rig("AllpassProcessor", 44100.0f);
    auto& allpass = *rig.module;
    rig.render(impulse(100));
    allpass.reset();
    const auto output = rig.render(std::vector<float>(4410, 0.0f));
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float y) { return y == 0.0f; }));
    EXPECT_EQ(allpass.lineLength, 32768);
}

// A sample that is not a number comes out once and is not kept: afterwards the stage sounds as if it had
// been given silence.
TEST(AllpassProcessor, DoesNotKeepASampleThatIsNotANumber)
{
    Graph graph;
    auto hit = std::static_pointer_cast<AllpassProcessor>(createProcessorByType(&graph, "AllpassProcessor"));
    auto clean = std::static_pointer_cast<AllpassProcessor>(createProcessorByType(&graph, "AllpassProcessor"));
    for (auto* allpass : { hit.get(), clean.get() })
        set(*allpass, allpass->delayParameter, 1.0f);
    ModuleSampleDriver hitDriver(*hit);
    ModuleSampleDriver cleanDriver(*clean);
    EXPECT_TRUE(std::isnan(hitDriver.run({ std::numeric_limits<float>::quiet_NaN() })));
    cleanDriver.run({ 0.0f });
    const auto signal = noise(2000, 3);
    for (std::size_t n = 0; n < signal.size(); ++n)
        ASSERT_EQ(hitDriver.run({ signal[n] }), cleanDriver.run({ signal[n] })) << n;
}

TEST(AllpassProcessor, CloneCopiesTheSettingsAndStartsSilent)
{
    AllpassRig rig("AllpassProcessor", 44100.0f);
    auto& allpass = *rig.module;
    set(allpass, allpass.maxDelayParameter, 200.0f);
    set(allpass, allpass.delayParameter, 20.0f);
    set(allpass, allpass.gainParameter, -0.7f);
    allpass.muted = true;
    rig.render(impulse(100));

    ChangeRecorder recorder(rig.graph);
    auto copy = std::dynamic_pointer_cast<AllpassProcessor>(allpass.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_NE(copy->uuid, allpass.uuid);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->maxDelayParameter->value, 200.0f);
    EXPECT_EQ(copy->delayParameter->value, 20.0f);
    EXPECT_EQ(copy->gainParameter->value, -0.7f);

    ModuleSampleDriver driver(*copy);
    float peak = 0.0f;
    for (int n = 0; n < 2000; ++n)
        peak = std::max(peak, std::fabs(driver.run({ 0.0f })));
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(copy->lineLength, 16384);
    EXPECT_FLOAT_EQ(copy->delaySamples, 882.0f);
    EXPECT_FLOAT_EQ(copy->effectiveGain, -0.7f);
}

} // namespace
