// A storm of random edits made through the editor window's own entry points on the message thread, while a
// host's thread saves and restores the project, its audio thread plays, the compile worker and the Pure Data
// compiles run, and a stand-in for the canvas's frames reads the shown modules' structure under the view lock.
// The test command also runs this in a ThreadSanitizer build, where any change of a module's structure, the
// patch document or the graph made outside the locks its readers hold fails the run.
//
// The seed is printed; QUILLMERE_STORM_SEED=<seed> replays the same sequence of edits (the threads' timing is
// the machine's).

#include "EditorWindowTestSupport.h"
#include "plugin/HostAudioThread.h"

#include "pdhost/PdCompileService.h"
#include "pdhost/PdPatchProcessor.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace EditStorm
{
using Processors::PdPatchProcessor;
using StormAction = GraphViewComponent::GraphAction;

// Long enough under the thread sanitizer on a loaded two-core machine for every kind of edit to meet every
// other thread many times; the plain build reaches the edit count long before.
constexpr auto stormBudget = std::chrono::seconds(45);
constexpr long stormEdits = 6000;
// Beyond this many modules the storm deletes instead of adding, so that a save stays cheap.
constexpr std::size_t moduleCeiling = 28;
constexpr std::size_t pdModuleCeiling = 3;

std::uint32_t chooseSeed()
{
    if (const char* text = std::getenv("QUILLMERE_STORM_SEED"); text != nullptr && *text != '\0')
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    return static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

// Modules the storm adds: plain ones, ones with pin families the canvas resizes, and the Pure Data module.
const char* const addedTypes[] { "GainProcessor",      "MixerProcessor",    "ControlSwitchProcessor",
                                 "MultiLfoProcessor",  "KnobProcessor",     "LfoProcessor",
                                 "TextSelectorProcessor", "PdPatchProcessor" };

// Manifests of different pin counts: each Compile with another one adds or removes pins and parameters.
const char* const pdManifests[] {
    R"({"audioInputs": 1, "audioOutputs": 1})",
    R"({"audioInputs": 2, "audioOutputs": 2, "modInputs": 1, "modOutputs": 1})",
    R"({"audioInputs": 3, "audioOutputs": 2, "modInputs": 2, "parameters": [{"name": "gain", "max": 4}]})",
    R"({"audioOutputs": 4, "parameters": [{"name": "depth"}, {"name": "rate", "max": 10}]})",
};

const char* const variantNames[] { "Lead", "Pad", "Soft" };

struct Storm
{
    Storm(Plugin::AudioPluginAudioProcessor& p, GraphEditor& v, std::uint32_t seed) : processor(p), shown(v), random(seed)
    {
    }

    std::size_t below(std::size_t count) { return count == 0 ? 0 : static_cast<std::size_t>(random() % count); }

    template <typename T>
    T* pick(const std::vector<T*>& from)
    {
        return from.empty() ? nullptr : from[below(from.size())];
    }

    // The shown nodes in the view's own order; the message thread is the one that changes the map.
    std::vector<NodeComponent*> nodes() const
    {
        std::vector<NodeComponent*> found;
        for (const auto& [id, node] : shown.getNodeComponents())
            if (node != nullptr && node->node != nullptr)
                found.push_back(node.get());
        return found;
    }

    std::vector<NodeComponent*> nodesWhere(const std::function<bool(NodeComponent&)>& wanted) const
    {
        auto found = nodes();
        std::erase_if(found, [&](NodeComponent* node) { return ! wanted(*node); });
        return found;
    }

    void addModule()
    {
        const char* type = addedTypes[below(std::size(addedTypes))];
        const bool pd = std::string(type) == "PdPatchProcessor";
        if (pd && nodesWhere([](NodeComponent& n) { return dynamic_cast<PdPatchProcessor*>(n.node.get()) != nullptr; }).size()
                      >= pdModuleCeiling)
            type = "GainProcessor";
        auto module = GraphCore::createProcessorByType(shown.getGraph(), type);
        ASSERT_NE(module, nullptr) << type;
        module->initialiseNode();
        shown.addNode(module, { 40.0f + static_cast<float>(below(900)), 40.0f + static_cast<float>(below(600)) });
    }

    // As a click on a module and the Delete command do.
    void deleteModule()
    {
        auto* target = pick(nodesWhere([this](NodeComponent& n) { return shown.isModuleTypeAllowed(n.node->getTypeName()); }));
        if (target == nullptr)
            return;
        {
            const juce::ScopedLock lock(shown.getViewLock());
            for (const auto& [id, node] : shown.getNodeComponents())
                node->selected = node.get() == target;
            for (const auto& [id, edge] : shown.getEdgeComponents())
                edge->selected = false;
        }
        shown.notifySelectedNode();
        shown.performGraphAction(StormAction::deleteAction, {});
    }

    // As a cable dragged from one pin to another does; a few tries find two pins the rule lets meet.
    void connect()
    {
        const auto all = nodes();
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            auto* from = pick(all);
            auto* to = pick(all);
            if (from == nullptr || to == nullptr || from == to || from->outputPins.empty() || to->inputPins.empty())
                continue;
            auto* a = pick(from->outputPins);
            auto* b = pick(to->inputPins);
            if (shown.canConnectPins(a, b))
            {
                shown.connectPins(a, b);
                return;
            }
        }
    }

    void deleteCable()
    {
        std::vector<EdgeComponent*> edges;
        for (const auto& [id, edge] : shown.getEdgeComponents())
            if (edge != nullptr)
                edges.push_back(edge.get());
        if (auto* edge = pick(edges))
            shown.deleteEdge(edge);
    }

    // As the canvas's inspector asks for it: queued in a frame, carried out by the message thread.
    void resizeFamily()
    {
        auto* canvas = shown.getGpuCanvas();
        auto* target = pick(nodesWhere([](NodeComponent& n) { return ! n.node->pinFamilies.empty(); }));
        if (canvas == nullptr || target == nullptr)
            return;
        const auto& families = target->node->pinFamilies;
        auto family = families.begin();
        std::advance(family, static_cast<std::ptrdiff_t>(below(families.size())));
        const auto& definition = family->second;
        const int members = static_cast<int>(definition.members.size());
        PendingStructuralMutation mutation;
        mutation.kind = static_cast<int>(below(3));
        mutation.node = target->node->uuid;
        mutation.familyId = family->first;
        switch (mutation.kind)
        {
            case 0: mutation.value = static_cast<int>(below(static_cast<std::size_t>(members + 1))); break;
            case 1: mutation.value = static_cast<int>(below(static_cast<std::size_t>(std::max(members, 1)))); break;
            default:
                mutation.value = definition.minimum
                                 + static_cast<int>(below(static_cast<std::size_t>(std::min(definition.maximum, definition.minimum + 6)
                                                                                   - definition.minimum + 1)));
                break;
        }
        const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
        canvas->appendStructuralMutation(std::move(mutation));
        canvas->postQueuedEdits();
        ++familyEdits;
    }

    // The Pure Data panel's Compile button.
    void compilePd()
    {
        auto* target = pick(nodesWhere([](NodeComponent& n) { return dynamic_cast<PdPatchProcessor*>(n.node.get()) != nullptr; }));
        if (target == nullptr)
            return;
        auto& module = dynamic_cast<PdPatchProcessor&>(*target->node);
        module.applyPatchAndManifest(PdPatchProcessor::defaultPatchText, pdManifests[below(std::size(pdManifests))], true);
        ++pdCompiles;
    }

    // As a canvas knob turns a value inside its frame's view lock, and its gesture's end records the step.
    void turnValue()
    {
        auto* target = pick(nodes());
        if (target == nullptr)
            return;
        auto module = target->node;
        std::vector<std::string> floats;
        for (const auto& id : module->parameters.parameterOrder)
            if (const auto* parameter = module->parameters.find(id); parameter != nullptr && parameter->type == GraphCore::ParameterType::Float)
                floats.push_back(id);
        if (floats.empty())
            return;
        const auto id = floats[below(floats.size())];
        juce::var before, after;
        {
            const juce::ScopedLock lock(shown.getViewLock());
            auto* parameter = module->parameters.find(id);
            if (parameter == nullptr)
                return;
            before = parameterValueToVar(parameter);
            const float share = static_cast<float>(below(1001)) / 1000.0f;
            module->setParameterFloat(parameter, parameter->minimum + share * (parameter->maximum - parameter->minimum),
                                      GraphCore::ParameterChangeUser);
            after = parameterValueToVar(parameter);
        }
        shown.commitParameterChange(module.get(), id, before, after, false);
        ++valueEdits;
    }

    // The top bar's variant commands, and the processor's own apply as the variant menu makes it.
    void variantCommand()
    {
        const juce::String name = variantNames[below(std::size(variantNames))];
        switch (below(6))
        {
            case 0: shown.createVariant(name, "", Serialization::VariantCaptureMode::AllModules); break;
            case 1: shown.applyVariant(below(3) == 0 ? juce::String("Default") : name); break;
            case 2: shown.saveActiveVariant(); break;
            case 3: shown.revertToActiveVariant(); break;
            case 4: shown.deleteActiveVariant(); break;
            default: processor.applyVariantByName(name); break;
        }
        ++variantCommands;
    }

    void undoOrRedo(bool redo)
    {
        shown.performGraphAction(redo ? StormAction::redoAction : StormAction::undoAction, {});
        ++undoSteps;
    }

    void oneEdit()
    {
        const auto roll = below(100);
        if (roll < 14)
            nodes().size() < moduleCeiling ? addModule() : deleteModule();
        else if (roll < 22)
            deleteModule();
        else if (roll < 40)
            connect();
        else if (roll < 48)
            deleteCable();
        else if (roll < 58)
            resizeFamily();
        else if (roll < 63)
            compilePd();
        else if (roll < 78)
            turnValue();
        else if (roll < 86)
            variantCommand();
        else
            undoOrRedo(roll >= 94);
    }

    Plugin::AudioPluginAudioProcessor& processor;
    GraphEditor& shown;
    std::mt19937 random;
    long familyEdits = 0;
    long pdCompiles = 0;
    long valueEdits = 0;
    long variantCommands = 0;
    long undoSteps = 0;
};

std::pair<std::size_t, std::size_t> countModulesAndCables(GraphCore::Graph& graph)
{
    const std::lock_guard lock(graph.mutex);
    return { graph.nodes.size(), graph.edges.size() };
}

} // namespace EditStorm

TEST(GraphViewStress, AnEditStormRacesHostSavesAndRestoresAudioAndCompiles)
{
    using namespace EditStorm;
    const auto seed = chooseSeed();
    std::cout << "[ storm    ] seed " << seed << " (QUILLMERE_STORM_SEED=" << seed << " replays it)" << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("QUILLMERE_STORM_SEED=" + std::to_string(seed));

    EditorWindowHarness harness;
    harness.SetUp();
    auto& processor = *harness.processor;
    auto& window = harness.openEditor();
    auto& shown = *window.getGraphEditor();
    window.setSize(1200, 700);
    shown.setFrontPanelViewMode(EditorViewMode::EditGraph);
    // The canvas, headless: its family edits travel as posted messages, as from a frame.
    shown.setUseGpuGraphRenderer(true);
    ASSERT_NE(shown.getGpuCanvas(), nullptr);
    processor.prepareToPlay(48000.0, 256);
    EditorWindowHarness::settle();

    auto& worker = processor.getCompileWorker();
    const auto passesBefore = worker.completedPasses();
    std::atomic<bool> stop { false };

    // The host: a save now and then kept, and now and then one of the kept ones restored.
    std::atomic<long> saves { 0 };
    std::atomic<long> restores { 0 };
    std::atomic<int> hostFailures { 0 };
    std::thread host([&] {
        std::mt19937 hostRandom(seed ^ 0x5bd1e995u);
        std::vector<juce::MemoryBlock> kept;
        try
        {
            while (! stop.load())
            {
                juce::MemoryBlock block;
                processor.getStateInformation(block);
                ++saves;
                if (kept.size() < 6)
                    kept.push_back(std::move(block));
                else if (hostRandom() % 4 == 0)
                    kept[hostRandom() % kept.size()] = std::move(block);
                if (hostRandom() % 4 == 0)
                {
                    const auto& state = kept[hostRandom() % kept.size()];
                    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                    ++restores;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        catch (...)
        {
            ++hostFailures;
        }
    });

    // A stand-in for the canvas's frames: the shown modules' pins and parameters, read under the view lock.
    std::atomic<long> framesRead { 0 };
    std::thread frames([&] {
        while (! stop.load())
        {
            {
                const juce::ScopedLock lock(shown.getViewLock());
                std::size_t seen = 0;
                for (const auto& [id, node] : shown.getNodeComponents())
                {
                    for (const auto* pins : { &node->inputPins, &node->outputPins })
                        for (const auto* pin : *pins)
                            seen += static_cast<std::size_t>(pin->pin.kind);
                    if (node->node != nullptr)
                    {
                        seen += node->node->inputPins.size() + node->node->outputPins.size();
                        for (const auto& parameterId : node->node->parameters.parameterOrder)
                            if (const auto* parameter = node->node->parameters.find(parameterId))
                                seen += parameter->label.size();
                        for (const auto& [name, family] : node->node->pinFamilies)
                            seen += family.members.size();
                    }
                }
                if (seen != static_cast<std::size_t>(-1))
                    ++framesRead;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    Tests::HostAudioThread audio(processor);
    const auto blocksBefore = audio.blocks.load();

    Storm storm(processor, shown, seed);
    long edits = 0;
    const auto deadline = std::chrono::steady_clock::now() + stormBudget;
    try
    {
        while (edits < stormEdits && std::chrono::steady_clock::now() < deadline)
        {
            storm.oneEdit();
            ++edits;
            // What the edits posted (family edits, variant notices, the processor's timer following a restore)
            // runs between them, as in a host's run loop.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
    }
    catch (const std::exception& error)
    {
        ADD_FAILURE() << "an edit threw after " << edits << " edits: " << error.what();
    }
    EditorWindowHarness::settle();
    stop = true;
    host.join();
    frames.join();
    audio.stop();

    std::cout << "[ storm    ] " << edits << " edits (" << storm.familyEdits << " family sizes, " << storm.pdCompiles
              << " Pd compiles, " << storm.valueEdits << " values, " << storm.variantCommands << " variant commands, "
              << storm.undoSteps << " undo and redo), " << saves.load() << " saves, " << restores.load() << " restores, "
              << audio.blocks.load() - blocksBefore << " audio blocks, " << worker.completedPasses() - passesBefore
              << " compile passes, " << framesRead.load() << " frames" << std::endl;
    EXPECT_EQ(hostFailures.load(), 0);
    EXPECT_GT(saves.load(), 0);
    EXPECT_GT(restores.load(), 0);
    EXPECT_GT(audio.blocks.load(), blocksBefore);
    EXPECT_GT(worker.completedPasses(), passesBefore);
    EXPECT_GT(framesRead.load(), 0);

    // The patch the storm left still saves and comes back whole, through the host and as a patch file.
    EditorWindowHarness::settle();
    juce::MemoryBlock finalState;
    processor.getStateInformation(finalState);
    const auto before = countModulesAndCables(processor.getGraph());
    processor.setStateInformation(finalState.getData(), static_cast<int>(finalState.getSize()));
    EXPECT_EQ(countModulesAndCables(processor.getGraph()), before);
    EditorWindowHarness::settle();
    const auto file = harness.folder.get().getChildFile("storm.p00tch");
    EXPECT_TRUE(processor.savePreset(file));
    EXPECT_TRUE(processor.loadPatchFile(file.loadFileAsString(), file)) << processor.getLastLoadError();
    EXPECT_EQ(countModulesAndCables(processor.getGraph()), before);
    EditorWindowHarness::settle();

    window.removeWindowHooks();
    harness.closeEditor();
    harness.TearDown();
    EXPECT_TRUE(PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(120)));
}

} // namespace Vostrelle::Quillmere::UI::Testing
