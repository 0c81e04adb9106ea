// The graph view's dialog entry points: every dialog of the editor, the view and the canvas goes through
// them, so that the view alone decides where a dialog is drawn.

#include "GraphDialogOverlay.h"

#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/graphview/GraphViewComponent.h"

namespace Vostrelle::Quillmere::UI
{

bool GraphViewComponent::canvasDrawsDialogs() const
{
    // A canvas draws only while its context is attached; a dialog handed to one that is not on screen
    // would wait unseen, so it is an overlay of this view then.
    return isGpuCanvasShown() && canvas->isContextAttached();
}

void GraphViewComponent::showGraphDialog(GraphDialogModel model, GraphDialogResultCallback onResult,
                                          GraphDialogFieldChangedCallback onFieldChanged)
{
    // With the GPU renderer on, the canvas draws the dialog itself in its frame.
    if (canvasDrawsDialogs())
    {
        canvas->showGraphDialog(std::move(model), std::move(onResult), std::move(onFieldChanged));
        return;
    }
    auto overlay = std::make_unique<GraphDialogOverlay>(std::move(model));
    overlay->resultCallback = std::move(onResult);
    overlay->fieldChangedCallback = std::move(onFieldChanged);
    overlay->setMillisecondClock(millisecondClock);
    showDialogOverlay(std::move(overlay), {});
}

void GraphViewComponent::showDialog(DialogOverlayOptions options, std::function<void(bool)> onResult)
{
    GraphDialogModel model;
    model.title = options.title;
    model.message = options.message;
    model.acceptText = options.acceptText;
    model.cancelText = options.cancelText;
    model.showCancel = options.showCancel;
    model.dimBackground = options.dimBackground;
    model.height = options.height;

    GraphDialogResultCallback result;
    if (onResult)
        result = [onResult = std::move(onResult)](bool accepted, const GraphDialogModel&) { onResult(accepted); };
    showGraphDialog(std::move(model), std::move(result), {});
}

void GraphViewComponent::requestConfirmationDialog(std::string title, std::string message, std::string acceptLabel,
                                                   std::string cancelLabel, std::function<void()> onAccept)
{
    if (canvasDrawsDialogs())
    {
        canvas->requestConfirmationDialog(std::move(title), std::move(message), std::move(acceptLabel),
                                          std::move(cancelLabel), std::move(onAccept));
        return;
    }
    DialogOverlayOptions options;
    options.title = juce::String::fromUTF8(title.c_str());
    options.message = juce::String::fromUTF8(message.c_str());
    options.acceptText = confirmationButtonText(acceptLabel, "Yes");
    options.cancelText = confirmationButtonText(cancelLabel, "Cancel");
    options.showCancel = true;
    std::function<void(bool)> onResult;
    if (onAccept)
        onResult = [onAccept = std::move(onAccept)](bool accepted) {
            if (accepted)
                onAccept();
        };
    showDialog(std::move(options), std::move(onResult));
}

void GraphViewComponent::showDialogOverlay(std::unique_ptr<DialogOverlay> overlay, std::function<void(bool)> onResult)
{
    if (overlay == nullptr)
        return;

    // The removal names the overlay it belongs to: when another overlay has taken its place meanwhile (the
    // closed one is then deleted already), the new one stays.
    overlay->onClose = [view = safeThis, closing = SafePointer<DialogOverlay>(overlay.get()),
                        onResult = std::move(onResult)](bool accepted) {
        if (auto* self = view.getComponent(); self != nullptr && closing != nullptr
                                              && self->dialogOverlay.get() == closing.getComponent())
            self->dialogOverlay.reset();
        if (onResult)
            onResult(accepted);
    };

    // The replaced overlay goes at once; its callbacks go with it.
    dialogOverlay = std::move(overlay);
    dialogOverlay->setVisible(true);
    addChildComponent(*dialogOverlay);
    dialogOverlay->setBounds(0, 0, getWidth(), getHeight());
    dialogOverlay->toFront(true);
    dialogOverlay->grabKeyboardFocus();
}

} // namespace Vostrelle::Quillmere::UI
