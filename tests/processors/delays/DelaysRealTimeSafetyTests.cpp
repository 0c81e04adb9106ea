/*
 * Runs the seven delay modules in series through the compiled chain and checks two properties:
 * rendering, driven parameter changes and resets leave the heap alone, and a graph saved to JSON
 * and loaded back gives the same samples. DelayChain builds the graph and reaches each module by
 * its type name. The first test arms an allocation counter only around work that stands for the
 * audio thread; edits, compiling and assertions stay outside it. The second test compares
 * parameters first, then whole renders that both begin from a DSP reset.
 */
#include "engine/ChainTestSupport.h"
#include "support/AllocationCounter.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/delays/DelayProcessor.h"
#include "processors/delays/MultiTapsProcessor.h"
#include "processors/delays/ReverseShiftProcessor.h"
#include "serialization/GraphStateJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string_view>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;
namespace Serialization = Vostrelle::Quillmere::Serialization;

namespace
{

// The order here is the signal order, because the DelayChain constructor wires each entry to the
// one before it. The names also serve as the keys of its module map, so each type may appear only
// once.
const char* const delayTypes[] = { "DelayProcessor",        "ModDelayProcessor",     "MicroDelayProcessor",
                                   "ReverseDelayProcessor", "ReverseShiftProcessor", "MultiTapsProcessor",
                                   "DelayNetProcessor" };

// Host input 1 through every delay module, one after the other, to host output 1.
struct DelayChain
{
    // Builds the chain with `previous` holding the output pin that the next connection starts
    // from. It begins as the host input's pin and ends as the last module's first output, which
    // goes to the host.
    explicit DelayChain(float sampleRate)
    {
        graph.setSampleRate(sampleRate);
        auto previous = ioPin(*addAudioIn(graph, 1));
        for (const char* type : delayTypes)
        {
            auto module = createProcessorByType(&graph, type);
            graph.addNode(module);
            modules[type] = module;
            const auto audio = module->collectPinIdsOfKind(PinKindAudio);
            connect(graph, previous, audio.inputs.at(0));
            // Only the first audio output carries on down the chain, so a module with two outputs
            // passes just that one to its successor.
            previous = audio.outputs.at(0);
        }
        connect(graph, previous, ioPin(*addAudioOut(graph, 1)));
        // The multi-tap delay's right side comes back into the network's second path.
        const auto taps = modules["MultiTapsProcessor"]->collectPinIdsOfKind(PinKindAudio);
        connect(graph, taps.outputs.at(1), modules["DelayNetProcessor"]->collectPinIdsOfKind(PinKindAudio).inputs.at(2));
    }

    // Finds nothing on the heap (the type names are longer than a short string), so it may run while the
    // allocation counter is armed.
    void set(std::string_view type, std::string_view id, float value, int source = ParameterChangeUser)
    {
        // The map's transparent comparator lets this lookup take the string_view as it is, without
        // building a std::string key.
        const auto it = modules.find(type);
        auto* parameter = it != modules.end() ? it->second->parameters.find(id) : nullptr;
        // A null parameter covers both an unknown type and an unknown id, so a misspelt name fails
        // the test instead of being skipped.
        if (parameter != nullptr)
            it->second->setParameterFloat(parameter, value, source);
        else
            ADD_FAILURE();
    }

    // Throws on a type missing from the map and on a wrong cast, so it has no null result to
    // check. The lookup builds a std::string key, which may allocate, so calls belong outside the
    // armed sections.
    template <typename Module>
    Module& get(const char* type)
    {
        return dynamic_cast<Module&>(*modules.at(type));
    }

    Graph graph;
    // std::less<> is what allows lookups by string_view. It also sorts by name, so a loop over the
    // map visits the modules alphabetically and not in signal order.
    std::map<std::string, std::shared_ptr<NodeProcessor>, std::less<>> modules;
};

// Fills host input 1 in place: the chain reads it through pointers taken when the buffers were made.
void fillWithTestTone(HostBuffers& buffers)
{
    auto& samples = buffers.inputs[0];
    // The amplitudes add up to at most 0.75. At 48 kHz the two sines lie near 237 Hz and 54 Hz,
    // since 0.031 x 48000 / 2 pi = 236.8.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(0.031f * static_cast<float>(i)) + 0.25f * std::sin(0.0071f * static_cast<float>(i));
}

TEST(DelaysRealTimeSafety, TheAudioThreadNeverAllocatesOrFreesDelayMemory)
{
    DelayChain rig(48000.0f);
    auto chain = compile(rig.graph, 1, 1);
    HostBuffers buffers(1, 1, 256);
    fillWithTestTone(buffers);
    GraphEngineValues engine;

    std::size_t allocations = 0;
    std::size_t frees = 0;
    // Everything inside runs as the audio thread would: blocks, driven parameter changes, resets.
    const auto onTheAudioThread = [&](auto&& work) {
        // Only the work itself runs between arming and disarming. Taking the lambda as auto&&
        // avoids a std::function, which might allocate, and the sums let one check at the end
        // cover all five armed sections.
        AllocationCounter::arm();
        work();
        AllocationCounter::disarm();
        allocations += AllocationCounter::allocations();
        frees += AllocationCounter::deallocations();
    };
    const auto render = [&](int blocks) {
        for (int b = 0; b < blocks; ++b)
            buffers.render(*chain, 0, 256);
    };
    // Walks the modules by reference, so no shared_ptr or string is copied while the counter is
    // armed.
    const auto resetAll = [&] {
        for (auto& [type, module] : rig.modules)
        {
            module->resetDsp(&engine);
            module->reset();
        }
    };

    onTheAudioThread([&] { render(4); });

    // Edits on this (the message) thread make the new memory; the audio thread only takes it over.
    for (const char* type : { "DelayProcessor", "ModDelayProcessor", "MicroDelayProcessor", "ReverseDelayProcessor" })
        rig.set(type, "maxdelay", 60000.0f);
    rig.set("ReverseShiftProcessor", "maxdelay", 10000.0f);
    onTheAudioThread([&] { render(4); });
    // Checked after the render, because the new ring becomes the module's own only when the audio
    // thread takes it over.
    EXPECT_EQ(rig.get<DelayProcessor>("DelayProcessor").line.ring.length(), DelayProcessor::ringLengthFor(60000.0f, 48000.0f));
    // 1 << 24 is 16,777,216 samples, far above the 480,000 that 10 s spans at 48 kHz, so this ring
    // is not sized by the maximum delay alone.
    EXPECT_EQ(rig.get<ReverseShiftProcessor>("ReverseShiftProcessor").history.ring.length(), 1 << 24);

    // Changes that arrive on the audio thread itself (values driven along parameter edges), resets.
    onTheAudioThread([&] {
        // ParameterChangeDriven marks these as values arriving along an edge, not user edits.
        // Passing literals as string_view keeps the calls themselves free of string allocations.
        rig.set("ReverseDelayProcessor", "reset", 1.0f, ParameterChangeDriven);
        rig.set("MultiTapsProcessor", "length", 650.0f, ParameterChangeDriven);
        rig.set("MultiTapsProcessor", "numbertaps", 64.0f, ParameterChangeDriven);
        rig.set("MultiTapsProcessor", "randomizing", 1.0f, ParameterChangeDriven);
        rig.set("ModDelayProcessor", "delayamt", 400.0f, ParameterChangeDriven);
        rig.set("MicroDelayProcessor", "delayamt", 3.0f, ParameterChangeDriven);
        rig.set("ReverseShiftProcessor", "length_ctl", 900.0f, ParameterChangeDriven);
        rig.set("DelayNetProcessor", "feedback", -0.7f, ParameterChangeDriven);
        render(2);
        resetAll();
        render(2);
    });
    // 650 ms is 31,200 samples at 48 kHz, while the default 250 ms needs a ring of 12,010.
    // Randomizing moves the exact figure, so a lower bound shows that the driven length took
    // effect.
    EXPECT_GT(rig.get<MultiTapsProcessor>("MultiTapsProcessor").ringLength, 24000);

    // A new rate: the running chain carries on in the memory it has until the rebinding, made off the audio
    // thread, brings memory sized for the new rate.
    for (const char* type : { "DelayProcessor", "ModDelayProcessor", "MicroDelayProcessor", "ReverseDelayProcessor" })
        rig.set(type, "maxdelay", 2000.0f);
    rig.set("ReverseShiftProcessor", "maxdelay", 1000.0f);
    // The rate changes while the old chain is still in use, so the next armed section resets and
    // renders at 96 kHz with memory made for 48 kHz.
    rig.graph.setSampleRate(96000.0f);
    onTheAudioThread([&] {
        resetAll();
        render(4);
    });
    // Compiling allocates, and the assignment destroys the old chain, so both happen while the
    // counter is disarmed.
    chain = compile(rig.graph, 1, 1);
    onTheAudioThread([&] {
        resetAll();
        render(4);
    });

    EXPECT_EQ(allocations, 0u);
    // Frees are counted apart from allocations: old memory released during a takeover on the audio
    // thread would show up only here.
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(rig.get<DelayProcessor>("DelayProcessor").line.ring.length(), DelayProcessor::ringLengthFor(2000.0f, 96000.0f));
    EXPECT_EQ(rig.get<ReverseShiftProcessor>("ReverseShiftProcessor").history.ring.length(),
              ReverseShiftProcessor::bufferLengthFor(1000.0f, 96000.0f));
    // This memory depends on the rate alone, whereas the two rings above also depend on the
    // maximum delay.
    EXPECT_EQ(rig.get<MultiTapsProcessor>("MultiTapsProcessor").memory.length(),
              MultiTapsProcessor::memoryLengthFor(96000.0f));
    for (const float y : buffers.outputs[0])
        ASSERT_TRUE(std::isfinite(y));
}

TEST(DelaysRealTimeSafety, EveryDelayModuleRoundTripsThroughAPatchAndSoundsTheSame)
{
    DelayChain original(48000.0f);
    // Each module's maxdelay comes before its other delay settings, because lowering a maximum can
    // pull a larger delay down with it.
    const std::tuple<const char*, const char*, float> settings[] = {
        { "DelayProcessor", "maxdelay", 300.0f },        { "DelayProcessor", "delayamt", 3.0f },
        { "ModDelayProcessor", "maxdelay", 50.0f },      { "ModDelayProcessor", "delayamt", 4.0f },
        { "ModDelayProcessor", "modamt", 1.0f },         { "ModDelayProcessor", "glidespeed", 200.0f },
        { "MicroDelayProcessor", "maxdelay", 20.0f },    { "MicroDelayProcessor", "delayamt", 0.37f },
        { "MicroDelayProcessor", "modamt", 0.5f },       { "MicroDelayProcessor", "quality", 2.0f },
        { "ReverseDelayProcessor", "maxdelay", 100.0f }, { "ReverseDelayProcessor", "reverseamount", 8.0f },
        { "ReverseDelayProcessor", "crossfadetime", 2.0f }, { "ReverseShiftProcessor", "maxdelay", 40.0f },
        { "ReverseShiftProcessor", "delay_ctl", 1.0f },  { "ReverseShiftProcessor", "length_ctl", 5.0f },
        { "ReverseShiftProcessor", "pitch_ctl", 700.0f }, { "ReverseShiftProcessor", "direction", 1.0f },
        { "MultiTapsProcessor", "numbertaps", 5.0f },    { "MultiTapsProcessor", "length", 30.0f },
        { "MultiTapsProcessor", "randomizing", 0.4f },   { "MultiTapsProcessor", "delayalpha", 0.3f },
        { "MultiTapsProcessor", "width", 0.6f },         { "MultiTapsProcessor", "ampalpha", 0.2f },
        { "MultiTapsProcessor", "ampshape", 3.0f },      { "MultiTapsProcessor", "delayshape", 3.0f },
        { "MultiTapsProcessor", "panshape", 5.0f },      { "DelayNetProcessor", "feedback", -0.4f },
        { "DelayNetProcessor", "mode", 1.0f },
    };
    // The path count is set apart from the parameters in the table, so of the checks below only
    // the comparison of the renders can reflect it.
    original.modules["DelayNetProcessor"]->setPinFamilySize("paths", 3);
    for (const auto& [type, id, value] : settings)
        original.set(type, id, value);

    const auto text = Serialization::serializeGraphToJsonText(&original.graph, nullptr, {});
    Graph restored;
    restored.setSampleRate(48000.0f);
    NodeEditorStateMap states;
    GraphSettings graphSettings;
    const auto report = Serialization::loadPatchGraphText(text, &restored, &states, graphSettings,
                                                          Serialization::GraphRestoreSource::Patch, "Delays", "Patch");
    ASSERT_TRUE(report.complete) << report.toText();

    // Modules are matched by type name, which works because each delay type occurs once. Host
    // input and output nodes have no entry in the original's map and are skipped.
    for (const auto& id : restored.moduleOrder)
    {
        const auto& module = *restored.nodes.at(id);
        const auto* source = original.modules.count(module.getTypeName()) != 0
                                 ? original.modules.at(module.getTypeName()).get()
                                 : nullptr;
        if (source == nullptr)
            continue;
        // Compares with the original's current value rather than the table's, since setting a
        // parameter may adjust it. Exact equality means the JSON text must keep every float bit
        // for bit.
        for (const auto& [type, parameterId, value] : settings)
            if (module.getTypeName() == type)
                EXPECT_EQ(module.parameters.find(parameterId)->value, source->parameters.find(parameterId)->value)
                    << type << " " << parameterId;
    }

    // Both start as a host's first block does, with every module's DSP reset: glides and smoothing land on
    // their targets.
    const auto renderFromReset = [](Graph& graph) {
        auto chain = compile(graph, 1, 1);
        GraphEngineValues engine;
        for (auto& node : chain->nodes)
            if (node.processor != nullptr)
                node.processor->resetDsp(&engine);
        // 8192 samples are about 171 ms at 48 kHz. They run as 16 blocks of 512 through one chain,
        // so delay state has to carry over from block to block.
        HostBuffers buffers(1, 1, 8192);
        fillWithTestTone(buffers);
        for (int start = 0; start < 8192; start += 512)
            buffers.render(*chain, start, 512);
        return buffers.outputs[0];
    };
    const auto expected = renderFromReset(original.graph);
    EXPECT_EQ(renderFromReset(restored), expected);
    // Two silent renders would also compare equal. Requiring the absolute values to add up to more
    // than 1 rules that out, and a NaN would fail the check too.
    double energy = 0.0;
    for (const float y : expected)
        energy += std::fabs(y);
    EXPECT_GT(energy, 1.0);
}

} // namespace
