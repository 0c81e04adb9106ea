// Frames on the OpenGL thread against the message thread's edits, toasts and gestures. CI also runs it in a
// thread-sanitizer build, where only the GL driver's own frames are suppressed.

#include "../GraphViewTestSupport.h"
#include "../editors/ImGuiTestHarness.h"
#include "CanvasInspectorTestModule.h"
#include "CanvasTestSupport.h"
#include "plugin/PrivateFolder.h"

#include "graphcore/ModuleRegistry.h"
#include "plugin/PluginProcessor.h"
#include "processors/control/KnobProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{

TEST(CanvasStress, FramesRunAgainstEditsToastsAndGesturesOfTheMessageThread)
{
    GraphWithStates patch;
    std::vector<std::shared_ptr<RecordingModule>> modules;
    for (int i = 0; i < 6; ++i)
        modules.push_back(patch.add("Module" + std::to_string(i), { 40.0f + 120.0f * static_cast<float>(i % 3),
                                                                   60.0f + 100.0f * static_cast<float>(i / 3) }));
    CanvasWindow window(&patch.graph);
    window.view.rebuildFromGraph(patch.states);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& canvas = window.canvas();

    // Inside every frame, as the panels will: a widget's gesture and a queued structural request.
    std::atomic<int> framesSeen { 0 };
    auto* parameter = modules.front()->parameters.find("gain");
    ASSERT_NE(parameter, nullptr);
    auto gestureModule = std::static_pointer_cast<GraphCore::NodeProcessor>(modules.front());
    canvas.setFrameObserver([&] {
        const int frame = ++framesSeen;
        canvas.trackParameterEditGesture(gestureModule, "gain", *parameter, true);
        canvas.queueGraphContextAction(100 + frame % 20, { 0.0f, 0.0f });
    });
    std::atomic<int> actionsHeard { 0 };
    canvas.onGraphContextAction = [&](int, juce::Point<float>) { ++actionsHeard; };

    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round)
    {
        window.view.showToast("Undid Add Module " + juce::String(round), 400, 1.0f + 0.01f * static_cast<float>(round));
        {
            // What message-thread edits do to what the frame reads: selection and badges under the view's lock.
            const juce::ScopedLock lock(window.view.getViewLock());
            for (auto& [id, node] : window.view.getNodeComponents())
                node->selected = ((round + static_cast<int>(node->getX())) % 2) == 0;
        }
        window.view.setShowBadges(round % 2 == 0);
        window.clock.advance(40.0);
        canvas.timerCallback();
        if (round % 7 == 0)
            canvas.commitPendingParameterGestureNow();
        const int before = framesSeen;
        canvas.getOpenGLContext().triggerRepaint();
        pumpMessagesUntil([&] { return framesSeen > before; }, 50);
    }
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_GT(framesSeen.load(), rounds / 2);
    EXPECT_GT(actionsHeard.load(), 0);

    // Closing the editor while frames are asked for: the frame sees the canvas closing, never half gone.
    canvas.getOpenGLContext().triggerRepaint();
    window.view.setUseGpuGraphRenderer(false);
    EXPECT_FALSE(canvas.isContextAttached());
}

// The Automation Manager's slot and binding edits run in frames, and with them the processor's parameter
// bookkeeping on the OpenGL thread, while the message thread rebuilds the Variant state, reopens the manager
// (rebuilding its list) and carries out the bulk operations the frames asked for.
TEST(CanvasStress, AutomationEditsInFramesRunAgainstVariantRefreshesOpeningsAndBulkOperations)
{
    Tests::PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    Plugin::AudioPluginAudioProcessor processor(folder.get().getChildFile("Vostrelle/Quillmere/settings.json"));
    auto& graph = processor.getGraph();
    for (int i = 0; i < 5; ++i)
    {
        auto source = GraphCore::createProcessorByType(&graph, i % 2 == 0 ? "AutomationProcessor" : "PercentKnobProcessor");
        ASSERT_NE(source, nullptr);
        source->name = "Source" + std::to_string(i);
        graph.addNode(source);
    }

    CanvasWindow window(&graph);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& canvas = window.canvas();
    auto& manager = canvas.getAutomationManager();

    std::mutex answersLock;
    std::vector<std::function<void()>> answers;
    {
        const juce::ScopedLock lock(window.view.getViewLock());
        canvas.setAutomationConfirmationHandler(
            [&](std::string, std::string, std::string, std::string, std::function<void()> onAccept) {
                const std::lock_guard guard(answersLock);
                answers.push_back(std::move(onAccept));
            });
    }
    ASSERT_TRUE(window.view.performGraphAction(GraphViewComponent::automationManagerAction, {}));

    std::atomic<int> framesSeen { 0 };
    canvas.setFrameObserver([&] {
        const int frame = ++framesSeen;
        if (manager.controls.empty())
            return;
        const auto k = static_cast<std::size_t>(frame) % manager.controls.size();
        // What the slot table's combo and the MIDI table's buttons do.
        manager.assignFromCombo(k, frame % automationSlotCount);
        if (auto* source = manager.controls[k].hostSource)
        {
            writeMidiBinding(*source, { frame % 5, frame % 17, frame % 128 });
            // A value played on a front-panel control in the same frame: the processor's bookkeeping asks
            // whether a Variant or a cable owns it.
            source->setParameterFloat(source->getValueParameter(), static_cast<float>(frame % 10) * 0.1f,
                                      GraphCore::ParameterChangeUser);
        }
        if (frame % 4 == 0)
            manager.pressClearMidiBinding(k);
        if (frame % 6 == 0)
            manager.requestAutoAssign(canvas.getAutomationConfirmationHandler());
        if (frame % 9 == 0)
            manager.requestClearAllMidiBindings(canvas.getAutomationConfirmationHandler());
    });

    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round)
    {
        processor.refreshActiveVariantState();
        if (round % 3 == 0)
            window.view.performGraphAction(GraphViewComponent::automationManagerAction, {});
        std::vector<std::function<void()>> due;
        {
            const std::lock_guard guard(answersLock);
            due.swap(answers);
        }
        for (auto& answer : due)
            answer();
        const int before = framesSeen;
        canvas.getOpenGLContext().triggerRepaint();
        // The Variant state is rebuilt again while that frame runs.
        pumpMessagesUntil(
            [&] {
                processor.refreshActiveVariantState();
                return framesSeen > before;
            },
            50);
    }
    canvas.setFrameObserver({});
    EXPECT_GT(framesSeen.load(), rounds / 2);
    const juce::ScopedLock lock(window.view.getViewLock());
    EXPECT_EQ(manager.controls.size(), 5u);
}

TEST(CanvasStress, InspectorFramesRunAgainstOpeningSelectionAndFamilyEditsOfTheMessageThread)
{
    GraphWithStates patch;
    std::vector<std::shared_ptr<InspectedModule>> modules;
    for (int i = 0; i < 2; ++i)
    {
        auto module = std::make_shared<InspectedModule>(&patch.graph);
        module->initialiseNode();
        patch.graph.addNode(module);
        patch.place(module, { 40.0f + 200.0f * static_cast<float>(i), 60.0f });
        modules.push_back(module);
    }
    auto view = makeEditGraphView(patch);
    view->setUseGpuGraphRenderer(true);
    auto& canvas = *view->getGpuCanvas();
    ImGuiHarness harness;
    const auto area = view->computeCanvasLayout(true).inspectorArea;

    // The OpenGL thread's frames, the pointer sweeping the window and pressing now and then: sliders are
    // dragged, fields and buttons clicked, and now and then the close button.
    std::atomic<bool> stop { false };
    std::atomic<int> frames { 0 };
    std::thread openGL([&] {
        for (int frame = 0; ! stop; ++frame)
        {
            const juce::ScopedLock viewLock(view->getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            auto& io = ImGui::GetIO();
            io.MousePos = ImVec2(area.getX() + static_cast<float>((frame * 37) % static_cast<int>(area.getWidth())),
                                 area.getY() + static_cast<float>((frame * 13) % 420));
            io.MouseDown[0] = frame % 5 < 2;
            harness.frame([&] { canvas.drawInspectorPanel(); });
            canvas.postQueuedEdits();
            ++frames;
        }
    });

    constexpr int rounds = 200;
    for (int round = 0; round < rounds; ++round)
    {
        if (round % 7 == 3)
            canvas.hideInspector();
        else
            canvas.showInspector(round % 3 == 0 ? "level" : "");
        // The scroll bars come and go as the family resizes its node, and the window's width with them.
        const auto drawn = canvas.getLastInspectorRectangle();
        EXPECT_TRUE(drawn.isEmpty()
                    || (view->getLocalBounds().toFloat().contains(drawn) && std::abs(drawn.getWidth() - area.getWidth()) < 1.0f));
        {
            const juce::ScopedLock lock(view->getViewLock());
            for (std::size_t i = 0; i < modules.size(); ++i)
                view->getNodeComponent(modules[i]->uuid)->selected = (round + static_cast<int>(i)) % 3 != 0;
            if (round % 11 == 0)
                canvas.flushPendingStructuralMutations({ { 2, modules[0]->uuid, "taps", 1 + round % 4 } });
        }
        const int before = frames;
        pumpMessagesUntil([&] { return frames > before + 1; }, 50);
    }
    stop = true;
    openGL.join();
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_GT(frames.load(), rounds);
}

// Front-panel controls played in frames (a switch clicked, a knob dragged, items selected) while the message
// thread replaces the front panel as an undo does, repairing the selection, and changes the visual style.
TEST(CanvasStress, FrontPanelFramesRunAgainstFrontPanelStateChangesOfTheMessageThread)
{
    GraphWithStates patch;
    const std::vector<std::pair<const char*, const char*>> controls { { "SwitchKnobProcessor", "Switch" },
                                                                       { "PercentKnobProcessor", "Percent" },
                                                                       { "TempoSelectorProcessor", "Tempo" } };
    Serialization::FrontPanelModel model;
    for (const auto& [type, name] : controls)
    {
        auto module = GraphCore::createProcessorByType(&patch.graph, type);
        ASSERT_NE(module, nullptr) << type;
        module->name = name;
        patch.graph.addNode(module);
        Serialization::FrontPanelItem item;
        item.id = juce::String("fp-") + name;
        item.targetNodeName = name;
        item.parameterKey = juce::String(type) == "TempoSelectorProcessor" ? "msec" : "value";
        model.items.push_back(item);
    }
    model.normalize();
    const auto full = model;
    auto view = makeEditGraphView(patch);
    view->setFrontPanelModel(&model);
    view->setUseGpuGraphRenderer(true);
    auto& canvas = *view->getGpuCanvas();
    ImGuiHarness harness;

    std::atomic<bool> stop { false };
    std::atomic<int> frames { 0 };
    std::thread openGL([&] {
        for (int frame = 0; ! stop; ++frame)
        {
            const juce::ScopedLock viewLock(view->getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            auto& io = ImGui::GetIO();
            io.MousePos = ImVec2(20.0f + static_cast<float>((frame * 37) % 480), 60.0f + static_cast<float>((frame * 13) % 120));
            io.MouseDown[0] = frame % 5 < 2;
            harness.frame([&] {
                float x = 0.0f;
                for (const auto& item : model.items)
                {
                    canvas.drawFrontPanelItem(item, { x, 0.0f, 160.0f, 200.0f }, ImVec2(0.0f, 0.0f), frame % 4 == 0);
                    x += 170.0f;
                }
                if (! model.items.empty())
                    selectFrontPanelItem(canvas, model.items[static_cast<std::size_t>(frame) % model.items.size()].id.toStdString(),
                                         frame % 3 == 0);
            });
            canvas.postQueuedEdits();
            ++frames;
        }
    });

    constexpr int rounds = 150;
    for (int round = 0; round < rounds; ++round)
    {
        auto next = full;
        if (round % 2 == 0)
            next.items.erase(next.items.begin() + round % static_cast<int>(next.items.size()));
        view->applyFrontPanelState(next, true);
        view->setFrontPanelVisualStyle(static_cast<std::uint8_t>(round % 3));
        const int before = frames;
        pumpMessagesUntil([&] { return frames > before + 1; }, 50);
    }
    stop = true;
    openGL.join();
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_GT(frames.load(), rounds);
    const juce::ScopedLock lock(view->getViewLock());
    for (const auto& id : canvas.frontPanelSelection)
        EXPECT_TRUE(frontPanelHasItem(model, id)) << id;
}

// A front-panel knob turned in frames while the host restores the whole state on its own thread, again and
// again, as a host loading projects or stepping through presets does. The turned parameter is cabled from a
// knob module, which it tells of its new value and which sets the other gain it is cabled into in turn, so the
// frame reads the cables that each restore replaces and sets a value of another module.
TEST(CanvasStress, AKnobTurnedInFramesRunsAgainstHostRestoresOnTheHostsThread)
{
    Tests::PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    Plugin::AudioPluginAudioProcessor processor(folder.get().getChildFile("Vostrelle/Quillmere/settings.json"));
    auto& graph = processor.getGraph();
    auto gain = GraphCore::createProcessorByType(&graph, "GainProcessor");
    auto knob = std::dynamic_pointer_cast<Processors::KnobProcessor>(GraphCore::createProcessorByType(&graph, "KnobProcessor"));
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(knob, nullptr);
    gain->name = "Gain";
    graph.addNode(gain);
    graph.addNode(knob);
    auto other = GraphCore::createProcessorByType(&graph, "GainProcessor");
    ASSERT_NE(other, nullptr);
    other->name = "Other";
    graph.addNode(other);
    ASSERT_TRUE(graph.connect(knob->outputPin->uuid, other->parameters.find("gain")->pinUuid).has_value());
    ASSERT_TRUE(graph.connect(knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid).has_value());
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    gain.reset();
    other.reset();
    knob.reset();

    Serialization::FrontPanelModel model;
    Serialization::FrontPanelItem item;
    item.id = "fp-gain";
    item.targetNodeName = "Gain";
    item.parameterKey = "gain";
    model.items.push_back(item);
    model.normalize();
    GraphViewComponent view(&graph);
    view.setSize(1000, 700);
    view.setFrontPanelViewMode(EditorViewMode::EditGraph);
    view.rebuildFromGraph(processor.getNodeEditorStates());
    view.setFrontPanelModel(&model);
    view.setUseGpuGraphRenderer(true);
    auto& canvas = *view.getGpuCanvas();
    ImGuiHarness harness;

    const auto gainOf = [&graph](const std::string& name) -> std::optional<float> {
        const std::lock_guard lock(graph.mutex);
        for (const auto& [id, module] : graph.nodes)
            if (module != nullptr && module->name == name)
                return module->getFloatParameterById("gain", 0.0f);
        return std::nullopt;
    };
    const auto gainNow = [&gainOf] { return gainOf("Gain"); };

    // The OpenGL thread's frames: the pointer presses the knob, drags it round and lets go, over and over.
    std::atomic<bool> stop { false };
    std::atomic<int> turns { 0 };
    std::thread openGL([&] {
        const ImVec2 path[] { { 175.0f, 150.0f }, { 175.0f, 150.0f }, { 190.0f, 152.0f }, { 205.0f, 160.0f },
                              { 214.0f, 175.0f }, { 205.0f, 190.0f }, { 190.0f, 160.0f }, { 175.0f, 150.0f } };
        constexpr int pathLength = static_cast<int>(std::size(path));
        for (int frame = 0; ! stop; ++frame)
        {
            const int step = frame % (pathLength + 1);
            // The value is read as the frame reads it, under the view's lock.
            const juce::ScopedLock viewLock(view.getViewLock());
            const auto before = gainNow();
            {
                const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
                auto& io = ImGui::GetIO();
                io.MousePos = path[std::min(step, pathLength - 1)];
                io.MouseDown[0] = step > 0 && step < pathLength;
                harness.frame([&] { canvas.drawFrontPanelItem(item, { 100.0f, 100.0f, 150.0f, 150.0f }, ImVec2(100.0f, 100.0f), false); });
                canvas.postQueuedEdits();
            }
            // The knob module set the other gain it is cabled into as the turn landed.
            if (const auto after = gainNow(); before.has_value() && after.has_value() && *after != *before
                                              && gainOf("Other") == after)
                ++turns;
        }
    });

    // The host's thread restores the saved state once the knob turns, and goes on until it has turned
    // during the restores too.
    constexpr int restores = 40;
    std::atomic<bool> hostDone { false };
    std::atomic<bool> turnedWhileRestoring { false };
    std::thread host([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (turns == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const int turnsBefore = turns;
        for (int i = 0; (i < restores || turns == turnsBefore) && std::chrono::steady_clock::now() < deadline; ++i)
            processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        turnedWhileRestoring = turns > turnsBefore;
        hostDone = true;
    });

    EXPECT_TRUE(pumpMessagesUntil([&] { return hostDone.load(); }));
    stop = true;
    host.join();
    openGL.join();
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_TRUE(turnedWhileRestoring) << "the frames turned the knob while the host restored";
    EXPECT_TRUE(gainNow().has_value()) << "the restored patch holds the gain";
}

} // namespace Vostrelle::Quillmere::UI::Testing
