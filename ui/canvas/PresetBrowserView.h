#pragma once

#include "graphcore/GraphViewTheme.h"
#include "presets/PresetBrowserModel.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

struct ImFont;

namespace Vostrelle::Quillmere::UI
{

// The preset browser of the GPU canvas: a search field with Rescan, then the sources, the categories, the
// preset list and (when wide enough) the details of one preset, and a footer with the count. It fills the
// canvas's content area in the Preset Browser view mode, edits the canvas's browser model directly and
// leaves every load and close decision to the callbacks the canvas passes with each frame.
//
// Threads: show, draw and hide run under the canvas's ImGui lock (draw inside the frame on the OpenGL
// thread, show and hide there or on the message thread). containsPoint is asked by the message thread's
// pointer handlers without that lock while a frame may be drawing, so what it reads (the shown and laid-out
// flags and the last drawn rectangle) is published atomically.
class PresetBrowserView
{
public:
    using LoadCallback = std::function<void(const Presets::PresetRecord&)>;
    using CloseCallback = std::function<void()>;

    PresetBrowserView(Presets::PresetBrowserModel* browserModel, const GraphCore::GraphViewTheme* browserTheme)
        : model(browserModel), theme(browserTheme)
    {
    }

    // Shows the browser: the search field takes the keyboard on the next frame and indexing starts.
    void show();
    void hide();
    bool isVisible() const noexcept { return visible.load(std::memory_order_acquire); }

    // Whether the point lies within the last drawn rectangle grown by 8 px on every side, while shown. Any
    // thread, no lock.
    bool containsPoint(float x, float y) const;

    // One frame of the browser over `area` (ImGui screen coordinates), inside an ImGui frame; nothing unless
    // shown and the area has a size. Either callback may be empty.
    void draw(juce::Rectangle<float> area, const LoadCallback& onLoad, const CloseCallback& onClose);

    // The face of submodule titles: the canvas's 13 px italic once its context has built its fonts, else null.
    void setItalicFont(ImFont* font) noexcept { italicFont = font; }
    ImFont* getItalicFont() const noexcept { return italicFont; }

    // The last drawn rectangle, whether or not it is valid now.
    juce::Rectangle<float> getBounds() const;
    const std::optional<std::string>& getHoveredId() const noexcept { return hoveredId; }
    const char* getSearchText() const noexcept { return searchBuffer; }

private:
    // The rectangle as the frame last stored it, read consistently by other threads: the frame bumps the
    // sequence to odd before it writes and to even after, and a reader retries while it saw an odd or a
    // moved sequence.
    struct PublishedBounds
    {
        std::atomic<unsigned> sequence { 0 };
        std::atomic<float> x { 0.0f };
        std::atomic<float> y { 0.0f };
        std::atomic<float> width { 0.0f };
        std::atomic<float> height { 0.0f };

        void store(juce::Rectangle<float> area);
        juce::Rectangle<float> load() const;
    };

    void drawContents(const LoadCallback& onLoad, const CloseCallback& onClose);
    bool drawSearchField();
    void drawSources();
    void drawCategories();
    void drawPresetList(const LoadCallback& onLoad, const CloseCallback& onClose);
    void drawDetails();

    Presets::PresetBrowserModel* model = nullptr;
    const GraphCore::GraphViewTheme* theme = nullptr;
    ImFont* italicFont = nullptr;
    std::atomic<bool> visible { false };
    bool focusSearch = false;
    std::atomic<bool> layoutValid { false };
    std::optional<std::string> hoveredId;
    PublishedBounds bounds;
    char searchBuffer[256] {};
};

} // namespace Vostrelle::Quillmere::UI
