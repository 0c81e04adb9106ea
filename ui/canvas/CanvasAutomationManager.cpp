// The canvas's side of the Automation Manager: opening it from the view's command, drawing it in the frame
// with the callbacks that reach the view's MIDI-learn hooks, and where its questions are asked.

#include "ImGuiGraphCanvasComponent.h"

namespace Vostrelle::Quillmere::UI
{

void ImGuiGraphCanvasComponent::openAutomationManager()
{
    // The manager takes the view's lock itself: a frame never sees the list half rebuilt.
    automationManager.open(owner.getRootGraph());
    triggerFrame();
}

void ImGuiGraphCanvasComponent::setAutomationConfirmationHandler(ImGuiAutomationManager::ConfirmationRequest handler)
{
    if (handler)
    {
        automationConfirmation = std::move(handler);
        return;
    }
    // The canvas's own modal asks; its answer runs on the message thread.
    automationConfirmation = [this](std::string title, std::string message, std::string acceptLabel,
                                    std::string cancelLabel, std::function<void()> onAccept) {
        requestConfirmationDialog(std::move(title), std::move(message), std::move(acceptLabel),
                                  std::move(cancelLabel), std::move(onAccept));
    };
}

void ImGuiGraphCanvasComponent::drawAutomationManager()
{
    auto* view = &owner;
    automationManager.draw(
        owner.getRootGraph(), automationConfirmation,
        [view](int channel) {
            if (view->onStartMidiLearn)
                view->onStartMidiLearn(channel);
        },
        [view] {
            if (view->onCancelMidiLearn)
                view->onCancelMidiLearn();
        },
        [view]() -> std::optional<ImGuiAutomationManager::MidiLearnResult> {
            if (! view->pollMidiLearnResult)
                return std::nullopt;
            const auto result = view->pollMidiLearnResult();
            if (! result.has_value())
                return std::nullopt;
            return ImGuiAutomationManager::MidiLearnResult { result->kind, result->number };
        });
}

} // namespace Vostrelle::Quillmere::UI
