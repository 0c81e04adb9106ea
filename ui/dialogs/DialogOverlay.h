#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace Vostrelle::Quillmere::UI
{

// What a simple message or yes/no question says.
struct DialogOverlayOptions
{
    juce::String title;
    juce::String message;
    juce::String acceptText { "OK" };
    juce::String cancelText { "Cancel" };
    bool showCancel = false;
    bool dimBackground = true;
    std::int32_t height = 150; // the panel's minimum height; a long message makes it taller
};

// The panel frame and title bar every dialog of the component view shares.
void drawDialogPanel(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& title);

// The modal dialog of the component view: laid over the whole graph view, it darkens it and shows a
// centred panel with a title, a message and an accept (and optionally a cancel) button. The graph view
// shows one at a time (GraphViewComponent::showDialogOverlay) and deletes it once it has closed.
//
// Message thread only. Closing never calls back inside the click or key handler: the answer is posted.
class DialogOverlay : public juce::Component
{
public:
    explicit DialogOverlay(DialogOverlayOptions options);
    ~DialogOverlay() override;

    // Hides the overlay and posts `onClose` with the answer; only the first call acts.
    void close(bool accepted);
    bool isClosing() const noexcept { return closing; }

    // The panel, in overlay coordinates.
    virtual juce::Rectangle<int> getDialogBounds() const;

    const DialogOverlayOptions& getOptions() const noexcept { return options; }
    juce::TextButton& getAcceptButton() noexcept { return acceptButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    // Installed by the view that shows the overlay; runs from a posted message once the overlay closed.
    std::function<void(bool accepted)> onClose;

protected:
    // The answer a key gives: Return accepts and Escape cancels, each without Shift, Ctrl or Alt; other keys
    // give none.
    static std::optional<bool> answerForKey(const juce::KeyPress& key);

    DialogOverlayOptions options;
    juce::TextButton acceptButton;
    juce::TextButton cancelButton;

private:
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DialogOverlay)
};

// The height the overlay's message needs at that panel width, in the default sans-serif font.
float measureDialogMessageHeight(const juce::String& message, int panelWidth);

} // namespace Vostrelle::Quillmere::UI
