// The canvas's side of the preset browser: it shows the browser while the view is in the Preset Browser
// mode, and carries the browser's load and close decisions, made inside the frame, to the message thread.

#include "ImGuiGraphCanvasComponent.h"

namespace Vostrelle::Quillmere::UI
{

void ImGuiGraphCanvasComponent::drawPresetBrowser()
{
    if (owner.getViewMode() != EditorViewMode::PresetBrowser)
    {
        if (presetBrowserView.isVisible())
            presetBrowserView.hide();
        return;
    }
    if (! presetBrowserView.isVisible())
        presetBrowserView.show();
    presetBrowserView.draw(
        owner.computeCanvasLayout(false).graphArea,
        [this](const Presets::PresetRecord& record) { requestPresetBrowserLoad(record); },
        [this] { closePresetBrowser(); });
}

void ImGuiGraphCanvasComponent::requestPresetBrowserLoad(Presets::PresetRecord record)
{
    // A load replaces the graph the frame is drawing: never inside the frame.
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this), record = std::move(record)] {
        if (auto* canvas = self.getComponent())
            canvas->performPresetBrowserLoad(record);
    });
}

void ImGuiGraphCanvasComponent::performPresetBrowserLoad(const Presets::PresetRecord& record)
{
    if (owner.onLoadPresetRequested)
        owner.onLoadPresetRequested(record);
}

void ImGuiGraphCanvasComponent::closePresetBrowser()
{
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this)] {
        auto* canvas = self.getComponent();
        if (canvas == nullptr)
            return;
        {
            // The frame reads what hiding changes.
            const juce::ScopedLock lock(getImGuiLock());
            canvas->presetBrowserView.hide();
        }
        const auto back = canvas->presetBrowserReturnMode == EditorViewMode::PresetBrowser ? EditorViewMode::EditGraph
                                                                                          : canvas->presetBrowserReturnMode;
        canvas->owner.setFrontPanelViewMode(back);
    });
}

} // namespace Vostrelle::Quillmere::UI
