/*
 * Checks a chain of allpass stages whose coefficients follow from the settings, and how the chain
 * gets from one set of coefficients to the next. Depending on the motion, the running set takes a
 * new one over at once, glides to it or crossfades between two rows of stages; a new stage count
 * crossfades even when the motion is static. Changes are taken at intervals, so tests run
 * samplesBetweenApplications samples to be sure that one has arrived and the next can be taken at
 * once. The coefficient laws are read from a snapshot, without audio.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/diffusion/DiffusionTestRig.h"

#include "processors/diffusion/ModDisperserProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// A disperser on its own at 44.1 kHz, driven sample by sample.
struct Disperser
{
    Disperser()
    {
        graph.setSampleRate(44100.0f);
        module = makeModule<ModDisperserProcessor>(graph, "ModDisperserProcessor");
        graph.addNode(module);
        driver = std::make_unique<ModuleSampleDriver>(*module);
    }

    float run(float x = 0.0f, float mod = 0.0f) { return driver->run({ x }, { mod }); }

    void runFor(int samples)
    {
        for (int n = 0; n < samples; ++n)
            run(0.1f);
    }

    Graph graph;
    std::shared_ptr<ModDisperserProcessor> module;
    std::unique_ptr<ModuleSampleDriver> driver;
};

// Reads the set straight from the parameters and returns it by value, so the laws can be checked
// without running audio and after the module is gone. Settings that are not listed keep their
// defaults.
ModDisperserCoefficientSet coefficientsFor(const std::vector<std::pair<const char*, float>>& settings)
{
    Graph graph;
    graph.setSampleRate(44100.0f);
    auto module = makeModule<ModDisperserProcessor>(graph, "ModDisperserProcessor");
    for (const auto& [id, value] : settings)
        setParameter(*module, id, value);
    return module->captureRuntimeSnapshot().set;
}

TEST(ModDisperser, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto module = makeModule<ModDisperserProcessor>(graph, "ModDisperserProcessor");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getDisplayName(), "ModDisperser");
    EXPECT_EQ(module->parameters.parameterOrder,
              (std::vector<std::string> { "mode", "motion", "stages", "amount", "character", "spread", "curve", "direction",
                                          "groups", "frequency", "pinch", "glide", "modamt" }));
    EXPECT_EQ(module->modeParameter->enumName, "ModDisperserMode");
    EXPECT_EQ(module->motionParameter->choices,
              (std::vector<ChoiceOption> { { 0, "Static" }, { 1, "Glide" }, { 2, "Crossfade" } }));
    EXPECT_EQ(module->directionParameter->choices, (std::vector<ChoiceOption> { { 0, "HF Late" }, { 1, "LF Late" } }));
    EXPECT_EQ(module->modAmountParameter->label, "Mod Amount");
    EXPECT_TRUE(module->glideParameter->hasPin);
    std::vector<std::string> pins;
    for (const auto* map : { &module->inputPins, &module->outputPins })
        for (const auto& [id, pin] : *map)
            pins.push_back(pin.id + ":" + pin.label);
    std::sort(pins.begin(), pins.end());
    // Parameters can have pins of their own, as glide does, so the three named pins are looked up
    // instead of comparing the whole list.
    EXPECT_NE(std::find(pins.begin(), pins.end(), "in:In"), pins.end());
    EXPECT_NE(std::find(pins.begin(), pins.end(), "mod:Mod"), pins.end());
    EXPECT_NE(std::find(pins.begin(), pins.end(), "out:Out"), pins.end());
}

TEST(ModDisperser, CoefficientLawsPlaceTheStagesAsSet)
{
    // Each stage sits in the middle of its slice of the range: with x = (i + 0.5) / 80 the
    // magnitude is 0.505 + 0.48x, which gives 0.508 for stage 0 and 0.982 for stage 79.
    const auto defaults = coefficientsFor({});
    ASSERT_EQ(defaults.stageCount, 80);
    for (int i = 0; i < 80; ++i)
        EXPECT_NEAR(defaults.coefficients[static_cast<std::size_t>(i)], -(0.505f + 0.48f * (static_cast<float>(i) + 0.5f) / 80.0f), 1e-6f) << i;
    EXPECT_NEAR(defaults.coefficients[0], -0.508f, 1e-6f);
    EXPECT_NEAR(defaults.coefficients[79], -0.982f, 1e-6f);
    EXPECT_EQ(defaults.coefficients[80], 0.0f);

    // The direction changes only the sign, and without spread every stage gets the same magnitude.
    for (const auto& [direction, sign] : { std::pair { 0.0f, -1.0f }, std::pair { 1.0f, 1.0f } })
    {
        const auto narrow = coefficientsFor({ { "character", 0.0f }, { "spread", 0.0f }, { "direction", direction } });
        for (int i = 0; i < 80; ++i)
            ASSERT_EQ(narrow.coefficients[static_cast<std::size_t>(i)], sign * 0.55f) << i;
    }
    // The start rises to 0.6 while the width shrinks to 0.385, so the range still ends at 0.985 as
    // with the defaults, and the magnitudes stay below 1.
    const auto wide = coefficientsFor({ { "character", 1.0f }, { "spread", 1.0f } });
    EXPECT_NEAR(wide.coefficients[0], -(0.6f + 0.385f * 0.5f / 80.0f), 1e-6f);
    EXPECT_NEAR(wide.coefficients[79], -(0.6f + 0.385f * 79.5f / 80.0f), 1e-6f);

    const auto grouped = coefficientsFor({ { "mode", 1.0f } });
    for (int i = 0; i < 80; ++i)
    {
        // The integer division gives all 20 stages of a group the middle of that group: stages 20
        // to 39 have x = 0.375 and so the coefficient −0.685.
        const float x = 0.125f + 0.25f * static_cast<float>(i / 20);
        EXPECT_FLOAT_EQ(grouped.coefficients[static_cast<std::size_t>(i)], -(0.505f + 0.48f * x)) << i;
    }

    // The full curve raises x to the fourth power, which crowds the stages toward the low end:
    // stage 40 falls from 0.748 to about 0.537.
    const auto curved = coefficientsFor({ { "curve", 1.0f } });
    EXPECT_NEAR(curved.coefficients[40], -(0.505f + 0.48f * std::pow(40.5f / 80.0f, 4.0f)), 1e-6f);

    const auto tuned = coefficientsFor({ { "mode", 2.0f } });
    EXPECT_NEAR(tuned.biquadB2, 0.41390f, 1e-5f);
    EXPECT_NEAR(tuned.biquadA1, -1.28670f, 1e-5f);
    EXPECT_EQ(tuned.coefficients[0], 0.0f);
}

TEST(ModDisperser, AmountScalesEveryCoefficientOnACurve)
{
    // One stage, coefficient −0.745, amount 0.65: the first output is −g·x with g = −0.745 × 0.8775.
    // A new stage count crossfades; a reset in the middle of it lands on the new chain.
    Disperser d;
    // A single stage sits at x = 0.5, which gives 0.505 + 0.24 = 0.745. The factor 0.8775 equals 1
    // − (1 − 0.65)².
    setParameter(*d.module, "stages", 1.0f);
    d.run();
    ASSERT_TRUE(d.module->crossfading);
    d.module->reset();
    EXPECT_EQ(d.module->activeSet.stageCount, 1);
    EXPECT_NEAR(d.run(1.0f), 0.745f * 0.8775f, 1e-6f);

    // The modulation input moves the amount by "modamt" and is held to 0 … 1.
    setParameter(*d.module, "modamt", 0.5f);
    // Static motion lets the new modulation amount apply without a glide, and the reset below
    // clears what the 0.1 input left in the chain. The modulation input of 10 then asks for 0.65 +
    // 0.5 × 10, far above 1, and at amount 1 the coefficient is not scaled down.
    setParameter(*d.module, "motion", 0.0f);
    d.runFor(RuntimeSnapshotPath::samplesBetweenApplications);
    d.module->reset();
    EXPECT_NEAR(d.run(1.0f, 10.0f), 0.745f, 1e-6f);
}

TEST(ModDisperser, WithoutAmountEveryStageIsAPureDelay)
{
    struct Case
    {
        const char* name;
        float mode;
        float stages;
        std::size_t delay;
    };
    // With amount 0 the coefficients vanish. A first-order stage then delays by one sample and a
    // second-order stage by two, hence 80 × 1 and 5 × 2.
    for (const auto& c : { Case { "80 first-order stages", 0.0f, 80.0f, 80 }, Case { "5 second-order stages", 2.0f, 5.0f, 10 } })
    {
        SCOPED_TRACE(c.name);
        DiffusionRig<ModDisperserProcessor> rig("ModDisperserProcessor", 44100.0f);
        setParameter(*rig.module, "amount", 0.0f);
        setParameter(*rig.module, "mode", c.mode);
        setParameter(*rig.module, "stages", c.stages);
        rig.recompile();
        const auto out = rig.render(impulse(200, 0.6f));
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i == c.delay ? 0.6f : 0.0f) << i;
    }
}

TEST(ModDisperser, TheChainIsFlatInMagnitude)
{
    for (const float mode : { 0.0f, 2.0f })
    {
        DiffusionRig<ModDisperserProcessor> rig("ModDisperserProcessor", 44100.0f);
        setParameter(*rig.module, "mode", mode);
        rig.recompile();
        // An allpass changes only the phase. The response has to be long enough for its tail to
        // fade, because cutting it off early would show up as ripple in the magnitude.
        const auto response = rig.render(impulse(12000));
        for (const double f : { 0.003, 0.05, 0.2, 0.45 })
            EXPECT_NEAR(magnitudeAt(response, f), 1.0, 1e-3) << mode << " " << f;
    }
}

TEST(ModDisperser, GlideMovesEveryCoefficientWithAOnePoleAndNoGlideJumps)
{
    Disperser d;
    auto& m = *d.module;
    // The glide time of 50 ms is 2205 samples at 44.1 kHz, and each sample covers 1 − e^(−1/2205)
    // of the distance that is left.
    EXPECT_NEAR(m.glideCoefficient, 1.0f - std::exp(-1.0f / 2205.0f), 1e-7f);
    EXPECT_NEAR(m.glideCoefficient, 0.000453f, 1e-6f);

    setParameter(m, "character", 0.0f);
    d.run();
    EXPECT_FALSE(m.crossfading);
    const float from = -0.508f;
    const float to = m.glideTarget.coefficients[0];
    EXPECT_NEAR(m.activeSet.coefficients[0], from + (to - from) * m.glideCoefficient, 1e-6f);
    d.runFor(2205);
    // After one time constant about 37 % of the way is left. The sample run before makes it 2206
    // samples, which the tolerance covers.
    EXPECT_NEAR(m.activeSet.coefficients[0], to + (from - to) * std::exp(-1.0f), 2e-3f);

    setParameter(m, "glide", 0.0f);
    d.runFor(RuntimeSnapshotPath::samplesBetweenApplications);
    EXPECT_EQ(m.glideCoefficient, 1.0f);
    EXPECT_EQ(m.activeSet.coefficients, m.glideTarget.coefficients) << "a glide still running jumps to its end";
    setParameter(m, "spread", 0.2f);
    d.runFor(RuntimeSnapshotPath::samplesBetweenApplications);
    EXPECT_EQ(m.activeSet.coefficients, m.glideTarget.coefficients);
    EXPECT_FALSE(m.crossfading);
}

TEST(ModDisperser, ANewStageCountCrossfadesOverTheGlideTimeWhateverTheMotion)
{
    Disperser d;
    auto& m = *d.module;
    setParameter(m, "motion", 0.0f);
    // The motion change is taken during these samples, and enough of them pass for the stage
    // change to be taken at the very next one.
    d.runFor(RuntimeSnapshotPath::samplesBetweenApplications);
    setParameter(m, "stages", 40.0f);
    d.run(0.1f);
    ASSERT_TRUE(m.crossfading);
    EXPECT_EQ(m.crossfadeLength, 2205);
    EXPECT_EQ(m.fadeFrom.stageCount, 80);
    EXPECT_EQ(m.fadeTo.stageCount, 40);
    // One sample of the fade has already run, so 2203 more make 2204, one short of the full
    // length. The next sample ends it.
    d.runFor(2203);
    EXPECT_TRUE(m.crossfading);
    d.run(0.1f);
    EXPECT_FALSE(m.crossfading);
    EXPECT_EQ(m.activeRow, 1);
    EXPECT_EQ(m.activeSet.stageCount, 40);
}

TEST(ModDisperser, ASecondChangeFirstCompletesTheCrossfadeTowardTheNearerSide)
{
    struct Case
    {
        const char* name;
        int samplesIntoTheFade;
        int landedRow;
        int landedStages;
    };
    // Half of the 2205 samples is about 1102: after 500 the old chain is nearer, after 1500 the
    // new one.
    for (const auto& c : { Case { "early: back to the old chain", 500, 0, 80 }, Case { "late: on to the new one", 1500, 1, 40 } })
    {
        SCOPED_TRACE(c.name);
        Disperser d;
        auto& m = *d.module;
        setParameter(m, "motion", 2.0f);
        d.runFor(RuntimeSnapshotPath::samplesBetweenApplications);
        setParameter(m, "stages", 40.0f);
        d.runFor(c.samplesIntoTheFade);
        ASSERT_TRUE(m.crossfading);
        setParameter(m, "stages", 60.0f);
        d.run(0.1f);
        ASSERT_TRUE(m.crossfading);
        EXPECT_EQ(m.activeRow, c.landedRow);
        EXPECT_EQ(m.fadeFrom.stageCount, c.landedStages);
        EXPECT_EQ(m.fadeTo.stageCount, 60);
        // Landing the old fade and starting the next one happen within the same sample, which
        // already counts as the first of the new fade.
        EXPECT_EQ(m.crossfadeCounter, 1);
    }
}

TEST(ModDisperser, AnAmountChangeNeverCrossfades)
{
    for (const float motion : { 0.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE(motion);
        Disperser d;
        auto& m = *d.module;
        setParameter(m, "motion", motion);
        d.runFor(RuntimeSnapshotPath::samplesBetweenApplications);
        setParameter(m, "amount", 0.2f);
        setParameter(m, "modamt", 0.3f);
        d.run();
        EXPECT_FALSE(m.crossfading);
        EXPECT_EQ(m.glideTarget.amount, 0.2f);
        EXPECT_EQ(m.glideTarget.modAmount, 0.3f);
        // In the glide motion the running amount is still on its way after one sample, so only its
        // target is checked there.
        if (motion != 1.0f)
            EXPECT_EQ(m.activeSet.amount, 0.2f);
    }
}

TEST(ModDisperser, ACloneCarriesEverySettingAndStartsSilent)
{
    Graph graph;
    auto source = makeModule<ModDisperserProcessor>(graph, "ModDisperserProcessor");
    graph.addNode(source);
    const std::vector<std::pair<const char*, float>> settings { { "mode", 1.0f },    { "motion", 2.0f },   { "stages", 33.0f },
                                                                { "amount", 0.3f },  { "character", 0.1f }, { "spread", 0.2f },
                                                                { "curve", 0.8f },   { "direction", 1.0f }, { "groups", 7.0f },
                                                                { "frequency", 440.0f }, { "pinch", 2.0f }, { "glide", 120.0f },
                                                                { "modamt", 0.4f } };
    for (const auto& [id, value] : settings)
        setParameter(*source, id, value);
    source->muted = true;
    ChangeRecorder changes(graph);
    auto copy = std::static_pointer_cast<ModDisperserProcessor>(source->clone());
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    for (const auto& [id, value] : settings)
        EXPECT_FLOAT_EQ(copy->getFloatParameterById(id, -1.0f), value) << id;
    // The source has not run since its settings changed, so its set is taken from a fresh
    // snapshot. The copy must hold the matching set before it runs a single sample.
    EXPECT_EQ(copy->activeSet.coefficients, source->captureRuntimeSnapshot().set.coefficients);
    EXPECT_EQ(copy->activeSet.stageCount, 33);
}

} // namespace
