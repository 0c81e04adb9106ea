#pragma once

#include <imgui.h>

#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The text behind a multi-line ImGui text field: a buffer that grows as the user types, and the field's
// own horizontal scrollbar (ImGui 1.86's multi-line field scrolls sideways only with the cursor). Used on
// the canvas's OpenGL thread only.
class TextEditBuffer
{
public:
    static constexpr std::size_t minimumCapacity = 4096;

    // Replaces the text; the capacity is max(4096, length + 4097). Scrolls back to the left.
    void assign(const std::string& newText);
    // Draws the field (and its bar when the widest line does not fit); true when the user changed the text.
    bool drawEditor(const char* label, ImVec2 size);
    // The `ImGuiInputTextFlags_CallbackResize` callback: grows the buffer at least twofold.
    static int resizeCallback(ImGuiInputTextCallbackData* data);

    // The text up to its terminating zero; empty before the first use.
    std::string getText() const;
    std::size_t capacity() const noexcept { return text.size(); }

    float widestLine = 0.0f;
    float scrollX = 0.0f;
    bool textChanged = false;
    bool draggingScrollbar = false;
    // Whether the last draw showed the horizontal bar.
    bool scrollbarShown = false;

private:
    void measure();

    std::vector<char> text;
    ImFont* measuredFont = nullptr;
    float measuredFontSize = 0.0f;
    float grabOffset = 0.0f;
};

} // namespace Vostrelle::Quillmere::UI
