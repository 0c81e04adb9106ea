// What building and loading big graphs costs with the plug-in's editor window open, as time per module; it
// should not grow with the graph's size. The window is made as a host makes it (createEditorIfNeeded), headless:
// once with the JUCE graph view and once with the GPU canvas chosen (the canvas draws nothing without a
// screen; what is timed is the message thread's work for the window).
// - BuildThroughEditor: 1,000 and 4,000 gains in series added and cabled through the window's graph view, one
//   undoable step each, as the user adds them.
// - RestoreWithEditor: a project state of 1,000 and 4,000 gains restored, and the window following it.
// - OpenPatchWithEditor: the same for 20,000 gains, once.
// - DeleteThroughEditor: from a restored series of 1,000 and 4,000 gains, 400 modules deleted through the view
//   (select, delete: one undoable step), 400 in one step or one per step, as time per deleted module. In one
//   step it should not grow with the graph's size; one per step, each step also makes a few plain passes over
//   the patch.

#include "plugin/PluginProcessor.h"
#include "processors/ModuleTable.h"
#include "ui/editor/AudioPluginAudioProcessorEditor.h"

#include "graphcore/NodeEditorState.h"

#include "ChainBenchmarkSupport.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <memory>

namespace
{
using namespace Vostrelle::Quillmere::Benchmarks;
namespace GraphCore = Vostrelle::GraphCore;
namespace Plugin = Vostrelle::Quillmere::Plugin;
namespace UI = Vostrelle::Quillmere::UI;

// Runs what was posted to the message thread before this call, and what that posted in turn.
void settleMessages()
{
    for (int round = 0; round < 2; ++round)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([done] { done->store(true); });
        while (! done->load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
}

// A prepared processor on private preferences with its editor window open, 1200 x 800.
struct EditorHost
{
    explicit EditorHost(bool gpuCanvas)
    {
        folder = juce::File::createTempFile("quillmere-editor-build-benchmark");
        folder.createDirectory();
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(folder.getChildFile("settings.json"));
        auto preferences = processor->getPreferences();
        preferences.useGpuGraphRenderer = gpuCanvas;
        processor->applyUserPreferences(preferences);
        processor->prepareToPlay(benchmarkSampleRate, blockLength);
        editor.reset(dynamic_cast<UI::AudioPluginAudioProcessorEditor*>(processor->createEditorIfNeeded()));
        editor->setSize(1200, 800);
        settleMessages();
    }

    ~EditorHost()
    {
        editor.reset();
        processor.reset();
        folder.deleteRecursively();
        settleMessages();
    }

    UI::GraphEditor& view() { return *editor->getGraphEditor(); }

    juce::File folder;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    std::unique_ptr<UI::AudioPluginAudioProcessorEditor> editor;
};

using PinComponent = UI::NodeComponent::PinComponent;

PinComponent* audioPinOf(UI::GraphViewComponent& view, const GraphCore::NodeProcessor& module, bool output)
{
    auto* node = view.getNodeComponent(module.uuid);
    if (node == nullptr)
        return nullptr;
    const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindAudio);
    const auto& id = output ? pins.outputs.at(0) : pins.inputs.at(0);
    const auto& map = output ? node->outputPinsById : node->inputPinsById;
    const auto found = map.find(id);
    return found != map.end() ? found->second.get() : nullptr;
}

// `count` gains in series, each added and cabled to the one before through the view, as the user does it.
bool buildThroughView(UI::GraphViewComponent& view, GraphCore::Graph& graph, int count)
{
    PinComponent* previous = nullptr;
    for (int i = 0; i < count; ++i)
    {
        auto module = GraphCore::createProcessorByType(&graph, "GainProcessor");
        const auto* added = module.get();
        view.addNode(std::move(module), { static_cast<float>((i % 40) * 140), static_cast<float>((i / 40) * 90) });
        auto* input = audioPinOf(view, *added, false);
        if (input == nullptr)
            return false;
        if (previous != nullptr)
            view.connectPins(previous, input);
        previous = audioPinOf(view, *added, true);
    }
    return true;
}

void buildThroughEditor(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const bool gpuCanvas = state.range(1) != 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto host = std::make_unique<EditorHost>(gpuCanvas);
        state.ResumeTiming();
        const bool built = buildThroughView(host->view(), host->processor->getGraph(), count);
        settleMessages();
        state.PauseTiming();
        if (! built || host->processor->getGraph().edges.size() < static_cast<std::size_t>(count - 1))
            state.SkipWithError("the view did not build the series");
        host.reset();
        state.ResumeTiming();
    }
    state.counters["s_per_module"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The project state of a processor holding `count` gains in series, as a host saved it.
juce::MemoryBlock savedStateOf(int count)
{
    EditorHost host(false);
    auto& graph = host.processor->getGraph();
    buildSeries(graph, count);
    // Each module where the window shows it, 40 to a row.
    auto& states = host.processor->getNodeEditorStates();
    int i = 0;
    for (const auto& id : graph.moduleOrder)
    {
        auto nodeState = std::make_unique<GraphCore::NodeEditorState>();
        nodeState->node = graph.nodes.at(id);
        const float x = static_cast<float>((i % 40) * 140);
        const float y = static_cast<float>((i / 40) * 90);
        nodeState->position = { x, y };
        nodeState->positionTransform = GraphCore::NodeTransform::translation(x, y);
        states[id] = std::move(nodeState);
        ++i;
    }
    host.processor->invalidateGraphState();
    juce::MemoryBlock state;
    host.processor->getStateInformation(state);
    return state;
}

const juce::MemoryBlock& savedState(int count)
{
    static std::map<int, juce::MemoryBlock> states;
    auto& saved = states[count];
    if (saved.isEmpty())
        saved = savedStateOf(count);
    return saved;
}

void restoreWithEditor(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const bool gpuCanvas = state.range(1) != 0;
    const auto& saved = savedState(count);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto host = std::make_unique<EditorHost>(gpuCanvas);
        state.ResumeTiming();
        host->processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        // What the processor's timer does next: the window follows the load.
        host->editor->syncWithProcessor();
        settleMessages();
        state.PauseTiming();
        if (host->view().getNodeComponents().size() < static_cast<std::size_t>(count))
            state.SkipWithError("the window does not show the restored graph");
        host.reset();
        state.ResumeTiming();
    }
    state.counters["s_per_module"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Deletes `count` modules from the middle of the module order through the view, as the user selects and deletes
// them: one step each, or all in one step.
bool deleteMiddleModules(EditorHost& host, int count, bool oneStep)
{
    auto& graph = host.processor->getGraph();
    auto& view = host.view();
    for (int i = 0; i < count; ++i)
    {
        uuids::uuid id;
        {
            std::lock_guard lock(graph.mutex);
            const auto size = graph.moduleOrder.size();
            // One at a time: the middle one each time; in one step: a run of `count` around the middle.
            const auto at = oneStep ? size / 2 - static_cast<std::size_t>(count) / 2 + static_cast<std::size_t>(i) : size / 2;
            if (at + 1 >= size)
                return false;
            id = graph.moduleOrder[at];
        }
        auto* node = view.getNodeComponent(id);
        if (node == nullptr)
            return false;
        // Nothing else is selected: each step deletes what was.
        node->selected = true;
        if (! oneStep)
            view.deleteSelection();
    }
    if (oneStep)
        view.deleteSelection();
    return true;
}

void deleteThroughEditor(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const bool oneStep = state.range(1) != 1;
    const bool gpuCanvas = state.range(2) != 0;
    const auto& saved = savedState(count);
    constexpr int deletes = 400;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto host = std::make_unique<EditorHost>(gpuCanvas);
        host->processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        host->editor->syncWithProcessor();
        settleMessages();
        for (auto& [id, component] : host->view().getNodeComponents())
            component->selected = false;
        const auto restored = host->processor->getGraph().nodes.size();
        state.ResumeTiming();
        bool deleted = deleteMiddleModules(*host, deletes, oneStep);
        settleMessages();
        state.PauseTiming();
        const auto expected = restored - static_cast<std::size_t>(deletes);
        deleted = deleted && host->processor->getGraph().nodes.size() == expected && host->view().getNodeComponents().size() == expected;
        host.reset();
        if (! deleted)
        {
            state.SkipWithError("the view did not delete the modules");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["s_per_module"] = benchmark::Counter(static_cast<double>(state.iterations()) * deletes,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Judged by the fastest repetition: the machine this runs on is shared.
BENCHMARK(buildThroughEditor)
    ->Name("BuildThroughEditor")
    ->ArgNames({ "modules", "gpu" })
    ->ArgsProduct({ { 1000, 4000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(restoreWithEditor)
    ->Name("RestoreWithEditor")
    ->ArgNames({ "modules", "gpu" })
    ->ArgsProduct({ { 1000, 4000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(deleteThroughEditor)
    ->Name("DeleteThroughEditor")
    ->ArgNames({ "modules", "perStep", "gpu" })
    ->ArgsProduct({ { 1000, 4000 }, { 400, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(restoreWithEditor)
    ->Name("OpenPatchWithEditor")
    ->ArgNames({ "modules", "gpu" })
    ->ArgsProduct({ { 20000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Vostrelle::Quillmere::Processors::installModuleTable();
    UI::installEditorWindow();
    // Time per module at 4,000 over time per module at 1,000: flat is 1.
    return runAndPrintRatios(
        argc, argv,
        { { "BuildThroughEditor/modules:4000/gpu:0", "BuildThroughEditor/modules:1000/gpu:0",
            "build time per module through the JUCE graph view, 4,000 modules / 1,000 modules", 0.25 },
          { "BuildThroughEditor/modules:4000/gpu:1", "BuildThroughEditor/modules:1000/gpu:1",
            "build time per module through the view under the GPU canvas, 4,000 modules / 1,000 modules", 0.25 },
          { "RestoreWithEditor/modules:4000/gpu:0", "RestoreWithEditor/modules:1000/gpu:0",
            "restore time per module with the JUCE graph view open, 4,000 modules / 1,000 modules", 0.25 },
          { "RestoreWithEditor/modules:4000/gpu:1", "RestoreWithEditor/modules:1000/gpu:1",
            "restore time per module with the GPU canvas open, 4,000 modules / 1,000 modules", 0.25 },
          { "DeleteThroughEditor/modules:4000/perStep:400/gpu:0", "DeleteThroughEditor/modules:1000/perStep:400/gpu:0",
            "delete time per module through the JUCE graph view, 400 in one step, 4,000 modules / 1,000 modules" },
          { "DeleteThroughEditor/modules:4000/perStep:400/gpu:1", "DeleteThroughEditor/modules:1000/perStep:400/gpu:1",
            "delete time per module under the GPU canvas, 400 in one step, 4,000 modules / 1,000 modules" },
          { "DeleteThroughEditor/modules:4000/perStep:1/gpu:0", "DeleteThroughEditor/modules:1000/perStep:1/gpu:0",
            "delete time per module through the JUCE graph view, one per step, 4,000 modules / 1,000 modules" },
          { "DeleteThroughEditor/modules:4000/perStep:1/gpu:1", "DeleteThroughEditor/modules:1000/perStep:1/gpu:1",
            "delete time per module under the GPU canvas, one per step, 4,000 modules / 1,000 modules" } });
}
