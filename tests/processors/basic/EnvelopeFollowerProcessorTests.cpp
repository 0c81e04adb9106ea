/*
 * Checks a module that outputs the smoothed magnitude of its audio input, rising with an attack
 * time and falling with a release time. The fixture supplies a graph at 48 kHz and the module, and
 * tests that process audio make their own sample driver, some after changing parameters or the
 * rate. Expected values come from the one-pole coefficient exp(-1 / n), where n is the time in
 * samples. The envelope carries over between samples, so tests that need a known start call
 * reset() first or use a module that has not run yet.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/EnvelopeFollowerProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// The cast is unchecked, so the type name must belong to this class.
std::shared_ptr<EnvelopeFollowerProcessor> makeFollower(Graph& graph)
{
    return std::static_pointer_cast<EnvelopeFollowerProcessor>(
        createProcessorByType(&graph, "EnvelopeFollowerProcessor"));
}

struct EnvelopeFollowerTest : ::testing::Test
{
    EnvelopeFollowerTest()
    {
        graph.setSampleRate(48000.0f);
        follower = makeFollower(graph);
    }

    Graph graph;
    std::shared_ptr<EnvelopeFollowerProcessor> follower;
};

TEST_F(EnvelopeFollowerTest, SettlesOnTheMagnitudeAndDecaysToExactlyZero)
{
    ModuleSampleDriver driver(*follower);
    float out = 0.0f;
    // The input is negative and the expected output positive, so this also shows that the sign is
    // dropped. One second is 200 times the default 5 ms attack.
    for (int i = 0; i < 48000; ++i)
        out = driver.run({ -0.5f });
    // Single-precision steps stall a few millionths short of the target.
    EXPECT_NEAR(out, 0.5f, 1e-5f);

    // 100 ms release: 1e-10 is about 23 time constants below 0.5, so 4 s of silence is well past it.
    for (int i = 0; i < 192000; ++i)
    {
        out = driver.run({ 0.0f });
        // The output may be exactly 0 or at least 1e-10 and nothing between, so the tail has to be
        // cut to zero instead of fading on through ever smaller numbers.
        ASSERT_TRUE(out == 0.0f || out >= 1e-10f) << "decayed into the denormal range at sample " << i;
    }
    EXPECT_EQ(out, 0.0f);
    EXPECT_EQ(follower->envelope, 0.0f);
}

TEST_F(EnvelopeFollowerTest, RisesWithTheAttackAndFallsWithTheReleaseAtTheGraphRate)
{
    follower->setParameterFloat(follower->attackParameter, 1.0f, ParameterChangeUser);
    follower->setParameterFloat(follower->releaseParameter, 10.0f, ParameterChangeUser);
    ModuleSampleDriver driver(*follower);

    // 1 ms is 48 samples and 10 ms is 480 at the fixture's rate.
    const float attack = std::exp(-1.0f / 48.0f);
    const float release = std::exp(-1.0f / 480.0f);
    // From an empty envelope, one sample at 1 gives 1 - exp(-1/48), about 0.0206. The silent
    // sample after it must fall by the release factor, about 0.998, and not by the attack factor.
    const float first = driver.run({ 1.0f });
    EXPECT_NEAR(first, 1.0f - attack, 1e-6f);
    EXPECT_NEAR(driver.run({ 0.0f }), first * release, 1e-6f);

    // A new graph rate is taken up at the next sample.
    follower->reset();
    graph.setSampleRate(96000.0f);
    EXPECT_NEAR(driver.run({ 1.0f }), 1.0f - std::exp(-1.0f / 96.0f), 1e-6f);
}

TEST_F(EnvelopeFollowerTest, ATimeShorterThanOneSampleStillSmooths)
{
    follower->setParameterFloat(follower->attackParameter, 0.05f, ParameterChangeUser); // 2.4 samples
    graph.setSampleRate(8000.0f);                                                       // 0.4 samples
    ModuleSampleDriver driver(*follower);
    // The time counts as at least one sample, which gives about 0.632. Using the real 0.4 samples
    // would give 1 - exp(-2.5), about 0.918.
    EXPECT_NEAR(driver.run({ 1.0f }), 1.0f - std::exp(-1.0f), 1e-6f);
}

TEST_F(EnvelopeFollowerTest, KeepsTimesWithinTheirRanges)
{
    struct Case
    {
        const char* parameterId;
        float requested;
        float stored;
    };
    // The rows with 12 and 250 lie inside their ranges and must come back unchanged; the others go
    // to the nearest limit.
    const Case cases[] = {
        { "attack", 0.01f, 0.05f },    { "attack", 5000.0f, 2000.0f },    { "attack", 12.0f, 12.0f },
        { "release", 20000.0f, 10000.0f }, { "release", 0.0f, 0.05f }, { "release", 250.0f, 250.0f },
    };
    for (const auto& c : cases)
    {
        auto* parameter = follower->parameters.find(c.parameterId);
        ASSERT_NE(parameter, nullptr);
        // Written straight into the record, as a restore may, so the module's own limits are what count.
        parameter->value = c.requested;
        follower->parameterChanged(parameter, ParameterChangeStateApplied);
        const float stored = parameter == follower->attackParameter ? follower->attackMs.load() : follower->releaseMs.load();
        EXPECT_EQ(stored, c.stored) << c.parameterId << " " << c.requested;
    }

    // NaN has no nearest limit, so the attack returns to its default.
    follower->attackParameter->value = std::numeric_limits<float>::quiet_NaN();
    follower->parameterChanged(follower->attackParameter, ParameterChangeStateApplied);
    EXPECT_EQ(follower->attackMs.load(), EnvelopeFollowerProcessor::defaultAttackMs);
}

TEST_F(EnvelopeFollowerTest, ANonFiniteInputSampleCountsAsSilence)
{
    const float inputs[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    ModuleSampleDriver driver(*follower);
    for (const float bad : inputs)
    {
        follower->reset();
        // 4800 samples are 20 attack time constants, enough to bring the envelope close to 0.5
        // before the bad sample arrives.
        for (int i = 0; i < 4800; ++i)
            driver.run({ 0.5f });
        const float before = driver.run({ 0.5f });
        const float during = driver.run({ bad });
        EXPECT_TRUE(std::isfinite(during)) << bad;
        // Strictly less, so an envelope that merely held its value would fail too. One release
        // step takes it down by only about 0.0001.
        EXPECT_LT(during, before) << bad; // released towards 0, as for a silent sample
        float after = 0.0f;
        for (int i = 0; i < 4800; ++i)
            after = driver.run({ 0.5f });
        // A NaN or infinity that had entered the envelope would stay there; getting back to 0.5
        // shows that it did not.
        EXPECT_NEAR(after, 0.5f, 1e-3f) << bad;
    }
}

TEST_F(EnvelopeFollowerTest, ResetEmptiesTheEnvelope)
{
    ModuleSampleDriver driver(*follower);
    // Brings the envelope to about a third of the input, so there is something for the reset to
    // clear.
    for (int i = 0; i < 100; ++i)
        driver.run({ 1.0f });
    follower->reset();
    EXPECT_EQ(follower->envelope, 0.0f);
    EXPECT_EQ(driver.run({ 0.0f }), 0.0f);
}

TEST_F(EnvelopeFollowerTest, DeclaresOneAudioPathAndTwoTimeParametersWithPins)
{
    EXPECT_EQ(follower->getDisplayName(), "EnvFollow");
    EXPECT_EQ(follower->getTypeName(), "EnvelopeFollowerProcessor");
    EXPECT_EQ(follower->capabilityFlags(), 0);

    const auto audio = follower->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 1u);
    EXPECT_EQ(audio.outputs.size(), 1u);

    struct Expected
    {
        const char* id;
        const char* label;
        float minimum, maximum, value;
    };
    for (const auto& e : { Expected { "attack", "Attack", 0.05f, 2000.0f, 5.0f },
                           Expected { "release", "Release", 0.05f, 10000.0f, 100.0f } })
    {
        const auto* p = follower->parameters.find(e.id);
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_EQ(p->label, e.label);
        EXPECT_EQ(p->unit, "ms");
        EXPECT_EQ(p->minimum, e.minimum);
        EXPECT_EQ(p->maximum, e.maximum);
        EXPECT_EQ(p->value, e.value);
        EXPECT_TRUE(p->hasPin);
        // Finding the pin by the parameter's own pinUuid shows that the two are linked; at()
        // throws if there is no such input pin.
        EXPECT_EQ(follower->inputPins.at(p->pinUuid).kind, PinKindParameter);
    }
}

TEST_F(EnvelopeFollowerTest, CloneKeepsTheTimesAndStartsFromSilence)
{
    graph.addNode(follower);
    follower->setParameterFloat(follower->attackParameter, 1.0f, ParameterChangeUser);
    follower->setParameterFloat(follower->releaseParameter, 300.0f, ParameterChangeUser);
    follower->muted = true;
    ModuleSampleDriver driver(*follower);
    // Gives the original a non-zero envelope, without which the final check for 0 would prove
    // nothing.
    for (int i = 0; i < 10; ++i)
        driver.run({ 1.0f });

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<EnvelopeFollowerProcessor>(follower->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "EnvFollow1");
    // Settings and the muted flag carry over, but the copy needs an identity of its own.
    EXPECT_NE(copy->uuid, follower->uuid);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->attackParameter->value, 1.0f);
    EXPECT_EQ(copy->releaseParameter->value, 300.0f);
    EXPECT_EQ(copy->graphSampleRate.load(), 48000.0f);
    // Exact equality, since the same times at the same rate must lead to the same coefficients.
    // The envelope below is the running state that must not be copied.
    EXPECT_EQ(copy->detector.attackCoefficient, follower->detector.attackCoefficient);
    EXPECT_EQ(copy->detector.releaseCoefficient, follower->detector.releaseCoefficient);
    EXPECT_EQ(copy->envelope, 0.0f);
}

} // namespace
