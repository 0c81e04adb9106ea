/*
 * Runs the audio input node and the audio output node through the same channel tests, then checks
 * the sample path of each on its own. A channel is reported as an index from 0 but shown, stored
 * and loaded as a number from 1 to 32; it arrives through the constructor, the channel parameter
 * or a loaded property. Changes are watched from two sides: the node's callbacks, counted by the
 * fixture, and the graph's messages, kept by ChangeRecorder. In the audio tests currentSample is
 * where host and node hand over the sample.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// Constructs the node directly rather than through the registry, so that any channel number can be
// asked for. initialiseNode then creates the parameters and pins. The node is not in the graph
// until a test adds it.
template <typename Node>
std::shared_ptr<Node> makeNode(Graph& graph, int channel)
{
    auto node = std::make_shared<Node>(&graph, channel);
    node->initialiseNode();
    return node;
}

// The input and output nodes share their channel handling; each test runs on both.
template <typename Node>
struct AudioChannelNode : ::testing::Test
{
    std::shared_ptr<Node> make(int channel) { return makeNode<Node>(graph, channel); }

    // Counts the calls of the node's two view callbacks.
    void observe(Node& node)
    {
        // Installed once the node exists, so whatever happens during construction and
        // initialisation stays out of the counts.
        node.onChannelChanged = [this] { ++channelCalls; };
        node.onStatusChanged = [this] { ++statusCalls; };
    }

    // Shown names are this prefix followed by the channel number, as in AIn2 or AOut2.
    static std::string prefix() { return std::is_same_v<Node, AudioInNodeProcessor> ? "AIn" : "AOut"; }

    // Nodes point to this graph, which lives as long as the fixture and so outlasts the nodes a
    // test keeps in local variables.
    Graph graph;
    int channelCalls = 0;
    int statusCalls = 0;
};

using NodeTypes = ::testing::Types<AudioInNodeProcessor, AudioOutNodeProcessor>;
// Each TYPED_TEST below is built once for each listed type, available as TypeParam. The fixture is
// then a dependent base class, which is why its members are reached through this->.
TYPED_TEST_SUITE(AudioChannelNode, NodeTypes);

TYPED_TEST(AudioChannelNode, ConstructorClampsTheChannel)
{
    struct Case
    {
        // number counts from 1, as the constructor takes it; index counts from 0, as the node
        // reports it.
        int number, index;
    };
    // Numbers below 1 give index 0 and numbers above 32 give index 31. The smallest int shows why
    // the limit must come before 1 is taken off: the subtraction would overflow.
    for (const auto& c : { Case { 0, 0 }, Case { -4, 0 }, Case { 1, 0 }, Case { 2, 1 }, Case { 32, 31 },
                           Case { 33, 31 }, Case { std::numeric_limits<int>::max(), 31 },
                           Case { std::numeric_limits<int>::min(), 0 } })
    {
        // Never initialised, so the index comes from the constructor alone.
        TypeParam node(&this->graph, c.number);
        EXPECT_EQ(node.getChannelIndex(), c.index) << c.number;
    }
}

TYPED_TEST(AudioChannelNode, ChannelTwoIsShownAndStoredAsTwo)
{
    auto node = this->make(2);
    EXPECT_EQ(node->getDisplayName(), this->prefix() + "2");
    EXPECT_EQ(node->name, this->prefix() + "2");
    ASSERT_NE(node->channelParameter, nullptr);
    // The member points to the very record the parameter list holds, not to a copy, so a change
    // through either is seen by both.
    EXPECT_EQ(node->channelParameter, node->parameters.find("channel"));
    EXPECT_EQ(node->channelParameter->type, ParameterType::Int);
    EXPECT_EQ(node->channelParameter->intValue, 2);
    EXPECT_EQ(node->channelParameter->intMinimum, 1);
    EXPECT_EQ(node->channelParameter->intMaximum, 32);
    EXPECT_TRUE(node->channelParameter->pinUuid.is_nil()); // the channel has no input pin

    EXPECT_FALSE(node->isRemovable());
    EXPECT_FALSE(node->participatesInVariants());
    EXPECT_EQ(node->preferredNodeSize(), (NodeSize { 160, 75 }));
    // The count a node assumes until setHostChannelCount is called.
    EXPECT_EQ(node->getHostChannelCount(), 2);
}

TYPED_TEST(AudioChannelNode, UserChannelChangeRebuildsTheChainButKeepsTheName)
{
    auto node = this->make(1);
    this->graph.addNode(node);
    this->observe(*node);
    ChangeRecorder recorder(this->graph);

    // 40 is cut to the maximum of 32, index 31. The limiting adds no second notice: the graph gets
    // one PinsChanged and each callback runs once.
    node->setParameterInt(node->channelParameter, 40, ParameterChangeUser);
    EXPECT_EQ(node->getChannelIndex(), 31);
    EXPECT_EQ(recorder.count(GraphChange::PinsChanged), 1);
    EXPECT_EQ(this->channelCalls, 1);
    EXPECT_EQ(this->statusCalls, 1);

    // The display name and title follow the channel, while name stays as it was at creation, so
    // name cannot be used to tell the channel.
    node->setParameterInt(node->channelParameter, 3, ParameterChangeUser);
    EXPECT_EQ(node->getDisplayName(), this->prefix() + "3");
    EXPECT_EQ(node->getTitle(), this->prefix() + "3");
    EXPECT_EQ(node->name, this->prefix() + "1");
}

TYPED_TEST(AudioChannelNode, OnlyADrivenChangeThatKeepsTheChannelIsSilent)
{
    auto node = this->make(3);
    this->graph.addNode(node);
    this->observe(*node);
    ChangeRecorder recorder(this->graph);

    // Calling parameterChanged by hand delivers the notice with the value still at 3, which
    // setting a new value could not do.
    node->parameterChanged(node->channelParameter, ParameterChangeDriven);
    // The counters only go up, so a sum of 0 means that neither callback ran.
    EXPECT_EQ(this->channelCalls + this->statusCalls, 0);

    // A restore that keeps the channel still tells the view, but only user edits rebuild the chain.
    node->parameterChanged(node->channelParameter, ParameterChangeStateApplied);
    EXPECT_EQ(this->channelCalls, 1);
    EXPECT_EQ(this->statusCalls, 1);
    EXPECT_EQ(recorder.count(GraphChange::PinsChanged), 0);
}

TYPED_TEST(AudioChannelNode, HostChannelCountIsNeverNegativeAndRepeatsAreSilent)
{
    auto node = this->make(1);
    this->observe(*node);
    // -3 is stored as 0, which differs from the starting count of 2, so the callbacks run once.
    // The 0 set next equals the stored count and is silent.
    node->setHostChannelCount(-3);
    EXPECT_EQ(node->getHostChannelCount(), 0);
    EXPECT_EQ(this->channelCalls, 1);
    EXPECT_EQ(this->statusCalls, 1);
    node->setHostChannelCount(0);
    EXPECT_EQ(this->channelCalls, 1);
    node->setHostChannelCount(8);
    EXPECT_EQ(node->getHostChannelCount(), 8);
    EXPECT_EQ(this->channelCalls, 2);
}

TYPED_TEST(AudioChannelNode, ChannelTravelsOnlyThroughTheParameterAndTheLoadedProperty)
{
    auto node = this->make(5);
    juce::ValueTree saved { "node" };
    node->saveExtraState(saved);
    EXPECT_EQ(saved.getNumProperties(), 0); // the patch stores the channel as the parameter's value

    // What a restore does: a fresh node of the class, then the saved channel.
    auto restored = std::dynamic_pointer_cast<TypeParam>(createProcessorByType(&this->graph, node->getTypeName()));
    ASSERT_NE(restored, nullptr);
    this->observe(*restored);
    ChangeRecorder recorder(this->graph);
    // Written by hand because saveExtraState leaves the tree empty.
    saved.setProperty("channel", node->channelParameter->intValue.load(), nullptr);
    // The fresh node starts on channel 1, so loading 5 is a real change and has to reach the view
    // callback.
    restored->loadExtraState(saved);
    EXPECT_EQ(restored->getChannelIndex(), 4);
    EXPECT_EQ(restored->channelParameter->intValue, 5);
    EXPECT_EQ(this->channelCalls, 1);
    EXPECT_EQ(recorder.count(GraphChange::PinsChanged), 0); // applied as state, not as a user edit
    EXPECT_EQ(recorder.parameterValues, 0);

    // Loading the channel it already has calls nothing; a tree without the property changes nothing.
    restored->loadExtraState(saved);
    restored->loadExtraState(juce::ValueTree { "node" });
    EXPECT_EQ(this->channelCalls, 1);
    EXPECT_EQ(restored->getChannelIndex(), 4);
}

TYPED_TEST(AudioChannelNode, LoadedChannelIsClampedWhateverItHolds)
{
    struct Case
    {
        juce::var stored;
        int number;
    };
    // 2.9 loses its fraction. 1.0e20 and 2 to the power 40 do not fit an int and must end at 32;
    // keeping only the low 32 bits of the latter would leave 0 and so channel 1. Infinity gives 1,
    // not 32, because a value that is not finite does not count as a large number. Text is read as
    // a number, and text without one gives 1.
    const Case cases[] = { { 3, 3 },          { 40, 32 },       { -7, 1 },         { 2.9, 2 },
                           { 1.0e20, 32 },    { -1.0e20, 1 },   { juce::var(std::numeric_limits<double>::quiet_NaN()), 1 },
                           { juce::var(std::numeric_limits<double>::infinity()), 1 },
                           { "7", 7 },        { "abc", 1 },     { juce::int64 { 1 } << 40, 32 },
                           { true, 1 } };
    for (const auto& c : cases)
    {
        // No row expects 9, so a load that did nothing would fail in each of them.
        auto node = this->make(9);
        juce::ValueTree tree { "node" };
        tree.setProperty("channel", c.stored, nullptr);
        node->loadExtraState(tree);
        EXPECT_EQ(node->channelParameter->intValue, c.number) << c.stored.toString();
        EXPECT_EQ(node->getChannelIndex(), c.number - 1) << c.stored.toString();
    }

    // Before its parameters exist the node takes the channel directly.
    TypeParam bare(&this->graph, 1);
    juce::ValueTree tree { "node" };
    tree.setProperty("channel", 6, nullptr);
    bare.loadExtraState(tree);
    EXPECT_EQ(bare.getChannelIndex(), 5);
}

TYPED_TEST(AudioChannelNode, CloneKeepsChannelAndHostCountButNotMute)
{
    auto node = this->make(5);
    this->graph.addNode(node);
    // 6 differs from the starting count of 2, so a copy that did not take it over would be
    // noticed.
    node->setHostChannelCount(6);
    node->muted = true;

    ChangeRecorder recorder(this->graph);
    auto copy = std::dynamic_pointer_cast<TypeParam>(node->clone());
    ASSERT_NE(copy, nullptr);
    // Not even NodeCloned is sent: cloning one of these nodes tells the graph nothing.
    EXPECT_TRUE(recorder.kinds.empty());
    EXPECT_EQ(copy->getChannelIndex(), 4);
    EXPECT_EQ(copy->channelParameter->intValue, 5);
    EXPECT_EQ(copy->getHostChannelCount(), 6);
    EXPECT_FALSE(copy->muted);
    EXPECT_NE(copy->uuid, node->uuid);
    // The original, AIn5 or AOut5, is in the graph, so the copy gets a 1 after that name. AIn51
    // does not mean channel 51.
    EXPECT_EQ(copy->name, this->prefix() + "51");
    EXPECT_EQ(copy->graph, &this->graph);
}

TEST(AudioInNodeProcessor, ASecondNodeOnTheSameChannelGetsANumberedName)
{
    Graph graph;
    // The first node is added so that the graph knows AIn1 as taken; the second then becomes AIn1
    // with a 1 after it.
    graph.addNode(makeNode<AudioInNodeProcessor>(graph, 1));
    EXPECT_EQ(makeNode<AudioInNodeProcessor>(graph, 1)->name, "AIn11");
}

TEST(AudioInNodeProcessor, PutsTheHostSampleOnItsOutputOnceBound)
{
    Graph graph;
    auto node = makeNode<AudioInNodeProcessor>(graph, 1);
    ASSERT_EQ(node->outputPins.size(), 1u);
    EXPECT_TRUE(node->inputPins.empty());

    node->currentSample = 0.25f;
    node->processSample(); // unbound: there is nowhere to write
    EXPECT_EQ(node->getAudioOutput(0), 0.0f);

    // Constructing the driver binds the pins, so from here on the node has an output slot to write
    // to.
    ModuleSampleDriver driver(*node);
    node->currentSample = -0.5f;
    // The list is empty because the node has no audio input; its sample comes from currentSample.
    EXPECT_EQ(driver.run({}), -0.5f);
    node->reset();
    EXPECT_EQ(node->currentSample, 0.0f);
    EXPECT_EQ(node->getAudioOutput(0), 0.0f);
}

TEST(AudioOutNodeProcessor, KeepsItsInputForTheHostAndIgnoresAMissingBinding)
{
    Graph graph;
    auto node = makeNode<AudioOutNodeProcessor>(graph, 1);
    ASSERT_EQ(node->inputPins.size(), 1u);
    EXPECT_TRUE(node->outputPins.empty());

    // Starts away from 0, so the silence below must have been written by processSample.
    node->currentSample = 0.9f;
    node->processSample(); // unbound: no input slot to read, so it outputs silence
    EXPECT_EQ(node->currentSample, 0.0f);

    ModuleSampleDriver driver(*node);
    // The node has no audio output, so the result is read from currentSample and not from the
    // return value.
    driver.run({ 0.125f });
    EXPECT_EQ(node->currentSample, 0.125f);
    node->reset();
    EXPECT_EQ(node->currentSample, 0.0f);
}

} // namespace
