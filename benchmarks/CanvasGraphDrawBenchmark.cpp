// The draw lists of one Edit Graph frame on the GPU canvas, for a graph of 1000 gains joined by 1500 cables
// in a 1200 x 800 view (most of it scrolled out of sight and culled), against the same frame of an empty
// graph. Headless: an ImGui context with its font atlas and no OpenGL, so the cost is the canvas's own
// geometry, culling and draw-list building. The final line gives the ratio of the two.

#include "graphcore/ModuleRegistry.h"
#include "processors/ModuleTable.h"
#include "processors/basic/GainProcessor.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/graphview/GraphViewComponent.h"

#include "GainSeriesSupport.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Processors = Vostrelle::Quillmere::Processors;
namespace UI = Vostrelle::Quillmere::UI;

constexpr int nodeCount = 1000;
constexpr int cableCount = 1500;
constexpr int columns = 40;
const std::string fullName = "EditGraphFrame1000Nodes1500Cables";
const std::string emptyName = "EditGraphFrameEmptyGraph";

struct Fixture
{
    explicit Fixture(int nodes)
    {
        const auto gains = Vostrelle::Quillmere::Benchmarks::addGainGrid(graph, states, nodes, columns);
        // Each gain feeds the next ones in its row and the one below it, until there are enough cables.
        const auto pinOf = [](const GraphCore::NodeProcessor& module, bool output) {
            const auto& pins = output ? module.outputPins : module.inputPins;
            for (const auto& [id, pin] : pins)
                if (pin.kind == GraphCore::PinKindAudio)
                    return id;
            return uuids::uuid();
        };
        for (int step : { 1, columns, 2 })
            for (int i = 0; i + step < nodes && cables < cableCount; ++i)
                cables += graph.connect(pinOf(*gains[static_cast<std::size_t>(i)], true),
                                        pinOf(*gains[static_cast<std::size_t>(i + step)], false))
                              .has_value();

        view = std::make_unique<UI::GraphViewComponent>(&graph);
        view->setSize(1200, 800);
        view->setUseGpuGraphRenderer(true);
        view->setFrontPanelViewMode(UI::EditorViewMode::EditGraph);
        view->rebuildFromGraph(states);
        view->setScrollPosition(400.0, 300.0, true);

        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        auto& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        // As the canvas's OpenGL 3.2 renderer declares: one draw list may hold more than 65536 vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.DisplaySize = ImVec2(1200.0f, 800.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }

    ~Fixture()
    {
        ImGui::DestroyContext(context);
        view.reset();
    }

    // One frame as the canvas builds it, up to the finished draw data.
    int frame()
    {
        ImGui::SetCurrentContext(context);
        const juce::ScopedLock lock(view->getViewLock());
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("QuillmereGpuCanvas##benchmark", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        view->getGpuCanvas()->drawGraphView();
        ImGui::End();
        ImGui::Render();
        return ImGui::GetDrawData()->TotalVtxCount;
    }

    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;
    std::unique_ptr<UI::GraphViewComponent> view;
    ImGuiContext* context = nullptr;
    int cables = 0;
};

std::unique_ptr<Fixture> full;
std::unique_ptr<Fixture> empty;

void drawFrames(benchmark::State& state, Fixture& fixture)
{
    int vertices = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(vertices = fixture.frame());
    auto* canvas = fixture.view->getGpuCanvas();
    state.counters["nodesDrawn"] = canvas->getLastDrawnNodeCount();
    state.counters["cablesDrawn"] = canvas->getLastDrawnCableCount();
    state.counters["cables"] = fixture.cables;
    state.counters["vertices"] = vertices;
}

void fullGraph(benchmark::State& state) { drawFrames(state, *full); }
void emptyGraph(benchmark::State& state) { drawFrames(state, *empty); }

BENCHMARK(fullGraph)->Name(fullName)->Unit(benchmark::kMicrosecond);
BENCHMARK(emptyGraph)->Name(emptyName)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    Processors::installModuleTable();
    const juce::ScopedJuceInitialiser_GUI juce;
    full = std::make_unique<Fixture>(nodeCount);
    empty = std::make_unique<Fixture>(0);
    const int result = Vostrelle::Quillmere::Benchmarks::runAndPrintRatio(
        argc, argv, fullName, emptyName, "Edit Graph frame with 1000 nodes and 1500 cables / empty graph");
    full.reset();
    empty.reset();
    return result;
}
