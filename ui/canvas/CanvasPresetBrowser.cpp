// The canvas's side of the preset browser: entering the Preset Browser view mode (remembering where to
// return), leaving it, and handing a record chosen inside the frame to the editor on the message thread,
// after asking first when a patch would replace one with unsaved structural changes.

#include "ImGuiGraphCanvasComponent.h"

#include <algorithm>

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

void ImGuiGraphCanvasComponent::openPresetBrowser()
{
    // Called from frames too: ending the pointer work moves node components, and the mode switch rebuilds
    // the layout, both of which belong to the message thread.
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this)] {
        if (auto* canvas = self.getComponent())
            canvas->enterPresetBrowser();
    });
}

void ImGuiGraphCanvasComponent::enterPresetBrowser()
{
    cancelPointerInteractions();
    closeModuleBrowser();
    clearCachedButtons(false);
    {
        // The frame draws the manager under the view's lock; closing it disarms the processor's learn.
        const juce::ScopedLock lock(owner.getViewLock());
        automationManager.cancelMidiLearn();
        automationManager.isOpen = false;
        automationManager.isVisible = false;
    }
    // A second opening while the browser shows must not make the browser its own way back.
    if (const auto mode = owner.getViewMode(); mode != EditorViewMode::PresetBrowser)
        presetBrowserReturnMode = mode;
    {
        const juce::ScopedLock lock(getImGuiLock());
        presetBrowserView.show();
    }
    owner.setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    if (isShowing())
        grabKeyboardFocus();
    triggerFrame();
}

EditorViewMode ImGuiGraphCanvasComponent::resolvePresetBrowserReturnMode() const
{
    const auto mode = presetBrowserReturnMode;
    if (mode == EditorViewMode::EditGraph)
        return mode;
    if (mode == EditorViewMode::Operate || mode == EditorViewMode::Layout)
    {
        // Operate and Layout show the front panel: without one visible item there would be nothing to see.
        const juce::ScopedLock lock(owner.getViewLock());
        if (const auto* panel = owner.getFrontPanelModel();
            panel != nullptr
            && std::any_of(panel->items.begin(), panel->items.end(), [](const auto& item) { return item.visible; }))
            return mode;
    }
    return EditorViewMode::EditGraph;
}

void ImGuiGraphCanvasComponent::requestPresetBrowserLoad(Presets::PresetRecord record)
{
    bool confirm = false;
    if (record.kind != Presets::presetKindSubmodule)
    {
        // The editor changes its hooks under the view's lock, which the frame holds already.
        const juce::ScopedLock lock(owner.getViewLock());
        confirm = owner.isPatchModified && owner.isPatchModified();
    }
    if (! confirm)
    {
        performPresetBrowserLoad(std::move(record));
        return;
    }
    requestConfirmationDialog("Load p00tch", "p00tch is structurally modified. Do you want to discard the changes and load?",
                              "OK", "Cancel",
                              [self = SafePointer<ImGuiGraphCanvasComponent>(this), record = std::move(record)] {
                                  if (auto* canvas = self.getComponent())
                                      canvas->performPresetBrowserLoad(record);
                              });
}

void ImGuiGraphCanvasComponent::performPresetBrowserLoad(Presets::PresetRecord record)
{
    // A load replaces the graph the frame is drawing: never inside the frame.
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this), record = std::move(record)] {
        auto* canvas = self.getComponent();
        if (canvas == nullptr || ! canvas->owner.onLoadPresetRequested)
            return;
        canvas->owner.onLoadPresetRequested(record);
        canvas->startGraphTransition();
    });
}

void ImGuiGraphCanvasComponent::closePresetBrowser()
{
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this)] {
        if (auto* canvas = self.getComponent())
            canvas->leavePresetBrowser();
    });
}

void ImGuiGraphCanvasComponent::leavePresetBrowser()
{
    {
        // The frame reads what hiding changes.
        const juce::ScopedLock lock(getImGuiLock());
        presetBrowserView.hide();
    }
    owner.setFrontPanelViewMode(resolvePresetBrowserReturnMode());
}

} // namespace Vostrelle::Quillmere::UI
