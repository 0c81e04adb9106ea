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
    // Asked inside a frame: the view's dialog is a component, so it is shown on the message thread, and the
    // accept action runs there only while this canvas (and with it the manager) still exists.
    automationConfirmation = [safe = SafePointer<ImGuiGraphCanvasComponent>(this)](
                                 std::string title, std::string message, std::string acceptLabel,
                                 std::string cancelLabel, std::function<void()> onAccept) {
        juce::MessageManager::callAsync([safe, title = std::move(title), message = std::move(message),
                                         acceptLabel = std::move(acceptLabel), cancelLabel = std::move(cancelLabel),
                                         onAccept = std::move(onAccept)]() mutable {
            auto* canvas = safe.getComponent();
            if (canvas == nullptr)
                return;
            DialogOverlayOptions options;
            options.title = juce::String::fromUTF8(title.c_str());
            options.message = juce::String::fromUTF8(message.c_str());
            options.acceptText = juce::String::fromUTF8(acceptLabel.c_str());
            options.cancelText = juce::String::fromUTF8(cancelLabel.c_str());
            options.showCancel = true;
            canvas->owner.showDialog(options, [safe, onAccept = std::move(onAccept)](bool accepted) {
                if (accepted && safe != nullptr && onAccept)
                    onAccept();
            });
        });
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
