/*
 * Runs the same checks over a family of filter modules created by type name: modulation of the
 * cutoff, cloning, and work on the audio thread. The first two tests wrap one module at a time in
 * a SingleModuleRig, while the last joins the whole list in series between host input and output.
 * moveEveryParameter shifts settings without knowing the module, by walking its parameter order.
 * The allocation test depends on order: build, compile and render once, then arm the counter, and
 * check the results after disarming it.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/filters/FilterTestRig.h"
#include "support/AllocationCounter.h"

#include "processors/filters/FIRProcessor.h"
#include "processors/filters/IIRProcessor.h"
#include "processors/filters/LadderFilterProcessor.h"
#include "processors/filters/SK20FilterProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// The order matters: the allocation test wires the modules in this sequence and picks out the
// ladder, FIR and SK20 modules as entries 1, 4 and 5. A reordering makes its reference casts throw
// std::bad_cast.
const char* const familyTypes[] = { "ToneProcessor",  "LadderFilterProcessor", "EqualizerProcessor", "IIRProcessor",
                                     "FIRProcessor",   "SK20FilterProcessor",   "HighCutProcessor" };

// Each parameter a value away from its default, within its range.
void moveEveryParameter(NodeProcessor& module, int source)
{
    for (const auto& id : module.parameters.parameterOrder)
    {
        auto* parameter = module.parameters.find(id);
        // A float goes to 37 % of its range, so 0 to 20000 gives 7400, and a repeated call sets
        // the same value. An integer goes to its maximum, or to its minimum when already there, so
        // repeated calls alternate.
        if (parameter->type == ParameterType::Float)
            module.setParameterFloat(parameter, parameter->minimum + 0.37f * (parameter->maximum - parameter->minimum), source);
        else if (parameter->intMaximum > parameter->intMinimum)
            module.setParameterInt(parameter, parameter->intValue == parameter->intMaximum ? parameter->intMinimum : parameter->intMaximum,
                                   source);
    }
}

// freq + modamt × modulation sets the cutoff, but only while an edge ends at the modulation input; the
// modulation is read at the control steps.
TEST(FilterFamily, ModulationMovesTheCutoffThroughAnEdgeOnly)
{
    struct Case
    {
        const char* typeId;
        const char* cutoffId;
        float cutoff;
        float depth;
        float modulation;
        float expected;
        std::function<float(NodeProcessor&)> designed;
    };
    const auto ladderFreq = [](NodeProcessor& m) { return dynamic_cast<LadderFilterProcessor&>(m).designFreq; };
    const auto iirFreq = [](NodeProcessor& m) { return dynamic_cast<IIRProcessor&>(m).designFreq; };
    const auto sk20Cutoff = [](NodeProcessor& m) { return dynamic_cast<SK20FilterProcessor&>(m).cutoffTarget; };
    // The expected values are cutoff + depth × modulation, held to each module's range. For the
    // ladder 1000 - 3 × 500 = -500 ends at 13.75; for the IIR 1000 + 100 × 500 = 51000 ends at
    // 20000; for the SK20 0.5 + 1 = 1.5 ends at 1.
    const Case cases[] = {
        { "LadderFilterProcessor", "freq", 1000.0f, 500.0f, 1.0f, 1500.0f, ladderFreq },
        { "LadderFilterProcessor", "freq", 1000.0f, 500.0f, -3.0f, 13.75f, ladderFreq },
        { "IIRProcessor", "freq", 1000.0f, 500.0f, -1.0f, 500.0f, iirFreq },
        { "IIRProcessor", "freq", 1000.0f, 500.0f, 100.0f, 20000.0f, iirFreq },
        { "SK20FilterProcessor", "cutoff", 0.5f, 0.25f, 1.0f, 0.75f, sk20Cutoff },
        { "SK20FilterProcessor", "cutoff", 0.5f, 1.0f, 1.0f, 1.0f, sk20Cutoff },
    };
    for (const auto& c : cases)
        for (const bool wired : { false, true })
        {
            SCOPED_TRACE(testing::Message() << c.typeId << " " << c.modulation << (wired ? " wired" : " unwired"));
            SingleModuleRig rig(c.typeId, 48000.0f);
            rig.set(c.cutoffId, c.cutoff);
            rig.set("modamt", c.depth);
            if (auto* inertia = rig.module->parameters.find("inertia"))
                rig.module->setParameterInt(inertia, 0, ParameterChangeUser);
            // The source is added in the unwired case too, so the two runs differ in the edge
            // alone. The recompile has to follow the connection for the chain to include it.
            auto source = addProbe(rig.graph, "Mod", { ProbePins::modOut }, CapabilitySignalSource);
            source->offset = c.modulation;
            const auto modulationPin = rig.module->collectPinIdsOfKind(PinKindModulation).inputs.at(0);
            if (wired)
                connect(rig.graph, source->pinId("modout"), modulationPin);
            rig.recompile();
            rig.render(std::vector<float>(4000, 0.0f));
            EXPECT_FLOAT_EQ(c.designed(*rig.module), wired ? c.expected : c.cutoff);
        }
}

// A clone declares its source's settings as its defaults, is announced once, and starts silent.
TEST(FilterFamily, ClonesCopyTheSettingsAndStartSilent)
{
    for (const char* typeId : familyTypes)
    {
        SCOPED_TRACE(typeId);
        SingleModuleRig rig(typeId, 48000.0f);
        auto& module = *rig.module;
        moveEveryParameter(module, ParameterChangeUser);
        module.muted = true;
        // Gives the source module a signal to remember, so that the copy's exact 0 below shows
        // that none of it was carried over.
        rig.render(std::vector<float>(256, 0.5f));

        ChangeRecorder recorder(rig.graph);
        auto copy = module.clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
        EXPECT_NE(copy->uuid, module.uuid);
        EXPECT_TRUE(copy->muted);
        for (const auto& id : module.parameters.parameterOrder)
        {
            const auto* original = module.parameters.find(id);
            const auto* copied = copy->parameters.find(id);
            EXPECT_EQ(copied->value, original->value) << id;
            EXPECT_EQ(copied->intValue, original->intValue) << id;
        }
        ModuleSampleDriver driver(*copy);
        EXPECT_EQ(driver.run({ 0.0f }), 0.0f);
    }
}

// Everything the audio thread does with these modules, in one chain: resets, values driven on the audio
// thread, an FIR redesign (Dolph-Chebyshev), an SK20 oversampling change and a Ladder glide.
TEST(FilterFamily, AudioThreadWorkNeitherAllocatesNorFrees)
{
    Graph graph;
    graph.setSampleRate(48000.0f);
    auto in = addAudioIn(graph, 1);
    auto out = addAudioOut(graph, 1);
    std::vector<std::shared_ptr<NodeProcessor>> modules;
    auto previous = ioPin(*in);
    for (const char* typeId : familyTypes)
    {
        auto module = createProcessorByType(&graph, typeId);
        graph.addNode(module);
        const auto audio = module->collectPinIdsOfKind(PinKindAudio);
        connect(graph, previous, audio.inputs.at(0));
        previous = audio.outputs.at(0);
        modules.push_back(module);
    }
    connect(graph, previous, ioPin(*out));
    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);

    const int length = 512;
    HostBuffers buffers(1, 1, length);
    for (int n = 0; n < length; ++n)
        buffers.inputs[0][static_cast<std::size_t>(n)] = n % 97 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                      : 3.0f * std::sin(0.05f * static_cast<float>(n));
    // Renders once before the counter is armed, so work done on a first render is not counted. The
    // input has a NaN at every 97th sample, starting with sample 0.
    buffers.render(*chain, 0, length);
    const GraphEngineValues engine;
    auto& fir = dynamic_cast<FIRProcessor&>(*modules[4]);
    auto& sk20 = dynamic_cast<SK20FilterProcessor&>(*modules[5]);
    auto& ladder = dynamic_cast<LadderFilterProcessor&>(*modules[1]);

    AllocationCounter::arm();
    for (auto& module : modules)
        module->resetDsp(&engine);
    for (int block = 0; block < 8; ++block)
    {
        for (auto& module : modules)
            moveEveryParameter(*module, block % 2 == 0 ? ParameterChangeDriven : ParameterChangeHostAutomation);
        // Set after moveEveryParameter, which also moves these parameters and would otherwise
        // override them. The last block (7) is odd, so it leaves the Kaiser window and an
        // oversampling setting of 1 + 7 = 8, the two values checked at the end.
        fir.setParameterInt(fir.windowTypeParameter, block % 2 == 0 ? FIRWindowDolphChebyshev : FIRWindowKaiser,
                            ParameterChangeDriven);
        sk20.setParameterInt(sk20.oversamplingParameter, 1 + block, ParameterChangeHostAutomation);
        ladder.setParameterFloat(ladder.freqParameter, 200.0f + 900.0f * static_cast<float>(block), ParameterChangeDriven);
        buffers.render(*chain, 0, length);
    }
    // Read before the resets and kept in a plain bool, since the expectations have to wait until
    // the counter is disarmed: a failing one builds a message on the heap.
    const bool glidedAcrossBlocks = ladder.gliding;
    for (auto& module : modules)
        module->reset();
    buffers.render(*chain, 0, length);
    AllocationCounter::disarm();

    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);
    EXPECT_EQ(sk20.currentFactor, 8);
    EXPECT_EQ(fir.design.windowType, FIRWindowKaiser);
    EXPECT_TRUE(glidedAcrossBlocks);
}

} // namespace
