// One pan gesture over a graph of 500 node boxes in the JUCE graph view, each step followed by the frame a
// window would paint: once through the transient snapshot (the view's way) and once moving and culling the
// components directly at every step. The final line gives the ratio of the two.

#include "graphcore/ModuleRegistry.h"
#include "processors/ModuleTable.h"
#include "processors/basic/GainProcessor.h"
#include "ui/graphview/GraphViewComponent.h"

#include "GainSeriesSupport.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Processors = Vostrelle::Quillmere::Processors;
namespace UI = Vostrelle::Quillmere::UI;

constexpr int nodeCount = 500;
constexpr int columns = 25;
constexpr int stepsPerGesture = 60; // about a second of dragging at 60 frames per second
constexpr double stepPixels = 12.0;
const std::string withSnapshotName = "PanWithSnapshot500Nodes";
const std::string directName = "PanMovingComponents500Nodes";

// 500 gains on a grid of 25 columns, shown in Edit Graph view in a 1200 x 800 view.
struct Fixture
{
    Fixture()
    {
        Vostrelle::Quillmere::Benchmarks::addGainGrid(graph, states, nodeCount, columns);
        view = std::make_unique<UI::GraphViewComponent>(&graph);
        view->setSize(1200, 800);
        view->setFrontPanelViewMode(UI::EditorViewMode::EditGraph);
        view->rebuildFromGraph(states);
    }

    ~Fixture() { view.reset(); }

    void frame() { benchmark::DoNotOptimize(view->createComponentSnapshot(view->getLocalBounds())); }

    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;
    std::unique_ptr<UI::GraphViewComponent> view;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void panGesture(benchmark::State& state, bool throughSnapshot)
{
    auto& f = fixture();
    for (auto _ : state)
    {
        f.view->setScrollPosition(0.0, 0.0, true);
        for (int step = 1; step <= stepsPerGesture; ++step)
        {
            const double x = step * stepPixels;
            const double y = step * stepPixels * 0.5;
            if (throughSnapshot)
                f.view->panTo(x, y);
            else
                f.view->setScrollPosition(x, y, true);
            f.frame();
        }
        // The view's timer ends the snapshot 80 ms after the last step and lays the components out once.
        f.view->endTransientSnapshot();
        f.frame();
    }
}

void panWithSnapshot(benchmark::State& state) { panGesture(state, true); }
void panMovingComponents(benchmark::State& state) { panGesture(state, false); }

BENCHMARK(panWithSnapshot)->Name(withSnapshotName)->Unit(benchmark::kMillisecond);
BENCHMARK(panMovingComponents)->Name(directName)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    Processors::installModuleTable();
    const juce::ScopedJuceInitialiser_GUI juce;
    const int result = Vostrelle::Quillmere::Benchmarks::runAndPrintRatio(
        argc, argv, withSnapshotName, directName, "pan gesture through the snapshot / moving the components");
    fixture().view.reset();
    return result;
}
