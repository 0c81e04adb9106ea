/*
 * Checks the life of a module from construction to command handling: set-up, naming, cloning,
 * default answers, per-sample inputs and outputs, and commands for the audio thread. A module is
 * constructed bare, gets its identity and pins from initialiseNode, and is then added to a graph,
 * which is what reserves its name. The input and output tests bind fresh pin ids first, then open
 * a sample and add values, and the generation stamps decide whether a value replaces or adds.
 * Commands go through the graph's queue and are run by whoever consumes it.
 */
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Vostrelle::GraphCore;
using Vostrelle::GraphCore::Testing::makeRecordingModule;
using Vostrelle::GraphCore::Testing::RecordingModule;

namespace
{

TEST(NodeProcessor, InitialiseGivesUuidUniqueNamePinsAndTellsTheView)
{
    Graph graph;
    auto module = std::make_shared<RecordingModule>(&graph, "Gain");
    // Construction alone gives neither an id nor pins; both come from initialiseNode.
    EXPECT_TRUE(module->uuid.is_nil());
    EXPECT_TRUE(module->inputPins.empty());
    int layoutCalls = 0;
    // Installed before the set-up to show that the view is told once for the whole layout, not
    // once per pin.
    module->onPinLayoutChanged = [&] { ++layoutCalls; };
    module->initialiseNode();
    EXPECT_FALSE(module->uuid.is_nil());
    EXPECT_EQ(module->name, "Gain");
    EXPECT_EQ(module->inputPins.size(), 2u);
    EXPECT_EQ(module->outputPins.size(), 1u);
    EXPECT_NE(module->parameters.find("gain"), nullptr);
    EXPECT_EQ(layoutCalls, 1);
}

TEST(NodeProcessor, ASecondInitialiseIsRefusedAndTheModuleKeepsWhatTheFirstGaveIt)
{
    Graph graph;
    auto module = makeRecordingModule(graph, "Gain");
    const auto uuid = module->uuid;
    const auto name = module->name;
    // Copies of the pin ids, so that a set-up which rebuilt the same number of pins with new ids
    // would be noticed.
    const auto inputs = module->collectPinIdsOfKind(PinKindAudio).inputs;
    const auto parameterPins = module->collectPinIdsOfKind(PinKindParameter).inputs;
    int layoutCalls = 0;
    module->onPinLayoutChanged = [&] { ++layoutCalls; };

    // The refusal has to come before anything changes: id, name and pins stay the same and the
    // view hears nothing.
    EXPECT_THROW(module->initialiseNode(), std::logic_error);
    EXPECT_EQ(module->uuid, uuid);
    EXPECT_EQ(module->name, name);
    EXPECT_EQ(module->collectPinIdsOfKind(PinKindAudio).inputs, inputs);
    EXPECT_EQ(module->collectPinIdsOfKind(PinKindParameter).inputs, parameterPins);
    EXPECT_EQ(module->outputPins.size(), 1u);
    EXPECT_EQ(layoutCalls, 0);
}

TEST(NodeProcessor, UniqueNamesCountUpFromTheDisplayName)
{
    Graph graph;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
    {
        auto module = makeRecordingModule(graph, "Gain");
        names.push_back(module->name);
        // The name is picked before the module is added, and adding it is what makes the next one
        // count up.
        graph.addNode(module);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "Gain", "Gain1", "Gain2" }));

    // Renaming a module to its own name, excluding itself, keeps it.
    auto* gain1 = graph.nodes.at(graph.moduleOrder[1]).get();
    // The second argument is the module left out of the clash check; without it a module would
    // collide with its own name.
    EXPECT_EQ(gain1->makeUniqueName("Gain1", gain1), "Gain1");
    // Here the name counts as taken, and the number goes behind the whole of it: "Gain1" becomes
    // "Gain11", not "Gain2".
    EXPECT_EQ(gain1->makeUniqueName("Gain1", nullptr), "Gain11");
}

TEST(NodeProcessor, NamesAreSanitised)
{
    struct Case
    {
        std::string desired, expected;
    };
    Graph graph;
    auto module = makeRecordingModule(graph);
    // Dots and white space are dropped, inside the name too, and a name with nothing left becomes
    // "Node". Bytes outside ASCII pass through unchanged.
    for (const auto& c : { Case { " My.Delay ", "MyDelay" }, Case { " . .. ", "Node" }, Case { "", "Node" },
                           Case { "Tab\tNew\nLine", "TabNewLine" }, Case { "Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f" } })
        EXPECT_EQ(module->makeUniqueName(c.desired, module.get()), c.expected) << c.desired;

    RecordingModule detached(nullptr, "x");
    EXPECT_EQ(detached.makeUniqueName("Test", nullptr), "Test"); // without a graph there is nothing to clash with
}

TEST(NodeProcessor, RenameTakesOnlyANewUniqueSanitisedName)
{
    struct KindsHeard : Graph::Listener
    {
        void graphChanged(const GraphChange& change) override { kinds.push_back(change.kind); }
        void parameterValueChanged(NodeProcessor*, Parameter*, const std::string&) override {}
        std::vector<int> kinds;
    };

    Graph graph;
    auto delay = makeRecordingModule(graph, "Delay");
    auto gain = makeRecordingModule(graph, "Gain");
    graph.addNode(delay);
    graph.addNode(gain);
    KindsHeard listener;
    // Added after both modules, so their arrival is not among the recorded kinds.
    graph.addListener(&listener);
    int displayCalls = 0;
    delay->onStatusChanged = [&] { ++displayCalls; };

    struct Case
    {
        std::string wanted;
        bool renamed;
        std::string nameAfter;
    };
    // The cases build on each other, each starting from the name the last one left. A name that is
    // unchanged, empty after cleaning or already taken is refused, so " . " does not turn into
    // "Node" here. The last case passes beside "Gain" because case counts.
    for (const auto& c : { Case { "My.Delay 2", true, "MyDelay2" }, Case { "MyDelay2", false, "MyDelay2" },
                           Case { " . ", false, "MyDelay2" }, Case { "Gain", false, "MyDelay2" },
                           Case { "gain", true, "gain" } })
    {
        listener.kinds.clear();
        const int callsBefore = displayCalls;
        EXPECT_EQ(delay->setNameIfUnique(c.wanted), c.renamed) << c.wanted;
        EXPECT_EQ(delay->name, c.nameAfter) << c.wanted;
        // A refused rename is silent: no status call and no graph change.
        EXPECT_EQ(displayCalls - callsBefore, c.renamed ? 1 : 0) << c.wanted;
        EXPECT_EQ(listener.kinds, c.renamed ? std::vector<int> { GraphChange::PinsChanged } : std::vector<int> {})
            << c.wanted;
    }
    // The listener is a local that is destroyed before the graph, so it must not stay registered.
    graph.removeListener(&listener);

    RecordingModule detached(nullptr, "x");
    EXPECT_FALSE(detached.setNameIfUnique("Anything")) << "a module outside any graph cannot check uniqueness";
}

TEST(NodeProcessor, ARenamedModuleHoldsItsNewNameForLaterModulesAndFreesTheOldOne)
{
    Graph graph;
    auto gain = makeRecordingModule(graph, "Gain");
    graph.addNode(gain);
    ASSERT_TRUE(gain->setNameIfUnique("Level"));

    EXPECT_TRUE(graph.isNodeNameTaken("Level", nullptr));
    // The names in use must follow the rename in both directions, or the old name would stay
    // blocked and the new one could be given out twice.
    EXPECT_FALSE(graph.isNodeNameTaken("Gain", nullptr));
    auto newcomer = makeRecordingModule(graph, "x");
    EXPECT_NE(newcomer->makeUniqueName("Level", nullptr), "Level") << "a new module must not take the renamed one's name";
    EXPECT_EQ(newcomer->makeUniqueName("Gain", nullptr), "Gain");
}

TEST(NodeProcessor, CloneIsANewModuleOfTheSameGraph)
{
    Graph graph;
    auto module = makeRecordingModule(graph, "Gain");
    graph.addNode(module);
    // The clone comes back already initialised, with its own id and the next free name, since the
    // original in the graph holds "Gain".
    auto copy = module->clone();
    EXPECT_NE(copy->uuid, module->uuid);
    EXPECT_EQ(copy->name, "Gain1");
    EXPECT_EQ(copy->graph, &graph);
    EXPECT_EQ(copy->getTypeName(), module->getTypeName());
}

TEST(NodeProcessor, DefaultsOfTheVirtualOperations)
{
    Graph graph;
    auto module = makeRecordingModule(graph, "Gain");
    EXPECT_EQ(module->getTitle(), "Gain");
    EXPECT_TRUE(module->participatesInVariants());
    EXPECT_EQ(module->capabilityFlags(), 0);
    EXPECT_FALSE(module->hasCapability(CapabilityStepsTransport));
    EXPECT_TRUE(module->isRemovable());
    EXPECT_TRUE(module->allowsMultipleConnections());
    EXPECT_FALSE(module->preferredNodeSize().has_value());
    EXPECT_FALSE(module->saveBindingState().isValid());
    EXPECT_FALSE(module->isBindingStateKey("automationIndex"));
    // Without an override a module works sample by sample, which is why its block size is 1 and it
    // adds no latency.
    EXPECT_EQ(module->blockSize(), 1);
    EXPECT_FALSE(module->processesBlocks());
    EXPECT_EQ(module->latencySamples(), 0);
    EXPECT_FALSE(module->createContextMenuCommand("generate-random", {}).has_value());
    std::vector<NodeContextMenuItem> items;
    module->addContextMenuItems({}, items);
    EXPECT_TRUE(items.empty());

    module->addParameterSection("main", "Main", true);
    ASSERT_EQ(module->parameterSections.size(), 1u);
    EXPECT_EQ(module->parameterSections[0].reserved1, -1);
    EXPECT_TRUE(module->parameterSections[0].flag);
}

struct CapableModule : RecordingModule
{
    using RecordingModule::RecordingModule;
    // In bits this is 64 + 32 + 1, several flags at once, so a test for equality with one
    // capability would fail.
    int capabilityFlags() const override { return 97; }
};

TEST(NodeProcessor, HasCapabilitySharesABit)
{
    Graph graph;
    CapableModule module(&graph);
    EXPECT_TRUE(module.hasCapability(CapabilityStepsTransport));
    // One shared bit is enough: the module lacks the chain-exit flag, as the next line shows, yet
    // the combined mask still matches.
    EXPECT_TRUE(module.hasCapability(CapabilitySignalSource | CapabilityChainExit));
    EXPECT_FALSE(module.hasCapability(CapabilityChainExit));
}

struct PerSampleIo : ::testing::Test
{
    Graph graph;
    std::shared_ptr<RecordingModule> module = makeRecordingModule(graph);

    // Gives the module new random pin ids on every call and uses the same lists for audio and
    // control, so both sides have equal sizes.
    void bind(int inputs, int outputs)
    {
        PinIdLists lists;
        for (int i = 0; i < inputs; ++i)
            lists.inputs.push_back(graph.generateUuid());
        for (int i = 0; i < outputs; ++i)
            lists.outputs.push_back(graph.generateUuid());
        module->bindAudioIo(lists);
        module->bindControlIo(lists);
    }
};

TEST_F(PerSampleIo, ValuesOfOneSampleSumAndTheNextSampleReplaces)
{
    bind(1, 1);
    module->beginAudioSample();
    module->addAudioInput(0, 0.25f);
    module->addAudioInput(0, 0.5f);
    EXPECT_FLOAT_EQ(module->audioInputs[0], 0.75f);
    // Opening a new sample makes the first value replace the old sum and the second add to it: 0.1
    // + 0.1 = 0.2, not 0.95.
    module->beginAudioSample();
    module->addAudioInput(0, 0.1f);
    module->addAudioInput(0, 0.1f);
    EXPECT_FLOAT_EQ(module->audioInputs[0], 0.2f);
}

TEST_F(PerSampleIo, ControlInputsHoldBetweenSteps)
{
    bind(1, 1);
    module->beginControlSample();
    module->addControlInput(0, 0.3f);
    // Steps without a new value leave the control input at 0.3 and do not clear it.
    for (int i = 0; i < 3; ++i)
        module->beginControlSample();
    EXPECT_FLOAT_EQ(module->controlInputs[0], 0.3f);
}

TEST_F(PerSampleIo, OutOfRangeIndexesAreIgnored)
{
    bind(2, 1);
    module->audioOutputs[0] = 0.5f;
    module->beginAudioSample();
    // With two inputs the valid indexes are 0 and 1, so 2 is the first one past the end. All three
    // must be dropped without touching memory.
    for (const int index : { 2, -1, 1000 })
        module->addAudioInput(index, 1.0f);
    EXPECT_EQ(module->audioInputs, (std::vector<float> { 0.0f, 0.0f }));
    EXPECT_FLOAT_EQ(module->getAudioOutput(0), 0.5f);
    // Reading an output that does not exist gives silence, not an error.
    EXPECT_FLOAT_EQ(module->getAudioOutput(1), 0.0f);
    EXPECT_FLOAT_EQ(module->getAudioOutput(-1), 0.0f);
    EXPECT_FLOAT_EQ(module->getControlOutput(5), 0.0f);
}

TEST_F(PerSampleIo, GenerationWrapClearsStamps)
{
    bind(1, 0);
    // Puts the counter at its last value, so that the next sample makes it wrap.
    module->audioGeneration = 0xFFFFFFFFu;
    module->addAudioInput(0, 0.4f);
    module->beginAudioSample();
    // The counter goes to 1 and skips 0, because 0 is the stamp of an input not yet written. The
    // stamps are cleared too, or old ones could match a later generation and new values would be
    // added to stale ones.
    EXPECT_EQ(module->audioGeneration, 1u);
    EXPECT_EQ(module->audioInputStamps[0], 0u);
    module->addAudioInput(0, 0.1f);
    EXPECT_FLOAT_EQ(module->audioInputs[0], 0.1f);
}

TEST_F(PerSampleIo, RebindingAndResetZeroEverything)
{
    bind(2, 1);
    module->beginAudioSample();
    module->addAudioInput(1, 0.7f);
    // Binding again with other sizes rebuilds all the buffers; the 0.7 from the earlier binding
    // must not survive in them.
    bind(3, 2);
    EXPECT_EQ(module->audioInputs, std::vector<float>(3, 0.0f));
    EXPECT_EQ(module->audioInputStamps, std::vector<std::uint32_t>(3, 0u));
    EXPECT_EQ(module->audioOutputs.size(), 2u);
    EXPECT_EQ(module->audioGeneration, 1u);
    // The map from pin id to index is rebuilt as well, so the third id leads to index 2.
    EXPECT_EQ(module->audioInputIndex.at(module->audioInputPinIds[2]), 2);

    module->beginAudioSample();
    module->addAudioInput(0, 0.3f);
    module->controlOutputs[1] = 0.9f;
    module->reset();
    EXPECT_EQ(module->audioInputs, std::vector<float>(3, 0.0f));
    EXPECT_EQ(module->controlOutputs, std::vector<float>(2, 0.0f));
    EXPECT_EQ(module->audioGeneration, 1u);
    // A reset clears values and stamps but keeps the binding, so pin ids still lead to their
    // indexes.
    EXPECT_EQ(module->findControlOutputIndex(module->controlOutputPinIds[1]), 1);
    EXPECT_FALSE(module->findControlOutputIndex(graph.generateUuid()).has_value());
}

// Adds nothing; it exists as a class of its own that a plain recording module is not an instance
// of.
struct OtherModule : RecordingModule
{
    using RecordingModule::RecordingModule;
};

TEST(NodeProcessor, AudioThreadCommandsReachOnlyTheirOwnClass)
{
    Graph graph;
    auto module = makeRecordingModule(graph);
    int applied = 0;
    module->submitAudioThreadCommandForThis<RecordingModule>([&](RecordingModule&) { ++applied; });
    // A command for the wrong class is still queued, which is why the count is 2. The class is
    // checked only when the command runs, and there it does nothing.
    module->submitAudioThreadCommandForThis<OtherModule>([&](OtherModule&) { ++applied; });
    EXPECT_EQ(graph.queuedCommandCount(), 2u);
    // The consumer gets the target's id with each command and has to supply the module itself.
    graph.consumeCommands([&](const uuids::uuid& id, Graph::Command& fn) {
        EXPECT_EQ(id, module->uuid);
        fn(*module);
    });
    EXPECT_EQ(applied, 1);

    // Without a graph there is no queue to submit to, so the call must cope with the null pointer.
    RecordingModule detached(nullptr);
    detached.submitAudioThreadCommandForThis<RecordingModule>([&](RecordingModule&) { ++applied; });
    EXPECT_EQ(graph.queuedCommandCount(), 0u);
}

} // namespace
