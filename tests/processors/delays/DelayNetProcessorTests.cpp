/*
 * Tests a node that mixes the returns of several delay paths through a matrix, scales them by a
 * feedback amount and adds the source to each path's send. NetRig wires the node straight to host
 * inputs and outputs and renders one sample at a time, so the test supplies the returns itself and
 * needs no delay lines. The number of paths sets the pins at once but reaches the audio only at a
 * binding, so the rig settles it before it connects and compiles. Other tests look at the declared
 * pins, at rebinding and at cloning.
 */
#include "engine/ChainTestSupport.h"
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/delays/DelayNetProcessor.h"
#include "serialization/GraphStateJson.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
namespace Serialization = Vostrelle::Quillmere::Serialization;

namespace
{

// Gives a node that isn't yet in the graph's node list; a test that compiles or clones adds it
// itself. The cast gives null if the registry doesn't return this type.
std::shared_ptr<DelayNetProcessor> makeNet(Graph& graph)
{
    return std::dynamic_pointer_cast<DelayNetProcessor>(createProcessorByType(&graph, "DelayNetProcessor"));
}

// Host input 1 is the source and inputs 2 … N+1 the paths' returns; host outputs 1 … N take the sends.
struct NetRig
{
    // The order matters: the family size decides which pins exist, the pins have to be there
    // before they are connected, and compiling takes the finished graph.
    NetRig(int paths, int mode, float feedback)
    {
        net = makeNet(graph);
        graph.addNode(net);
        net->setPinFamilySize("paths", paths);
        net->setParameterInt(net->modeParameter, mode, ParameterChangeUser);
        net->setParameterFloat(net->feedbackParameter, feedback, ParameterChangeUser);
        // Collected after the resize, as a list taken earlier wouldn't match the new paths. Input
        // 0 is the source and input i the return of path i.
        const auto audio = net->collectPinIdsOfKind(PinKindAudio);
        EXPECT_EQ(audio.inputs.size(), static_cast<std::size_t>(paths + 1));
        for (int i = 0; i <= paths; ++i)
            connect(graph, ioPin(*addAudioIn(graph, i + 1)), audio.inputs.at(static_cast<std::size_t>(i)));
        for (int i = 0; i < paths; ++i)
            connect(graph, audio.outputs.at(static_cast<std::size_t>(i)), ioPin(*addAudioOut(graph, i + 1)));
        chain = compile(graph, paths + 1, paths);
        // One input channel more than outputs, for the source, and room for a single sample.
        buffers = std::make_unique<HostBuffers>(paths + 1, paths, 1);
    }

    // One sample with the given source and returns; the sends it produces.
    std::vector<float> run(float source, const std::vector<float>& returns)
    {
        // Return i goes to buffer i + 1, since buffer 0 holds the source. The vector must not hold
        // more entries than there are paths.
        buffers->inputs[0][0] = source;
        for (std::size_t i = 0; i < returns.size(); ++i)
            buffers->inputs[i + 1][0] = returns[i];
        buffers->render(*chain, 0, 1);
        std::vector<float> sends;
        for (const auto& channel : buffers->outputs)
            sends.push_back(channel[0]);
        return sends;
    }

    // Reverse destruction removes the buffers and the compiled chain before the node and the graph
    // they were built from.
    Graph graph;
    std::shared_ptr<DelayNetProcessor> net;
    std::unique_ptr<Vostrelle::Quillmere::Engine::CompiledAudioChain> chain;
    std::unique_ptr<HostBuffers> buffers;
};

TEST(DelayNetProcessor, DeclaresItsGroupsThePathsFamilyAndItsEndpoints)
{
    Graph graph;
    auto net = makeNet(graph);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->getDisplayName(), "DelayNet");
    EXPECT_EQ(net->parameters.parameterOrder, (std::vector<std::string> { "feedback", "mode" }));
    EXPECT_FALSE(net->modeParameter->hasPin);
    EXPECT_EQ(net->modeParameter->enumName, "DelayNetMode");

    // Each group becomes one string of id, label, flag and size range, so a single comparison
    // covers the contents and the order, and a failure prints them all.
    std::vector<std::string> groups;
    for (const auto side : { PinSide::Input, PinSide::Output })
        for (const auto& id : net->pinLayout(side).groupOrder)
        {
            const auto& group = net->pinLayout(side).groups.at(id);
            groups.push_back(group.id + " " + group.label + " " + std::to_string(group.flagged) + " "
                             + std::to_string(group.minimum) + "-" + std::to_string(group.maximum));
        }
    // The model keeps a side's groups in kind order: the audio groups before the parameter group.
    EXPECT_EQ(groups, (std::vector<std::string> { "source Source 0 1-1", "fb Feedback 1 2-24", "controls Controls 0 1-1",
                                                  "out Out 1 2-24" }));

    // Two paths by default: the source and two returns come in, two sends go out. Because of the
    // source, index 1 is path 1 among the inputs but path 2 among the outputs.
    const auto audio = net->collectPinIdsOfKind(PinKindAudio);
    ASSERT_EQ(audio.inputs.size(), 3u);
    ASSERT_EQ(audio.outputs.size(), 2u);
    // In a patch file each follows the module's name: "dlynet.in1", "dlynet.paths.path1.feedback" ...
    EXPECT_EQ(Serialization::formatPinEndpoint(*net, PinSide::Input, audio.inputs[0]), "in1");
    EXPECT_EQ(Serialization::formatPinEndpoint(*net, PinSide::Input, audio.inputs[1]), "paths.path1.feedback");
    EXPECT_EQ(Serialization::formatPinEndpoint(*net, PinSide::Output, audio.outputs[1]), "paths.path2.out");
    EXPECT_EQ(Serialization::formatPinEndpoint(*net, PinSide::Input, net->feedbackParameter->pinUuid), "feedback");
}

TEST(DelayNetProcessor, MixesTheReturnsAndAddsTheSourceToEveryPath)
{
    const float root3 = 1.0f / std::sqrt(3.0f);
    struct Case
    {
        const char* what;
        int paths;
        int mode;
        float feedback;
        float source;
        std::vector<float> returns;
        std::vector<float> sends;
    };
    // Classic with 4 paths uses a matrix of plus and minus 1/2: return 1 gives 0.5 everywhere,
    // return 2 alternates in sign. The reflection gives each path 2/N of a return and takes 1 off
    // the path it came from: 2/3 and -1/3 for three paths, 0.25 and -0.75 for eight. The source is
    // then added, at 1/sqrt(N) in classic mode and at full level in diffusion. In the last case
    // feedback turns the return's 0.707 into -0.707, which cancels the source's 0.707 on both
    // paths.
    const Case cases[] = {
        { "classic 4: the normalised Hadamard matrix", 4, DelayNetClassic, 1.0f, 0.0f, { 1, 0, 0, 0 },
          { 0.5f, 0.5f, 0.5f, 0.5f } },
        { "classic 4: its sign pattern", 4, DelayNetClassic, 1.0f, 0.0f, { 0, 1, 0, 0 }, { 0.5f, -0.5f, 0.5f, -0.5f } },
        { "classic 4: the source at 1/sqrt(4)", 4, DelayNetClassic, 1.0f, 1.0f, { 0, 0, 0, 0 },
          { 0.5f, 0.5f, 0.5f, 0.5f } },
        { "classic 3: the reflection, the source at 1/sqrt(3)", 3, DelayNetClassic, 1.0f, 1.0f, { 1, 0, 0 },
          { -1.0f / 3.0f + root3, 2.0f / 3.0f + root3, 2.0f / 3.0f + root3 } },
        { "diffusion 8: the reflection", 8, DelayNetDiffusion, 1.0f, 0.0f, { 1, 0, 0, 0, 0, 0, 0, 0 },
          { -0.75f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f } },
        { "diffusion 8: the source at full level", 8, DelayNetDiffusion, 1.0f, 1.0f, { 1, 0, 0, 0, 0, 0, 0, 0 },
          { 0.25f, 1.25f, 1.25f, 1.25f, 1.25f, 1.25f, 1.25f, 1.25f } },
        { "feedback -1 turns the returns, not the source", 2, DelayNetClassic, -1.0f, 1.0f, { 1, 0 },
          { 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
    {
        NetRig rig(c.paths, c.mode, c.feedback);
        const auto sends = rig.run(c.source, c.returns);
        // Fatal, because the loop below indexes both lists by the length of one.
        ASSERT_EQ(sends.size(), c.sends.size()) << c.what;
        for (std::size_t i = 0; i < sends.size(); ++i)
            EXPECT_NEAR(sends[i], c.sends[i], 1e-6f) << c.what << ", path " << i + 1;
    }
}

TEST(DelayNetProcessor, APathCountChangeReachesTheAudioAtTheNextBinding)
{
    Graph graph;
    auto net = makeNet(graph);
    net->setPinFamilySize("paths", 8);
    // Building the driver binds the module, and that is when pathCount takes over the size of the
    // family.
    ModuleSampleDriver eight(*net);
    EXPECT_EQ(net->pathCount.load(), 8);

    net->setPinFamilySize("paths", 4);
    const auto audio = net->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 5u);
    EXPECT_EQ(audio.outputs.size(), 4u);
    EXPECT_EQ(net->findPinFamily("paths")->members.size(), 4u);
    // The pins already show four paths while the audio side still works with eight; the count it
    // uses doesn't change between bindings.
    EXPECT_EQ(net->pathCount.load(), 8);
    ModuleSampleDriver four(*net);
    EXPECT_EQ(net->pathCount.load(), 4);
    // Only the source sounds, so the feedback amount plays no part. The fourth send is 1/sqrt(4) =
    // 0.5; with the old count of eight the same rule would give about 0.354.
    four.run({ 1.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    EXPECT_NEAR(net->getAudioOutput(3), 0.5f, 1e-6f);
}

TEST(DelayNetProcessor, CloneKeepsThePathCountFeedbackAndMode)
{
    Graph graph;
    auto net = makeNet(graph);
    graph.addNode(net);
    net->setPinFamilySize("paths", 6);
    net->setParameterFloat(net->feedbackParameter, -0.3f, ParameterChangeUser);
    net->setParameterInt(net->modeParameter, DelayNetDiffusion, ParameterChangeUser);
    net->muted = true;

    // Listens from here on, so the one NodeCloned notice counted below belongs to the clone call.
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<DelayNetProcessor>(net->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->findPinFamily("paths")->members.size(), 6u);
    EXPECT_EQ(copy->feedbackParameter->value, -0.3f);
    // Feedback and mode exist twice, as a parameter and as an atomic value. Both are checked,
    // since a copy of the parameter alone would leave the atomic at its default.
    EXPECT_EQ(copy->feedback.load(), -0.3f);
    EXPECT_EQ(copy->modeParameter->intValue, DelayNetDiffusion);
    EXPECT_EQ(copy->mode.load(), DelayNetDiffusion);
}

} // namespace
