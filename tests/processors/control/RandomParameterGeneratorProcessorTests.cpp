/*
 * Steps a random value generator by hand, one control step at a time, with a recorder standing
 * where the runtime would receive its output. The tests follow the seeded stream, the countdown
 * between free-running draws, the trigger input, and the saved value with its menu commands, and
 * end with generators in a real chain. Edits and refreshes only leave work pending, which the next
 * control step carries out, so a test has to step before it looks for their effect. The length of
 * a recorded list is therefore the number of draws, not of steps.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/control/ControlSlotRecorder.h"
#include "processors/control/GainRig.h"
#include "support/AllocationCounter.h"
#include "support/ChainTestModules.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/control/RandomParameterGeneratorProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"
#include "processors/control/TextSelectorProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Testing;
using Processors::RandomParameterGeneratorProcessor;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Compares false with everything, which makes it a useful probe for the trigger threshold and the
// sample rate check.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A generator whose output and activation are bound to a recorder, as a runtime build binds them.
struct RandomGeneratorTest : ::testing::Test
{
    void SetUp() override
    {
        // The graph's seed is part of the stream's seed, so it is set before a generator can draw.
        graph.randomSeed = 0x0123456789ABCDEFull;
        generator = makeGenerator();
    }

    // Generators made here post to the same recorder, so the values of two of them end up in one
    // list in the order they were stepped.
    std::shared_ptr<RandomParameterGeneratorProcessor> makeGenerator()
    {
        auto made = add<RandomParameterGeneratorProcessor>(graph, "RandomParameterGeneratorProcessor");
        made->bindCompiledOutput(made->valuePin, recorder.output());
        made->bindCompiledActivation(recorder.activationBinding());
        return made;
    }

    // Wires a modulation source to the trigger and binds the control pins, as a chain build does.
    void wireTrigger()
    {
        // The source only makes the trigger count as connected. No runtime carries its signal;
        // trigger() supplies the values instead.
        auto source = addProbe(graph, "TriggerSource", { ProbePins::modOut });
        connect(graph, source->pinId("modout"), generator->triggerPin);
        generator->bindControlIo(generator->collectPinIdsOfKind(PinKindModulation));
    }

    // Plays one control sample on the trigger in the order begin, add, update; the edge is judged
    // in the last call.
    void trigger(float x)
    {
        generator->beginControlSample();
        generator->addControlInput(0, x);
        generator->updateControlRate();
    }

    // Advances count * divider samples and returns just the values posted meanwhile; whatever was
    // recorded before is dropped. At the default rate a 10 ms interval is 480 samples, or 120
    // steps.
    std::vector<float> steps(int count, std::uint32_t divider = 4, float sampleRate = 48000.0f)
    {
        recorder.clear();
        for (int i = 0; i < count; ++i)
            generator->stepCompiledControl(divider, sampleRate);
        return recorder.valuesOf(0);
    }

    // Empty when the generator does not offer the command in its present state.
    std::optional<NodeContextMenuCommand> command(const char* id)
    {
        return generator->createContextMenuCommand(id, NodeContextMenuQuery {});
    }

    Graph graph;
    ControlSlotRecorder recorder;
    // A test may put another generator here to have steps() drive that one.
    std::shared_ptr<RandomParameterGeneratorProcessor> generator;
};

// ---- the stream ------------------------------------------------------------------------------------------

// The seeding and the PCG32 draw written out once more from their definitions.
std::uint64_t splitMix(std::uint64_t x)
{
    // The sums and products are meant to wrap modulo 2^64, so the type has to stay unsigned.
    std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint32_t pcgOutput(std::uint64_t s)
{
    // The rotation count is the top five bits of the state and so lies between 0 and 31. The
    // output is taken from the state as it is, before the next advance.
    return std::rotr(static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27), static_cast<int>(s >> 59));
}

TEST(RandomGeneratorSeed, TheNodesUuidTextIsBuiltWithoutTheHeapAsItsTextForm)
{
    Graph graph;
    for (int i = 0; i < 8; ++i)
    {
        const auto id = graph.generateUuid();
        const auto text = Processors::uuidTextOf(id);
        // The text is a plain character range, hence the construction from two iterators.
        EXPECT_EQ(std::string(text.begin(), text.end()), uuids::to_string(id));
    }
    // The nil uuid shows that leading zeros are kept in each group.
    const auto zero = Processors::uuidTextOf(uuids::uuid {});
    EXPECT_EQ(std::string(zero.begin(), zero.end()), "00000000-0000-0000-0000-000000000000");
}

TEST_F(RandomGeneratorTest, TheFirstValueIsTheSecondOutputOfTheSeededGenerator)
{
    const auto text = uuids::to_string(generator->uuid);
    std::uint64_t hash = 1469598103934665603ull;
    // Xor first, then multiply. The cast keeps a negative char from being sign-extended into the
    // upper bits of the hash.
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // Graph seed and node hash both enter here, so the same node in another graph, or another node
    // in the same graph, gets a different stream.
    const std::uint64_t base = splitMix(graph.randomSeed ^ hash ^ RandomParameterGeneratorProcessor::seedConstant);
    // The increment of this kind of generator has to be odd to reach the full period of 2^64; the
    // shift and the set low bit ensure that.
    const std::uint64_t inc = (splitMix(base ^ 0xDA3E39CB94B95BDBull) << 1) | 1u;
    const std::uint64_t a = 6364136223846793005ull;
    // Seeding from state zero written in one line: the first advance yields inc, the seed is
    // added, and a second advance follows. The state reached gives the first output, and one more
    // advance the state for the second.
    const std::uint64_t first = (splitMix(base ^ 0x853C49E6748FEA9Bull) + inc) * a + inc;
    const std::uint64_t second = first * a + inc;

    set(*generator, "min", -2.0f);
    set(*generator, "max", 6.0f);
    const auto values = steps(1);
    ASSERT_EQ(values.size(), 1u);
    // The top 24 bits over 2^24 fit a float exactly, so u lies in [0, 1) and cannot round up to 1.
    const float u = static_cast<float>(pcgOutput(second) >> 8) * (1.0f / 16777216.0f);
    // Scaled in double and rounded to float once; computing in float could differ in the last bit
    // and fail the exact comparison.
    EXPECT_EQ(values[0], static_cast<float>(-2.0 + 8.0 * static_cast<double>(u)));
    EXPECT_EQ(generator->pcgIncrement, inc);
    EXPECT_EQ(generator->perlinSeed, splitMix(base ^ 0x9E3779B97F4A7C15ull));
    // Holds after a draw because the source in use here does not move the Perlin position.
    EXPECT_EQ(generator->perlinPosition, static_cast<double>(pcgOutput(first) >> 8) / 16777216.0 * 4096.0 + 0.371)
        << "the first output places the Perlin position";
}

TEST_F(RandomGeneratorTest, EachNodeHasItsOwnStreamAndARefreshReplaysIt)
{
    auto other = makeGenerator();
    const auto firstRun = steps(1);
    // Posts to the shared slot after the first generator's value, so back() is now the other
    // node's draw.
    other->stepCompiledControl(4, 48000.0f);
    EXPECT_NE(recorder.valuesOf(0).back(), firstRun.back()) << "two nodes draw differently";

    // A free-running stream at 1 ms steps every 4 samples: one value per 12 steps at 48 kHz.
    set(*generator, "interval", 1.0f);
    // The new interval restarts the countdown without restarting the stream: draws fall on steps
    // 13, 25 and so on to 193, which makes 16.
    const auto sequence = steps(200);
    ASSERT_GE(sequence.size(), 16u);
    EXPECT_GT(std::set<float>(sequence.begin(), sequence.end()).size(), 12u);

    generator->refreshFromParameters();
    EXPECT_EQ(steps(1), firstRun) << "a refresh starts the stream from its beginning";
    // After the refresh the first step repeats firstRun, and these 199 steps repeat the 16 draws
    // that followed it.
    EXPECT_EQ(steps(199), std::vector<float>(sequence.begin(), sequence.end()));

    // A graph created anew draws a new seed, and with it a new stream for the same node.
    graph.randomSeed ^= 0x5555;
    generator->refreshFromParameters();
    EXPECT_NE(steps(1), firstRun);
}

TEST_F(RandomGeneratorTest, EverySourceDrawsWithinTheBoundsWhicheverWayRoundTheyAre)
{
    set(*generator, "min", 5.0f);
    set(*generator, "max", 2.0f);
    set(*generator, "interval", 0.1f);
    for (const int source : { 0, 1, 2 })
    {
        set(*generator, "source", static_cast<float>(source));
        // 0.1 ms is 4.8 samples at 48 kHz, shorter than a 16-sample step, so there is a draw on
        // each step.
        const auto values = steps(500, 16);
        ASSERT_EQ(values.size(), 500u) << source;
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        EXPECT_GE(*low, 2.0f) << source;
        EXPECT_LE(*high, 5.0f) << source;
        EXPECT_GT(*high - *low, 1.0f) << source << ": the values spread";
    }
    set(*generator, "max", 5.0f);
    // Both bounds are now 5, and an empty range yields exactly that bound.
    for (const float v : steps(20, 16))
        EXPECT_EQ(v, 5.0f);
}

TEST_F(RandomGeneratorTest, ThePerlinSourceWalksAnEighthOfACellPerDraw)
{
    set(*generator, "source", 2.0f);
    set(*generator, "interval", 0.1f);
    // Lets the pending seeding happen first, since it places the position that the walk is
    // measured from.
    steps(1, 16);
    const double start = generator->perlinPosition;
    const auto values = steps(64, 16);
    // 64 draws of an eighth move the position on by 8 cells.
    EXPECT_DOUBLE_EQ(generator->perlinPosition, start + 64 * 0.125);
    float largestStep = 0.0f;
    for (std::size_t i = 1; i < values.size(); ++i)
        largestStep = std::max(largestStep, std::abs(values[i] - values[i - 1]));
    EXPECT_LT(largestStep, 0.5f) << "neighbouring draws lie close together";
}

TEST_F(RandomGeneratorTest, TheIntervalBecomesSamplesAtTheStepsRate)
{
    set(*generator, "interval", 0.05f);
    // 0.05 is below the parameter's minimum and is raised to it.
    EXPECT_EQ(generator->intervalParameter->value, 0.1f);
    EXPECT_NEAR(generator->intervalSamples(44100.0f), 4.41, 1e-6);
    // Rates that are zero, negative, infinite or not a number are treated as 44100, which keeps
    // the countdown finite and positive.
    for (const float unusable : { 0.0f, nan, -48000.0f, std::numeric_limits<float>::infinity() })
        EXPECT_EQ(generator->intervalSamples(unusable), generator->intervalSamples(44100.0f)) << unusable;
    EXPECT_EQ(steps(10, 16, 44100.0f).size(), 10u) << "one draw per control step, however short the interval";

    // 1 ms at 10 kHz is 10 samples; stepping 16 at a time draws at every step and keeps the grid's phase.
    set(*generator, "interval", 1.0f);
    // Drops the running countdown, so the first step below draws and sets it to a full 10 samples.
    generator->refreshFromParameters();
    // The overshoot is carried over: 10 - 16 = -6, plus 10 gives 4; 4 - 16 = -12, plus two
    // intervals gives 8; 8 - 16 = -8, plus 10 gives 2. Passing two interval ends in one step still
    // posts one value.
    const double expected[] = { 10.0, 4.0, 8.0, 2.0 };
    for (const double countdown : expected)
    {
        recorder.clear();
        generator->stepCompiledControl(16, 10000.0f);
        EXPECT_NEAR(generator->getCountdownSamples(), countdown, 1e-9);
        EXPECT_EQ(recorder.posts.size(), 1u);
    }
}

TEST_F(RandomGeneratorTest, EditsRedrawOrRestartTheCountdownAndDisablingFreezesTheValue)
{
    set(*generator, "interval", 10.0f); // 480 samples at 48 kHz: 120 steps of 4
    EXPECT_EQ(steps(1).size(), 1u);
    EXPECT_TRUE(steps(50).empty());
    set(*generator, "max", 3.0f);
    EXPECT_EQ(steps(1).size(), 1u) << "a new range draws at once";
    set(*generator, "interval", 5.0f);
    // 5 ms is 240 samples. The first step sets the countdown and the next 59 leave 4 samples, so
    // the draw comes on step 61.
    EXPECT_TRUE(steps(60).empty()) << "a new interval restarts the countdown without drawing";
    EXPECT_EQ(steps(1).size(), 1u);

    set(*generator, "enabled", 0.0f);
    // 2000 samples pass here, more than eight intervals.
    EXPECT_TRUE(steps(500).empty());
    set(*generator, "enabled", 1.0f);
    // Switching the generator back on draws on the first step instead of waiting for an interval
    // to end.
    EXPECT_EQ(steps(1).size(), 1u);
}

// ---- the trigger -----------------------------------------------------------------------------------------

TEST_F(RandomGeneratorTest, ATriggerDrawsOnceAboveOneHalfAndAgainOnlyAfterItFalls)
{
    wireTrigger();
    EXPECT_TRUE(generator->isTriggerConnected());
    EXPECT_TRUE(generator->wantsCompiledActivation());
    EXPECT_TRUE(steps(100).empty()) << "a wired trigger stops the free-running draws";
    // With a wired trigger and no request pending, the step reports false.
    EXPECT_FALSE(generator->stepCompiledControl(4, 48000.0f));

    recorder.clear();
    struct Case
    {
        float x;
        std::size_t draws;
    };
    // The counts are running totals. Exactly 0.5 is still low, so 0.5001 is the first edge, and
    // 0.9 and 1.0 stay on the same high. NaN draws nothing but counts as low, so 0.7 draws again;
    // a return to 0.5 is likewise enough to let 0.6 draw.
    const Case cases[] = { { 0.5f, 0 }, { 0.5f, 0 }, { 0.5001f, 1 }, { 0.9f, 1 }, { 1.0f, 1 },  { nan, 1 },
                           { 0.7f, 2 }, { 0.5f, 2 }, { 0.6f, 3 },    { 0.0f, 3 }, { 0.51f, 4 } };
    for (const auto& c : cases)
    {
        trigger(c.x);
        EXPECT_EQ(recorder.posts.size(), c.draws) << c.x;
    }

    set(*generator, "enabled", 0.0f);
    trigger(0.0f);
    // A full rising edge, which would have brought the total to 5.
    trigger(1.0f);
    EXPECT_EQ(recorder.posts.size(), 4u) << "a disabled generator ignores its trigger";
}

TEST_F(RandomGeneratorTest, GenerateRandomDrawsAtTheNextStepEvenWhenDisabledOrTriggered)
{
    set(*generator, "enabled", 0.0f);
    // Uses up anything the setup left pending, so that the one value counted later can only come
    // from the command.
    steps(10);
    auto generate = command("generate-random");
    ASSERT_TRUE(generate.has_value());
    EXPECT_EQ(generate->text, "Generate Random");
    EXPECT_EQ(generate->kind, 2);
    // An empty function: a draw cannot be undone.
    EXPECT_FALSE(generate->revert);
    EXPECT_TRUE(generate->apply(*generator));
    EXPECT_EQ(recorder.activations, 1) << "the runtime is asked to step the generator";
    // The request is spent by the first of the five steps.
    EXPECT_EQ(steps(5).size(), 1u);

    wireTrigger();
    // The generator is still disabled and now has a wired trigger as well; the same command object
    // can be applied again.
    EXPECT_TRUE(generate->apply(*generator));
    EXPECT_EQ(steps(3).size(), 1u);

    auto selector = add<Processors::TextSelectorProcessor>(graph, "TextSelectorProcessor");
    EXPECT_FALSE(generate->apply(*selector)) << "another kind of module is left alone";
}

// ---- the saved value -------------------------------------------------------------------------------------

TEST_F(RandomGeneratorTest, TheMenuOffersWhatTheSavedValueAllows)
{
    const auto menu = [&] {
        std::vector<NodeContextMenuItem> items;
        generator->addContextMenuItems({}, items);
        std::vector<std::pair<std::string, bool>> shown;
        for (const auto& item : items)
            shown.emplace_back(item.text, item.enabled);
        return shown;
    };
    using Menu = std::vector<std::pair<std::string, bool>>;
    // The starting value can already be saved before anything was drawn.
    EXPECT_EQ(menu(), (Menu { { "Generate Random", true }, { "Save Random", true }, { "Clear Random", false } }));
    EXPECT_FALSE(command("clear-random").has_value());
    EXPECT_FALSE(command("no-such-command").has_value());

    steps(1);
    const float drawn = generator->getCurrentValue();
    auto save = command("save-random");
    ASSERT_TRUE(save.has_value());
    EXPECT_EQ(save->kind, 2);
    EXPECT_TRUE(save->apply(*generator));
    // The result tells whether anything changed.
    EXPECT_FALSE(save->apply(*generator)) << "the same value again changes nothing";
    EXPECT_EQ(generator->getSavedValue(), std::optional<float>(drawn));
    EXPECT_EQ(menu(), (Menu { { "Generate Random", true }, { "Save Random", false }, { "Clear Random", true } }));
    EXPECT_FALSE(command("save-random").has_value()) << "nothing new to save";

    // Undoing a save brings back the absence of a saved value, or the value saved before.
    EXPECT_TRUE(save->revert(*generator));
    EXPECT_EQ(generator->getSavedValue(), std::nullopt);
    EXPECT_TRUE(save->apply(*generator));
    set(*generator, "max", 2.0f);
    // The edited range makes this single step draw, so there is a new value to save.
    steps(1);
    auto saveAgain = command("save-random");
    ASSERT_TRUE(saveAgain.has_value());
    EXPECT_TRUE(saveAgain->apply(*generator));
    EXPECT_EQ(generator->getSavedValue(), std::optional<float>(generator->getCurrentValue()));
    // The second command remembers the value it replaced, so undoing it returns to the first save
    // and not to nothing.
    EXPECT_TRUE(saveAgain->revert(*generator));
    EXPECT_EQ(generator->getSavedValue(), std::optional<float>(drawn));

    auto clear = command("clear-random");
    ASSERT_TRUE(clear.has_value());
    EXPECT_TRUE(clear->apply(*generator));
    EXPECT_EQ(generator->getSavedValue(), std::nullopt);
    EXPECT_TRUE(clear->revert(*generator));
    EXPECT_EQ(generator->getSavedValue(), std::optional<float>(drawn));

    auto selector = add<Processors::TextSelectorProcessor>(graph, "TextSelectorProcessor");
    // Both directions check the kind of node they are given and refuse this one.
    EXPECT_FALSE(clear->apply(*selector));
    EXPECT_FALSE(clear->revert(*selector));
}

TEST_F(RandomGeneratorTest, ARestoredValueIsTheFirstOutputAndHoldsForOneInterval)
{
    // With nothing saved there is no state to store, and the tree is invalid.
    EXPECT_FALSE(generator->saveBindingState().isValid());
    generator->setSavedValue(0.625f);
    const auto state = generator->saveBindingState();
    EXPECT_EQ(state.getType().toString(), "randomParameterGeneratorInstance");
    EXPECT_EQ(static_cast<int>(state.getProperty("version")), 1);
    // 0.625 is exact in binary, so it survives the way from float to double unchanged.
    EXPECT_EQ(static_cast<double>(state.getProperty("savedValue")), 0.625);

    // What a project restore does: the graph's values, a refresh, then forget, load and rebind.
    auto restored = makeGenerator();
    set(*restored, "interval", 1.0f); // 48 samples: 12 steps of 4
    restored->refreshFromParameters();
    restored->clearBinding();
    restored->loadBindingState(state);
    EXPECT_EQ(restored->getSavedValue(), std::optional<float>(0.625f));
    // The restored value can be read before any runtime is bound.
    EXPECT_EQ(restored->getCompiledOutputValue(restored->valuePin), std::optional<float>(0.625f));
    restored->bindCompiledOutput(restored->valuePin, recorder.output());

    // steps() works on the fixture's generator, so the restored one takes its place.
    generator = restored;
    EXPECT_TRUE(steps(5).empty());
    // Another runtime build during the hold (the host prepares playback after restoring) keeps holding.
    restored->bindCompiledOutput(restored->valuePin, recorder.output());
    // 5 + 7 steps of 4 samples make up the 48 of one interval. Had the second binding restarted
    // the stream, a draw would have appeared here.
    EXPECT_TRUE(steps(7).empty()) << "held for one full interval";
    EXPECT_EQ(steps(1).size(), 1u);
    // Once the hold is over, a new binding restarts the stream as for any generator.
    restored->bindCompiledOutput(restored->valuePin, recorder.output());
    // Without the restart the next draw would be 12 steps away.
    EXPECT_EQ(steps(1).size(), 1u);

    // Anything but such a tree, and clearing, forget the saved value.
    for (const auto& other : { juce::ValueTree {}, juce::ValueTree { "midiParameterBindingInstance" },
                               juce::ValueTree { "randomParameterGeneratorInstance" } })
    {
        // Set anew for each tree, so that the load has something to forget. The last tree has the
        // right type but no saved value in it.
        restored->setSavedValue(1.0f);
        restored->loadBindingState(other);
        EXPECT_EQ(restored->getSavedValue(), std::nullopt);
    }
    // Values beyond the float range (converting them to float is undefined) and texts land within the bounds.
    const std::pair<juce::var, float> hostileValues[] {
        { 1.0e30, 16777216.0f },   { 1.0e300, 16777216.0f }, { -1.0e300, -16777216.0f },
        { "1e999", 16777216.0f }, { "123456789012345678901234567890", 16777216.0f }, { "0.25", 0.25f }
    };
    for (const auto& [stored, expected] : hostileValues)
    {
        juce::ValueTree hostile { "randomParameterGeneratorInstance" };
        hostile.setProperty("savedValue", stored, nullptr);
        // The tree has no version property, and its value is still taken. A text such as "1e999"
        // ends at the upper bound like the large numbers.
        restored->loadBindingState(hostile);
        EXPECT_EQ(restored->getSavedValue(), std::optional<float>(expected)) << stored.toString();
    }
}

TEST_F(RandomGeneratorTest, ACloneKeepsTheSettingsAndValuesButDrawsItsOwnStream)
{
    set(*generator, "source", 1.0f);
    set(*generator, "min", -3.0f);
    set(*generator, "interval", 250.0f);
    // Gives the generator a drawn value, which the clone should carry as its own current one.
    steps(1);
    generator->setSavedValue(0.5f);
    generator->muted = true;
    ChangeRecorder changes(graph);

    const auto copy = std::dynamic_pointer_cast<RandomParameterGeneratorProcessor>(generator->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->sourceParameter->intValue, 1);
    EXPECT_EQ(copy->minimumParameter->value, -3.0f);
    EXPECT_EQ(copy->intervalParameter->value, 250.0f);
    EXPECT_EQ(copy->getCurrentValue(), generator->getCurrentValue());
    EXPECT_EQ(copy->getSavedValue(), std::optional<float>(0.5f));
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
    // The restart is left for the clone's next control step, which seeds a stream from its own
    // uuid; until then it shows the copied value.
    EXPECT_EQ(copy->restartPending.load(), 1);
}

TEST(RandomGenerator, DeclaresItsParametersAndPins)
{
    Graph graph;
    auto generator = add<RandomParameterGeneratorProcessor>(graph, "RandomParameterGeneratorProcessor");
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->getDisplayName(), "prand");
    EXPECT_EQ(generator->name, "prand");
    EXPECT_EQ(generator->capabilityFlags(), 18);
    EXPECT_EQ(generator->preferredNodeSize(), std::nullopt);
    EXPECT_EQ(generator->parameters.parameterOrder,
              (std::vector<std::string> { "enabled", "source", "min", "max", "interval" }));
    EXPECT_EQ(generator->sourceParameter->enumName, "RandomParameterSource");
    EXPECT_EQ(generator->sourceParameter->choices.at(2).label, "Perlin");
    EXPECT_EQ(generator->minimumParameter->minimum, -16777216.0f);
    EXPECT_EQ(generator->intervalParameter->unit, "ms");
    EXPECT_EQ(generator->inputPins.at(generator->triggerPin).id, "trig");
    EXPECT_EQ(generator->inputPins.at(generator->triggerPin).kind, PinKindModulation);
    EXPECT_EQ(generator->outputPins.at(generator->valuePin).label, "Value");
    EXPECT_FALSE(generator->isTriggerConnected());
    EXPECT_FALSE(generator->wantsCompiledActivation());
    // Only the value pin answers; asking for the trigger's value gives nothing.
    EXPECT_EQ(generator->getCompiledOutputValue(generator->triggerPin), std::nullopt);
}

// ---- through the real chain ------------------------------------------------------------------------------

// A square LFO at 500 Hz (-1 or 1) on the trigger: one new gain per rising edge, held in between.
TEST_F(GainRig, ATriggeredGeneratorDrivesAGainWithANewValueAtEachRisingEdge)
{
    auto lfo = add<NodeProcessor>(graph, "LfoProcessor");
    set(*lfo, "freq", 500.0f);
    set(*lfo, "wave", 2.0f);
    auto generator = add<RandomParameterGeneratorProcessor>(graph, "RandomParameterGeneratorProcessor");
    set(*generator, "min", -12.0f);
    set(*generator, "max", 12.0f);
    connect(graph, lfo->collectPinIdsOfKind(PinKindModulation).outputs.at(0), generator->triggerPin);
    connect(graph, generator->valuePin, gain->gainParameter->pinUuid);
    compileAll();

    std::vector<float> gains;
    for (int block = 0; block < 12; ++block)
        gains.push_back(render(96)); // one LFO period each
    const std::set<float> distinct(gains.begin(), gains.end());
    // Two of the twelve blocks may repeat a value, which leaves room for the start of the chain.
    EXPECT_GE(distinct.size(), 10u);
    for (const float g : gains)
    {
        // The range is in decibels and the rendered gain linear: -12 dB is about 0.251 and 12 dB
        // about 3.98. The margin absorbs rounding in the conversion.
        EXPECT_GE(g, std::pow(10.0f, -12.0f / 20.0f) - 1e-6f);
        EXPECT_LE(g, std::pow(10.0f, 12.0f / 20.0f) + 1e-6f);
    }
}

// The audio thread's share of the three control sources: a tempo selector re-posting its frequency on
// tempo changes drives an LFO, the LFO triggers one generator (the first draw seeds it), which drives the
// gain, and a free-running generator moves the LFO's offset at every millisecond.
TEST_F(GainRig, SteppingTriggeredDrawsSeedingAndTempoChangesAllocateNothing)
{
    auto tempo = add<Processors::TempoSelectorProcessor>(graph, "TempoSelectorProcessor");
    tempo->setParameterInt(tempo->modeParameter, TempoModeNote, ParameterChangeUser);
    tempo->setDivision(1, 64);
    auto lfo = add<NodeProcessor>(graph, "LfoProcessor");
    set(*lfo, "wave", 2.0f);
    auto triggered = add<RandomParameterGeneratorProcessor>(graph, "RandomParameterGeneratorProcessor");
    auto freeRunning = add<RandomParameterGeneratorProcessor>(graph, "RandomParameterGeneratorProcessor");
    set(*freeRunning, "interval", 1.0f);
    set(*freeRunning, "max", 0.4f);
    connect(graph, tempo->hzOutputPin, lfo->parameters.find("freq")->pinUuid);
    connect(graph, freeRunning->valuePin, lfo->parameters.find("offset")->pinUuid);
    connect(graph, lfo->collectPinIdsOfKind(PinKindModulation).outputs.at(0), triggered->triggerPin);
    connect(graph, triggered->valuePin, gain->gainParameter->pinUuid);
    compileAll();
    render(512);
    // The chain has already run once, so these refreshes make both generators seed again inside
    // the counted section.
    triggered->refreshFromParameters();
    freeRunning->refreshFromParameters();
    const float before = gain->gainDb.load();

    AllocationCounter::arm();
    for (int block = 0; block < 40; ++block)
    {
        // Even blocks run at 90 and odd ones at 150, so the tempo changes before each render and
        // the selector has a new frequency to post.
        graph.transport->update(block % 2 == 0 ? 90.0f : 150.0f, 0.0, true, false, 4, 4, std::nullopt);
        Engine::dispatchTransport(runtime.get(), graph.transport->snapshot());
        render(512);
    }
    // Stops the count before the checks below, because the test framework may allocate by itself.
    AllocationCounter::disarm();

    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);
    EXPECT_NE(gain->gainDb.load(), before) << "the triggered generator drew";
    // The frequency is the inverse of the selector's period in milliseconds; 25 ms would give 40
    // Hz. Equality shows that the last tempo change reached the LFO.
    EXPECT_EQ(lfo->parameters.find("freq")->value, 1000.0f / tempo->getTempoMs());
    EXPECT_GT(lfo->parameters.find("offset")->value, 0.0f);
}

} // namespace
