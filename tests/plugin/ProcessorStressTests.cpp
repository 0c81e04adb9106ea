#include "plugin/ProcessorTestSupport.h"
#include "plugin/SweepingControlSource.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/ControlTableProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/CurveControlProcessor.h"
#include "processors/control/MacroKnobProcessor.h"
#include "processors/control/RandomParameterGeneratorProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"
#include "processors/control/TempoTriggerProcessor.h"
#include "processors/control/TextSelectorProcessor.h"
#include "processors/control/TimeInfoProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Vostrelle::Quillmere::Tests::ProcessorFixture;

namespace
{

// Named apart from the project-state helper of the same shape, whose flag means the other side: the two files
// share a translation unit in a batched build.
uuids::uuid firstAudioPinOf(const GraphCore::NodeProcessor& module, bool input)
{
    const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindAudio);
    const auto& list = input ? pins.inputs : pins.outputs;
    return list.empty() ? uuids::uuid() : list.front();
}

class ProcessorStress : public ProcessorFixture
{
protected:
    // Renders blocks of 128 samples on a thread of its own, as a host's audio thread does; every input
    // channel holds `input(block, sample)`.
    void startAudioThread(std::function<float(std::uint64_t, int)> input)
    {
        audio = std::thread([this, input = std::move(input)] {
            juce::AudioBuffer<float> buffer(2, 128);
            juce::MidiBuffer midi;
            while (running)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 128; ++i)
                        buffer.setSample(c, i, input(blocks.load(), i));
                processor->processBlock(buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 128; ++i)
                        if (! std::isfinite(buffer.getSample(c, i)))
                            nonFinite = true;
                ++blocks;
                std::this_thread::yield();
            }
        });
    }

    // Waits for the compile worker to settle and for 50 more blocks, then stops the audio thread.
    void finishAudioThread()
    {
        auto& worker = processor->getCompileWorker();
        for (int wait = 0; wait < 20000 && worker.isBusy(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = blocks.load();
        while (blocks < start + 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        running = false;
        audio.join();
        processor->drainRetiredProducts();
    }

    // A test that stops early still stops its audio thread before the processor goes.
    void TearDown() override
    {
        running = false;
        if (audio.joinable())
            audio.join();
        ProcessorFixture::TearDown();
    }

    // Makes `edit()` again and again until the compile worker has finished `passes` more passes
    // (within a generous bound), pausing now and then so that it starts one, then waits for it to settle.
    void editWhileTheWorkerCompiles(std::uint64_t passes, const std::function<void()>& edit)
    {
        auto& worker = processor->getCompileWorker();
        const auto passesWanted = worker.completedPasses() + passes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (int iteration = 0; worker.completedPasses() < passesWanted && std::chrono::steady_clock::now() < deadline;
             ++iteration)
        {
            edit();
            if (iteration % 4 == 0)
            {
                processor->drainRetiredProducts();
                std::this_thread::sleep_for(std::chrono::milliseconds(6));
            }
        }
        const auto settled = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (worker.isBusy() && std::chrono::steady_clock::now() < settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        processor->drainRetiredProducts();
        EXPECT_GE(worker.completedPasses(), passesWanted);
    }

    // Resizes a pin family under the state lock, as a structural edit does, then tells the graph.
    void resizeFamily(GraphCore::NodeProcessor& module, const char* family, int count)
    {
        {
            const std::lock_guard lock(processor->getStateMutex());
            module.setPinFamilySize(family, count);
        }
        graph().notifyListeners({ GraphCore::GraphChange::PinsChanged });
    }

    // Moves about a third of the module's float parameters to random points of their ranges.
    static void moveFloatParameters(GraphCore::NodeProcessor& module, std::mt19937& random)
    {
        for (const auto& id : module.parameters.parameterOrder)
        {
            auto* parameter = module.parameters.find(id);
            if (parameter->type == GraphCore::ParameterType::Float && random() % 3 == 0)
                module.setParameterFloat(parameter,
                                         parameter->minimum
                                             + (parameter->maximum - parameter->minimum)
                                                   * static_cast<float>(random() % 1000) / 1000.0f,
                                         GraphCore::ParameterChangeUser);
        }
    }

    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<bool> nonFinite { false };
    std::thread audio;
};

// Edits on this (the message) thread race the audio callback on another thread and the compile worker on
// its own. Built with a thread sanitizer in CI, where any unsynchronised access fails the run.
TEST_F(ProcessorStress, EditsOnTheMessageThreadNeverDisturbTheAudioCallback)
{
    processor->prepareToPlay(48000.0, 128);
    startAudioThread([](std::uint64_t, int) { return 0.25f; });

    std::mt19937 random(20261212u);
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> added;
    // Modules with large buffers are left out: under the sanitizer their memory makes the run crawl.
    const char* types[] = { "GainProcessor", "ClipProcessor", "MixProcessor", "DuckProcessor", "BitReducerProcessor" };
    GraphCore::NodeProcessor* input = nullptr;
    GraphCore::NodeProcessor* output = nullptr;
    for (const auto& [id, module] : graph().nodes)
    {
        if (module->getTypeName() == "AudioInNodeProcessor")
            input = module.get();
        if (module->getTypeName() == "AudioOutNodeProcessor")
            output = module.get();
    }
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    for (int iteration = 0; iteration < 300; ++iteration)
    {
        auto& g = graph();
        switch (random() % 5)
        {
            case 0:
            case 1:
            {
                auto module = GraphCore::createProcessorByType(&g, types[random() % std::size(types)]);
                if (module == nullptr)
                    break;
                g.addNode(module);
                added.push_back(module);
                // Into the audio path, so that the chain is rebuilt.
                g.connect(firstAudioPinOf(*input, false), firstAudioPinOf(*module, true));
                g.connect(firstAudioPinOf(*module, false), firstAudioPinOf(*output, true));
                break;
            }
            case 2:
                if (! added.empty())
                {
                    const auto index = random() % added.size();
                    g.removeNode(added[index]->uuid);
                    added.erase(added.begin() + static_cast<std::ptrdiff_t>(index));
                }
                break;
            case 3:
            {
                // A cable between two random modules, audio output to audio input.
                std::vector<GraphCore::NodeProcessor*> modules;
                for (const auto& id : g.moduleOrder)
                    modules.push_back(g.nodes.at(id).get());
                auto* from = modules[random() % modules.size()];
                auto* to = modules[random() % modules.size()];
                const auto out = firstAudioPinOf(*from, false);
                const auto in = firstAudioPinOf(*to, true);
                if (! out.is_nil() && ! in.is_nil())
                    g.connect(out, in);
                break;
            }
            default:
                for (auto& module : added)
                    for (const auto& id : module->parameters.parameterOrder)
                    {
                        auto* parameter = module->parameters.find(id);
                        if (parameter->type == GraphCore::ParameterType::Float)
                            module->setParameterFloat(parameter,
                                                      parameter->minimum
                                                          + (parameter->maximum - parameter->minimum)
                                                                * static_cast<float>(random() % 1000) / 1000.0f,
                                                      GraphCore::ParameterChangeUser);
                        break;
                    }
                break;
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            // Longer than the worker's debounce, so that passes run while the edits go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    finishAudioThread();
    EXPECT_FALSE(nonFinite.load());
    EXPECT_GT(processor->getCompileWorker().audioChainBuilds(), 5u);
}

// The pitch and frequency-shift modules in the audio path while the message thread resizes their voice
// families (under the state lock, as a structural edit does), switches modes and qualities and moves their
// settings: member counts, settings and state clears reach the audio thread without a data race.
TEST_F(ProcessorStress, PitchAndShiftModulesFollowEditsOnTheMessageThread)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    const auto modules = Quillmere::Tests::insertOnFirstChannel(
        g, { "PitchShiftProcessor", "MultiPitchProcessor", "FrequencyShifterProcessor", "FrequencyShiftChorusProcessor",
             "StereoFrequencyShiftChorusProcessor" });
    ASSERT_EQ(modules.size(), 5u);
    startAudioThread([](std::uint64_t block, int i) {
        return 0.3f * std::sin(0.05f * static_cast<float>(128 * (block % 4096) + static_cast<std::uint64_t>(i)));
    });

    std::mt19937 random(20260424u);
    for (int iteration = 0; iteration < 120; ++iteration)
    {
        auto& module = *modules[random() % modules.size()];
        switch (random() % 4)
        {
            case 0:
                if (module.findPinFamily("voices") != nullptr)
                    resizeFamily(module, "voices", 1 + static_cast<int>(random() % 16));
                break;
            case 1:
                for (const char* id : { "mode", "quality" })
                    if (auto* parameter = module.parameters.find(id))
                        module.setParameterInt(parameter, static_cast<int>(random() % 2), GraphCore::ParameterChangeUser);
                break;
            default:
                moveFloatParameters(module, random);
                break;
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    finishAudioThread();
    EXPECT_FALSE(nonFinite.load());
    EXPECT_GE(processor->getCompileWorker().audioChainBuilds(), 2u);
}

// Edits that clear or re-size the state of the allpass and phase modules ("maxdelay", "poles", "stages"),
// made on this (the message) thread while another thread runs the audio callback through those modules.
// Under the thread sanitizer any write to their memory from this thread fails the run; everywhere, the
// audio thread must neither allocate nor free while it takes the lines made here.
TEST_F(ProcessorStress, PhaseModuleStateEditsStayOnTheAudioThread)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    GraphCore::NodeProcessor* input = nullptr;
    GraphCore::NodeProcessor* output = nullptr;
    for (const auto& id : g.moduleOrder)
    {
        auto* module = g.nodes.at(id).get();
        if (input == nullptr && module->getTypeName() == "AudioInNodeProcessor")
            input = module;
        if (output == nullptr && module->getTypeName() == "AudioOutNodeProcessor")
            output = module;
    }
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    // Channel 1: in -> Allpass -> PhaseShift -> DeepPhaseShift -> out.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> modules;
    auto previous = firstAudioPinOf(*input, false);
    for (const char* type : { "AllpassProcessor", "PhaseShiftProcessor", "DeepPhaseShiftProcessor" })
    {
        auto module = GraphCore::createProcessorByType(&g, type);
        ASSERT_NE(module, nullptr) << type;
        g.addNode(module);
        g.connect(previous, firstAudioPinOf(*module, true));
        previous = firstAudioPinOf(*module, false);
        modules.push_back(module);
    }
    g.connect(previous, firstAudioPinOf(*output, true));
    ASSERT_TRUE(waitForChain());

    std::atomic<bool> running { true };
    std::atomic<bool> measuring { false };
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<std::uint64_t> allocations { 0 };
    std::atomic<bool> nonFinite { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        std::uint32_t phase = 0;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    buffer.setSample(c, i, (++phase % 97) < 48 ? 0.3f : -0.3f);
            const bool measure = measuring.load();
            if (measure)
                Vostrelle::Testing::AllocationCounter::arm();
            processor->processBlock(buffer, midi);
            if (measure)
            {
                Vostrelle::Testing::AllocationCounter::disarm();
                allocations += Vostrelle::Testing::AllocationCounter::allocations() + Vostrelle::Testing::AllocationCounter::deallocations();
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    if (! std::isfinite(buffer.getSample(c, i)))
                        nonFinite = true;
            ++blocks;
            std::this_thread::yield();
        }
    });
    // Warm up: the first block on a new thread may create what that thread keeps for good.
    while (blocks < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    measuring = true;

    std::mt19937 random(20260422u);
    auto& allpass = *modules[0];
    auto& phaseShift = *modules[1];
    auto& deep = *modules[2];
    for (int iteration = 0; iteration < 400; ++iteration)
    {
        switch (random() % 4)
        {
            case 0:
                allpass.setParameterFloat(allpass.parameters.find("maxdelay"), 1.0f + static_cast<float>(random() % 660),
                                          GraphCore::ParameterChangeUser);
                break;
            case 1:
                phaseShift.setParameterInt(phaseShift.parameters.find("poles"), static_cast<int>(random() % 60),
                                           GraphCore::ParameterChangeUser);
                break;
            case 2:
            {
                deep.setParameterInt(deep.parameters.find("stages"), static_cast<int>(random() % 14),
                                     GraphCore::ParameterChangeUser);
                // A new frequency starts a glide on the audio thread, while the window copies the module.
                auto* freq = deep.parameters.find("freq");
                deep.setParameterFloat(freq, freq->minimum + (freq->maximum - freq->minimum) * static_cast<float>(random() % 100) / 100.0f,
                                       GraphCore::ParameterChangeUser);
                ASSERT_NE(deep.clone(), nullptr);
                break;
            }
            default:
                allpass.setParameterFloat(allpass.parameters.find("delayamt"), static_cast<float>(random() % 660),
                                          GraphCore::ParameterChangeUser);
                deep.setParameterInt(deep.parameters.find("mode"), static_cast<int>(random() % 2),
                                     GraphCore::ParameterChangeUser);
                break;
        }
        if (iteration % 16 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto start = blocks.load();
    while (blocks < start + 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running = false;
    audio.join();
    processor->drainRetiredProducts();

    EXPECT_FALSE(nonFinite.load());
    EXPECT_EQ(allocations.load(), 0u);
}

// The filter modules in one chain while the message thread moves every one of their parameters and wires
// and unwires their modulation inputs and the FIR's complement: each change is handed to the audio thread,
// which redesigns (FIR kernels, SK20 oversampling tables, IIR cascades) on its own side.
TEST_F(ProcessorStress, FilterSettingsReachTheAudioCallbackWithoutARace)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    const auto filters = Quillmere::Tests::insertOnFirstChannel(
        g, { "ToneProcessor", "LadderFilterProcessor", "EqualizerProcessor", "IIRProcessor", "FIRProcessor",
             "SK20FilterProcessor", "HighCutProcessor" });
    ASSERT_EQ(filters.size(), 7u);
    GraphCore::NodeProcessor* output = nullptr;
    for (const auto& id : g.moduleOrder)
        if (output == nullptr && g.nodes.at(id)->getTypeName() == "AudioOutNodeProcessor")
            output = g.nodes.at(id).get();
    ASSERT_NE(output, nullptr);
    // A control source for the modulation inputs, fed from the filter chain's own input.
    auto modulation = GraphCore::createProcessorByType(&g, "AudioToControlProcessor");
    g.addNode(modulation);
    g.connect(firstAudioPinOf(*filters.front(), false), firstAudioPinOf(*modulation, true));
    const auto modulationOut = modulation->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0);
    const auto complementOut = filters[4]->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(1);
    startAudioThread([](std::uint64_t block, int i) {
        return 0.5f * std::sin(0.03f * static_cast<float>(128 * (block % 4096) + static_cast<std::uint64_t>(i)));
    });

    std::mt19937 random(20260120u);
    std::vector<uuids::uuid> wired;
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        auto& module = *filters[random() % filters.size()];
        for (const auto& id : module.parameters.parameterOrder)
        {
            auto* parameter = module.parameters.find(id);
            const float share = static_cast<float>(random() % 1000) / 1000.0f;
            if (parameter->type == GraphCore::ParameterType::Float)
                module.setParameterFloat(parameter, parameter->minimum + (parameter->maximum - parameter->minimum) * share,
                                         GraphCore::ParameterChangeUser);
            else
                module.setParameterInt(parameter,
                                       parameter->intMinimum
                                           + static_cast<int>(share * static_cast<float>(parameter->intMaximum - parameter->intMinimum + 1)),
                                       GraphCore::ParameterChangeUser);
        }
        if (iteration % 10 == 0)
        {
            const auto modulationIn = module.collectPinIdsOfKind(GraphCore::PinKindModulation).inputs;
            if (! modulationIn.empty())
                if (const auto edge = g.connect(modulationOut, modulationIn.front()))
                    wired.push_back(edge->id);
            if (const auto edge = g.connect(complementOut, firstAudioPinOf(*output, true)))
                wired.push_back(edge->id);
        }
        else if (iteration % 10 == 5 && ! wired.empty())
        {
            g.removeEdge(wired.back());
            wired.pop_back();
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    finishAudioThread();
    EXPECT_FALSE(nonFinite.load());
}

// The delay modules and the loop sampler make their memory on the thread that edits "maxdelay" or
// "maxcapture" (as a user edit or as applied state) and on the compile worker, and the audio thread takes it
// over, or empties it, between samples: edits race the callback and the worker's rebindings.
TEST_F(ProcessorStress, DelayMemoryEditsNeverDisturbTheAudioCallback)
{
    processor->prepareToPlay(48000.0, 128);
    const char* delayTypes[] = { "DelayProcessor",        "ModDelayProcessor",     "MicroDelayProcessor",
                                 "ReverseDelayProcessor", "ReverseShiftProcessor", "MultiTapsProcessor",
                                 "DelayNetProcessor",     "LoopSamplerProcessor" };
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> delays;
    {
        auto& g = graph();
        // Input 1 -> gain -> output 1, and beside the gain's dry input the delays one after the other.
        auto gain = Tests::insertGainOnFirstChannel(g);
        ASSERT_NE(gain, nullptr);
        std::shared_ptr<GraphCore::NodeProcessor> previous;
        for (const auto& id : g.moduleOrder)
            if (g.nodes.at(id)->getTypeName() == "AudioInNodeProcessor")
                previous = g.nodes.at(id);
        ASSERT_NE(previous, nullptr);
        for (const char* type : delayTypes)
        {
            auto module = GraphCore::createProcessorByType(&g, type);
            ASSERT_NE(module, nullptr) << type;
            g.addNode(module);
            g.connect(firstAudioPinOf(*previous, false), firstAudioPinOf(*module, true));
            previous = module;
            delays.push_back(module);
        }
        g.connect(firstAudioPinOf(*previous, false), firstAudioPinOf(*gain, true));
    }
    ASSERT_TRUE(waitForChain());

    std::atomic<bool> running { true };
    std::atomic<bool> nonFinite { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 128);
            processor->processBlock(buffer, midi);
            for (int i = 0; i < 128; ++i)
                if (! std::isfinite(buffer.getSample(0, i)))
                    nonFinite = true;
            std::this_thread::yield();
        }
    });

    std::mt19937 random(20270101u);
    // Short maximums keep the sanitizer run quick; what matters is how the memory changes hands.
    std::uniform_real_distribution<float> maxDelay(5.0f, 400.0f);
    std::uniform_real_distribution<float> amount(0.0f, 1.0f);
    std::shared_ptr<GraphCore::NodeProcessor> spare;
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        for (auto& module : delays)
        {
            if (auto* p = module->parameters.find("maxdelay"))
                module->setParameterFloat(p, maxDelay(random), GraphCore::ParameterChangeUser);
            if (auto* p = module->parameters.find("length"))
                module->setParameterFloat(p, 650.0f * amount(random), GraphCore::ParameterChangeUser);
            if (auto* p = module->parameters.find("maxcapture"))
                module->setParameterFloat(p, maxDelay(random),
                                          iteration % 2 == 0 ? GraphCore::ParameterChangeUser
                                                             : GraphCore::ParameterChangeStateApplied);
            if (auto* p = module->parameters.find("active"))
                module->setParameterFloat(p, iteration % 6 < 3 ? 1.0f : 0.0f, GraphCore::ParameterChangeUser);
            if (iteration % 16 == 0)
                module->refreshFromParameters();
        }
        // Now and then a structure edit, so that the worker rebinds the delays while their memory moves.
        if (iteration % 20 == 0)
        {
            auto& g = graph();
            if (spare == nullptr)
            {
                spare = GraphCore::createProcessorByType(&g, "GainProcessor");
                g.addNode(spare);
                g.connect(firstAudioPinOf(*delays.back(), false), firstAudioPinOf(*spare, true));
            }
            else
            {
                g.removeNode(spare->uuid);
                spare = nullptr;
            }
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
        }
    }

    auto& worker = processor->getCompileWorker();
    for (int wait = 0; wait < 20000 && worker.isBusy(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = false;
    audio.join();
    processor->drainRetiredProducts();

    EXPECT_FALSE(nonFinite.load());
}

// A delay whose "delayamt" a control source drives along a cable on the audio thread, while this thread turns
// its "maxdelay" again and again: each turn moves the range that the audio thread clamps "delayamt" into.
// Under the thread sanitizer any unsynchronised access to that range or to the value fails the run.
TEST_F(ProcessorStress, ADelayTimeDrivenOnTheAudioThreadFollowsTheRangeTheMessageThreadMoves)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    const auto inserted = Quillmere::Tests::insertOnFirstChannel(g, { "DelayProcessor" });
    ASSERT_EQ(inserted.size(), 1u);
    auto& delay = *inserted.front();
    auto* maxDelay = delay.parameters.find("maxdelay");
    auto* delayTime = delay.parameters.find("delayamt");
    ASSERT_NE(maxDelay, nullptr);
    ASSERT_NE(delayTime, nullptr);
    // 1 … 316 ms against maximums of 5 … 400 ms: about half the driven values land outside the range.
    auto sweep = Quillmere::Tests::addSweep(g, 1.0f, 5.0f);
    ASSERT_TRUE(g.connect(sweep->outputPin, delayTime->pinUuid).has_value());
    startAudioThread([](std::uint64_t block, int i) { return block % 32 == 0 && i == 0 ? 0.8f : 0.0f; });

    // Both sides must have done their share while the other runs; the deadline only keeps a fault from hanging.
    constexpr int editsWanted = 3000;
    constexpr long stepsWanted = 20000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    std::mt19937 random(20270611u);
    std::uniform_real_distribution<float> maximum(5.0f, 400.0f);
    int edits = 0;
    while ((edits < editsWanted || sweep->steps.load() < stepsWanted) && std::chrono::steady_clock::now() < deadline)
    {
        delay.setParameterFloat(maxDelay, maximum(random), GraphCore::ParameterChangeUser);
        ++edits;
        if (edits % 64 == 0)
            processor->drainRetiredProducts();
        std::this_thread::yield();
    }

    finishAudioThread();
    EXPECT_GE(edits, editsWanted);
    EXPECT_GE(sweep->steps.load(), stepsWanted);
    EXPECT_FALSE(nonFinite.load());
    // The sweep went on driving after the last turn, so the value it left lies within the last range.
    EXPECT_GE(delayTime->value, delayTime->minimum);
    EXPECT_LE(delayTime->value, delayTime->maximum);
    EXPECT_EQ(delayTime->maximum, maxDelay->value);
}

// A host that plays and stops under the test's control; its position moves on by one block per call, which
// the audio callback makes once per block.
class SteppingPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        const bool isPlaying = playing.load();
        const auto at = samples.fetch_add(isPlaying ? 128 : 0);
        position.setIsPlaying(isPlaying);
        position.setTimeInSamples(at);
        position.setBpm(bpm.load());
        position.setPpqPosition(static_cast<double>(at) / 48000.0 * bpm.load() / 60.0);
        position.setTimeSignature(juce::AudioPlayHead::TimeSignature { 3, 4 });
        return position;
    }

    std::atomic<bool> playing { true };
    std::atomic<double> bpm { 120.0 };
    mutable std::atomic<std::int64_t> samples { 0 };
};

// Curve edits from two editor threads, parameter edits, table resizes, trigger edits and knob smoothing
// switches (which rebuild the control runtime) on the message thread, all while the audio thread runs the
// chain with the host's transport moving. Under the thread sanitizer any unsynchronised access fails the run.
TEST_F(ProcessorStress, CurveTableTransportAndKnobModulesFollowEditsFromOtherThreads)
{
    SteppingPlayHead head;
    processor->setPlayHead(&head);
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    const auto audio = Quillmere::Tests::insertOnFirstChannel(g, { "GainProcessor", "AmpModProcessor" });
    ASSERT_EQ(audio.size(), 2u);
    auto& gain = *audio[0];
    auto& amp = *audio[1];
    amp.setFloatParameterById("offset", 0.5f);
    amp.setFloatParameterById("modamt", 0.5f);

    const auto make = [&g](const char* type) {
        auto module = GraphCore::createProcessorByType(&g, type);
        g.addNode(module);
        return module;
    };
    auto curve = std::static_pointer_cast<Processors::CurveControlProcessor>(make("CurveControlProcessor"));
    auto tempoCurve = std::static_pointer_cast<Processors::CurveControlProcessor>(make("CurveControlProcessor"));
    auto table = std::static_pointer_cast<Processors::ControlTableProcessor>(make("ControlTableProcessor"));
    auto info = std::static_pointer_cast<Processors::TimeInfoProcessor>(make("TimeInfoProcessor"));
    auto trigger = std::static_pointer_cast<Processors::TempoTriggerProcessor>(make("TempoTriggerProcessor"));
    auto knob = std::static_pointer_cast<Processors::MacroKnobProcessor>(make("MacroKnobProcessor"));
    const auto pinOf = [](GraphCore::NodeProcessor& module, const char* id) { return module.parameters.find(id)->pinUuid; };
    // The curve picks a table entry, the table sets the gain; the knob moves the curve's range; the tempo,
    // through a second curve, sets the AmpMod's offset, and the trigger modulates it.
    g.connect(curve->outPin, table->indexParameter->pinUuid);
    g.connect(table->outputPin, pinOf(gain, "gain"));
    g.connect(knob->outputPin->uuid, curve->outputMaxParameter->pinUuid);
    g.connect(info->outputPinIds[Processors::TimeInfoProcessor::Bpm], tempoCurve->inParameter->pinUuid);
    g.connect(tempoCurve->outPin, pinOf(amp, "offset"));
    for (const auto& [pinId, pin] : trigger->outputPins)
        g.connect(pinId, amp.collectPinIdsOfKind(GraphCore::PinKindModulation).inputs.at(0));
    knob->setParameterFloat(knob->parameters.find("max"), 63.0f, GraphCore::ParameterChangeUser);
    tempoCurve->setParameterFloat(tempoCurve->inputMaxParameter, 300.0f, GraphCore::ParameterChangeUser);
    trigger->setParameterFloat(trigger->intervalParameter, 5.0f, GraphCore::ParameterChangeUser);

    startAudioThread([](std::uint64_t block, int i) {
        return 0.3f * std::sin(0.01f * static_cast<float>(128 * (block % 4096) + static_cast<std::uint64_t>(i)));
    });

    const auto randomCurve = [](std::mt19937& random) {
        Processors::ControlCurve drawn;
        drawn.count = 2 + static_cast<int>(random() % 6);
        for (int i = 0; i < drawn.count; ++i)
        {
            auto& p = drawn.points[static_cast<std::size_t>(i)];
            p = Processors::ControlCurvePoint(static_cast<float>(random() % 1000) / 999.0f,
                                              static_cast<float>(random() % 1000) / 999.0f);
            p.segment = static_cast<Processors::ControlCurveSegmentType>(random() % 7);
        }
        return drawn;
    };

    // The canvas's OpenGL thread, drawing and editing the curve at its own pace.
    std::atomic<bool> drawing { true };
    std::thread canvas([&] {
        std::mt19937 random(20260511u);
        while (drawing)
        {
            curve->setCurve(randomCurve(random));
            const auto shown = curve->getCurve();
            const auto preview = curve->previewMapping(shown);
            EXPECT_TRUE(std::isfinite(preview.output));
            (void) curve->getCurveRevision();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::mt19937 random(20260512u);
    const auto fraction = [&random] { return static_cast<float>(random() % 1000) / 1000.0f; };
    for (int iteration = 0; iteration < 400; ++iteration)
    {
        switch (random() % 6)
        {
            case 0: curve->setCurve(randomCurve(random)); break;
            case 1:
                for (const char* id : { "in", "inputmin", "inputmax", "outputmin" })
                    curve->setParameterFloat(curve->parameters.find(id), fraction() * 2.0f - 0.5f,
                                             GraphCore::ParameterChangeUser);
                break;
            case 2:
            {
                {
                    const std::lock_guard lock(processor->getStateMutex());
                    table->setPinFamilySize("entries", 1 + static_cast<int>(random() % 64));
                }
                g.notifyListeners({ GraphCore::GraphChange::PinsChanged });
                const int size = static_cast<int>(table->entries.size());
                for (int k = 1; k <= size; k += 7)
                    table->setFloatParameterById("entries[" + std::to_string(k) + "].value", -40.0f * fraction());
                break;
            }
            case 3:
                trigger->setParameterFloat(trigger->intervalParameter, 1.0f + 50.0f * fraction(),
                                           GraphCore::ParameterChangeUser);
                trigger->setParameterBool(trigger->enabledParameter, random() % 4 != 0, GraphCore::ParameterChangeUser);
                head.playing = random() % 5 != 0;
                head.bpm = 60.0 + 120.0 * fraction();
                break;
            case 4: knob->setParameterFloat(knob->getValueParameter(), 63.0f * fraction(), GraphCore::ParameterChangeUser); break;
            default:
                knob->setParameterFloat(knob->smoothingParameter, random() % 2 == 0 ? 0.0f : 3.0f,
                                        GraphCore::ParameterChangeUser);
                break;
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }
    drawing = false;
    canvas.join();
    // The last edit of all, after both editors are done; it must be the curve the audio thread ends with.
    curve->setCurve(randomCurve(random));

    finishAudioThread();
    processor->setPlayHead(nullptr);
    EXPECT_FALSE(nonFinite.load());
    EXPECT_EQ(curve->runtimeCurve, curve->getCurve());
    EXPECT_EQ(curve->outputValue.load(), curve->computeOutput(curve->getCurve()));
    EXPECT_GT(processor->getCompileWorker().audioChainBuilds(), 1u);
}

// The front-panel selectors and two random generators (one on an LFO's trigger, one free-running) drive a
// gain, a delay and an AmpMod while the message thread picks rows, sets divisions, edits and refreshes the
// generators and runs their menu commands, and the host changes its tempo.
TEST_F(ProcessorStress, SelectorsAndRandomGeneratorsFollowEditsFromTheMessageThread)
{
    SteppingPlayHead head;
    processor->setPlayHead(&head);
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    const auto audio = Quillmere::Tests::insertOnFirstChannel(g, { "GainProcessor", "DelayProcessor", "AmpModProcessor" });
    ASSERT_EQ(audio.size(), 3u);
    const auto make = [&g](const char* type) {
        auto module = GraphCore::createProcessorByType(&g, type);
        g.addNode(module);
        return module;
    };
    const auto pinOf = [](GraphCore::NodeProcessor& module, const char* id) { return module.parameters.find(id)->pinUuid; };
    auto text = std::static_pointer_cast<Processors::TextSelectorProcessor>(make("TextSelectorProcessor"));
    auto tempo = std::static_pointer_cast<Processors::TempoSelectorProcessor>(make("TempoSelectorProcessor"));
    auto lfo = make("LfoProcessor");
    auto triggered = std::static_pointer_cast<Processors::RandomParameterGeneratorProcessor>(
        make("RandomParameterGeneratorProcessor"));
    auto freeRunning = std::static_pointer_cast<Processors::RandomParameterGeneratorProcessor>(
        make("RandomParameterGeneratorProcessor"));
    g.connect(text->outputPin, pinOf(*audio[0], "gain"));
    g.connect(tempo->msOutputPin, pinOf(*audio[1], "delayamt"));
    g.connect(tempo->hzOutputPin, pinOf(*lfo, "freq"));
    const auto lfoOut = lfo->collectPinIdsOfKind(GraphCore::PinKindModulation).outputs.at(0);
    g.connect(lfoOut, triggered->triggerPin);
    g.connect(triggered->valuePin, pinOf(*audio[2], "offset"));
    g.connect(freeRunning->valuePin, pinOf(*audio[2], "modamt"));
    tempo->setParameterInt(tempo->modeParameter, GraphCore::TempoModeNote, GraphCore::ParameterChangeUser);
    freeRunning->setParameterFloat(freeRunning->intervalParameter, 2.0f, GraphCore::ParameterChangeUser);

    startAudioThread([](std::uint64_t block, int i) { return 0.2f * static_cast<float>((block + static_cast<std::uint64_t>(i)) % 5); });

    std::mt19937 random(20260601u);
    const auto fraction = [&random] { return static_cast<float>(random() % 1000) / 1000.0f; };
    for (int iteration = 0; iteration < 400; ++iteration)
    {
        auto& generator = random() % 2 == 0 ? *triggered : *freeRunning;
        switch (random() % 7)
        {
            case 0:
            {
                const std::lock_guard lock(processor->getStateMutex());
                text->setPinFamilySize("values", 1 + static_cast<int>(random() % 8));
            }
                text->setSelectedIndex(static_cast<int>(random() % 8));
                (void) text->getStatementText();
                break;
            case 1:
                tempo->setDivision(1 + static_cast<int>(random() % 8), 1 << (random() % 7));
                tempo->setParameterInt(tempo->modeParameter, static_cast<int>(random() % 4), GraphCore::ParameterChangeUser);
                head.bpm = 60.0 + 120.0 * fraction();
                break;
            case 2:
                for (const char* id : { "generate-random", "save-random", "clear-random" })
                    if (const auto command = generator.createContextMenuCommand(id, {}))
                    {
                        command->apply(generator);
                        if (command->revert && random() % 2 == 0)
                            command->revert(generator);
                    }
                break;
            case 3:
                generator.setParameterFloat(generator.minimumParameter, -fraction(), GraphCore::ParameterChangeUser);
                generator.setParameterFloat(generator.maximumParameter, fraction(), GraphCore::ParameterChangeUser);
                generator.setParameterFloat(generator.sourceParameter, static_cast<float>(random() % 3),
                                            GraphCore::ParameterChangeUser);
                break;
            case 4:
                generator.setParameterFloat(generator.intervalParameter, 0.1f + 5.0f * fraction(), GraphCore::ParameterChangeUser);
                generator.setParameterBool(generator.enabledParameter, random() % 4 != 0, GraphCore::ParameterChangeUser);
                break;
            case 5: generator.refreshFromParameters(); break;
            default:
                // Unwiring and rewiring the trigger rebuilds the chain and the runtime.
                for (const auto& [id, edge] : std::unordered_map<uuids::uuid, GraphCore::Graph::Edge>(g.edges))
                    if (edge.targetPin == triggered->triggerPin)
                        g.removeEdge(id);
                if (random() % 2 == 0)
                    g.connect(lfoOut, triggered->triggerPin);
                break;
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }

    finishAudioThread();
    processor->setPlayHead(nullptr);
    EXPECT_FALSE(nonFinite.load());
    EXPECT_GT(processor->getCompileWorker().audioChainBuilds(), 1u);
}

// The synchronized and multi LFOs drive amplitude modulators in the audio path while the message thread
// resizes the multi LFO's voices (under the state lock, as a structural edit does) and moves every setting
// of the three LFOs: voice lists, output positions and settings reach the control steps without a data race.
TEST_F(ProcessorStress, SynchronizedAndMultiLfosFollowEditsOnTheMessageThread)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    const auto amps = Quillmere::Tests::insertOnFirstChannel(g, { "AmpModProcessor", "AmpModProcessor", "AmpModProcessor" });
    ASSERT_EQ(amps.size(), 3u);
    const auto pinOf = [](const GraphCore::NodeProcessor& module, const char* id) {
        for (const auto* pins : { &module.inputPins, &module.outputPins })
            for (const auto& [pinId, pin] : *pins)
                if (pin.id == id)
                    return pinId;
        return uuids::uuid();
    };
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> lfos;
    for (const char* type : { "SynchronizedLfoProcessor", "SynchronizedLfoProcessor", "MultiLfoProcessor" })
    {
        auto lfo = GraphCore::createProcessorByType(&g, type);
        ASSERT_NE(lfo, nullptr) << type;
        g.addNode(lfo);
        lfos.push_back(lfo);
    }
    auto& multi = *lfos[2];
    for (auto& amp : amps)
        for (const auto& [id, value] : { std::pair { "modamt", 0.5f }, std::pair { "offset", 0.5f } })
            amp->setParameterFloat(amp->parameters.find(id), value, GraphCore::ParameterChangeUser);
    g.connect(pinOf(*lfos[0], "sync"), pinOf(*lfos[1], "mod"));
    g.connect(pinOf(*lfos[0], "out"), pinOf(*amps[0], "mod"));
    g.connect(pinOf(*lfos[1], "out"), pinOf(*amps[1], "mod"));
    g.connect(multi.findPinFamily("voices")->members.front().outputPins.at("window"), pinOf(*amps[2], "mod"));
    g.connect(pinOf(*lfos[0], "out"), pinOf(multi, "trig"));
    startAudioThread([](std::uint64_t, int) { return 0.5f; });

    std::mt19937 random(20270317u);
    for (int iteration = 0; iteration < 160; ++iteration)
    {
        auto& lfo = *lfos[random() % lfos.size()];
        switch (random() % 4)
        {
            case 0:
                resizeFamily(multi, "voices", 1 + static_cast<int>(random() % 32));
                break;
            case 1:
                for (const char* id : { "mode", "windowshape", "wave", "polarity" })
                    if (auto* parameter = lfo.parameters.find(id))
                        lfo.setParameterInt(parameter, static_cast<int>(random() % 3), GraphCore::ParameterChangeUser);
                if (auto* parameter = lfo.parameters.find("normalizewindows"))
                    lfo.setParameterBool(parameter, random() % 2 == 0, GraphCore::ParameterChangeUser);
                break;
            default:
                moveFloatParameters(lfo, random);
                break;
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    finishAudioThread();
    EXPECT_FALSE(nonFinite.load());
    EXPECT_GE(processor->getCompileWorker().audioChainBuilds(), 2u);
}

// A reverb whose settings change on this thread (edits, line-count changes that rebuild the chain, new
// maximum delays that bring new memory) while a control source drives its "decay" on the audio thread.
TEST_F(ProcessorStress, AReverbEditedFromBothThreadsKeepsItsNetworkWhole)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    const auto inserted = Quillmere::Tests::insertOnFirstChannel(g, { "ReverbProcessor" });
    ASSERT_EQ(inserted.size(), 1u);
    auto& reverb = *inserted.front();
    auto sweep = Quillmere::Tests::addSweep(g, 0.2f, 0.05f);
    ASSERT_TRUE(g.connect(sweep->outputPin, reverb.parameters.find("decay")->pinUuid).has_value());
    startAudioThread([](std::uint64_t block, int i) { return block % 64 == 0 && i == 0 ? 0.8f : 0.0f; });

    std::mt19937 random(20261213u);
    const char* floats[] = { "maxdelay", "roomsize", "predelay", "moddepth", "modrate", "lowatten", "highatten",
                             "delayLines[1].delay", "delayLines[4].delay" };
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        if (random() % 10 == 0)
        {
            {
                const std::lock_guard lock(processor->getStateMutex());
                reverb.setPinFamilySize("delayLines", 4 + 4 * static_cast<int>(random() % 8));
            }
            g.notifyListeners({ GraphCore::GraphChange::PinsChanged });
        }
        else if (auto* parameter = reverb.parameters.find(floats[random() % std::size(floats)]))
        {
            // Long maximum delays would make the sanitizer crawl through their memory.
            const float top = parameter == reverb.parameters.find("maxdelay") ? 5000.0f : parameter->maximum;
            const float fraction = static_cast<float>(random() % 1000) / 1000.0f;
            reverb.setParameterFloat(parameter, parameter->minimum + (top - parameter->minimum) * fraction,
                                     GraphCore::ParameterChangeUser);
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    finishAudioThread();
    EXPECT_FALSE(nonFinite.load());
    EXPECT_GT(sweep->steps.load(), 1000);
}

// The diffusors and the disperser in series while control sources drive a section's delay, the modulated
// diffuser's depth and the disperser's amount along parameter edges on the audio thread, and this thread
// resizes both section families (rebuilding the chain) and moves every other setting, crossfades included.
TEST_F(ProcessorStress, DiffusorsAndTheDisperserFollowEditsFromBothThreads)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    const auto inserted =
        Quillmere::Tests::insertOnFirstChannel(g, { "DiffusorProcessor", "ModDiffuserProcessor", "ModDisperserProcessor" });
    ASSERT_EQ(inserted.size(), 3u);
    auto& diffusor = *inserted[0];
    auto& diffuser = *inserted[1];
    auto& disperser = *inserted[2];
    const std::pair<GraphCore::NodeProcessor*, const char*> driven[] = {
        { &diffusor, "delays[1].delayamt" }, { &diffuser, "moddepth" }, { &disperser, "amount" }
    };
    std::vector<std::shared_ptr<Quillmere::Tests::SweepingControlSource>> sweeps;
    for (const auto& [module, id] : driven)
    {
        sweeps.push_back(Quillmere::Tests::addSweep(g, 0.0f, 0.01f));
        ASSERT_TRUE(g.connect(sweeps.back()->outputPin, module->parameters.find(id)->pinUuid).has_value()) << id;
    }
    startAudioThread([](std::uint64_t block, int i) { return block % 16 == 0 && i == 0 ? 0.8f : 0.05f; });

    std::mt19937 random(20270423u);
    for (int iteration = 0; iteration < 160; ++iteration)
    {
        switch (random() % 5)
        {
            case 0:
                resizeFamily(random() % 2 == 0 ? diffusor : diffuser, "delays", 2 + static_cast<int>(random() % 31));
                break;
            case 1:
                for (const char* id : { "stages", "mode", "motion", "groups", "direction" })
                {
                    auto* parameter = disperser.parameters.find(id);
                    disperser.setParameterInt(parameter,
                                              parameter->intMinimum
                                                  + static_cast<int>(random() % static_cast<unsigned>(
                                                        parameter->intMaximum - parameter->intMinimum + 1)),
                                              GraphCore::ParameterChangeUser);
                }
                break;
            default:
                // Every float setting but the driven ones: a parameter's value has one writer at a time.
                for (auto* module : { &diffusor, &diffuser, &disperser })
                    for (const auto& id : module->parameters.parameterOrder)
                    {
                        auto* parameter = module->parameters.find(id);
                        const bool isDriven = std::any_of(std::begin(driven), std::end(driven), [&](const auto& d) {
                            return d.first == module && id == d.second;
                        });
                        if (! isDriven && parameter->type == GraphCore::ParameterType::Float && random() % 3 == 0)
                            module->setParameterFloat(parameter,
                                                      parameter->minimum
                                                          + (parameter->maximum - parameter->minimum)
                                                                * static_cast<float>(random() % 1000) / 1000.0f,
                                                      GraphCore::ParameterChangeUser);
                    }
                break;
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    finishAudioThread();
    EXPECT_FALSE(nonFinite.load());
    for (const auto& sweep : sweeps)
        EXPECT_GT(sweep->steps.load(), 1000);
}

// A knob inside a submodule stands for a gain beside it while the message thread adds and takes away modules in
// the submodule's graph. Each edit has the compile worker flatten the patch and ask the knob for its value,
// holding the flattened graph's lock and not the submodule's: the knob finds its target without reading the
// tables the message thread is changing. No audio runs: the compile is the subject. Built with a thread
// sanitizer in CI, where any unsynchronised access fails the run.
// With a submodule in the patch the worker compiles a flattened copy under the copy's own lock, while the
// filters it binds look up the cables of their own level: cables drawn and removed on that level meanwhile
// meet the binding, so the binding holds the level's lock.
TEST_F(ProcessorStress, FiltersBesideASubmoduleAreBoundWhileTheMessageThreadCablesTheirLevel)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    g.addNode(GraphCore::createProcessorByType(&g, "SubmoduleProcessor"));
    const auto filters = Quillmere::Tests::insertOnFirstChannel(g, { "LadderFilterProcessor", "FIRProcessor" });
    ASSERT_EQ(filters.size(), 2u);
    auto modulation = GraphCore::createProcessorByType(&g, "AudioToControlProcessor");
    g.addNode(modulation);
    const auto modulationOut = modulation->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0);
    const auto modulationIn = filters[0]->collectPinIdsOfKind(GraphCore::PinKindModulation).inputs.at(0);
    const auto complementOut = filters[1]->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(1);
    const auto gain = GraphCore::createProcessorByType(&g, "GainProcessor");
    g.addNode(gain);

    std::vector<uuids::uuid> wired;
    editWhileTheWorkerCompiles(150, [&] {
        if (wired.empty())
        {
            for (const auto& [from, to] : { std::pair { modulationOut, modulationIn },
                                            std::pair { complementOut, firstAudioPinOf(*gain, true) } })
                if (const auto edge = g.connect(from, to))
                    wired.push_back(edge->id);
        }
        else
        {
            g.removeEdge(wired.back());
            wired.pop_back();
        }
    });
}

// The control stage asks a random generator whether it wants activations, which it answers from whether a cable
// reaches its trigger on its own level; beside a submodule the pass holds only its private copy's lock, so the
// question is asked under the level's lock while the message thread cables and uncables the trigger.
TEST_F(ProcessorStress, ARandomGeneratorBesideASubmoduleIsCompiledWhileTheMessageThreadCablesItsTrigger)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    g.addNode(GraphCore::createProcessorByType(&g, "SubmoduleProcessor"));
    const auto gains = Quillmere::Tests::insertOnFirstChannel(g, { "GainProcessor" });
    ASSERT_EQ(gains.size(), 1u);
    auto generator = GraphCore::createProcessorByType(&g, "RandomParameterGeneratorProcessor");
    ASSERT_NE(generator, nullptr);
    g.addNode(generator);
    ASSERT_TRUE(g.connect(generator->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0),
                          gains[0]->parameters.find("gain")->pinUuid)
                    .has_value());
    auto trigger = GraphCore::createProcessorByType(&g, "AudioToControlProcessor");
    g.addNode(trigger);
    const auto triggerOut = trigger->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0);
    const auto triggerIn = generator->collectPinIdsOfKind(GraphCore::PinKindModulation).inputs.at(0);

    std::optional<uuids::uuid> wired;
    editWhileTheWorkerCompiles(150, [&] {
        if (! wired.has_value())
        {
            if (const auto edge = g.connect(triggerOut, triggerIn))
                wired = edge->id;
        }
        else
        {
            g.removeEdge(*wired);
            wired.reset();
        }
    });
}

TEST_F(ProcessorStress, AKnobInASubmoduleIsCompiledWhileTheMessageThreadEditsTheSubmodule)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(
        GraphCore::createProcessorByType(&g, "SubmoduleProcessor"));
    ASSERT_NE(submodule, nullptr);
    g.addNode(submodule);
    auto& inner = submodule->nestedGraph;
    const auto add = [](GraphCore::Graph& level, const char* type) {
        auto module = GraphCore::createProcessorByType(&level, type);
        level.addNode(module);
        return module;
    };
    // The patch's first channel runs through the submodule and a gain inside it, so the knob on the gain is
    // part of the compiled control.
    const auto portIn = add(inner, "SubmoduleAudioInputProcessor");
    const auto portOut = add(inner, "SubmoduleAudioOutputProcessor");
    const auto gain = add(inner, "GainProcessor");
    ASSERT_TRUE(inner.connect(firstAudioPinOf(*portIn, false), firstAudioPinOf(*gain, true)).has_value());
    ASSERT_TRUE(inner.connect(firstAudioPinOf(*gain, false), firstAudioPinOf(*portOut, true)).has_value());
    ASSERT_TRUE(Quillmere::Tests::insertModulesOnFirstChannel(g, { submodule }));
    auto knob = std::dynamic_pointer_cast<Processors::KnobProcessor>(add(inner, "KnobProcessor"));
    ASSERT_NE(knob, nullptr);
    ASSERT_TRUE(inner.connect(knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid).has_value());
    // As the editor does when it opens the submodule: edits inside it have the patch compiled anew.
    processor->attachGraphListener(inner);

    // The worker starts a pass once the edits pause for a moment; the edits after the pause meet it.
    std::mt19937 random(20261215u);
    std::vector<uuids::uuid> added;
    editWhileTheWorkerCompiles(40, [&] {
        if (added.empty() || random() % 2 == 0)
            added.push_back(add(inner, "GainProcessor")->uuid);
        else
        {
            const auto leaving = random() % added.size();
            inner.removeNode(added[leaving]);
            added.erase(added.begin() + static_cast<std::ptrdiff_t>(leaving));
        }
    });
    EXPECT_EQ(knob->resolveTargetParameter().module, gain.get());
}

} // namespace
