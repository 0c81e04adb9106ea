/*
 * Paints two kinds of JUCE control: rotary knobs, and a drop-down whose popup rows are tinted by a
 * status. The knob painter works out one centred square from the slider's bounds and layers every
 * part on it, dimming them together when the slider or a parent is disabled. The drop-down keeps
 * its statuses in two maps, filled as items are added. Opening the popup hands the look-and-feel a
 * pointer back to the box, and each row then looks up its status by its text, so that pointer must
 * be set before rows are painted.
 */
#include "EditorLookAndFeels.h"

#include "ui/graphview/EditorFonts.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float editorFontHeight = 12.0f;

// Rounds to the nearest byte instead of truncating: 0.36 gives 91.8 and so 92. The ends are
// settled first, so the cast sees only values from 0 to 255.
juce::uint8 alphaByte(float alpha)
{
    if (alpha <= 0.0f)
        return 0;
    if (alpha >= 1.0f)
        return 255;
    return static_cast<juce::uint8>(std::lround(alpha * 255.0f));
}

// Replaces the colour's own alpha instead of scaling it, so a translucent slider colour is drawn
// at exactly the alpha given here.
juce::Colour withAlpha(juce::Colour colour, float alpha) { return colour.withAlpha(alphaByte(alpha)); }

bool isEnabledWithParents(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isEnabled())
            return false;
    return true;
}

// Touch sources count only while dragging, because a finger has no hover and its last position
// would otherwise keep the knob lit. The match is on the exact component, so a pointer over the
// slider's child text box does not light the dial.
bool isHot(const juce::Component& slider)
{
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
        if (source.getComponentUnderMouse() == &slider && (! source.isTouch() || source.isDragging()))
            return true;
    return false;
}
} // namespace

// ---- knobs ----------------------------------------------------------------------------------------------

GraphControlLookAndFeel::GraphControlLookAndFeel()
{
    setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xFFD68A38));
    setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0xFF303945));
    setColour(juce::Slider::thumbColourId, juce::Colour(0xFFE6EDF3));
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0xFF101317));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xFF2A3139));
    setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xFFE0E7EF));
}

int GraphControlLookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    // A sixth of the shorter side, within 5 to 11 pixels: a 48 x 60 slider gives 8, and anything
    // under 36 gives 5.
    return std::clamp(std::min(slider.getWidth(), slider.getHeight()) / 6, 5, 11);
}

void GraphControlLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float startAngle, float endAngle, juce::Slider& slider)
{
    // A 4 pixel margin is left on every side, and the dial is the largest square that fits,
    // centred in the rest. For 60 x 80, f is 52 and d is 72, so s is 52 and the square starts 4
    // pixels in and 14 down.
    const float d = static_cast<float>(std::max(0, height - 8));
    const float f = static_cast<float>(std::max(0, width - 8));
    const float s = std::min(d, f);
    // Sides of 12 pixels or less draw nothing; past this point s - 4 is positive, which the inner
    // rim relies on.
    if (s <= 4.0f)
        return;

    const float r = s / 2.0f;
    // sliderPos is the 0 to 1 proportion of the sweep, so the value arc and the pointer end at the
    // same angle.
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    const float cx = static_cast<float>(x) + 4.0f + f / 2.0f;
    const float cy = static_cast<float>(y) + 4.0f + d / 2.0f;
    const juce::Rectangle<float> square(static_cast<float>(x) + 4.0f + (f - s) / 2.0f,
                                        static_cast<float>(y) + 4.0f + (d - s) / 2.0f, s, s);
    const float a = isEnabledWithParents(slider) ? 1.0f : 0.36f;
    const bool hot = isHot(slider);

    // Painted before the body, which covers all but the sliver showing 1.5 pixels below it.
    // Opacities multiply: a disabled knob's shadow has 0.36 x 0.36, about 0.13.
    g.setColour(withAlpha(juce::Colours::black, 0.36f * a));
    g.fillEllipse(square.translated(0.0f, 1.5f));

    g.setGradientFill(juce::ColourGradient(withAlpha(juce::Colour(0xFF252B33), a), 0.0f, square.getY(),
                                           withAlpha(juce::Colour(0xFF15191F), a), 0.0f, square.getBottom(), false));
    g.fillEllipse(square);
    const auto outline = slider.findColour(juce::Slider::rotarySliderOutlineColourId);
    g.setColour(withAlpha(outline, 0.92f * a));
    g.drawEllipse(square, 1.2f);

    // Arc radius and stroke scale with the dial, but the stroke never gets thinner than 2 pixels.
    // The full track goes down first so that the value arc covers its start.
    const float arcRadius = 0.82f * r;
    const juce::PathStrokeType arcStroke(std::max(2.0f, 0.11f * r), juce::PathStrokeType::curved,
                                         juce::PathStrokeType::rounded);
    juce::Path track;
    track.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour(withAlpha(outline, 0.55f * a));
    g.strokePath(track, arcStroke);

    juce::Path value;
    value.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
    g.setColour(withAlpha(slider.findColour(juce::Slider::rotarySliderFillColourId), (hot ? 1.0f : 0.86f) * a));
    g.strokePath(value, arcStroke);

    // JUCE measures these angles clockwise from twelve o'clock, so sine gives x and the negated
    // cosine gives y. The pointer stops at 0.58 of the radius, short of the arc at 0.82.
    const float sine = std::sin(angle);
    const float cosine = std::cos(angle);
    g.setColour(withAlpha(slider.findColour(juce::Slider::thumbColourId), a));
    g.drawLine(cx + sine * 0.15f * r, cy - cosine * 0.15f * r, cx + sine * 0.58f * r, cy - cosine * 0.58f * r,
               std::max(1.6f, 0.08f * r));

    const float rim = std::max(s - 4.0f, 0.0f);
    g.setColour(withAlpha(juce::Colours::white, 0.1f * a));
    g.drawEllipse(square.getX() + 2.0f, square.getY() + 2.0f, rim, rim, 0.8f);
}

juce::Label* GraphControlLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setJustificationType(juce::Justification::centredLeft);
    // Long values may be squeezed to 80% of their width before the label shortens them.
    label->setMinimumHorizontalScale(0.8f);
    return label;
}

// ---- status drop-down ------------------------------------------------------------------------------------

void StatusChannelSelectorLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                                    juce::ComboBox& box)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 4.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // Insetting by half a pixel centres the one pixel outline on whole pixels, keeping it sharp
    // and inside the box.
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);

    const float middle = static_cast<float>(height / 2);
    juce::Path chevron;
    chevron.startNewSubPath(w - 16.0f, middle - 2.0f);
    chevron.lineTo(w - 12.0f, middle + 2.0f);
    chevron.lineTo(w - 8.0f, middle - 2.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.strokePath(chevron, juce::PathStrokeType(1.5f));
}

juce::Font StatusChannelSelectorLookAndFeel::getComboBoxFont(juce::ComboBox&) { return getEditorFont(editorFontHeight); }

juce::Font StatusChannelSelectorLookAndFeel::getPopupMenuFont() { return getEditorFont(editorFontHeight); }

void StatusChannelSelectorLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The text ends where the chevron in drawComboBox begins, 16 pixels from the right edge: in a
    // 120 wide box it spans 6 to 104. Change the two together.
    label.setBounds(6, 0, box.getWidth() - 22, box.getHeight());
    label.setFont(getEditorFont(editorFontHeight));
    label.setJustificationType(juce::Justification::centredLeft);
}

void StatusChannelSelectorLookAndFeel::getIdealPopupMenuItemSize(const juce::String&, bool isSeparator, int,
                                                                 int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        // idealWidth is left as the caller passed it; only the height matters for a separator.
        idealHeight = 4;
        return;
    }
    idealWidth = 140;
    idealHeight = 22;
}

void StatusChannelSelectorLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                         bool isSeparator, bool, bool isHighlighted, bool isTicked,
                                                         bool, const juce::String& text, const juce::String&,
                                                         const juce::Drawable*, const juce::Colour*)
{
    if (isSeparator)
    {
        g.setColour(findColour(juce::PopupMenu::backgroundColourId));
        g.fillRect(area);
        g.setColour(juce::Colour(separatorLineColour));
        g.fillRect(area.getX(), area.getY() + area.getHeight() / 2, area.getWidth(), 1);
        return;
    }

    // JUCE passes the row's text but not its item id, so the status is found by text, and items
    // sharing a text share one status. Without an owner, or with any status other than 1, the row
    // takes the inactive colour.
    const int status = owner != nullptr ? owner->getStatusOfText(text) : 0;
    auto background = juce::Colour(status == 1 ? activeItemColour : inactiveItemColour);
    if (isHighlighted)
        background = background.brighter(0.18f);
    g.setColour(background);
    g.fillRect(area);

    const auto menuText = findColour(juce::PopupMenu::textColourId);
    auto r = area.toFloat().withX(static_cast<float>(area.getX() + 4)).withWidth(static_cast<float>(std::max(0, area.getWidth() - 8)));
    if (isTicked)
    {
        const float cy = r.getY() + r.getHeight() / 2.0f;
        juce::Path tick;
        tick.startNewSubPath(r.getX() + 3.0f, cy - 1.0f);
        tick.lineTo(r.getX() + 7.0f, cy + 3.0f);
        tick.lineTo(r.getX() + 13.0f, cy - 5.0f);
        g.setColour(isHighlighted ? juce::Colours::white : menuText);
        g.strokePath(tick, juce::PathStrokeType(1.5f));
        // The tick is drawn in this strip before it is cut off, so a ticked row's text starts 16
        // pixels further right than an unticked one's.
        r.removeFromLeft(std::min(16.0f, r.getWidth()));
    }
    g.setColour(isHighlighted || status == 1 ? juce::Colours::white : menuText);
    g.setFont(getEditorFont(editorFontHeight));
    // One line at a minimum scale of 1 rules out squeezing, so text that is too long is cut short.
    g.drawFittedText(text, r.toNearestInt(), juce::Justification::centredLeft, 1, 1.0f);
}

StatusComboBox::StatusComboBox() : juce::ComboBox(juce::String())
{
    lookAndFeel.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF202830));
    lookAndFeel.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xFF384550));
    lookAndFeel.setColour(juce::ComboBox::textColourId, juce::Colour(0xFFE8EEF4));
    lookAndFeel.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xFFE8EEF4));
    lookAndFeel.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFF273139));
    lookAndFeel.setColour(juce::PopupMenu::textColourId, juce::Colour(0xFFE8EEF4));
    lookAndFeel.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFF3C4B55));
    lookAndFeel.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFFFFFFFF));
    // Set last, because adopting a look-and-feel makes the box refresh itself from the colours
    // above.
    setLookAndFeel(&lookAndFeel);
}

StatusComboBox::~StatusComboBox()
{
    // The look-and-feel is a member: the box must stop using it before it goes.
    setLookAndFeel(nullptr);
}

void StatusComboBox::addItemWithStatus(const juce::String& text, int itemId, int status)
{
    // JUCE reserves item id 0 for "nothing selected", so such an item could never be chosen.
    if (text.isEmpty() || itemId == 0)
        return;
    addItem(text, itemId);
    itemStatus[itemId] = status;
    itemIdsByText[text] = itemId;
}

// Goes from text to id, then from id to status: after adding "A" with id 2 and status 1, "A" finds
// 2 and returns 1.
int StatusComboBox::getStatusOfText(const juce::String& text) const
{
    const auto id = itemIdsByText.find(text);
    const auto status = itemStatus.find(id != itemIdsByText.end() ? id->second : -1);
    return status != itemStatus.end() ? status->second : 0;
}

void StatusComboBox::showPopup()
{
    // Must come before the base call, which builds the menu whose rows read this pointer. It is
    // set again on each opening.
    lookAndFeel.owner = this;
    juce::ComboBox::showPopup();
}

} // namespace Vostrelle::Quillmere::UI
