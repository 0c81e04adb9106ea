#pragma once

#include "ImGuiTestHarness.h"

#include "ui/GraphInteractionTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "ui/editors/InlineNodeEditor.h"
#include "processors/control/HostAutomationSourceProcessor.h"
#include "ui/graphview/HostNodeComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

// What a host sees of one parameter: its gestures, in order.
struct GestureWatcher : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { events.push_back(starting ? "begin" : "end"); }

    std::vector<std::string> events;
};

// A processor with an editor window showing every module of its patch in a node box, as a loaded patch
// does, and the panels those nodes hold.
class PanelFixture : public InteractionFixture
{
protected:
    static juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                       juce::Point<float> downPosition, int clicks = 1)
    {
        return event(target, position, mods, downPosition, clicks);
    }

    // Binds `source` to host slot `index` (0-based) through a compiled chain and watches that host
    // parameter's gestures from then on, with both undo histories empty unless `keepHistories`.
    void bindToHostSlot(Host::HostAutomationSourceProcessor& source, int index, GestureWatcher& watcher,
                        bool keepHistories = false)
    {
        processor->prepareToPlay(48000.0, 64);
        watched = processor->getHostParameters().getParameter(juce::String::formatted("auto_%03d", index + 1));
        ASSERT_NE(watched, nullptr);
        watched->addListener(&watcher);
        watcherInUse = &watcher;
        source.setAutomationSlotIndex(index);
        ASSERT_TRUE(renderUntil([&](const auto&) { return source.getHostParameter() != nullptr; }));
        ASSERT_EQ(source.getHostParameter(), watched);
        // A slot the user picks hands the host the module's value as a gesture of its own, queued by the
        // worker only after the binding shows; its end may come any time after that, so the watcher counts
        // from that end on.
        ASSERT_TRUE(pumpMessagesUntil([&] {
            return std::find(watcher.events.begin(), watcher.events.end(), "end") != watcher.events.end();
        }));
        ASSERT_TRUE(deliverPostedMessages());
        watcher.events.clear();
        if (keepHistories)
            return;
        mainUndo().clearUndoHistory();
        valueUndo().clearUndoHistory();
    }

    void TearDown() override
    {
        if (watched != nullptr)
            watched->removeListener(watcherInUse);
        InteractionFixture::TearDown();
    }

    juce::AudioProcessorParameter* watched = nullptr;
    GestureWatcher* watcherInUse = nullptr;

    // A module added straight to the graph (no undo step), then every node shown.
    template <typename Module>
    std::shared_ptr<Module> addShown(const std::string& type)
    {
        auto module = std::dynamic_pointer_cast<Module>(GraphCore::createProcessorByType(&graph(), type));
        graph().addNode(module);
        showPatch();
        return module;
    }

    template <typename Panel>
    Panel* panelOf(const GraphCore::NodeProcessor& module)
    {
        auto* host = dynamic_cast<HostNodeComponent*>(view().getNodeComponent(module.uuid));
        return host != nullptr ? dynamic_cast<Panel*>(host->getEditor()) : nullptr;
    }

    // The active variant as the tests define it: each listed parameter back to the value noted here.
    void revertTo(std::map<std::string, float> stored, bool accept = true)
    {
        view().restoreParametersFromVariant = [stored, accept](GraphCore::NodeProcessor& module,
                                                               const std::vector<std::string>& ids) {
            if (! accept)
                return false;
            for (const auto& id : ids)
                if (auto found = stored.find(id); found != stored.end())
                    module.setParameterFloat(module.parameters.find(id), found->second, GraphCore::ParameterChangeStateApplied);
            return true;
        };
    }
};

// Draws one inline editor's immediate-mode face into the harness's frame, as the canvas does for a node.
struct PanelFace
{
    explicit PanelFace(IInlineNodeEditor& shown, GraphViewComponent* view = nullptr) : editor(shown)
    {
        context.view = view;
        context.theme = &theme;
        context.x = 100.0f;
        context.y = 100.0f;
        context.width = 160.0f;
        context.height = 140.0f;
    }

    void draw()
    {
        EXPECT_TRUE(editor.drawImGuiInlineEditor(context));
        vertexCount = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    }
    std::function<void()> drawer() { return [this] { draw(); }; }

    IInlineNodeEditor& editor;
    GraphCore::GraphViewTheme theme;
    InlineEditorContext context;
    int vertexCount = 0;
};

} // namespace Vostrelle::Quillmere::UI::Testing
