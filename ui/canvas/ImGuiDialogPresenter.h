#pragma once

#include "graphcore/GraphViewTheme.h"
#include "ui/dialogs/GraphDialogModel.h"

#include <imgui.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace Vostrelle::Quillmere::UI
{

// Shows the canvas's dialogs, described as data, as one Dear ImGui modal popup per frame; at most one is
// pending at a time. The user's edits change the pending model in place; the answer, every field change
// and the info text's clipboard copy go to the message thread, each with copies of what it needs, so no
// callback ever runs on the OpenGL thread.
//
// Threads: the frame draws it on the OpenGL thread holding the view's lock and then the ImGui lock. A
// dialog is handed over from the message thread or from code inside the frame; a hand-over from outside
// the frame takes the view's lock, so it never meets a frame half-way through drawing the previous dialog.
// Therefore a hand-over from outside a frame must not hold the ImGui lock.
class ImGuiDialogPresenter
{
public:
    // `viewLock` is the graph view's lock, which every frame holds while it draws.
    explicit ImGuiDialogPresenter(juce::CriticalSection& viewLock);
    ~ImGuiDialogPresenter();

    // Makes `model` the pending dialog. A dialog still showing goes silently: its callbacks are destroyed
    // without being called. Either callback may be empty.
    void showGraphDialog(GraphDialogModel model, GraphDialogResultCallback onResult,
                         GraphDialogFieldChangedCallback onFieldChanged = {});
    // A yes/no question 390 x 150 over a dimmed canvas: "Yes" and "Cancel" for empty labels; `onAccept`
    // (may be empty) runs once on the message thread when it is accepted, nothing runs when it is not.
    void requestConfirmation(std::string title, std::string message, std::string acceptLabel,
                             std::string cancelLabel, std::function<void()> onAccept);

    // Draws the pending dialog, if any, inside the current ImGui window. OpenGL thread, once per frame,
    // under the view's lock and the ImGui lock.
    void drawImguiMessageDialog(const GraphCore::GraphViewTheme& theme);

    // Whether a dialog is pending; the pointer and key handling ask it. Under the view's lock.
    bool isDialogPending() const;
    // Escape: the dialog showing ends as cancelled at its next frame (nothing when none is pending). Under
    // the view's lock.
    void requestCancel() noexcept { cancelRequested = pendingDialog.title.isNotEmpty(); }
    // The pending dialog (an empty title when none). Under the view's lock.
    const GraphDialogModel& getPendingDialog() const noexcept { return pendingDialog; }

    // The millisecond clock of the "Copied!" label, the tooltips' hover delay and the marquee; the default
    // reads JUCE's high-resolution counter. Message thread.
    void setMillisecondClock(std::function<double()> clock);

    // Marks the calling thread as drawing a frame of this presenter's canvas, for as long as it lives: a
    // dialog handed over from inside that frame is already under the view's lock and must not take it
    // again while the frame holds the ImGui lock. The frame creates one right after taking the view's lock.
    class FrameScope
    {
    public:
        explicit FrameScope(ImGuiDialogPresenter& presenter);
        ~FrameScope();

    private:
        ImGuiDialogPresenter& owner;
        std::thread::id previous;
        JUCE_DECLARE_NON_COPYABLE(FrameScope)
    };

    // How long the third button reads "Copied!" after a copy.
    static constexpr std::uint32_t copiedLabelMs = 1400;

private:
    void handOver(GraphDialogModel&& model, GraphDialogResultCallback&& onResult,
                  GraphDialogFieldChangedCallback&& onFieldChanged);
    void notifyPendingDialogChanged(std::string_view key);
    void finishPendingDialog(bool accepted);
    void drawSection(GraphDialogSection& section, ImU32 messageColour);
    void drawField(GraphDialogField& field);
    void drawReorderList(GraphDialogField& field);
    void drawButtons();
    void tooltipAfterShortHover(const char* text);
    double nowMs() const;
    std::uint32_t nowCounterMs() const;

    juce::CriticalSection& viewLock;
    std::atomic<std::thread::id> frameThread {};

    GraphDialogModel pendingDialog;
    GraphDialogResultCallback pendingDialogResult;
    GraphDialogFieldChangedCallback pendingDialogFieldChanged;
    bool dialogOpenRequested = false;
    bool cancelRequested = false;
    std::uint32_t copiedUntilMs = 0;
    double marqueeStartMs = 0.0;

    // The style's dimming colour behind modals, taken at the first frame; a dialog that does not dim the
    // canvas sets it clear while it shows.
    std::optional<ImVec4> styleDimColour;

    // The tooltip shown after a short hover: which item, and since when it is hovered.
    ImGuiID hoveredTooltipItem = 0;
    double hoveredSinceMs = 0.0;

    std::function<double()> millisecondClock;

    JUCE_DECLARE_NON_COPYABLE(ImGuiDialogPresenter)
};

// A juce ARGB colour as ImGui's float colour; the alpha is the colour's own times `alphaFactor`, kept in
// [0, 1] and rounded to the nearest 1/255.
ImVec4 colourToImVec4(std::uint32_t argb, float alphaFactor);

// The text a choice field's closed combo box shows: its selected choice's, or the first choice's when that is
// missing or empty; empty without choices.
const juce::String& dialogChoicePreview(const GraphDialogField& field);

// What a colour field keeps after the user picked `rgb`: nothing when it is the default colour (both
// opaque), else the picked colour, opaque.
std::optional<juce::Colour> pickedDialogColour(const float (&rgb)[3], juce::Colour defaultColour);

} // namespace Vostrelle::Quillmere::UI
