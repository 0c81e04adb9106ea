/*
 * Shows one modal dialog at a time with Dear ImGui and reports its outcome on the message thread.
 * A caller hands over a model with callbacks, which replaces whatever was pending; the next frame
 * opens the popup and then draws directly from that pending model, so widget edits land in it at
 * once. Edits post a copy of the model under the field's key, and a button or a cancel empties the
 * pending state and posts the final model. A non-empty title is what marks a dialog as present.
 */
#include "ImGuiDialogPresenter.h"

#include "CreditsMarquee.h"
#include "ui/editors/ImGuiColours.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float headerHeight = 42.0f;
constexpr float windowRounding = 8.0f;
constexpr float buttonWidth = 104.0f;
constexpr float buttonHeight = 28.0f;
constexpr float buttonGap = 14.0f;
// The display keeps this much room around a dialog.
constexpr float displayMargin = 54.0f;
constexpr float maxDialogHeight = 600.0f;
// What the header, the content's insets and the button row take beside the content.
constexpr float chromeHeight = 134.0f;
// A tooltip waits for this much unbroken hover, measured with the presenter's own clock rather
// than ImGui's.
constexpr double tooltipHoverMs = 150.0;
// Counts the terminating zero, so a text field edits at most 1023 bytes of UTF-8.
constexpr std::size_t textBufferBytes = 1024;

// ImGui hides a label from "##" on, so this serves as identity only: key "order" with suffix "_up"
// gives "##dialog_order_up". Two fields of one dialog with the same key would share an ID and
// react to each other's input.
std::string fieldId(const GraphDialogField& field, const char* suffix = "")
{
    return "##dialog_" + field.key + suffix;
}

void spacer(float height) { ImGui::Dummy(ImVec2(1.0f, height)); }

// A wrap position of 0 wraps at the right edge of the current window or child. The text is passed
// unformatted, so a percent sign in a message is shown as it stands.
void wrappedText(const juce::String& text, ImU32 colour)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.toRawUTF8());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// The UTF-8 of `text` in `buffer`, cut before the first character that would not fit whole.
void fillTextBuffer(char (&buffer)[textBufferBytes], const juce::String& text)
{
    // Zeroing the whole buffer also supplies the terminator, as at most 1023 bytes are copied over
    // it.
    std::memset(buffer, 0, sizeof(buffer));
    const char* utf8 = text.toRawUTF8();
    std::size_t length = std::strlen(utf8);
    if (length > textBufferBytes - 1)
    {
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands
        // on a first byte. If a three-byte character fills bytes 1022 to 1024, the cut at 1023
        // moves to 1022 and the whole character is left out.
        length = textBufferBytes - 1;
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0u) == 0x80u)
            --length;
    }
    std::memcpy(buffer, utf8, length);
}

// Predicts the content height before anything is drawn, because the window size must be set before
// the popup begins. It follows the spacing used when sections are drawn, so a change there belongs
// here too. With a 13 px font, a section with a title, no description and two fields gives 13 + 4
// + 8 + 64 = 89. Content that turns out taller scrolls inside its child window.
float contentEstimate(const GraphDialogModel& model, float wrapWidth)
{
    if (model.style == GraphDialogStyle::About)
        return 255.0f;
    float height = 0.0f;
    if (model.message.isNotEmpty())
        height += ImGui::CalcTextSize(model.message.toRawUTF8(), nullptr, false, wrapWidth).y + 10.0f;
    for (const auto& section : model.sections)
    {
        if (section.title.isNotEmpty())
            height += ImGui::GetFontSize() + 4.0f;
        if (section.description.isNotEmpty())
            height += ImGui::CalcTextSize(section.description.toRawUTF8(), nullptr, false, wrapWidth).y + 4.0f;
        if (section.title.isNotEmpty() || section.description.isNotEmpty())
            height += 8.0f;
        // Every field counts the same whatever its kind; this is an estimate, not a measurement.
        height += 32.0f * static_cast<float>(section.fields.size());
    }
    return height;
}
} // namespace

// The reference points into the field's options or at a static empty string, so it holds only
// while those options stay unchanged. An unknown id, or a matching option without text, falls back
// to the first option's text.
const juce::String& dialogChoicePreview(const GraphDialogField& field)
{
    static const juce::String none;
    for (const auto& option : field.options)
        if (option.id == field.intValue && option.text.isNotEmpty())
            return option.text;
    return field.options.empty() ? none : field.options.front().text;
}

ImVec4 colourToImVec4(std::uint32_t argb, float alphaFactor)
{
    return argbToImVec4(argbWithAlphaScaled(argb, alphaFactor));
}

// No value means "use the default". The comparison ignores the default's own alpha, since the
// picker works on opaque colours; choosing the default again therefore clears an override instead
// of storing an equal one.
std::optional<juce::Colour> pickedDialogColour(const float (&rgb)[3], juce::Colour defaultColour)
{
    const auto picked = juce::Colour::fromFloatRGBA(rgb[0], rgb[1], rgb[2], 1.0f);
    if (picked == defaultColour.withAlpha(static_cast<juce::uint8>(255)))
        return std::nullopt;
    return picked;
}

// ---- hand-over -----------------------------------------------------------------------------------------------

ImGuiDialogPresenter::ImGuiDialogPresenter(juce::CriticalSection& lock)
    : viewLock(lock), millisecondClock([] { return juce::Time::getMillisecondCounterHiRes(); })
{
}

ImGuiDialogPresenter::~ImGuiDialogPresenter() = default;

// Records the drawing thread, so that a dialog requested from inside the frame is recognised as
// such. The earlier id is kept and put back at the end, which lets scopes nest without the inner
// one ending the outer one's mark.
ImGuiDialogPresenter::FrameScope::FrameScope(ImGuiDialogPresenter& presenter)
    : owner(presenter), previous(presenter.frameThread.exchange(std::this_thread::get_id()))
{
}

ImGuiDialogPresenter::FrameScope::~FrameScope() { owner.frameThread = previous; }

void ImGuiDialogPresenter::showGraphDialog(GraphDialogModel model, GraphDialogResultCallback onResult,
                                           GraphDialogFieldChangedCallback onFieldChanged)
{
    handOver(std::move(model), std::move(onResult), std::move(onFieldChanged));
}

void ImGuiDialogPresenter::handOver(GraphDialogModel&& model, GraphDialogResultCallback&& onResult,
                                    GraphDialogFieldChangedCallback&& onFieldChanged)
{
    // The replaced callbacks are destroyed after the lock is released: what they hold may take locks of
    // its own when it goes.
    GraphDialogResultCallback droppedResult;
    GraphDialogFieldChangedCallback droppedFieldChanged;
    // Puts the whole new dialog in place, resetting what belonged to the old one: a waiting
    // cancel, the "Copied!" label and the marquee start. A dialog that is replaced this way gets
    // no result call; its callbacks are just dropped.
    const auto swapIn = [&] {
        pendingDialog = std::move(model);
        droppedResult = std::exchange(pendingDialogResult, std::move(onResult));
        droppedFieldChanged = std::exchange(pendingDialogFieldChanged, std::move(onFieldChanged));
        dialogOpenRequested = true;
        cancelRequested = false;
        copiedUntilMs = 0;
        marqueeStartMs = 0.0;
    };

    // Inside this canvas's frame the view's lock is held already, and so is the ImGui lock.
    if (frameThread.load() == std::this_thread::get_id())
    {
        swapIn();
        return;
    }
    const juce::ScopedLock lock(viewLock);
    swapIn();
}

void ImGuiDialogPresenter::requestConfirmation(std::string title, std::string message, std::string acceptLabel,
                                               std::string cancelLabel, std::function<void()> onAccept)
{
    GraphDialogModel model;
    model.title = juce::String::fromUTF8(title.c_str());
    model.message = juce::String::fromUTF8(message.c_str());
    model.acceptText = confirmationButtonText(acceptLabel, "Yes");
    model.cancelText = confirmationButtonText(cancelLabel, "Cancel");
    model.showCancel = true;
    model.dimBackground = true;
    model.width = 390;
    model.height = 150;
    model.style = GraphDialogStyle::Normal;

    // Without an accept action the result callback stays empty, and finishing then posts nothing.
    // Cancelling never runs the action.
    GraphDialogResultCallback onResult;
    if (onAccept)
        onResult = [onAccept = std::move(onAccept)](bool accepted, const GraphDialogModel&) {
            if (accepted)
                onAccept();
        };
    showGraphDialog(std::move(model), std::move(onResult), {});
}

bool ImGuiDialogPresenter::isDialogPending() const { return pendingDialog.title.isNotEmpty(); }

void ImGuiDialogPresenter::setMillisecondClock(std::function<double()> clock)
{
    // An empty clock brings back the system one. The replacement is declared before the lock, so
    // after the swap the old clock is destroyed only once the lock has been released.
    auto replacement = clock ? std::move(clock) : [] { return juce::Time::getMillisecondCounterHiRes(); };
    const juce::ScopedLock lock(viewLock);
    std::swap(millisecondClock, replacement);
}

double ImGuiDialogPresenter::nowMs() const { return millisecondClock(); }

std::uint32_t ImGuiDialogPresenter::nowCounterMs() const
{
    // Going through a 64-bit integer makes the value wrap at 2^32, where converting a too large
    // double directly would be undefined: 4294967301 ms becomes 5.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(nowMs()));
}

// ---- results and notifications (posted, never called here) --------------------------------------------------

void ImGuiDialogPresenter::notifyPendingDialogChanged(std::string_view key)
{
    if (! pendingDialogFieldChanged)
        return;
    // Callback, model and key are all copied, so the message thread sees the state at the moment
    // of the edit, even if the frame goes on editing or the dialog ends before the call runs.
    juce::MessageManager::callAsync([callback = pendingDialogFieldChanged, model = pendingDialog,
                                     key = std::string(key)] { callback(model, key); });
}

void ImGuiDialogPresenter::finishPendingDialog(bool accepted)
{
    // The state is moved out and emptied before anything is posted, so the same dialog cannot
    // finish twice. From here on, references into the pending model show an empty model.
    auto result = std::exchange(pendingDialogResult, nullptr);
    auto model = std::exchange(pendingDialog, GraphDialogModel {});
    pendingDialogFieldChanged = nullptr;
    cancelRequested = false;
    copiedUntilMs = 0;
    marqueeStartMs = 0.0;
    // Closes the popup being drawn, so this method has to run between the popup's begin and end,
    // as both the buttons and the cancel path do.
    ImGui::CloseCurrentPopup();
    if (result)
        juce::MessageManager::callAsync([result = std::move(result), accepted, model = std::move(model)] {
            result(accepted, model);
        });
}

// ---- drawing --------------------------------------------------------------------------------------------------

void ImGuiDialogPresenter::drawImguiMessageDialog(const GraphCore::GraphViewTheme& theme)
{
    auto& model = pendingDialog;
    if (dialogOpenRequested)
    {
        // The marquee's time starts with the first frame that shows the dialog, not with the
        // hand-over, so waiting for a frame skips none of it.
        marqueeStartMs = model.style == GraphDialogStyle::About ? nowMs() : 0.0;
        if (model.title.isNotEmpty())
            ImGui::OpenPopup(model.title.toRawUTF8());
        dialogOpenRequested = false;
    }
    // Dear ImGui 1.86 dims behind a modal when it renders, after the frame, from the style itself: a pushed
    // colour would be popped by then. The style's own colour is kept and put back when no dialog wants less.
    auto& dimColour = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
    // Taken once, before the first write below, so it holds the style's own colour and not the
    // transparent one.
    if (! styleDimColour.has_value())
        styleDimColour = dimColour;
    dimColour = model.title.isEmpty() || model.dimBackground ? *styleDimColour : ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    if (model.title.isEmpty())
        return;

    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, windowRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, colourToImVec4(theme.nodeBodyColour, 0.97f));
    ImGui::PushStyleColor(ImGuiCol_Border, colourToImVec4(theme.accentColour, 0.72f));
    ImGui::PushStyleColor(ImGuiCol_Text, colourToImVec4(theme.titleTextColour, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, colourToImVec4(theme.mutedNodeBodyColour, 0.88f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colourToImVec4(theme.nodeHoverColour, 0.92f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colourToImVec4(theme.nodeHoverColour2, 0.95f));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, colourToImVec4(theme.mutedNodeBodyColour, 0.72f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, colourToImVec4(theme.nodeHoverColour, 0.88f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, colourToImVec4(theme.nodeHoverColour2, 0.88f));
    ImGui::PushStyleColor(ImGuiCol_CheckMark, colourToImVec4(theme.accentColour, 1.0f));
    const ImU32 headerColour = argbToImU32(argbWithAlphaScaled(theme.nodeHoverColour2, 0.52f));
    const ImU32 messageColour = argbToImU32(juce::Colour(theme.mutedTitleTextColour).brighter(0.15f).getARGB());

    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The model's width applies unless the display is too narrow. On a 1000 px display a 390 px
    // dialog stays 390; on a 400 px display it becomes 346. The lower bound of 260 keeps the size
    // positive on tiny displays.
    const float width = std::min(std::max(display.x - displayMargin, 260.0f), static_cast<float>(model.width));
    const float estimate = contentEstimate(model, width - 48.0f);
    // The content may stretch the dialog past the model's height, but not past 600 or the display.
    // A confirmation of height 150 with a 40 px message estimates 50, and 50 + 134 = 184 wins.
    const float height = std::min(std::max(display.y - displayMargin, 150.0f),
                                  std::min(maxDialogHeight, std::max(static_cast<float>(model.height), estimate + chromeHeight)));
    // Applies only when the popup appears; setting it every frame would undo the user's resizing.
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Appearing);
    // The inner maxima keep the upper limit from falling below the lower one: on a 300 px wide
    // display both widths are 320.
    if (model.resizable)
        ImGui::SetNextWindowSizeConstraints(ImVec2(320.0f, 220.0f), ImVec2(std::max(display.x - 24.0f, 320.0f),
                                                                           std::max(display.y - 24.0f, 220.0f)));

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar
                             | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;
    if (! model.resizable)
        flags |= ImGuiWindowFlags_NoResize;
    bool open = true;
    if (ImGui::BeginPopupModal(model.title.toRawUTF8(), &open, flags))
    {
        const ImVec2 windowPos = ImGui::GetWindowPos();
        const ImVec2 windowSize = ImGui::GetWindowSize();
        ImGui::GetWindowDrawList()->AddRectFilled(windowPos, ImVec2(windowPos.x + windowSize.x, windowPos.y + headerHeight),
                                                  headerColour, windowRounding, ImDrawFlags_RoundCornersTop);
        ImGui::SetCursorPos(ImVec2(22.0f, 12.0f));
        ImGui::TextUnformatted(model.title.toRawUTF8());

        // The content ends 58 px above the bottom edge and the buttons start 42 px above it, which
        // leaves a 16 px gap. Being outside this child, header and buttons stay put while the
        // content scrolls.
        ImGui::SetCursorPos(ImVec2(24.0f, 62.0f));
        ImGui::BeginChild("##graphDialogContent", ImVec2(windowSize.x - 48.0f, windowSize.y - 120.0f), false);
        if (model.style == GraphDialogStyle::About)
        {
            if (model.message.isNotEmpty())
            {
                wrappedText(model.message, messageColour);
                spacer(10.0f);
            }
            const ImVec2 available = ImGui::GetContentRegionAvail();
            const ImVec2 size(available.x, std::max(available.y - 2.0f, 130.0f));
            // Zero until a start time is set, and never negative if the clock steps back. A start
            // at 5000 ms and a clock at 6500 ms give 1.5 seconds.
            const double seconds = marqueeStartMs > 0.0 ? std::max(0.0, (nowMs() - marqueeStartMs) / 1000.0) : 0.0;
            drawCreditsMarquee(model, ImGui::GetCursorScreenPos(), size, seconds);
            // Moves the layout past the rectangle given to the marquee, so that sections below it
            // do not overlap.
            ImGui::Dummy(size);
        }
        else if (model.message.isNotEmpty())
        {
            wrappedText(model.message, messageColour);
            spacer(model.sections.empty() ? 0.0f : 10.0f);
        }
        // Edits in here only post notifications, so nothing replaces the sections while they are
        // being walked. The dialog can finish only later, in the button row.
        for (auto& section : model.sections)
            drawSection(section, messageColour);
        ImGui::EndChild();

        drawButtons();
        // Finishing above leaves no title; a popup ImGui closed by itself, or Escape, ends as a cancel.
        if ((! open || cancelRequested) && pendingDialog.title.isNotEmpty())
            finishPendingDialog(false);
        ImGui::EndPopup();
    }

    // These run even when the popup did not begin, and their counts must match the ten colours and
    // three variables pushed above.
    ImGui::PopStyleColor(10);
    ImGui::PopStyleVar(3);
}

void ImGuiDialogPresenter::drawSection(GraphDialogSection& section, ImU32 messageColour)
{
    if (section.title.isNotEmpty())
        ImGui::TextUnformatted(section.title.toRawUTF8());
    if (section.description.isNotEmpty())
        wrappedText(section.description, messageColour);
    if (section.title.isNotEmpty() || section.description.isNotEmpty())
        spacer(8.0f);
    for (auto& field : section.fields)
        drawField(field);
    spacer(4.0f);
}

void ImGuiDialogPresenter::drawField(GraphDialogField& field)
{
    const auto id = fieldId(field);
    switch (field.kind)
    {
        case GraphDialogFieldKind::Choice:
        {
            ImGui::TextUnformatted(field.label.toRawUTF8());
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
            if (ImGui::BeginCombo(id.c_str(), dialogChoicePreview(field).toRawUTF8()))
            {
                for (std::size_t i = 0; i < field.options.size(); ++i)
                {
                    const auto& option = field.options[i];
                    const bool selected = option.id == field.intValue;
                    // The index keeps options with equal texts apart as separate items.
                    ImGui::PushID(static_cast<int>(i));
                    if (ImGui::Selectable(option.text.toRawUTF8(), selected))
                    {
                        field.intValue = option.id;
                        notifyPendingDialogChanged(field.key);
                    }
                    if (selected)
                        ImGui::SetItemDefaultFocus();
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            spacer(10.0f);
            break;
        }
        case GraphDialogFieldKind::Slider:
        {
            ImGui::TextUnformatted(field.label.toRawUTF8());
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
            auto value = static_cast<float>(field.value);
            if (ImGui::SliderFloat(id.c_str(), &value, static_cast<float>(field.minimum), static_cast<float>(field.maximum),
                                   field.interval >= 0.1 ? "%.1f" : "%.2f"))
            {
                // Typing into an ImGui slider can give a value outside its range, hence the clamp.
                // Ordering the bounds first matters because clamping needs low not above high, and
                // a field may carry them reversed.
                const double low = std::min(field.minimum, field.maximum);
                const double high = std::max(field.minimum, field.maximum);
                field.value = std::clamp(static_cast<double>(value), low, high);
                notifyPendingDialogChanged(field.key);
            }
            spacer(10.0f);
            break;
        }
        case GraphDialogFieldKind::Toggle:
        {
            const auto label = field.label + "##" + juce::String::fromUTF8(field.key.c_str());
            if (ImGui::Checkbox(label.toRawUTF8(), &field.boolValue))
                notifyPendingDialogChanged(field.key);
            spacer(8.0f);
            break;
        }
        case GraphDialogFieldKind::Text:
        {
            ImGui::TextUnformatted(field.label.toRawUTF8());
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
            char buffer[textBufferBytes];
            // Refilled from the model each frame; while the field is being edited, ImGui keeps its
            // own copy of the text, and each change is written back below.
            fillTextBuffer(buffer, field.text);
            if (ImGui::InputText(id.c_str(), buffer, sizeof(buffer)))
            {
                field.text = juce::String::fromUTF8(buffer);
                notifyPendingDialogChanged(field.key);
            }
            spacer(10.0f);
            break;
        }
        case GraphDialogFieldKind::ReorderList:
            drawReorderList(field);
            break;
        case GraphDialogFieldKind::Colour:
        {
            ImGui::TextUnformatted(field.label.toRawUTF8());
            // Without an override the picker starts from the default made opaque, the same form
            // the picked colour is later compared with.
            const auto shown = field.colour.value_or(field.defaultColour.withAlpha(static_cast<juce::uint8>(255)));
            float rgb[3] = { shown.getFloatRed(), shown.getFloatGreen(), shown.getFloatBlue() };
            if (ImGui::ColorEdit3(id.c_str(), rgb,
                                  ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel
                                      | ImGuiColorEditFlags_PickerHueBar))
            {
                field.colour = pickedDialogColour(rgb, field.defaultColour);
                notifyPendingDialogChanged(field.key);
            }
            spacer(10.0f);
            break;
        }
        default:
            break;
    }
}

void ImGuiDialogPresenter::drawReorderList(GraphDialogField& field)
{
    auto& rows = field.options;
    ImGui::TextUnformatted(field.label.toRawUTF8());
    const float rowHeight = ImGui::GetTextLineHeightWithSpacing() + 6.0f;
    // Room for at least four rows, then held between 130 and 310. With 23 px rows, 2 rows give 98
    // and so 130, 8 give 190, and 20 give 466 and so 310, where the list scrolls.
    const float listHeight =
        std::clamp(static_cast<float>(std::max<std::size_t>(rows.size(), 4)) * rowHeight + 6.0f, 130.0f, 310.0f);
    const auto key = juce::String::fromUTF8(field.key.c_str());
    ImGui::BeginChild(fieldId(field, "_list").c_str(), ImVec2(ImGui::GetContentRegionAvail().x, listHeight), true);
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const auto text = (i == 0 ? "1  [start]   " + row.text
                                  : juce::String(static_cast<int>(i + 1)) + "             " + row.text)
                          + "##" + key + "_" + juce::String(row.id);
        const bool selected = row.id == field.intValue;
        if (ImGui::Selectable(text.toRawUTF8(), selected))
        {
            field.intValue = row.id;
            notifyPendingDialogChanged(field.key);
        }
        if (selected)
            ImGui::SetItemDefaultFocus();
    }
    ImGui::EndChild();

    // Looked up after the rows are drawn, so a click in the list already counts for the buttons of
    // this frame.
    const auto count = static_cast<int>(rows.size());
    int selectedIndex = -1;
    for (int i = 0; i < count; ++i)
        if (rows[static_cast<std::size_t>(i)].id == field.intValue)
        {
            selectedIndex = i;
            break;
        }
    // A list always shows a selection; taking the first row is no change of the user's.
    if (selectedIndex < 0 && count > 0)
    {
        selectedIndex = 0;
        field.intValue = rows.front().id;
    }

    // The selection is stored as an id, so it travels with its row: with ids 7, 8, 9 and 8
    // selected, moving up gives 8, 7, 9 with 8 still selected.
    const auto swapWith = [&](int other) {
        std::swap(rows[static_cast<std::size_t>(selectedIndex)], rows[static_cast<std::size_t>(other)]);
        notifyPendingDialogChanged(field.key);
    };

    // Disabling the button is also the bounds check: it cannot be pressed on the first row or in
    // an empty list, so the index passed to the swap stays valid.
    ImGui::BeginDisabled(selectedIndex < 1);
    if (ImGui::ArrowButton(fieldId(field, "_up").c_str(), ImGuiDir_Up))
        swapWith(selectedIndex - 1);
    ImGui::EndDisabled();
    tooltipAfterShortHover("Move selected Variant up");

    ImGui::SameLine();
    ImGui::BeginDisabled(selectedIndex < 0 || selectedIndex >= count - 1);
    if (ImGui::ArrowButton(fieldId(field, "_down").c_str(), ImGuiDir_Down))
        swapWith(selectedIndex + 1);
    ImGui::EndDisabled();
    tooltipAfterShortHover("Move selected Variant down");

    ImGui::SameLine();
    ImGui::BeginDisabled(selectedIndex < 0);
    if (ImGui::Button(("Delete##" + field.key).c_str()))
    {
        rows.erase(rows.begin() + selectedIndex);
        // Selects the row that moved into the gap, or the new last one; count still includes the
        // deleted row, so count - 2 is the last index left. Deleting 9 from 7, 8, 9 gives min(2,
        // 1) = 1 and selects 8. An emptied list stores 0.
        field.intValue = rows.empty() ? 0 : rows[static_cast<std::size_t>(std::min(selectedIndex, count - 2))].id;
        notifyPendingDialogChanged(field.key);
    }
    ImGui::EndDisabled();
    tooltipAfterShortHover("Delete selected Variant when OK is pressed");
    spacer(10.0f);
}

// Call it right after the widget it describes, because it asks about the last item. One item and
// start time are shared by all tooltips, as only one item is hovered at a time.
void ImGuiDialogPresenter::tooltipAfterShortHover(const char* text)
{
    const ImGuiID item = ImGui::GetItemID();
    if (! ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    {
        // Only the remembered item may clear the memory; otherwise an unhovered neighbour drawn
        // later would restart the wait of the hovered one every frame.
        if (hoveredTooltipItem == item)
            hoveredTooltipItem = 0;
        return;
    }
    const double now = nowMs();
    if (hoveredTooltipItem != item)
    {
        hoveredTooltipItem = item;
        hoveredSinceMs = now;
    }
    if (now - hoveredSinceMs >= tooltipHoverMs)
        ImGui::SetTooltip("%s", text);
}

void ImGuiDialogPresenter::drawButtons()
{
    auto& model = pendingDialog;
    const int count = 1 + (model.showCancel ? 1 : 0) + (model.showInfoButton ? 1 : 0);
    const float windowWidth = ImGui::GetWindowWidth();
    // Centres the row whatever its number of buttons. Two take 2 * 104 + 14 = 222, so in a 390 px
    // window the first starts at 84; three take 340 and start at 25.
    const float rowWidth = static_cast<float>(count) * buttonWidth + static_cast<float>(count - 1) * buttonGap;
    ImGui::SetCursorPos(ImVec2((windowWidth - rowWidth) / 2.0f, ImGui::GetWindowHeight() - 42.0f));
    const ImVec2 size(buttonWidth, buttonHeight);

    bool first = true;
    const auto nextButton = [&first] {
        if (! first)
            ImGui::SameLine(0.0f, buttonGap);
        first = false;
    };

    if (model.showInfoButton)
    {
        nextButton();
        const auto now = nowCounterMs();
        juce::String label;
        // The signed difference still works when the counter wraps: an end of 4 seen at 4294967290
        // is 10 ms ahead, so the label stays. Zero means that no label is running.
        if (copiedUntilMs != 0 && static_cast<std::int32_t>(copiedUntilMs - now) >= 1)
            label = "Copied!";
        else
        {
            copiedUntilMs = 0;
            label = model.infoButtonText.isNotEmpty() ? model.infoButtonText : juce::String("Copy Info");
        }
        // The button is the left operand, so it is drawn even without text to copy; a press then
        // does nothing.
        if (ImGui::Button((label + "##graphDialogAuxiliary").toRawUTF8(), size) && model.infoText.isNotEmpty())
        {
            // Posted with its own copy of the text, so the clipboard is touched on the message
            // thread and the dialog may close first.
            juce::MessageManager::callAsync([text = model.infoText] { juce::SystemClipboard::copyTextToClipboard(text); });
            copiedUntilMs = now + copiedLabelMs;
        }
    }

    nextButton();
    // The hidden suffix keeps the buttons distinct even if the model gives two of them the same
    // text.
    const auto accept = (model.acceptText.isNotEmpty() ? model.acceptText : juce::String("OK")) + "##graphDialogAccept";
    if (ImGui::Button(accept.toRawUTF8(), size))
    {
        finishPendingDialog(true);
        // The model reference now sees the emptied dialog, so going on to the cancel button would
        // read the wrong state.
        return;
    }

    if (model.showCancel)
    {
        nextButton();
        const auto cancel =
            (model.cancelText.isNotEmpty() ? model.cancelText : juce::String("Cancel")) + "##graphDialogCancel";
        if (ImGui::Button(cancel.toRawUTF8(), size))
            finishPendingDialog(false);
    }
}

} // namespace Vostrelle::Quillmere::UI
