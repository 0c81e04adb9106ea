#include "plugin/ProjectStateTestSupport.h"
#include "processors/basic/AudioChannelNodeProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessor.h"
#include "processors/control/RandomParameterGeneratorProcessor.h"
#include "processors/filters/FIRProcessor.h"
#include "processors/filters/SK20FilterProcessor.h"
#include "serialization/VariantOperations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;

namespace
{

using ProjectStateStress = ProjectStateFixture;

// A host may ask for the project state on its own thread while the message thread saves, loads and
// restores. Every answer must be a whole state; built with a thread sanitizer, any unsynchronised access
// to the state tree or the document fails the run.
TEST_F(ProjectStateStress, HostStateQueriesRaceSavesLoadsAndRestores)
{
    auto processor = makeProcessor();
    insertGain(processor->getGraph(), -6.0f);
    const auto file = folder.get().getChildFile("Raced.p00tch");
    ASSERT_TRUE(processor->savePreset(file));
    const auto patchText = file.loadFileAsString();
    const auto savedState = stateBytesOf(*processor);

    std::atomic<bool> running { true };
    std::atomic<int> queries { 0 };
    std::atomic<int> broken { 0 };
    std::thread host([&] {
        while (running.load() || queries.load() < 20)
        {
            juce::MemoryBlock block;
            processor->getStateInformation(block);
            const auto tree = juce::ValueTree::readFromData(block.getData(), block.getSize());
            if (! tree.isValid() || tree.getNumChildren() != 10 || ! tree.getChildWithName("graph").isValid())
                ++broken;
            ++queries;
        }
    });

    for (int round = 0; round < 15; ++round)
    {
        EXPECT_TRUE(processor->savePreset(file));
        restoreBytes(*processor, savedState);
        EXPECT_TRUE(processor->loadPatchFile(patchText, file)) << processor->getLastLoadError();
        processor->updateStateTree();
    }
    running = false;
    host.join();

    EXPECT_EQ(broken.load(), 0);
    EXPECT_GE(queries.load(), 20);
    EXPECT_NE(findModuleNamed(processor->getGraph(), "Gain1"), nullptr);
}

// The cable that ends in `pin`, if there is one.
std::optional<uuids::uuid> edgeInto(GraphCore::Graph& graph, const uuids::uuid& pin)
{
    const std::lock_guard lock(graph.mutex);
    for (const auto& [id, edge] : graph.edges)
        if (edge.targetPin == pin)
            return id;
    return std::nullopt;
}

// Cables `from` to `to`, or takes away the cable that ends in `to`: either way both modules hear of it.
void toggleCable(GraphCore::Graph& graph, const uuids::uuid& from, const uuids::uuid& to)
{
    if (const auto existing = edgeInto(graph, to))
        graph.removeEdge(*existing);
    else
        graph.connect(from, to);
}

uuids::uuid modulationOutputOf(const GraphCore::NodeProcessor& module)
{
    const auto outputs = module.collectPinIdsOfKind(GraphCore::PinKindModulation).outputs;
    return outputs.empty() ? uuids::uuid {} : outputs.front();
}

// A host that restores on its own thread, again and again, while the message thread edits the graph: modules
// and cables come and go and an audio input changes its channel. Each restore replaces the graph's modules
// and cables, then the restored knob, macro knob, FIR, filter and random generator read their cables and the
// host's channel counts go to the audio inputs and outputs; each edit makes the modules at a cable's ends
// read theirs, and the channel change (as an inspector makes it) has the counts handed out again. Built with
// a thread sanitizer, any of those reads made without the graph's lock fails the run.
TEST_F(ProjectStateStress, TheMessageThreadEditsTheGraphWhileTheHostRestores)
{
    using namespace Vostrelle::Quillmere::Processors;
    auto processor = makeProcessor();
    auto& graph = processor->getGraph();
    const auto gain = insertGain(graph, -6.0f);
    ASSERT_NE(gain, nullptr);
    const auto knob = std::dynamic_pointer_cast<KnobProcessor>(addModule(graph, "KnobProcessor", "Knob1"));
    const auto macro = std::dynamic_pointer_cast<MacroKnobProcessor>(addModule(graph, "MacroKnobProcessor", "Macro1"));
    const auto fir = std::dynamic_pointer_cast<FIRProcessor>(addModule(graph, "FIRProcessor", "Fir1"));
    const auto filter = std::dynamic_pointer_cast<SK20FilterProcessor>(addModule(graph, "SK20FilterProcessor", "Filter1"));
    const auto lfo = addModule(graph, "LfoProcessor", "Lfo1");
    const auto generator = std::dynamic_pointer_cast<RandomParameterGeneratorProcessor>(
        addModule(graph, "RandomParameterGeneratorProcessor", "Random1"));
    ASSERT_TRUE(knob && macro && fir && filter && lfo && generator);
    const auto out = findModuleNamed(graph, "AOut1");
    ASSERT_NE(out, nullptr);
    const std::pair<uuids::uuid, uuids::uuid> cables[] {
        { knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid },
        { macro->outputPin->uuid, fir->lowCutParameter->pinUuid },
        { fir->complementPinId, firstAudioPin(*out, false) },
        { modulationOutputOf(*lfo), filter->modulationPinId },
        { modulationOutputOf(*lfo), generator->triggerPin },
        { generator->valuePin, filter->cutoffParameter->pinUuid },
    };
    for (const auto& [from, to] : cables)
        ASSERT_TRUE(graph.connect(from, to).has_value());
    const auto state = stateBytesOf(*processor);

    constexpr int restoresWanted = 80;
    constexpr int editsWanted = 1500;
    std::atomic<int> restores { 0 };
    std::atomic<int> edits { 0 };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    const auto going = [&] {
        return (restores.load() < restoresWanted || edits.load() < editsWanted) && std::chrono::steady_clock::now() < deadline;
    };
    std::thread host([&] {
        while (going())
        {
            restoreBytes(*processor, state);
            ++restores;
        }
    });

    // The message thread's edits, on whatever modules the latest restore left in the graph. The gains' values
    // are set before they join the graph: a restore reading the values of the modules it finds is not what
    // this test is about.
    std::mt19937 random(20261214u);
    std::vector<uuids::uuid> added;
    while (going())
    {
        const auto named = [&graph](const char* name) { return findModuleNamed(graph, name); };
        switch (random() % 6)
        {
            case 0:
            {
                auto extra = GraphCore::createProcessorByType(&graph, "GainProcessor");
                extra->setParameterFloat(extra->parameters.find("gain"), -12.0f, GraphCore::ParameterChangeUser);
                graph.addNode(extra);
                added.push_back(extra->uuid);
                if (const auto restoredFir = std::dynamic_pointer_cast<FIRProcessor>(named("Fir1")))
                    graph.connect(restoredFir->complementPinId, firstAudioPin(*extra, false));
                break;
            }
            case 1:
            {
                auto input = std::dynamic_pointer_cast<AudioChannelNodeProcessor>(
                    GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor"));
                graph.addNode(input);
                added.push_back(input->uuid);
                // What the inspector does: the graph hears PinsChanged, and the channel counts go out again.
                input->setChannelNumber(1 + static_cast<int>(random() % 4));
                break;
            }
            case 2:
                if (! added.empty())
                {
                    graph.removeNode(added.back());
                    added.pop_back();
                }
                else if (const auto restoredKnob = named("Knob1"))
                    graph.removeNode(restoredKnob->uuid);
                break;
            case 3:
                if (const auto restoredFilter = std::dynamic_pointer_cast<SK20FilterProcessor>(named("Filter1")))
                    if (const auto restoredLfo = named("Lfo1"))
                        toggleCable(graph, modulationOutputOf(*restoredLfo), restoredFilter->modulationPinId);
                break;
            case 4:
                if (const auto restoredGenerator = std::dynamic_pointer_cast<RandomParameterGeneratorProcessor>(named("Random1")))
                {
                    if (const auto restoredLfo = named("Lfo1"))
                        toggleCable(graph, modulationOutputOf(*restoredLfo), restoredGenerator->triggerPin);
                    restoredGenerator->refreshFromParameters();
                }
                break;
            default:
                if (const auto restoredKnob = std::dynamic_pointer_cast<KnobProcessor>(named("Knob1")))
                    if (const auto restoredGain = named("Gain1"))
                        toggleCable(graph, restoredKnob->outputPin->uuid, restoredGain->parameters.find("gain")->pinUuid);
                break;
        }
        ++edits;
        if (edits % 16 == 0)
            std::this_thread::yield();
    }
    host.join();

    EXPECT_GE(restores.load(), restoresWanted);
    EXPECT_GE(edits.load(), editsWanted);
    // A restore still brings the patch back whole, with the knob following its cable.
    restoreBytes(*processor, state);
    const auto restoredKnob = std::dynamic_pointer_cast<KnobProcessor>(findModuleNamed(graph, "Knob1"));
    ASSERT_NE(restoredKnob, nullptr);
    const auto target = restoredKnob->getTarget();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->parameterId, "gain");
}

// A host saves the project on its own thread, again and again, while on the message thread the processor's
// timer applies the programs the host selects (the base and two variants, each rewriting the base's values and
// the active name) and the user turns a value between them, which the next program change keeps in the base.
// Each save writes the variants and the active name out; built with a thread sanitizer, any of them read or
// written outside the view lock fails the run.
TEST_F(ProjectStateStress, TheHostSavesWhileProgramChangesApplyVariantsAndValuesAreEdited)
{
    namespace Ser = Vostrelle::Quillmere::Serialization;
    auto processor = makeProcessor();
    auto& graph = processor->getGraph();
    const auto gain = insertGain(graph, -6.0f);
    ASSERT_NE(gain, nullptr);
    auto* gainParameter = gain->parameters.find("gain");
    {
        const juce::ScopedLock views(processor->getViewLock());
        auto& variants = processor->getPatchDocument().variants;
        Ser::ensureBaseStates(variants, graph, nullptr);
        for (const auto& [name, db] : { std::pair { "Soft", -20.0 }, std::pair { "Loud", 0.0 } })
        {
            Ser::PatchVariant variant;
            variant.name = name;
            Ser::VariantScopeEntry entry;
            entry.uuid = gain->uuid;
            entry.name = gain->name;
            entry.values.emplace("gain", db);
            variant.modules.entries.push_back(entry);
            variants.variants.push_back(variant);
        }
        processor->refreshActiveVariantState();
    }

    constexpr int savesWanted = 200;
    constexpr int programsWanted = 60;
    std::atomic<int> saves { 0 };
    std::atomic<bool> stop { false };
    std::thread host([&] {
        while (! stop.load())
        {
            juce::MemoryBlock block;
            processor->getStateInformation(block);
            ++saves;
        }
    });

    // The timer takes the selected program at its next tick; the bound only keeps a fault from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    const auto untilTaken = [&] {
        while (processor->getPendingProgram() != -1 && std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        return processor->getPendingProgram() == -1;
    };
    int programs = 0;
    while ((programs < programsWanted || saves.load() < savesWanted) && std::chrono::steady_clock::now() < deadline)
    {
        processor->setCurrentProgram(programs % 3);
        if (! untilTaken())
            break;
        ++programs;
        // A value turned as the canvas's knobs turn it, inside the view lock their frame holds.
        const juce::ScopedLock views(processor->getViewLock());
        gain->setParameterFloat(gainParameter, -3.0f - static_cast<float>(programs % 7), GraphCore::ParameterChangeUser);
    }
    stop = true;
    host.join();

    EXPECT_GE(programs, programsWanted);
    EXPECT_GE(saves.load(), savesWanted);
    // The last program selected is the one the host's next save names.
    const char* const names[] { "Default", "Soft", "Loud" };
    const auto saved = Ser::variantRuntimeStateFromValueTree(stateTreeOf(*processor).getChildWithName("variantRuntime"));
    EXPECT_EQ(saved.active, names[(programs - 1) % 3]);
    EXPECT_EQ(processor->getCurrentProgram(), (programs - 1) % 3);
}

} // namespace
