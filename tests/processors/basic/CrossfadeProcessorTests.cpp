/*
 * Checks a module that blends two audio inputs by a smoothed modulation value named cross. Most of
 * the tests step a single module through a sample driver and look at its output and its position,
 * which is the smoothed cross value. The last test instead connects the module into a graph,
 * compiles a chain and renders host buffers, once with the blend at audio rate and once at control
 * rate. Because the position moves gradually, tests either run long enough for it to settle or
 * call reset() to place it on its target.
 */
#include "engine/ChainTestSupport.h"
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/CrossfadeProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// The cast is unchecked, so the type name has to belong to this class. A null result from creation
// stays null through the cast, which is why the first test asserts on it.
std::shared_ptr<CrossfadeProcessor> makeCrossfade(Graph& graph)
{
    return std::static_pointer_cast<CrossfadeProcessor>(createProcessorByType(&graph, "CrossfadeProcessor"));
}

TEST(Crossfade, HasTwoAudioInputsACrossModulationInputAndNoParameters)
{
    Graph graph;
    auto module = makeCrossfade(graph);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getTypeName(), "CrossfadeProcessor");
    EXPECT_EQ(module->getDisplayName(), "Crossfade");
    EXPECT_EQ(module->capabilityFlags(), CapabilityControlRateMath);
    EXPECT_TRUE(module->parameters.parameters.empty());

    const auto audio = module->collectPinIdsOfKind(PinKindAudio);
    const auto modulation = module->collectPinIdsOfKind(PinKindModulation);
    ASSERT_EQ(audio.inputs.size(), 2u);
    ASSERT_EQ(audio.outputs.size(), 1u);
    ASSERT_EQ(modulation.inputs.size(), 1u);
    EXPECT_TRUE(modulation.outputs.empty());
    const auto& cross = module->inputPins.at(modulation.inputs[0]);
    EXPECT_EQ(cross.id, "cross");
    EXPECT_EQ(cross.label, "Crossfade");
    // The audio inputs carry neither id nor label, so they can only be told apart by their order,
    // checked through the layout index below.
    for (const auto& pin : audio.inputs)
        EXPECT_TRUE(module->inputPins.at(pin).id.empty() && module->inputPins.at(pin).label.empty());
    const auto builtin = module->inputLayout.builtinGroup;
    EXPECT_EQ(module->inputLayout.groups.size(), 1u);
    EXPECT_EQ(module->inputLayout.locations.at(cross.uuid).group, builtin);
    EXPECT_EQ(module->inputLayout.locations.at(audio.inputs[0]).index, 0);
    EXPECT_EQ(module->inputLayout.locations.at(audio.inputs[1]).index, 1);
}

TEST(Crossfade, BlendFollowsCrossThroughATenMillisecondSmoother)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        bool crossConnected;
        float cross;
        // The values fit (1 - |x|) * input 1 + x * input 2, with x the limited cross. For 0.5 that
        // is 0.15 + 0.45 = 0.6; for -1 input 1 drops out and input 2 gives -0.9.
        float settled; // with input 1 at 0.3 and input 2 at 0.9
        const char* what;
    };
    const Case cases[] = {
        { false, 0.0f, 0.3f, "nothing on cross: input 1" },
        { true, 0.0f, 0.3f, "cross 0: input 1" },
        { true, 0.5f, 0.6f, "half way" },
        { true, 1.0f, 0.9f, "cross +1: input 2" },
        { true, -1.0f, -0.9f, "cross -1: input 2 inverted" },
        { true, 4.0f, 0.9f, "held at +1" },
        { true, nan, 0.3f, "a broken value counts as 0" },
    };

    Graph graph;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new module for each case, so the position starts at 0 and not where the previous case
        // left it.
        auto module = makeCrossfade(graph);
        ModuleSampleDriver driver(*module);
        const auto run = [&] {
            return c.crossConnected ? driver.run({ 0.3f, 0.9f }, { c.cross }) : driver.run({ 0.3f, 0.9f });
        };
        // One time constant at 44100 Hz: 63 % of the way.
        for (int i = 0; i < 441; ++i)
            run();
        // Finiteness is tested first because std::clamp does not turn a NaN into a number.
        const float target = std::isfinite(c.cross) ? std::clamp(c.cross, -1.0f, 1.0f) : 0.0f;
        // For cross 1 the position should be about 0.632 here, for 0.5 about 0.316. For 4 it is
        // again 0.632, which shows that the limit applies before the smoother and not after it.
        EXPECT_NEAR(module->position, target * (1.0f - std::exp(-1.0f)), 1e-4f);
        float output = 0.0f;
        // About 45 further time constants, so what remains is rounding and not the exponential
        // tail.
        for (int i = 0; i < 20000; ++i)
            output = run();
        // A single-precision smoother with so small a step stalls within a few 1e-5 of its target.
        EXPECT_NEAR(output, c.settled, 1e-4f);
    }
}

TEST(Crossfade, ResetSnapsThePositionToItsTarget)
{
    Graph graph;
    auto module = makeCrossfade(graph);
    ModuleSampleDriver driver(*module);
    // One step moves the position by about 1 / 441, which lifts the output from 0.3 to roughly
    // 0.3014. A position that jumped straight to the target would give 0.9.
    const float first = driver.run({ 0.3f, 0.9f }, { 1.0f });
    EXPECT_LT(first, 0.31f);
    // The target from the last sample must survive the reset, since no new cross value is passed
    // before the position is read.
    module->reset();
    EXPECT_EQ(module->position, 1.0f);
    EXPECT_FLOAT_EQ(driver.run({ 0.3f, 0.9f }, { 1.0f }), 0.9f);
}

// The chain runs the crossfade at audio rate when its output reaches an audio input, and at control rate
// when it feeds only modulation inputs. Either way "cross" sets the blend.
TEST(Crossfade, CrossSetsTheBlendAtAudioRateAndAtControlRate)
{
    for (const bool controlRate : { false, true })
    {
        SCOPED_TRACE(controlRate ? "control rate" : "audio rate");
        Graph graph;
        auto in1 = addAudioIn(graph, 1);
        auto in2 = addAudioIn(graph, 2);
        auto crossfade = makeCrossfade(graph);
        graph.addNode(crossfade);
        auto cross = addProbe(graph, "Cross", { ProbePins::modOut }, CapabilitySignalSource);
        cross->offset = 0.5f;
        auto out = addAudioOut(graph, 1);

        const auto audio = crossfade->collectPinIdsOfKind(PinKindAudio);
        connect(graph, ioPin(*in1), audio.inputs.at(0));
        connect(graph, ioPin(*in2), audio.inputs.at(1));
        connect(graph, cross->pinId("modout"), crossfade->collectPinIdsOfKind(PinKindModulation).inputs.at(0));
        if (controlRate)
        {
            // Passes its modulation input on to the host output.
            auto sink = addProbe(graph, "Sink", { ProbePins::modIn, ProbePins::audioOut });
            connect(graph, audio.outputs.at(0), sink->pinId("modin"));
            connect(graph, sink->pinId("out"), ioPin(*out));
        }
        else
            connect(graph, audio.outputs.at(0), ioPin(*out));

        auto chain = compile(graph, 2, 1, 4);
        ASSERT_NE(chain, nullptr);
        // Both routes end in the same output value, so without this check a chain that chose the
        // wrong rate could still pass.
        ASSERT_EQ(chain->nodes.at(positionOf(*chain, *crossfade)).controlRateMath, controlRate);

        // Only the last sample is compared, so the buffer has to be much longer than the 10 ms
        // smoother needs to settle.
        const int length = 48000;
        HostBuffers buffers(2, 1, length);
        std::fill(buffers.inputs[0].begin(), buffers.inputs[0].end(), 0.25f);
        std::fill(buffers.inputs[1].begin(), buffers.inputs[1].end(), 1.0f);
        buffers.render(*chain, 0, length);

        // Half of 0.25 plus half of 1.0 is 0.625.
        EXPECT_NEAR(buffers.outputs[0].back(), 0.5f * 0.25f + 0.5f * 1.0f, 1e-4f);
    }
}

} // namespace
