/*
 * Checks how a processor turns a note division, a mode and the transport's tempo, or a typed
 * number of milliseconds, into a time and its matching frequency. Most tests run on a fixture that
 * binds both outputs to a recorder, so they can check the computed value as well as which posts
 * went out, in what order and with which change source. Settings enter through the parameters,
 * setDivision, a transport snapshot or a value pushed back along an output. Tests that count posts
 * clear the recorder first, because configuring the selector posts too. The last test instead
 * compiles a real graph and reads the time through a gain.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/control/ControlSlotRecorder.h"
#include "processors/control/GainRig.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/control/TempoSelectorProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Testing;
using Processors::TempoSelectorProcessor;

namespace
{

constexpr std::int32_t msSlot = 0;
constexpr std::int32_t hzSlot = 1;

// A tempo selector with both outputs bound to a recorder, on a graph whose tempo the test sets.
struct TempoSelectorTest : ::testing::Test
{
    void SetUp() override
    {
        selector = add<TempoSelectorProcessor>(graph, "TempoSelectorProcessor");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // dereference a null selector.
        ASSERT_NE(selector, nullptr);
        selector->bindCompiledOutput(selector->msOutputPin, recorder.output(msSlot));
        selector->bindCompiledOutput(selector->hzOutputPin, recorder.output(hzSlot));
    }

    // This changes only the graph's transport. The tests then change a parameter or hand a
    // snapshot to onTransport before they look at what was posted.
    void setTempo(float bpm) { graph.transport->update(bpm, 0.0, false, false, 4, 4, std::nullopt); }

    // The four parameters are set one after another, so a half-applied combination can be posted
    // on the way. Callers therefore read the last recorded value or clear the recorder afterwards.
    // The division goes in through the raw parameters, which keep it unreduced, unlike
    // setDivision.
    void configure(int mode, int numerator, int denominator, float msec = 250.0f,
                   int source = ParameterChangeUser)
    {
        selector->setParameterInt(selector->modeParameter, mode, source);
        selector->setParameterInt(selector->numeratorParameter, numerator, source);
        selector->setParameterInt(selector->denominatorParameter, denominator, source);
        selector->setParameterFloat(selector->msecParameter, msec, source);
    }

    // An output without a value reads as -1, which matches none of the expected frequencies, so a
    // missing value fails the comparison.
    float hzOutput() { return selector->getCompiledOutputValue(selector->hzOutputPin).value_or(-1.0f); }

    Graph graph;
    ControlSlotRecorder recorder;
    std::shared_ptr<TempoSelectorProcessor> selector;
};

TEST_F(TempoSelectorTest, DeclaresATimeAndAFrequencyOutputAndFourParameterInputs)
{
    EXPECT_EQ(selector->getDisplayName(), "TempoSelector");
    EXPECT_EQ(selector->preferredNodeSize(), std::optional<NodeSize>(NodeSize { 190, 168 }));
    EXPECT_EQ(selector->capabilityFlags(), CapabilityNeedsTransport);
    EXPECT_FALSE(selector->wantsCompiledActivation());
    const auto& group = selector->outputLayout.groups.at(selector->outputGroup);
    EXPECT_EQ(group.id, "tempo");
    EXPECT_EQ(group.pins, (std::vector<uuids::uuid> { selector->msOutputPin, selector->hzOutputPin }));
    EXPECT_EQ(selector->outputPins.at(selector->hzOutputPin).id, "hz");
    EXPECT_EQ(selector->outputPins.at(selector->msOutputPin).id, "");

    EXPECT_EQ(selector->parameters.parameterOrder,
              (std::vector<std::string> { "msec", "mode", "divisionNumerator", "divisionDenominator" }));
    for (const auto& id : selector->parameters.parameterOrder)
        EXPECT_TRUE(selector->parameters.find(id)->hasPin) << id;
    EXPECT_EQ(selector->modeParameter->enumName, "TempoTimeMode");
    EXPECT_EQ(selector->modeParameter->choices.at(3).label, "Triplet");
    EXPECT_EQ(selector->getMsec(), 250.0f);
    EXPECT_EQ(selector->getTempoMs(), 250.0f);
    // The frequency is 1000 divided by the time in milliseconds: 1000 / 250 = 4.
    EXPECT_EQ(hzOutput(), 4.0f);
    EXPECT_EQ(selector->getDivision(), (TempoDivision { 1, 4 }));
}

TEST_F(TempoSelectorTest, TheTimeFollowsTheDivisionTheModeAndTheTempo)
{
    struct Case
    {
        int mode;
        int numerator, denominator;
        float bpm;
        float msec;
        float ms, hz;
    };
    // A whole note lasts 4 * 60000 / bpm ms, so 3/16 at 90 bpm is 2666.67 * 3 / 16 = 500. Dotted
    // multiplies by 1.5 and triplet by 2/3: an eighth at 120 bpm is 250, 375 or 166.67 ms. The
    // millisecond rows ignore division and tempo. A time of zero must still give a finite
    // frequency, 10000000, which is what 0.0001 ms would give.
    const Case cases[] = {
        { TempoModeNote, 3, 16, 90.0f, 250.0f, 500.0f, 2.0f },
        { TempoModeNote, 1, 4, 120.0f, 250.0f, 500.0f, 2.0f },
        { TempoModeDotted, 1, 4, 120.0f, 250.0f, 750.0f, 1000.0f / 750.0f },
        { TempoModeDotted, 1, 8, 120.0f, 250.0f, 375.0f, 1000.0f / 375.0f },
        { TempoModeTriplet, 1, 8, 120.0f, 250.0f, 166.666667f, 6.0f },
        { TempoModeTriplet, 1, 4, 120.0f, 250.0f, 333.333333f, 3.0f },
        { TempoModeMsec, 3, 16, 90.0f, 0.0f, 0.0f, 10000000.0f },
        { TempoModeMsec, 1, 4, 120.0f, 1234.5f, 1234.5f, 1000.0f / 1234.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(tempoModeName(c.mode)) + " " + std::to_string(c.numerator) + "/"
                     + std::to_string(c.denominator) + " at " + std::to_string(c.bpm));
        setTempo(c.bpm);
        configure(c.mode, c.numerator, c.denominator, c.msec);
        EXPECT_NEAR(selector->getTempoMs(), c.ms, 1e-3f);
        // The tolerance scales with the expected value because the frequencies run from below 1 to
        // ten million, where one absolute margin would be too loose or too tight.
        EXPECT_NEAR(hzOutput(), c.hz, c.hz * 1e-6f);
        // Calling back() on an empty vector is undefined, so a missing post has to end the test
        // here.
        ASSERT_FALSE(recorder.valuesOf(msSlot).empty());
        EXPECT_NEAR(recorder.valuesOf(msSlot).back(), c.ms, 1e-3f);
        EXPECT_NEAR(recorder.valuesOf(hzSlot).back(), c.hz, c.hz * 1e-6f);
        // The frequency is posted after the time and as a driven change, so the last post carries
        // this source even though configure acted as the user.
        EXPECT_EQ(recorder.posts.back().source, ParameterChangeDriven);
    }
}

TEST_F(TempoSelectorTest, TheDivisionIsKeptAsEnteredAndReducedWhenTheTimeIsComputed)
{
    setTempo(120.0f);
    configure(TempoModeNote, 2, 8);
    EXPECT_EQ(selector->numeratorParameter->intValue, 2);
    EXPECT_EQ(selector->denominatorParameter->intValue, 8);
    EXPECT_EQ(selector->getDivision(), (TempoDivision { 2, 8 }));
    EXPECT_FLOAT_EQ(selector->getTempoMs(), 500.0f) << "as 1/4";

    // At most 16 whole notes: 20/1 computes as 16/1 while the parameters keep 20.
    configure(TempoModeNote, 20, 1);
    EXPECT_EQ(selector->numeratorParameter->intValue, 20);
    EXPECT_EQ(selector->getDivision(), (TempoDivision { 20, 1 }));
    // A quarter at 120 bpm is 500 ms, so the limit of 16 whole notes gives 32000 ms, where 20
    // would have given 40000.
    EXPECT_FLOAT_EQ(selector->getTempoMs(), 16.0f * 4.0f * 500.0f);

    // The panels' entry stores the reduced pair and announces it once.
    recorder.clear();
    selector->setDivision(6, 16);
    EXPECT_EQ(selector->getDivision(), (TempoDivision { 3, 8 }));
    EXPECT_EQ(selector->numeratorParameter->intValue, 3);
    EXPECT_EQ(selector->denominatorParameter->intValue, 8);
    // Both numbers change, from 20/1 to 3/8, yet just the final time may appear: 2000 * 3 / 8 =
    // 750. Posting after each number would add an in-between entry such as the 6000 ms of 3/1.
    EXPECT_EQ(recorder.valuesOf(msSlot), std::vector<float> { 750.0f });
    selector->setDivision(3, 8);
    EXPECT_EQ(recorder.valuesOf(msSlot).size(), 1u) << "an unchanged division posts nothing";
}

TEST_F(TempoSelectorTest, ARestoreTakesTheSettingsButPostsNothing)
{
    setTempo(120.0f);
    configure(TempoModeNote, 1, 4);
    recorder.clear();

    selector->setParameterInt(selector->numeratorParameter, 3, ParameterChangeStateApplied);
    EXPECT_EQ(selector->getDivision(), (TempoDivision { 3, 4 }));
    selector->setParameterFloat(selector->msecParameter, 80.0f, ParameterChangeStateApplied);
    // The batch names the mode as changed without altering its value, which covers the route where
    // several changes are reported together.
    const ParameterChange batch[] = { { selector->modeParameter, ParameterChangeStateApplied } };
    selector->parametersChanged(batch);
    EXPECT_TRUE(recorder.posts.empty());
    // The time already reflects the restored 3/4, 2000 * 3 / 4 = 1500, although nothing was
    // posted. The restored 80 ms plays no part in note mode.
    EXPECT_FLOAT_EQ(selector->getTempoMs(), 1500.0f);

    // The refresh that follows a restore announces the restored time.
    selector->refreshFromParameters();
    EXPECT_EQ(recorder.valuesOf(msSlot), std::vector<float> { 1500.0f });

    // Host automation keeps its source on the time; the frequency is always a driven change.
    recorder.clear();
    selector->setParameterInt(selector->numeratorParameter, 1, ParameterChangeHostAutomation);
    // One change gives two posts, the time first and then the frequency, and the indexes below
    // rely on that order.
    ASSERT_EQ(recorder.posts.size(), 2u);
    EXPECT_EQ(recorder.posts[0].source, ParameterChangeHostAutomation);
    EXPECT_EQ(recorder.posts[1].source, ParameterChangeDriven);
}

TEST_F(TempoSelectorTest, ASyncedTimeFollowsTheTransportAndATypedTimeIgnoresIt)
{
    setTempo(120.0f);
    configure(TempoModeNote, 1, 4);
    recorder.clear();

    setTempo(60.0f);
    selector->onTransport(graph.transport->snapshot());
    EXPECT_EQ(recorder.valuesOf(msSlot), std::vector<float> { 1000.0f });
    selector->onTransport(graph.transport->snapshot());
    EXPECT_EQ(recorder.valuesOf(msSlot).size(), 1u) << "an unchanged counter posts nothing";

    configure(TempoModeMsec, 1, 4, 42.0f);
    recorder.clear();
    setTempo(90.0f);
    selector->onTransport(graph.transport->snapshot());
    EXPECT_TRUE(recorder.posts.empty());
    EXPECT_EQ(selector->getTempoMs(), 42.0f);
}

TEST_F(TempoSelectorTest, ATimePushedBackAlongTheMillisecondsOutputIsTakenOnlyWhenTyped)
{
    // No mode has been set, so this also shows that a fresh selector accepts a typed time.
    selector->onLinkedParameterValue(selector->msOutputPin, 120.0f);
    EXPECT_EQ(selector->getMsec(), 120.0f);
    EXPECT_EQ(recorder.valuesOf(msSlot).back(), 120.0f);
    // A time beyond the range is limited to the maximum, not refused.
    selector->onLinkedParameterValue(selector->msOutputPin, 1.0e9f);
    EXPECT_EQ(selector->getMsec(), TempoSelectorProcessor::maximumMsec);

    // The frequency output takes nothing back: 5 Hz would mean 200 ms, but the stored time stays
    // at the maximum.
    selector->onLinkedParameterValue(selector->hzOutputPin, 5.0f);
    EXPECT_EQ(selector->getMsec(), TempoSelectorProcessor::maximumMsec);
    configure(TempoModeNote, 1, 4, 100.0f);
    selector->onLinkedParameterValue(selector->msOutputPin, 7.0f);
    EXPECT_EQ(selector->getMsec(), 100.0f);
}

TEST_F(TempoSelectorTest, ACloneKeepsTheTimeTheModeAndTheReducedDivision)
{
    setTempo(120.0f);
    // The raw parameters hold 2/8 here, so the 1/4 found in the copy below shows that cloning
    // reduces the division.
    configure(TempoModeDotted, 2, 8, 321.0f);
    selector->muted = true;
    const auto copy = std::dynamic_pointer_cast<TempoSelectorProcessor>(selector->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getMsec(), 321.0f);
    EXPECT_EQ(copy->getMode(), TempoModeDotted);
    EXPECT_EQ(copy->getDivision(), (TempoDivision { 1, 4 }));
    EXPECT_EQ(copy->numeratorParameter->intValue, 1);
    // A dotted quarter at 120 bpm is 500 * 1.5 = 750 ms; the copied 321 ms is kept but not used in
    // this mode.
    EXPECT_FLOAT_EQ(copy->getTempoMs(), 750.0f);
    EXPECT_TRUE(copy->muted);
}

// The time drives a gain in decibels: a 1/256 note is 7.8125 ms at 120 bpm and half that at 240.
TEST_F(GainRig, ASyncedTimeFollowsATempoChangeWithinOneBlock)
{
    auto selector = add<TempoSelectorProcessor>(graph, "TempoSelectorProcessor");
    selector->setParameterInt(selector->modeParameter, TempoModeNote, ParameterChangeUser);
    selector->setDivision(1, 256);
    graph.transport->update(120.0f, 0.0, true, false, 4, 4, std::nullopt);
    connect(graph, selector->msOutputPin, gain->gainParameter->pinUuid);
    compileAll();
    // Decibels become a linear factor through 10^(dB / 20), so 7.8125 gives about 2.458.
    EXPECT_NEAR(render(64), std::pow(10.0f, 7.8125f / 20.0f), 1e-5f);

    graph.transport->update(240.0f, 0.0, true, false, 4, 4, std::nullopt);
    // The new tempo reaches the already compiled runtime through this dispatch, with no second
    // compile, and the very next 64 samples must show it: 10^(3.90625 / 20) is about 1.568.
    Engine::dispatchTransport(runtime.get(), graph.transport->snapshot());
    EXPECT_NEAR(render(64), std::pow(10.0f, 3.90625f / 20.0f), 1e-5f);
}

} // namespace
