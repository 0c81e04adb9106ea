/*
 * The native button and the canvas button both end in openSubmoduleThroughView(), which posts the
 * opening instead of doing it inside the click; the view's onOpenSubmodule callback then does the
 * work on the message thread.
 */
#include "SubmodulePanel.h"

#include "ui/graphview/GraphViewComponent.h"

#include <imgui.h>

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{

void openSubmoduleThroughView(GraphViewComponent& view, Processors::SubmoduleProcessor& submodule)
{
    // lock() gives null when no shared_ptr owns the module; nothing could then keep it alive until
    // the message runs, so nothing is posted.
    auto held = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(submodule.weak_from_this().lock());
    if (held == nullptr)
        return;
    juce::MessageManager::callAsync([target = juce::Component::SafePointer<GraphViewComponent>(&view), held] {
        if (target != nullptr && target->onOpenSubmodule)
            target->onOpenSubmodule(*held);
    });
}

SubmodulePanel::SubmodulePanel(Processors::SubmoduleProcessor* module, const GraphCore::GraphViewTheme& look)
    : processor(module), theme(look)
{
    editButton.addListener(this);
    addAndMakeVisible(editButton);
}

SubmodulePanel::~SubmodulePanel() { editButton.removeListener(this); }

void SubmodulePanel::paint(juce::Graphics& g) { g.fillAll(juce::Colour(theme.nodeBodyColour)); }

void SubmodulePanel::resized()
{
    constexpr int buttonWidth = 92;
    constexpr int buttonHeight = 30;
    // At width 200 this gives 10 + (180 - 92) / 2 = 54, which centres the button; at 60 it gives
    // -16, and the button overhangs both sides equally.
    const int x = 10 + (std::max(0, getWidth() - 20) - buttonWidth) / 2;
    const int y = 10 + (std::max(0, getHeight() - 20) - buttonHeight) / 2;
    editButton.setBounds(x, y, buttonWidth, buttonHeight);
    editButton.toFront(false);
}

void SubmodulePanel::buttonClicked(juce::Button*)
{
    if (processor == nullptr)
        return;
    if (auto* view = findParentComponentOfClass<GraphViewComponent>())
        openSubmoduleThroughView(*view, *processor);
}

bool SubmodulePanel::drawImGuiInlineEditor(InlineEditorContext& context)
{
    if (processor == nullptr)
        return true;
    // Keeps the "Edit" buttons of different modules in one window apart, as ImGui derives an ID
    // from the label.
    ImGui::PushID(processor);
    ImGui::SetCursorScreenPos(ImVec2(context.x + 8.0f, context.y + 6.0f));
    if (ImGui::Button("Edit", ImVec2(std::max(context.width - 16.0f, 86.0f), 28.0f)) && context.view != nullptr)
        openSubmoduleThroughView(*context.view, *processor);
    ImGui::SetCursorScreenPos(ImVec2(context.x + 8.0f, context.y + 42.0f));
    ImGui::TextDisabled("%d boundary ports", static_cast<int>(processor->boundaryPorts.size()));
    ImGui::PopID();
    return true;
}

} // namespace Vostrelle::Quillmere::UI
