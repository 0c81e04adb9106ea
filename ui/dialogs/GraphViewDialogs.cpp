// The graph view's dialog entry points: every dialog of the editor, the view and the canvas goes through
// them, so that the view alone decides where a dialog is drawn.

#include "GraphDialogOverlay.h"

#include "ui/graphview/GraphViewComponent.h"

namespace Vostrelle::Quillmere::UI
{

void GraphViewComponent::showGraphDialog(GraphDialogModel model, GraphDialogResultCallback onResult,
                                          GraphDialogFieldChangedCallback onFieldChanged)
{
    // With the GPU renderer on, the canvas will draw the dialog itself; until it can, every dialog is an
    // overlay of this view, above the canvas.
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
