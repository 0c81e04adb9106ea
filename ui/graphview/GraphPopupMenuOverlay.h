#pragma once

#include "GraphViewComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The graph view's painted popup menu: it covers the whole view while it is open, draws a rounded panel
// of rows near where it was opened (kept 8 pixels inside the view, scrolled by the wheel when it does not
// fit) and hands the chosen command to its callback once it has closed. A press outside the panel or
// Escape closes it without a result. The view owns at most one. Message thread only.
class GraphViewComponent::GraphPopupMenuOverlay : public juce::Component
{
public:
    static constexpr int separatorHeight = 8;
    static constexpr int headerHeight = 20;
    static constexpr int itemHeight = 24;
    static constexpr int smallestWidth = 120;
    static constexpr int viewMargin = 8;
    static constexpr int panelPadding = 5;
    static constexpr float wheelStep = 92.0f;
    static constexpr int smallestThumb = 24;

    GraphPopupMenuOverlay(GraphViewComponent& view, std::vector<GraphPopupMenuItem> rows, juce::Point<float> openedAt,
                          float minimumWidth, std::function<void(int)> resultCallback);
    ~GraphPopupMenuOverlay() override;

    // Sizes and places the panel in the view; also on every resize.
    void layoutMenu();

    // The row a point (overlay pixels) chooses: -1 outside the panel's inner area, on a header, a
    // separator, a disabled row or a row without a command.
    int itemAt(juce::Point<float> point) const;

    void setScrollOffset(int offset);
    int getMaximumScrollOffset() const;
    int getScrollOffset() const noexcept { return scrollOffset; }
    // The scroll bar's thumb, empty when everything fits.
    juce::Rectangle<int> getScrollThumbBounds() const;

    juce::Rectangle<int> getBox() const noexcept { return box; }
    int getContentHeight() const noexcept { return contentHeight; }
    int getHoveredIndex() const noexcept { return hoveredIndex; }
    const std::vector<GraphPopupMenuItem>& getItems() const noexcept { return items; }
    float getPreferredWidth() const noexcept { return preferredWidth; }
    // The top of a row in overlay pixels, as it is drawn now.
    int getRowTop(int index) const;
    static int rowHeight(const GraphPopupMenuItem& item) noexcept;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    int innerHeight() const noexcept { return box.getHeight() > 2 * panelPadding ? box.getHeight() - 2 * panelPadding : 0; }
    juce::Rectangle<int> innerArea() const noexcept { return box.reduced(panelPadding); }
    void setHoveredIndex(int index);

    GraphViewComponent* owner;
    std::vector<GraphPopupMenuItem> items;
    juce::Point<float> anchor;
    float preferredWidth;
    std::function<void(int)> onResult;
    juce::Rectangle<int> box;
    int contentHeight = 0;
    int scrollOffset = 0;
    int hoveredIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GraphPopupMenuOverlay)
};

} // namespace Vostrelle::Quillmere::UI
