/*
 * Exercises the 128 host programs that stand in front of a patch's variants, from the list the
 * host sees to the values and the sound that result. A program request is only noted by the host's
 * call; the message thread's timer later turns it into the active variant, so tests pump the
 * message loop before they look at parameters or render. Other tests apply variants by name, or
 * write the active name directly and then refresh the state derived from it. The fixture starts
 * each test with empty variants, the base active and both gains at 0 dB, so program n stands for
 * the nth variant a test adds.
 */
#include "plugin/ProcessorTestSupport.h"

#include "serialization/VariantOperations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Vostrelle::Quillmere::Tests::ProcessorFixture;
namespace Ser = Vostrelle::Quillmere::Serialization;

namespace
{

// Counts only notices flagged as a program change, so other changes reported through the same
// callback do not disturb the totals the tests compare.
struct ProgramChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++notices;
    }
    int notices = 0;
};

// Turns decibels into an amplitude factor: 0 dB gives 1, 6 dB about 1.995 and -12 dB about 0.251.
float gainFactor(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// The init patch with a gain "Gain" between input 1 and output 1 and an unconnected gain "Trim"; the
// document's base is captured from it, as a patch load does.
class Programs : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor->prepareToPlay(48000.0, 512);
        ASSERT_TRUE(waitForChain());

        auto in = moduleNamed("AIn1");
        auto out = moduleNamed("AOut1");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        // The ids are gathered first and the cables removed in a second loop, because removing an
        // edge while iterating over the graph's edges would invalidate the iteration.
        std::vector<uuids::uuid> cables;
        for (const auto& [id, edge] : graph().edges)
            if (edge.sourceNode == in->uuid)
                cables.push_back(id);
        for (const auto& id : cables)
            graph().removeEdge(id);
        gain = addGain("Gain");
        trim = addGain("Trim");
        ASSERT_TRUE(graph()
                        .connect(in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0),
                                 gain->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0))
                        .has_value());
        ASSERT_TRUE(graph()
                        .connect(gain->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0),
                                 out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0))
                        .has_value());

        auto& variants = variantsOf();
        // Emptied before the base states are taken, so that they describe the graph just built,
        // with both gains at 0 dB, and the first variant a test adds becomes program 1.
        variants = {};
        Ser::ensureBaseStates(variants, graph(), nullptr);
        // The name is written directly, which applies no values; the refresh after it brings the
        // state derived from the name into step.
        processor->getVariantRuntime().active = "Default";
        processor->refreshActiveVariantState();
        processor->addListener(&counter);
        ASSERT_TRUE(waitForChain());
    }

    void TearDown() override
    {
        // The counter is a member of this class and goes before the base class's members do, so it
        // has to leave the processor's listener list while both still exist.
        processor->removeListener(&counter);
        ProcessorFixture::TearDown();
    }

    // Gives the first module of that name in the collected order, or null when there is none.
    std::shared_ptr<GraphCore::NodeProcessor> moduleNamed(const std::string& name)
    {
        for (const auto& module : Ser::collectGraphNodeProcessors(graph()))
            if (module->name == name)
                return module;
        return nullptr;
    }

    std::shared_ptr<GraphCore::NodeProcessor> addGain(const std::string& name)
    {
        auto module = GraphCore::createProcessorByType(&graph(), "GainProcessor");
        module->name = name;
        graph().addNode(module);
        return module;
    }

    Ser::PatchVariants& variantsOf() { return processor->getPatchDocument().variants; }

    // A variant setting the "gain" of each named module.
    void addVariant(const juce::String& name, const std::vector<std::pair<GraphCore::NodeProcessor*, float>>& gains)
    {
        Ser::PatchVariant variant;
        variant.name = name;
        for (const auto& [module, db] : gains)
        {
            // The entry carries both the uuid and the name of the module, and only its "gain";
            // every other parameter stays unset by the variant.
            Ser::VariantScopeEntry entry;
            entry.uuid = module->uuid;
            entry.name = module->name;
            entry.values.emplace("gain", static_cast<double>(db));
            variant.modules.entries.push_back(entry);
        }
        // The position decides the program number: program 0 is the base, so the variant at index
        // 0 is program 1.
        variantsOf().variants.push_back(variant);
    }

    static float dbOf(const std::shared_ptr<GraphCore::NodeProcessor>& module)
    {
        return module->parameters.find("gain")->value;
    }

    // Marks the change as a user's, the kind of edit the tests on dirty values depend on.
    static void setDb(const std::shared_ptr<GraphCore::NodeProcessor>& module, float db)
    {
        module->setParameterFloat(module->parameters.find("gain"), db, GraphCore::ParameterChangeUser);
    }

    // Lets the message thread run, the processor's timer included, until `condition` holds; the bound only
    // keeps a fault from hanging.
    static bool pumpUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (condition())
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        // One last check, so that a condition met by the final dispatch before the deadline still
        // counts.
        return condition();
    }

    // A pending program of -1 means no request is waiting. It also reads -1 before any request, so
    // this is useful only after setCurrentProgram has stored one.
    bool waitForTimerToTakeTheProgram()
    {
        return pumpUntil([this] { return processor->getPendingProgram() == -1; });
    }

    bool rendersGainOf(float db)
    {
        // The rendered input holds 0.5 on every sample, so 6 dB is expected as about 0.998 and -12
        // dB as about 0.126. Blocks repeat until the last sample of one matches, which leaves a
        // gradual gain change time to finish.
        const float expected = 0.5f * gainFactor(db);
        return renderUntil([expected](const juce::AudioBuffer<float>& block) {
            return std::abs(block.getSample(0, block.getNumSamples() - 1) - expected) < 1.0e-4f;
        });
    }

    ProgramChangeCounter counter;
    std::shared_ptr<GraphCore::NodeProcessor> gain;
    std::shared_ptr<GraphCore::NodeProcessor> trim;
};

TEST_F(Programs, TheHostSeesAFixedListOfProgramsWhateverThePatchHolds)
{
    addVariant("Quiet", { { gain.get(), -12.0f } });
    addVariant("Loud", { { gain.get(), 6.0f } });

    // The two variants added above change neither the count nor the names: program 1 stays
    // "Variant 1", not "Quiet". Indices outside 0 to 127 give an empty name.
    EXPECT_EQ(processor->getNumPrograms(), 128);
    const std::vector<std::pair<int, juce::String>> names {
        { 0, "Default" }, { 1, "Variant 1" }, { 2, "Variant 2" }, { 5, "Variant 5" },
        { 127, "Variant 127" }, { 128, "" }, { -1, "" }, { 1000, "" },
    };
    for (const auto& [index, name] : names)
        EXPECT_EQ(processor->getProgramName(index), name) << index;
}

TEST_F(Programs, ASelectedProgramIsAppliedAtTheNextTimerTickAndHeard)
{
    addVariant("Quiet", { { gain.get(), -12.0f } });
    addVariant("Loud", { { gain.get(), 6.0f } });
    ASSERT_TRUE(rendersGainOf(0.0f));

    processor->setCurrentProgram(2);
    // The message loop has not run since the request, so the timer cannot have taken it yet.
    EXPECT_EQ(dbOf(gain), 0.0f) << "nothing is applied by the host's call itself";
    EXPECT_EQ(processor->getCurrentProgram(), 0);

    ASSERT_TRUE(waitForTimerToTakeTheProgram());
    EXPECT_EQ(dbOf(gain), 6.0f);
    EXPECT_EQ(processor->getCurrentProgram(), 2);
    EXPECT_EQ(processor->getVariantRuntime().active, "Loud");
    EXPECT_TRUE(rendersGainOf(6.0f));
    // The notice is pumped for separately, since it need not have arrived by the time the values
    // have changed.
    EXPECT_TRUE(pumpUntil([this] { return counter.notices == 1; })) << "the host hears of the new program";

    processor->setCurrentProgram(0);
    ASSERT_TRUE(waitForTimerToTakeTheProgram());
    EXPECT_EQ(dbOf(gain), 0.0f);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(processor->getVariantRuntime().active, "Default");
    EXPECT_TRUE(rendersGainOf(0.0f));
    EXPECT_TRUE(pumpUntil([this] { return counter.notices == 2; }));
}

TEST_F(Programs, AProgramWithoutAVariantChangesNothing)
{
    addVariant("One", { { gain.get(), -1.0f } });
    addVariant("Two", { { gain.get(), -2.0f } });
    addVariant("Three", { { gain.get(), -3.0f } });
    // An edit away from the base's 0 dB, so that applying the base by mistake would show as well
    // as applying a variant.
    setDb(gain, -5.0f);

    // A valid program number, but only three variants exist. The request is still taken from the
    // queue, without any effect or notice.
    processor->setCurrentProgram(5);
    ASSERT_TRUE(waitForTimerToTakeTheProgram());
    EXPECT_EQ(dbOf(gain), -5.0f);
    EXPECT_EQ(processor->getVariantRuntime().active, "Default");
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(counter.notices, 0);
    EXPECT_TRUE(rendersGainOf(-5.0f));

    // Numbers outside the list are refused in the call itself, so nothing is pending even before
    // the message loop runs.
    for (const int outside : { 128, -1, -2 })
    {
        processor->setCurrentProgram(outside);
        EXPECT_EQ(processor->getPendingProgram(), -1) << outside;
    }
}

TEST_F(Programs, SwitchingKeepsTheBaseAndTheVariantsApart)
{
    addVariant("A", { { gain.get(), -12.0f } });
    addVariant("B", { { gain.get(), -20.0f } });

    // A change made while the base is active is dropped when the base is left, and the patch is exactly as
    // dirty as it was when the base became active.
    ASSERT_TRUE(processor->applyVariantByName("Default"));
    // Remembered rather than assumed to be false, because the setup and the added variants may
    // have left the values dirty either way.
    const bool dirtyWhenBaseBecameActive = processor->isValueDirty();
    setDb(trim, -3.0f);
    EXPECT_TRUE(processor->isValueDirty());
    ASSERT_TRUE(processor->applyVariantByName("A"));
    EXPECT_EQ(dbOf(trim), 0.0f);
    EXPECT_EQ(dbOf(gain), -12.0f);
    EXPECT_EQ(processor->isValueDirty(), dirtyWhenBaseBecameActive);

    // Under A: a value A does not set survives into the base and under B; one A sets gives way.
    setDb(trim, -2.0f);
    // A sets the gain to -12 dB, so this -1 dB belongs to no stored state: B brings -20 dB, and
    // the base later returns to its own 0 dB. The trim's -2 dB, which neither variant sets,
    // carries through both switches.
    setDb(gain, -1.0f);
    ASSERT_TRUE(processor->applyVariantByName("B"));
    EXPECT_EQ(dbOf(trim), -2.0f);
    EXPECT_EQ(dbOf(gain), -20.0f);
    // Surrounding spaces and case are ignored, and "base" is another name for the base that is
    // reported as "Default".
    ASSERT_TRUE(processor->applyVariantByName(" base "));
    EXPECT_EQ(processor->getVariantRuntime().active, "Default");
    EXPECT_EQ(dbOf(trim), -2.0f);
    EXPECT_EQ(dbOf(gain), 0.0f);

    // Applying the active variant again puts its stored values back; the name is found ignoring case.
    ASSERT_TRUE(processor->applyVariantByName("b"));
    setDb(gain, 3.0f);
    ASSERT_TRUE(processor->applyVariantByName("  B"));
    EXPECT_EQ(dbOf(gain), -20.0f);
    EXPECT_EQ(processor->getVariantRuntime().active, "B");

    // An unknown name is refused and leaves both the active variant and its values as they were.
    EXPECT_FALSE(processor->applyVariantByName("Nosuch"));
    EXPECT_EQ(processor->getVariantRuntime().active, "B");
    EXPECT_EQ(dbOf(gain), -20.0f);
}

TEST_F(Programs, TheCurrentProgramFollowsTheActiveNameWithinTheFirst127Variants)
{
    addVariant("Lead", { { gain.get(), -1.0f } });
    addVariant("Base", { { gain.get(), -2.0f } });
    // Lead and Base take positions 1 and 2, so each Vn sits at position n. V127 is therefore the
    // last variant with a program, while V128 to V130 have none and read as program 0.
    for (int n = 3; n <= 130; ++n)
        addVariant("V" + juce::String(n), { { gain.get(), -3.0f } });

    const std::vector<std::pair<juce::String, int>> cases {
        { "LEAD", 1 }, { " V5 ", 5 }, { "V127", 127 }, { "v129", 0 }, { "Base", 0 }, { "Nosuch", 0 }, { "Default", 0 },
    };
    for (const auto& [active, program] : cases)
    {
        processor->getVariantRuntime().active = active;
        processor->refreshActiveVariantState();
        EXPECT_EQ(processor->getCurrentProgram(), program) << active;
    }

    // The variant named Base is a program, but its name always means the base.
    processor->getVariantRuntime().active = "Lead";
    processor->refreshActiveVariantState();
    setDb(gain, -7.0f);
    // Position 2 holds the variant named Base with -2 dB. Ending at 0 dB instead shows that its
    // name led to the base, and that the -7 dB edit made under Lead was dropped.
    processor->setCurrentProgram(2);
    ASSERT_TRUE(waitForTimerToTakeTheProgram());
    EXPECT_EQ(processor->getVariantRuntime().active, "Default");
    EXPECT_EQ(dbOf(gain), 0.0f);
}

TEST_F(Programs, TheActiveVariantsParametersLeaveOutCableDrivenOnes)
{
    auto constant = GraphCore::createProcessorByType(&graph(), "ControlConstantProcessor");
    ASSERT_NE(constant, nullptr);
    graph().addNode(constant);
    addVariant("Both", { { gain.get(), -6.0f }, { trim.get(), -6.0f } });
    processor->getVariantRuntime().active = "Both";
    processor->refreshActiveVariantState();

    auto* gainParameter = gain->parameters.find("gain");
    auto* trimParameter = trim->parameters.find("gain");
    EXPECT_TRUE(processor->getActiveVariantParameters().contains(gainParameter));
    EXPECT_TRUE(processor->getActiveVariantParameters().contains(trimParameter));
    // Checked before the cable exists, so the change seen below can only come from connecting it.
    EXPECT_FALSE(processor->getCableDrivenParameters().contains(trimParameter));

    // A new cable is a structure change: the sets follow it without being asked.
    ASSERT_TRUE(graph().connect(constant->outputPins.begin()->first, trimParameter->pinUuid).has_value());
    EXPECT_TRUE(processor->getCableDrivenParameters().contains(trimParameter));
    EXPECT_FALSE(processor->getActiveVariantParameters().contains(trimParameter));
    EXPECT_TRUE(processor->getActiveVariantParameters().contains(gainParameter));
}

// The sets follow the structure once it settles, not at every change; a user edit in between still knows
// which parameters a cable drives.
TEST_F(Programs, AnEditRightAfterANewCableLeavesTheValuesClean)
{
    auto constant = GraphCore::createProcessorByType(&graph(), "ControlConstantProcessor");
    ASSERT_NE(constant, nullptr);
    graph().addNode(constant);
    auto* trimParameter = trim->parameters.find("gain");
    ASSERT_TRUE(graph().connect(constant->outputPins.begin()->first, trimParameter->pinUuid).has_value());
    // Cleared after the cable is made, so only the edits below can raise the flag. The message
    // loop is not run in between, which keeps the edit ahead of any deferred update of the sets.
    processor->setValuesModified(false);

    trim->setParameterFloat(trimParameter, -3.0f, GraphCore::ParameterChangeUser);
    EXPECT_FALSE(processor->isValueDirty()) << "a cable drives it";
    // The gain has no cable, so the same edit does count; this shows the flag was still able to
    // rise.
    gain->setParameterFloat(gain->parameters.find("gain"), -3.0f, GraphCore::ParameterChangeUser);
    EXPECT_TRUE(processor->isValueDirty());
}

} // namespace
