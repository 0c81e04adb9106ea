/*
 * Keeps the growing character buffer behind a multi-line ImGui text field and adds a horizontal
 * scrollbar below the field. Each draw runs in a fixed order: measure the widest line if the text
 * or font changed, lay out the bar and take its mouse input, run the field, then exchange the
 * scroll position with ImGui's state and paint the bar. `scrollX` links the two: a drag on the bar
 * sets it, otherwise the field's state supplies it whenever there is one.
 */
#include "TextEditBuffer.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// ImGui 1.86 keeps its scrollbars' inner padding to itself; this is its value.
constexpr float scrollbarPadding = 2.0f;
} // namespace

void TextEditBuffer::assign(const std::string& newText)
{
    text.assign(std::max(minimumCapacity, newText.size() + minimumCapacity + 1), '\0');
    // The extra byte copies the terminating zero, on which `getText` and `measure` rely to find
    // the end of the text.
    std::memcpy(text.data(), newText.c_str(), newText.size() + 1);
    textChanged = true;
    draggingScrollbar = false;
    scrollX = 0.0f;
}

std::string TextEditBuffer::getText() const
{
    if (text.empty())
        return {};
    return std::string(text.data(), ::strnlen(text.data(), text.size()));
}

int TextEditBuffer::resizeCallback(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag != ImGuiInputTextFlags_CallbackResize)
        return 0;
    auto* buffer = static_cast<TextEditBuffer*>(data->UserData);
    // `BufTextLen` leaves out the terminator, hence the + 1. A buffer of 4097 bytes grows to 8194
    // unless the new text needs more.
    const std::size_t wanted = std::max({ minimumCapacity, 2 * buffer->text.size(),
                                          static_cast<std::size_t>(std::max(data->BufTextLen, 0)) + 1 });
    buffer->text.resize(wanted, '\0');
    buffer->textChanged = true;
    // Resizing may move the vector's storage, so ImGui must get the new pointer and size before it
    // goes on writing.
    data->Buf = buffer->text.data();
    data->BufSize = static_cast<int>(buffer->text.size());
    return 0;
}

void TextEditBuffer::measure()
{
    widestLine = 0.0f;
    const char* line = text.data();
    const char* end = line + ::strnlen(text.data(), text.size());
    // `<=` lets an empty last line count as a line; after the last one, `line` is `end + 1` and
    // the loop stops.
    while (line <= end)
    {
        const char* lineEnd = std::find(line, end, '\n');
        widestLine = std::max(widestLine, ImGui::CalcTextSize(line, lineEnd).x);
        line = lineEnd + 1;
    }
    measuredFont = ImGui::GetFont();
    measuredFontSize = ImGui::GetFontSize();
    textChanged = false;
}

bool TextEditBuffer::drawEditor(const char* label, ImVec2 size)
{
    if (text.empty())
        text.assign(minimumCapacity, '\0');
    // Widths depend on ImGui's current font, so measuring waits for a draw and is repeated only
    // when the text, font or font size differs.
    if (textChanged || measuredFont != ImGui::GetFont() || measuredFontSize != ImGui::GetFontSize())
        measure();

    const ImGuiStyle& style = ImGui::GetStyle();
    const float px = style.FramePadding.x;
    const float sb = style.ScrollbarSize;
    // Leaves room for the padding and a vertical scrollbar. With a width of 300, padding 4 and
    // scrollbar size 14, `vw` is 278; a widest line of 400 then gives a `maxScroll` of 126.
    const float vw = std::max(1.0f, size.x - 2.0f * px - sb);
    const float maxScroll = std::max(0.0f, px + widestLine - vw);
    const bool bar = maxScroll > 0.5f;
    scrollbarShown = bar;
    const float fieldHeight = std::max(1.0f, size.y - (bar ? sb : 0.0f));
    scrollX = std::clamp(scrollX, 0.0f, maxScroll);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImRect barRect(ImVec2(origin.x, origin.y + fieldHeight), ImVec2(origin.x + size.x, origin.y + fieldHeight + sb));
    const float inset = std::floor(std::min(0.5f * std::min(barRect.GetWidth(), barRect.GetHeight()), scrollbarPadding));
    ImRect track = barRect;
    track.Expand(-inset);
    const float tw = std::max(1.0f, track.GetWidth());
    // The grab takes the visible share of the track, but at least the style's minimum size.
    // Continuing the example, a 296-pixel track gives 296 * 278 / 404, cut to 203, which leaves a
    // travel of 93.
    const float gw = bar ? std::trunc(std::clamp(tw * vw / (vw + maxScroll), std::min(tw, style.GrabMinSize), tw)) : tw;
    const float travel = std::max(0.0f, tw - gw);
    const auto grabLeft = [&] { return track.Min.x + travel * std::clamp(maxScroll > 0.0f ? scrollX / maxScroll : 0.0f, 0.0f, 1.0f); };

    ImGuiIO& io = ImGui::GetIO();
    bool barHovered = false;
    if (bar)
    {
        barHovered = ImGui::IsMouseHoveringRect(barRect.Min, barRect.Max, false) && ImGui::IsWindowHovered();
        if (barHovered)
        {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            {
                const float left = grabLeft();
                const bool onGrab = io.MousePos.x >= left && io.MousePos.x <= left + gw;
                // A press on the grab keeps the point where it was caught; a press beside it
                // centres the grab under the pointer.
                grabOffset = onGrab ? io.MousePos.x - left : 0.5f * gw;
                draggingScrollbar = true;
            }
        }
        if (draggingScrollbar && ! io.MouseDown[ImGuiMouseButton_Left])
            draggingScrollbar = false;
        if (draggingScrollbar)
            scrollX = travel > 0.0f ? std::clamp((io.MousePos.x - grabOffset - track.Min.x) / travel, 0.0f, 1.0f) * maxScroll
                                    : 0.0f;
    }
    else
    {
        scrollX = 0.0f;
        draggingScrollbar = false;
    }

    // While the bar is dragged the field must not take the same button for a text selection.
    const bool hideMouse = draggingScrollbar;
    const bool savedDown = io.MouseDown[ImGuiMouseButton_Left];
    const bool savedClicked = io.MouseClicked[ImGuiMouseButton_Left];
    const bool savedDoubleClicked = io.MouseDoubleClicked[ImGuiMouseButton_Left];
    const ImVec2 savedDelta = io.MouseDelta;
    if (hideMouse)
    {
        io.MouseDown[ImGuiMouseButton_Left] = false;
        io.MouseClicked[ImGuiMouseButton_Left] = false;
        io.MouseDoubleClicked[ImGuiMouseButton_Left] = false;
        io.MouseDelta = ImVec2(0.0f, 0.0f);
    }

    const ImGuiID fieldId = ImGui::GetID(label);
    bool changed = ImGui::InputTextMultiline(label, text.data(), text.size(), ImVec2(size.x, fieldHeight),
                                             ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_CallbackResize,
                                             &TextEditBuffer::resizeCallback, this);

    if (hideMouse)
    {
        // The mouse state is shared by the whole ImGui frame, so widgets drawn after this field
        // need the real values back.
        io.MouseDown[ImGuiMouseButton_Left] = savedDown;
        io.MouseClicked[ImGuiMouseButton_Left] = savedClicked;
        io.MouseDoubleClicked[ImGuiMouseButton_Left] = savedDoubleClicked;
        io.MouseDelta = savedDelta;
    }
    if (changed)
        textChanged = true;

    // The multi-line field's text lives in a child window; its state knows the horizontal scroll.
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(fieldId))
    {
        if (draggingScrollbar)
            state->ScrollX = scrollX;
        else
            scrollX = std::clamp(state->ScrollX, 0.0f, maxScroll);
    }

    if (bar)
    {
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        const float rounding = style.ScrollbarRounding;
        drawList->AddRectFilled(track.Min, track.Max, ImGui::GetColorU32(ImGuiCol_ScrollbarBg), rounding);
        // Works out the grab's place again, since the field may have changed `scrollX` after the
        // mouse handling above.
        const float left = grabLeft();
        const bool grabHovered = barHovered && io.MousePos.x >= left && io.MousePos.x <= left + gw;
        const ImGuiCol grabColour = draggingScrollbar ? ImGuiCol_ScrollbarGrabActive
                                    : grabHovered     ? ImGuiCol_ScrollbarGrabHovered
                                                      : ImGuiCol_ScrollbarGrab;
        drawList->AddRectFilled(ImVec2(left, track.Min.y), ImVec2(left + gw, track.Max.y), ImGui::GetColorU32(grabColour),
                                rounding);
        // The bar is only painted, not laid out by ImGui. Moving the cursor below it and
        // submitting an empty item makes the layout count its height.
        ImGui::SetCursorScreenPos(ImVec2(origin.x, barRect.Max.y));
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
    }
    return changed;
}

} // namespace Vostrelle::Quillmere::UI
