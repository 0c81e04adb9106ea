/*
 * Checks a ducking module that lowers its main input while a key signal is above a threshold. The
 * fixture feeds the main input with 1, so each output sample reads directly as the gain, while the
 * reduction in dB and the releasing flag are read from the module. A loud key makes the reduction
 * climb in equal dB steps to the amount, and once the key detector falls below the threshold it
 * returns to 0 along a curve set by the shape. Several tests therefore first hold a loud key long
 * enough to reach full reduction, then feed silence until the release begins.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/DuckProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// Loud enough that the key detector crosses the default threshold on the very first sample, at 48 and
// at 96 kHz.
constexpr float loudKey = 20.0f;

// Turns a reduction in positive dB into a linear gain: 12 dB gives 10^(-0.6), about 0.251189, the
// number used in the tests below.
float gainOfReduction(float db) { return std::pow(10.0f, -db / 20.0f); }

struct DuckTest : ::testing::Test
{
    // The sample counts in the tests, such as 144 for the attack, rest on this rate.
    DuckTest()
    {
        graph.setSampleRate(48000.0f);
        duck = std::static_pointer_cast<DuckProcessor>(createProcessorByType(&graph, "DuckProcessor"));
        driver = std::make_unique<ModuleSampleDriver>(*duck);
    }

    // Main input 1, so the output is the gain.
    float gain(float key) { return driver->run({ 1.0f, key }); }

    void set(Parameter* parameter, float value) { duck->setParameterFloat(parameter, value, ParameterChangeUser); }

    Graph graph;
    std::shared_ptr<DuckProcessor> duck;
    // Destroyed before the module it was built from, because members go in reverse order of
    // declaration.
    std::unique_ptr<ModuleSampleDriver> driver;
};

TEST_F(DuckTest, ALoudKeyRampsTheReductionToTheAmountOverTheAttack)
{
    const float step = 12.0f / 144.0f; // 12 dB over 3 ms at 48 kHz
    for (int i = 1; i <= 144; ++i)
    {
        // Runs on every pass, also when nothing is compared, since each call moves the ramp on by
        // one sample.
        const float g = gain(loudKey);
        // The first step, the middle and the last step before the end: 72 steps of 1/12 dB make 6
        // dB, a gain of about 0.501.
        if (i == 1 || i == 72 || i == 143)
            EXPECT_NEAR(g, gainOfReduction(step * static_cast<float>(i)), 1e-5f) << i;
        if (i == 144)
            EXPECT_NEAR(g, 0.251189f, 1e-5f);
    }
    for (int i = 0; i < 1000; ++i)
        EXPECT_NEAR(gain(loudKey), 0.251189f, 1e-5f);
    // Exact equality, because the ramp must finish on the amount itself and not on a rounded sum
    // of 144 steps.
    EXPECT_EQ(duck->reductionDb, 12.0f);
}

TEST_F(DuckTest, NothingIsReducedWithoutAKeyAboveTheThresholdOrWithoutAnAmount)
{
    struct Case
    {
        const char* what;
        float key;
        float amountDb;
    };
    // A key of 0.06 is about -24.4 dB; the threshold of -24 dB lies near 0.063.
    const Case cases[] = {
        { "silent key", 0.0f, 12.0f },
        { "key just under the -24 dB threshold", 0.06f, 12.0f },
        { "amount 0 with a loud key", loudKey, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Clears detector and reduction so that one case cannot leak into the next.
        duck->reset();
        set(duck->amountParameter, c.amountDb);
        // ASSERT ends the test at the first wrong sample, where EXPECT could report thousands.
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ(gain(c.key), 1.0f) << c.what << " at sample " << i;
    }
}

TEST_F(DuckTest, ShapeZeroReleasesInAStraightLineOverTheReleaseTime)
{
    set(duck->shapeParameter, 0.0f);
    // 500 samples are well beyond the 144 of the attack, so the release starts from the full 12
    // dB.
    for (int i = 0; i < 500; ++i)
        gain(loudKey);

    // The key detector needs a few samples to fall under the threshold; the release starts then.
    int waited = 0;
    // The limit turns a release that never begins into a failed assertion instead of an endless
    // loop.
    while (duck->releasing == false && waited < 10000)
    {
        gain(0.0f);
        ++waited;
    }
    ASSERT_TRUE(duck->releasing);
    // 180 ms at 48 samples per millisecond, 8640 in all.
    const int releaseSamples = 180 * 48;
    // The first release sample already took one step.
    for (int k = 2; k <= releaseSamples; ++k)
    {
        const float g = gain(0.0f);
        // At k = 1000 the straight line stands at 12 * (1 - 1000 / 8640), about 10.6 dB.
        if (k % 1000 == 0)
            EXPECT_NEAR(g, gainOfReduction(12.0f * (1.0f - static_cast<float>(k) / releaseSamples)), 1e-4f) << k;
    }
    // The last step must land on 0 and end the release in the same sample; the next sample then
    // passes at exactly full gain.
    EXPECT_FALSE(duck->releasing);
    EXPECT_EQ(duck->reductionDb, 0.0f);
    EXPECT_EQ(gain(0.0f), 1.0f);
}

TEST_F(DuckTest, ShapeBendsTheReleaseSoItFallsFasterFirst)
{
    struct Case
    {
        float shape;
    };
    for (const auto& c : { Case { 0.25f }, Case { 0.5f }, Case { 1.0f } })
    {
        duck->reset();
        set(duck->shapeParameter, c.shape);
        for (int i = 0; i < 500; ++i)
            gain(loudKey);
        while (! duck->releasing)
            gain(0.0f);
        // The curve is scaled from the reduction at which the release began, so the expected value
        // uses that and not the amount setting.
        const float start = duck->releaseStartDb;
        const float kappa = 7.5f * c.shape + 0.5f;
        // Half-way through the release the reduction is on the curve, below the straight line.
        const int half = 180 * 48 / 2;
        // Starts at 2 because the loop that waited for the release has already run its first
        // sample.
        for (int k = 2; k <= half; ++k)
            gain(0.0f);
        // For shape 0.5, kappa is 4.25 and the ratio about 0.107, so a 12 dB start is down to
        // about 1.28 dB at half time. A straight line would still be at 6 dB.
        const float expected = start * std::expm1(kappa * 0.5f) / std::expm1(kappa);
        EXPECT_NEAR(duck->reductionDb, expected, 1e-3f) << c.shape;
        EXPECT_LT(duck->reductionDb, start * 0.5f) << c.shape;
    }
}

TEST_F(DuckTest, AKeyDuringTheReleaseClimbsFromTheCurrentReduction)
{
    set(duck->shapeParameter, 0.0f);
    for (int i = 0; i < 500; ++i)
        gain(loudKey);
    while (! duck->releasing)
        gain(0.0f);
    // After about 4000 of 8640 samples some 6.4 dB are left. The two assertions below make sure
    // the release is really under way, neither just begun nor nearly done.
    for (int i = 0; i < 4000; ++i)
        gain(0.0f);
    const float during = duck->reductionDb;
    ASSERT_GT(during, 0.5f);
    ASSERT_LT(during, 11.0f);

    gain(loudKey);
    EXPECT_FALSE(duck->releasing);
    // One loud sample adds a single attack step, 1/12 dB, to what was left. Restarting from 0 or
    // jumping to 12 dB would fail here.
    EXPECT_NEAR(duck->reductionDb, during + 12.0f / 144.0f, 1e-4f);
}

TEST_F(DuckTest, KeepsEachSettingWithinItsRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* id;
        float requested;
        float stored;
    };
    // NaN falls back to the parameter's default, 0.5, -24 or 3, while finite values go to the
    // nearest limit.
    const Case cases[] = {
        { "release", 0.5f, 1.0f },     { "release", 20000.0f, 10000.0f }, { "threshold", 10.0f, 0.0f },
        { "threshold", -200.0f, -96.0f }, { "amount", 100.0f, 60.0f },   { "amount", -3.0f, 0.0f },
        { "attack", 0.01f, 0.05f },    { "shape", 2.0f, 1.0f },           { "shape", nan, 0.5f },
        { "threshold", nan, -24.0f },  { "attack", nan, 3.0f },
    };
    for (const auto& c : cases)
    {
        auto* parameter = duck->parameters.find(c.id);
        ASSERT_NE(parameter, nullptr) << c.id;
        // Written straight into the record, as a restore may, so the module's own limits are what count.
        parameter->value = c.requested;
        duck->parameterChanged(parameter, ParameterChangeStateApplied);
        // A sample is run before settings is read, so the comparison sees the values that
        // processing works with.
        gain(0.0f);
        const auto& s = duck->settings;
        // An id without a branch here would be compared with the shape, so a new row for another
        // parameter needs a branch too.
        const float stored = parameter == duck->releaseParameter     ? s.releaseMs
                             : parameter == duck->thresholdParameter ? s.thresholdDb
                             : parameter == duck->amountParameter    ? s.amountDb
                             : parameter == duck->attackParameter    ? s.attackMs
                                                                     : s.shape;
        EXPECT_EQ(stored, c.stored) << c.id << " " << c.requested;
    }
}

TEST_F(DuckTest, ANonFiniteSampleNeitherStopsTheDuckingNorReachesTheOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 500; ++i)
        gain(loudKey);

    EXPECT_NEAR(gain(nan), 0.251189f, 1e-4f); // a NaN key is a silent sample, the reduction holds
    EXPECT_TRUE(std::isfinite(duck->envelope));
    // A NaN or infinite main sample must come out as 0; multiplying it by the gain would keep it
    // non-finite.
    EXPECT_EQ(driver->run({ nan, loudKey }), 0.0f);
    EXPECT_EQ(driver->run({ std::numeric_limits<float>::infinity(), loudKey }), 0.0f);
    // The bad samples must leave no trace: the gain is back at full reduction from the very next
    // sample.
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(gain(loudKey), 0.251189f, 1e-5f);
}

TEST_F(DuckTest, TheAttackFollowsTheGraphRate)
{
    graph.setSampleRate(96000.0f);
    // The module was created at 48 kHz, so this first sample has to pick up the new rate. The 3 ms
    // attack now takes 288 samples, a step of about 0.042 dB.
    gain(loudKey);
    EXPECT_NEAR(duck->reductionDb, 12.0f / 288.0f, 1e-6f);

    // A DSP reset takes the rate again even without a change.
    duck->resetDsp(nullptr);
    EXPECT_EQ(duck->graphSampleRate.load(), 96000.0f);
}

TEST_F(DuckTest, DeclaresMainKeyOutputAndFiveParametersWithPins)
{
    EXPECT_EQ(duck->getDisplayName(), "Duck");
    EXPECT_EQ(duck->getTypeName(), "DuckProcessor");
    EXPECT_EQ(duck->capabilityFlags(), 0);
    const auto audio = duck->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 2u);
    EXPECT_EQ(audio.outputs.size(), 1u);

    struct Expected
    {
        const char* id;
        const char* label;
        const char* unit;
        float minimum, maximum, value;
    };
    // The last column holds the defaults that other tests count on: 12 dB over 3 ms gives their
    // 144 steps, and 180 ms their release length. Changing a default means changing those numbers
    // too.
    const Expected expected[] = {
        { "threshold", "Threshold", "dB", -96.0f, 0.0f, -24.0f }, { "amount", "Amount", "dB", 0.0f, 60.0f, 12.0f },
        { "attack", "Attack", "ms", 0.05f, 2000.0f, 3.0f },       { "release", "Release", "ms", 1.0f, 10000.0f, 180.0f },
        { "shape", "Shape", "", 0.0f, 1.0f, 0.5f },
    };
    for (const auto& e : expected)
    {
        const auto* p = duck->parameters.find(e.id);
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_EQ(p->label, e.label);
        EXPECT_EQ(p->unit, e.unit);
        EXPECT_EQ(p->minimum, e.minimum) << e.id;
        EXPECT_EQ(p->maximum, e.maximum) << e.id;
        EXPECT_EQ(p->value, e.value) << e.id;
        EXPECT_TRUE(p->hasPin) << e.id;
    }
    EXPECT_EQ(duck->parameters.parameterOrder,
              (std::vector<std::string> { "threshold", "amount", "attack", "release", "shape" }));
}

TEST_F(DuckTest, CloneKeepsTheSettingsAndStartsUnducked)
{
    graph.addNode(duck);
    set(duck->amountParameter, 20.0f);
    set(duck->releaseParameter, 50.0f);
    // Leaves the original fully ducked, so a copy that took over the running state would show 20
    // dB and not 0.
    for (int i = 0; i < 500; ++i)
        gain(loudKey);

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<DuckProcessor>(duck->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "Duck1");
    EXPECT_EQ(copy->amountParameter->value, 20.0f);
    EXPECT_EQ(copy->releaseParameter->value, 50.0f);
    EXPECT_EQ(copy->sampleRate, 48000.0f);
    // The derived steps must match as well; equal parameter values alone would not show that the
    // copy works with them.
    EXPECT_EQ(copy->attackStepDb, duck->attackStepDb);
    EXPECT_EQ(copy->releaseStep, duck->releaseStep);
    EXPECT_EQ(copy->reductionDb, 0.0f);
    ModuleSampleDriver copyDriver(*copy);
    // The silent key keeps the copy from ducking by itself, so any gain other than 1 would come
    // from inherited state.
    EXPECT_EQ(copyDriver.run({ 1.0f, 0.0f }), 1.0f);
}

} // namespace
