/*
 * Measures, places, paints and operates the popup panel that lies over the graph view. layoutMenu
 * adds up the rows and fixes the panel's box; scrolling, hit testing and painting then work from
 * that box and from one set of row heights, so a press lands on the row drawn there. Pointer moves
 * and the wheel change the hovered row or the scroll offset, and a real change asks for a repaint.
 * Choosing a row, pressing outside the panel or Escape goes through the owner, which destroys this
 * object, so a handler must not touch members after closing.
 */
#include "GraphPopupMenuOverlay.h"

#include "EditorFonts.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{

constexpr float headerFontHeight = 12.0f;
constexpr float itemFontHeight = 13.0f;
constexpr float cornerRadius = 7.0f;
// A row's label starts after the tick column; this much room besides the text makes the widest row fit.
constexpr float labelAllowance = 47.0f;
const juce::Colour destructiveTextColour { static_cast<juce::uint8>(255), 146, 128 };

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int roundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

// Each colour channel moved toward white: c becomes 255 - (255 - c) * keep.
juce::Colour lightened(juce::Colour colour, float keep)
{
    // The cast drops the fraction: with keep 0.8333333 a channel of 100 gives 255 - 155 *
    // 0.8333333 = 125.83, stored as 125. A keep between 0 and 1 holds the result within 0 to 255.
    const auto channel = [keep](juce::uint8 c) {
        return static_cast<juce::uint8>(255.0f - (255.0f - static_cast<float>(c)) * keep);
    };
    return juce::Colour(channel(colour.getRed()), channel(colour.getGreen()), channel(colour.getBlue()), colour.getAlpha());
}

// Debian's Roboto has no check mark glyph: the tick is a stroked path centred in the glyph's box.
void drawTick(juce::Graphics& g, juce::Rectangle<float> area)
{
    if (area.isEmpty())
        return;
    const auto c = area.getCentre();
    juce::Path tick;
    tick.startNewSubPath(c.x - 4.0f, c.y + 0.5f);
    tick.lineTo(c.x - 1.0f, c.y + 3.5f);
    tick.lineTo(c.x + 4.5f, c.y - 3.5f);
    g.strokePath(tick, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace

// The box stays empty until layoutMenu runs, so the overlay needs its bounds and a layout before
// it can show or hit a row. The view is held as a plain pointer and must outlive the overlay.
GraphViewComponent::GraphPopupMenuOverlay::GraphPopupMenuOverlay(GraphViewComponent& view,
                                                                 std::vector<GraphPopupMenuItem> rows,
                                                                 juce::Point<float> openedAt, float minimumWidth,
                                                                 std::function<void(int)> resultCallback)
    : owner(&view), items(std::move(rows)), anchor(openedAt), preferredWidth(minimumWidth),
      onResult(std::move(resultCallback))
{
    setOpaque(false);
    // Needed for Escape to reach keyPressed.
    setWantsKeyboardFocus(true);
}

GraphViewComponent::GraphPopupMenuOverlay::~GraphPopupMenuOverlay() = default;

// The layout, getRowTop, itemAt and paint all step through the rows with these heights; a
// different height in one of them would shift presses against the picture.
int GraphViewComponent::GraphPopupMenuOverlay::rowHeight(const GraphPopupMenuItem& item) noexcept
{
    if (item.isSeparator)
        return separatorHeight;
    return item.isSectionHeader ? headerHeight : itemHeight;
}

void GraphViewComponent::GraphPopupMenuOverlay::layoutMenu()
{
    // The preferred width is a lower bound: long labels widen the panel, and a narrow view can
    // still shrink it below.
    float widest = std::max(preferredWidth, static_cast<float>(smallestWidth));
    contentHeight = 0;
    for (const auto& item : items)
    {
        contentHeight += rowHeight(item);
        if (item.isSeparator)
            continue;
        const auto font = item.isSectionHeader ? getEditorBoldFont(headerFontHeight) : getEditorFont(itemFontHeight);
        widest = std::max(widest, labelAllowance + font.getStringWidthFloat(item.text));
    }

    const int viewWidth = std::max(owner->getWidth(), 1);
    const int viewHeight = std::max(owner->getHeight(), 1);
    // In a view 200 wide a wanted 250 is cut to 200 - 16 = 184. In a view 400 high, 500 pixels of
    // rows want 510 but get 384, and the rest is scrolled. In tiny views the floors of 120 and 80
    // win, even if the panel then reaches past the view's edge.
    const int width = std::min(static_cast<int>(std::ceil(widest)), std::max(viewWidth - 2 * viewMargin, smallestWidth));
    const int height = std::min(contentHeight + 2 * panelPadding, std::max(viewHeight - 2 * viewMargin, 80));

    const auto place = [](float wanted, int size, int limit) {
        int at = roundHalfAway(wanted);
        // A panel 250 wide opened at 700 in a view of 800 would end at 950, past 792, so it moves
        // back to 542. The lower limit is applied last, so a panel too large for the view keeps
        // its top left corner in sight.
        if (limit - viewMargin < size + at)
            at = limit - size - viewMargin;
        return std::max(at, viewMargin);
    };
    box = { place(anchor.x, width, viewWidth), place(anchor.y, height, viewHeight), width, height };
    // Must follow the new box, which sets the maximum offset: a panel that has grown taller
    // scrolls less far, and the old offset may have to be pulled back.
    setScrollOffset(scrollOffset);
}

int GraphViewComponent::GraphPopupMenuOverlay::getMaximumScrollOffset() const
{
    return std::max(contentHeight - innerHeight(), 0);
}

void GraphViewComponent::GraphPopupMenuOverlay::setScrollOffset(int offset)
{
    const int clamped = std::clamp(offset, 0, getMaximumScrollOffset());
    if (clamped == scrollOffset)
        return;
    scrollOffset = clamped;
    // The rows have moved under the pointer, so the old hover no longer holds; the next mouse move
    // finds it again.
    hoveredIndex = -1;
    repaint();
}

int GraphViewComponent::GraphPopupMenuOverlay::getRowTop(int index) const
{
    // With the box at y 100, no scrolling, and a separator and a header in front, row 2 starts at
    // 105 + 8 + 20 = 133.
    int top = box.getY() + panelPadding - scrollOffset;
    for (int i = 0; i < index && i < static_cast<int>(items.size()); ++i)
        top += rowHeight(items[static_cast<std::size_t>(i)]);
    return top;
}

int GraphViewComponent::GraphPopupMenuOverlay::itemAt(juce::Point<float> point) const
{
    const auto inner = innerArea();
    // The right and bottom edges count as outside. Checking the area first keeps rows that are
    // scrolled out of sight from being hit.
    if (point.x < static_cast<float>(inner.getX()) || point.x >= static_cast<float>(inner.getRight())
        || point.y < static_cast<float>(inner.getY()) || point.y >= static_cast<float>(inner.getBottom()))
        return -1;
    // The reverse of getRowTop: with the box at y 100 and no scrolling, a point at 140.6 becomes
    // 140 - 100 - 5 = 35, inside a row that spans 28 to 52.
    const int contentY = static_cast<int>(std::floor(point.y)) + scrollOffset - box.getY() - panelPadding;
    int top = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const int bottom = top + rowHeight(items[i]);
        if (contentY >= top && contentY < bottom)
            return items[i].isChoosable() ? static_cast<int>(i) : -1;
        top = bottom;
    }
    return -1;
}

juce::Rectangle<int> GraphViewComponent::GraphPopupMenuOverlay::getScrollThumbBounds() const
{
    const int inner = innerHeight();
    if (contentHeight <= inner)
        return {};
    const int trackHeight = std::max(box.getHeight() - 14, 0);
    // A panel 214 high has a track of 200 and shows 204 pixels of rows. With 408 pixels of content
    // the thumb is 200 * 200 / 408, rounded to 98, and at offset 102 it sits half way, 51 pixels
    // down the track.
    const int thumbHeight = std::max(roundHalfAway(static_cast<double>(trackHeight) * trackHeight / contentHeight), smallestThumb);
    // The early return above guarantees a divisor greater than zero.
    const double travel = static_cast<double>(scrollOffset) / static_cast<double>(contentHeight - inner);
    const int top = box.getY() + 7 + roundHalfAway(travel * (trackHeight - thumbHeight));
    return { box.getRight() - 10, top, 5, thumbHeight };
}

void GraphViewComponent::GraphPopupMenuOverlay::setHoveredIndex(int index)
{
    if (index == hoveredIndex)
        return;
    hoveredIndex = index;
    repaint();
}

// ---- painting -----------------------------------------------------------------------------------------

void GraphViewComponent::GraphPopupMenuOverlay::paint(juce::Graphics& g)
{
    const auto& theme = owner->getTheme();
    const juce::Colour accent(theme.accentColour);
    const juce::Colour outline(theme.nodeOutlineColour);
    const juce::Colour muted(theme.mutedTitleTextColour);
    const auto panel = box.toFloat();

    // An integer alpha runs from 0 to 255, so 87 is about a third; the float values further down
    // run from 0 to 1.
    g.setColour(juce::Colour(theme.nodeShadowColour).withAlpha(static_cast<juce::uint8>(87)));
    g.fillRoundedRectangle(panel.translated(0.0f, 2.0f), cornerRadius);
    g.setColour(juce::Colour(theme.nodeBodyColour).withAlpha(0.98f));
    g.fillRoundedRectangle(panel, cornerRadius);
    g.setColour(accent.withAlpha(0.72f));
    // The half pixel inset keeps the one pixel stroke inside the panel's edge.
    g.drawRoundedRectangle(panel.getX() + 0.5f, panel.getY() + 0.5f, panel.getWidth() - 1.0f, panel.getHeight() - 1.0f,
                           cornerRadius, 1.0f);

    const auto inner = innerArea();
    {
        juce::Graphics::ScopedSaveState clip(g);
        // Cuts off rows that are only partly scrolled into the panel.
        g.reduceClipRegion(inner);
        const int tickColumn = std::min(inner.getWidth(), 22);
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            const auto& item = items[i];
            const int top = getRowTop(static_cast<int>(i));
            const int height = rowHeight(item);
            if (top + height <= inner.getY() || top >= inner.getBottom())
                continue;

            if (item.isSeparator)
            {
                const int lineWidth = std::max(box.getWidth() - 24, 0);
                g.setColour(outline.withAlpha(static_cast<juce::uint8>(140)));
                // In a panel 250 wide the line is 226 long and starts 5 + 7 = 12 pixels in,
                // leaving the same margin on both sides.
                g.fillRect(inner.getX() + (inner.getWidth() - lineWidth) / 2, top + 4, lineWidth, 1);
                continue;
            }
            if (item.isSectionHeader)
            {
                g.setFont(getEditorBoldFont(headerFontHeight));
                g.setColour(lightened(muted, 0.8333333f).withAlpha(static_cast<juce::uint8>(224)));
                g.drawText(item.text, box.getX() + 13, top, std::max(box.getWidth() - 26, 0), headerHeight,
                           juce::Justification::centredLeft, true);
                continue;
            }

            if (static_cast<int>(i) == hoveredIndex)
            {
                g.setColour(juce::Colour(theme.nodeHoverColour).withAlpha(static_cast<juce::uint8>(209)));
                g.fillRoundedRectangle(juce::Rectangle<int>(inner.getX() + 1, top + 1, inner.getWidth() - 2, 22).toFloat(), 4.0f);
            }
            if (item.ticked)
            {
                g.setColour(accent.withAlpha(item.enabled ? 0.96f : 0.4f));
                drawTick(g, juce::Rectangle<int>(box.getX() + 9, top, std::max(tickColumn - 8, 0), itemHeight).toFloat());
            }
            if (inner.getWidth() < 22)
                continue;
            // A disabled row is muted even when it is destructive.
            juce::Colour text = item.enabled ? (item.destructive ? destructiveTextColour : juce::Colour(theme.titleTextColour)) : muted;
            g.setColour(text.withAlpha(item.enabled ? 0.96f : 0.48f));
            g.setFont(getEditorFont(itemFontHeight));
            // The label gets the panel's width less 38. A text 100 wide asks for a panel of at
            // least 147, which leaves it 109; in a panel cut down by the view it ends in an
            // ellipsis.
            g.drawText(item.text, box.getX() + 30, top, std::max(inner.getWidth() - 28, 0), itemHeight,
                       juce::Justification::centredLeft, true);
        }
    }

    if (contentHeight > innerHeight())
    {
        const juce::Rectangle<int> track(box.getRight() - 10, box.getY() + 7, 5, std::max(box.getHeight() - 14, 0));
        g.setColour(outline.withAlpha(static_cast<juce::uint8>(61)));
        g.fillRoundedRectangle(track.toFloat(), 2.5f);
        g.setColour(muted.withAlpha(static_cast<juce::uint8>(189)));
        g.fillRoundedRectangle(getScrollThumbBounds().toFloat(), 2.5f);
    }
}

void GraphViewComponent::GraphPopupMenuOverlay::resized() { layoutMenu(); }

// ---- pointer and keys -----------------------------------------------------------------------------------

void GraphViewComponent::GraphPopupMenuOverlay::mouseMove(const juce::MouseEvent& event)
{
    setHoveredIndex(itemAt(event.position));
}

void GraphViewComponent::GraphPopupMenuOverlay::mouseExit(const juce::MouseEvent&) { setHoveredIndex(-1); }

void GraphViewComponent::GraphPopupMenuOverlay::mouseDown(const juce::MouseEvent& event)
{
    // Tests the whole panel, not just its inner area: a press on the padding, a header or a
    // disabled row leaves the menu open.
    if (! box.toFloat().contains(event.position))
    {
        owner->closePopupMenuOverlay();
        return;
    }
    const int index = itemAt(event.position);
    if (index < 0)
        return;
    // Closing destroys this overlay: keep what the result needs first.
    const int command = items[static_cast<std::size_t>(index)].commandId;
    // A copy, since the member dies with the overlay. Calling it after the close also lets the
    // callback open another menu without this close removing it.
    auto callback = onResult;
    owner->closePopupMenuOverlay();
    if (callback)
        callback(command);
}

void GraphViewComponent::GraphPopupMenuOverlay::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // A positive delta moves toward the first row: 0.25 * 92 takes 23 pixels off the offset.
    setScrollOffset(scrollOffset - roundHalfAway(static_cast<double>(wheel.deltaY) * wheelStep));
}

bool GraphViewComponent::GraphPopupMenuOverlay::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape with a modifier is left unhandled, so JUCE can offer it to other components.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isCommandDown()
        || mods.isAltDown())
        return false;
    owner->closePopupMenuOverlay();
    return true;
}

} // namespace Vostrelle::Quillmere::UI
