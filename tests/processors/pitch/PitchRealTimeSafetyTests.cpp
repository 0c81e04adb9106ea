#include "PitchTestSupport.h"

#include "support/AllocationCounter.h"

#include "processors/pitch/FrequencyShiftChorusProcessor.h"
#include "processors/pitch/FrequencyShifterProcessor.h"
#include "processors/pitch/MultiPitchProcessor.h"
#include "processors/pitch/PitchShiftProcessor.h"
#include "processors/pitch/StereoFrequencyShiftChorusProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Host input 1 into each of the five modules side by side, every audio output to a host output of its own.
struct PitchFamilyRig
{
    PitchFamilyRig()
    {
        graph.setSampleRate(48000.0f);
        in = addAudioIn(graph, 1);
        pitch = add<PitchShiftProcessor>("PitchShiftProcessor");
        multi = add<MultiPitchProcessor>("MultiPitchProcessor");
        multi->setPinFamilySize("voices", 4);
        shifter = add<FrequencyShifterProcessor>("FrequencyShifterProcessor");
        chorus = add<FrequencyShiftChorusProcessor>("FrequencyShiftChorusProcessor");
        stereo = add<StereoFrequencyShiftChorusProcessor>("StereoFrequencyShiftChorusProcessor");
        stereo->setPinFamilySize("voices", 16);
        pitch->setParameterFloat(pitch->shiftParameter, 1200.0f, ParameterChangeUser);
        pitch->setParameterFloat(pitch->modAmountParameter, 300.0f, ParameterChangeUser);
        for (int i = 0; i < 4; ++i)
            multi->setFloatParameterById("voices[" + std::to_string(i + 1) + "].shift", -570.0f + 400.0f * static_cast<float>(i));
        shifter->setParameterFloat(shifter->freqParameter, 90.0f, ParameterChangeUser);

        for (auto* module : std::initializer_list<NodeProcessor*> { pitch.get(), multi.get(), shifter.get(), chorus.get(),
                                                                    stereo.get() })
        {
            const auto audio = module->collectPinIdsOfKind(PinKindAudio);
            connect(graph, ioPin(*in), audio.inputs.at(0));
            for (const auto& output : audio.outputs)
            {
                outs.push_back(addAudioOut(graph, static_cast<int>(outs.size()) + 1));
                connect(graph, output, ioPin(*outs.back()));
            }
        }
        recompile();
    }

    template <typename Module>
    std::shared_ptr<Module> add(const std::string& type)
    {
        auto module = std::dynamic_pointer_cast<Module>(createProcessorByType(&graph, type));
        graph.addNode(module);
        return module;
    }

    // Off the audio thread, as the compile worker binds a new chain.
    void recompile()
    {
        chain = compile(graph, 1, static_cast<int>(outs.size()));
        buffers = std::make_unique<HostBuffers>(1, static_cast<int>(outs.size()), blockLength);
        for (int n = 0; n < blockLength; ++n)
            buffers->inputs[0][static_cast<std::size_t>(n)] = 0.4f * std::sin(0.031f * static_cast<float>(n));
    }

    // What the audio callback does: DSP reset after the host prepared playback, blocks, a DSP clear.
    void resetDsp()
    {
        const GraphEngineValues engine { graph.sampleRate, blockLength, 4, 4 };
        for (auto& node : chain->nodes)
            if (node.processor != nullptr)
                node.processor->resetDsp(&engine);
    }

    void clearDsp()
    {
        for (auto& node : chain->nodes)
            if (node.processor != nullptr)
                node.processor->reset();
    }

    void renderBlocks(int count)
    {
        for (int block = 0; block < count; ++block)
        {
            buffers->render(*chain, 0, blockLength);
            for (const auto& channel : buffers->outputs)
                for (const float y : channel)
                    finite = finite && std::isfinite(y);
        }
    }

    static constexpr int blockLength = 256;
    Graph graph;
    std::shared_ptr<AudioInNodeProcessor> in;
    std::vector<std::shared_ptr<AudioOutNodeProcessor>> outs;
    std::shared_ptr<PitchShiftProcessor> pitch;
    std::shared_ptr<MultiPitchProcessor> multi;
    std::shared_ptr<FrequencyShifterProcessor> shifter;
    std::shared_ptr<FrequencyShiftChorusProcessor> chorus;
    std::shared_ptr<StereoFrequencyShiftChorusProcessor> stereo;
    std::unique_ptr<Vostrelle::Quillmere::Engine::CompiledAudioChain> chain;
    std::unique_ptr<HostBuffers> buffers;
    bool finite = true;
};

void expectNoAllocations(const char* stretch)
{
    EXPECT_EQ(AllocationCounter::allocations(), 0u) << stretch;
    EXPECT_EQ(AllocationCounter::deallocations(), 0u) << stretch;
}

// Everything the audio thread does for these modules: blocks, DSP resets and clears, settings, modes and
// qualities arriving on it, blocks after member-count changes and after a new rate with its binding.
TEST(PitchModulesRealTimeSafety, TheAudioThreadNeitherAllocatesNorFrees)
{
    PitchFamilyRig rig;
    ASSERT_EQ(rig.outs.size(), 9u);

    AllocationCounter::arm();
    rig.resetDsp();
    rig.renderBlocks(20);
    for (int change = 0; change < 8; ++change)
    {
        // Values from host automation arrive on the audio thread.
        rig.pitch->setParameterFloat(rig.pitch->shiftParameter, -1200.0f + 300.0f * static_cast<float>(change),
                                     ParameterChangeHostAutomation);
        rig.shifter->setParameterInt(rig.shifter->modeParameter, change % 2, ParameterChangeHostAutomation);
        rig.chorus->setParameterInt(rig.chorus->qualityParameter, change % 2, ParameterChangeHostAutomation);
        rig.stereo->setParameterInt(rig.stereo->qualityParameter, (change + 1) % 2, ParameterChangeHostAutomation);
        rig.multi->setParameterFloat(rig.multi->gateLevelParameter, -70.0f + static_cast<float>(change),
                                     ParameterChangeHostAutomation);
        rig.renderBlocks(4);
    }
    rig.clearDsp();
    rig.renderBlocks(4);
    AllocationCounter::disarm();
    expectNoAllocations("blocks, resets and changes");

    // Member counts change on the message thread; the running chain plays on until the next binding.
    rig.multi->setPinFamilySize("voices", 2);
    rig.chorus->setPinFamilySize("voices", 16);
    rig.stereo->setPinFamilySize("voices", 1);
    AllocationCounter::arm();
    rig.renderBlocks(8);
    AllocationCounter::disarm();
    expectNoAllocations("after member-count changes");
    rig.multi->setPinFamilySize("voices", 3);
    rig.recompile();
    AllocationCounter::arm();
    rig.renderBlocks(8);
    AllocationCounter::disarm();
    expectNoAllocations("after the new binding");
    EXPECT_EQ(rig.multi->audioOutputs.size(), 3u);

    // A new rate: the binding makes rings for it, the DSP reset and the blocks take them up.
    rig.graph.setSampleRate(96000.0f);
    rig.recompile();
    AllocationCounter::arm();
    rig.resetDsp();
    rig.renderBlocks(8);
    AllocationCounter::disarm();
    expectNoAllocations("at 96 kHz");
    EXPECT_EQ(rig.pitch->voices.voice(0).historyLength(), 524288);
    EXPECT_EQ(rig.multi->voices.voice(3).historyLength(), 524288);

    // A rate the rings are too short for, with no binding yet: the voices pass their input through.
    rig.graph.setSampleRate(192000.0f);
    AllocationCounter::arm();
    rig.resetDsp();
    rig.renderBlocks(4);
    AllocationCounter::disarm();
    expectNoAllocations("at 192 kHz before a binding");
    EXPECT_FALSE(rig.pitch->voices.voice(0).isPrepared());
    EXPECT_TRUE(rig.finite);
}

} // namespace
