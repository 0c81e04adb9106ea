/*
 * Draws a centred message panel over a dimmed background and turns a button click or a key into a
 * single yes or no answer. Both ways lead to close, which hides the overlay and posts the answer
 * as a message. getDialogBounds is the one source of the panel's geometry: paint and resized both
 * ask it, so a subclass that overrides it moves the frame and the buttons together. The panel's
 * height follows from the measured height of the message.
 */
#include "DialogOverlay.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr std::uint32_t panelColour = 0xfa101317;
constexpr std::uint32_t titleBarColour = 0xff222930;
constexpr std::uint32_t borderColour = 0xe04d6270;
constexpr std::uint32_t titleTextColour = 0xffe6edf4;
constexpr std::uint32_t messageColour = 0xffb2beca;
constexpr juce::uint8 backdropAlpha = 117;
constexpr float titleBarHeight = 42.0f;
constexpr float messageFontHeight = 13.5f;

constexpr int maximumPanelWidth = 390;
constexpr int minimumPanelWidth = 260;
constexpr int maximumPanelHeight = 600;
// Title bar, the margins around the message and the button strip: what a panel needs besides its text.
constexpr int panelChrome = 119;

juce::Font defaultSansSerif(float height, int styleFlags)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height, styleFlags);
}
} // namespace

void drawDialogPanel(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& title)
{
    const auto b = bounds.toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    g.setColour(juce::Colour(panelColour));
    g.fillRoundedRectangle(b, 8.0f);

    g.setColour(juce::Colour(titleBarColour));
    g.fillRoundedRectangle(x + 1.0f, y + 1.0f, std::max(w - 2.0f, 0.0f), titleBarHeight, 7.0f);
    // Squares off the bar's lower corners.
    g.setColour(juce::Colour(panelColour));
    g.fillRect(x + 1.0f, y + 1.0f + titleBarHeight - 8.0f, std::max(w - 2.0f, 0.0f), 8.0f);

    g.setColour(juce::Colour(borderColour));
    g.drawRoundedRectangle(x + 0.75f, y + 0.75f, std::max(w - 1.5f, 0.0f), std::max(h - 1.5f, 0.0f), 8.0f, 1.5f);

    g.setColour(juce::Colour(titleTextColour));
    g.setFont(defaultSansSerif(17.0f, juce::Font::bold));
    const int left = juce::roundToInt(x + 1.0f) + 22;
    const int width = std::max(juce::roundToInt(w - 2.0f) - 44, 0);
    g.drawText(title, juce::Rectangle<int>(left, juce::roundToInt(y + 1.0f), width, static_cast<int>(titleBarHeight)),
               juce::Justification::centredLeft, true);
}

// The 44 px are the 22-px margins that paint leaves on both sides, so a 390-px panel wraps its
// text at 346. The huge height limit keeps the layout from dropping lines.
float measureDialogMessageHeight(const juce::String& message, int panelWidth)
{
    juce::AttributedString text;
    text.setJustification(juce::Justification::topLeft);
    text.append(message, defaultSansSerif(messageFontHeight, juce::Font::plain));
    juce::TextLayout layout;
    layout.createLayout(text, static_cast<float>(panelWidth - 44), 10000000.0f);
    return layout.getHeight();
}

DialogOverlay::DialogOverlay(DialogOverlayOptions overlayOptions) : options(std::move(overlayOptions))
{
    setOpaque(false);
    setInterceptsMouseClicks(true, true);
    setWantsKeyboardFocus(true);

    // The parameter has been moved from by now, so the texts are read from the member.
    acceptButton.setButtonText(options.acceptText);
    cancelButton.setButtonText(options.cancelText);
    acceptButton.onClick = [this] { close(true); };
    cancelButton.onClick = [this] { close(false); };
    addAndMakeVisible(acceptButton);
    addAndMakeVisible(cancelButton);
    cancelButton.setVisible(options.showCancel);
}

DialogOverlay::~DialogOverlay()
{
    acceptButton.onClick = nullptr;
    cancelButton.onClick = nullptr;
}

void DialogOverlay::close(bool accepted)
{
    if (closing)
        return;
    // Set before anything else, so that a second click or key press, or a call made while the
    // overlay is being hidden, returns above. The posted function holds the callback and the
    // answer but not the overlay, which may therefore be deleted before the message runs.
    closing = true;
    setVisible(false);

    // Posted even without a function, so that a close always takes the same path.
    juce::MessageManager::callAsync([callback = std::move(onClose), accepted] {
        if (callback)
            callback(accepted);
    });
    onClose = nullptr;
}

// The width is the view's less 48, held between 260 and 390: a 400-px view gives 352, and a 200-px
// view gives 260 with the panel reaching 30 px over each side. A text 48.2 px high needs 49 + 119
// = 168 px, which beats the default minimum of 150.
juce::Rectangle<int> DialogOverlay::getDialogBounds() const
{
    const int w = std::min(std::max(getWidth() - 48, minimumPanelWidth), maximumPanelWidth);
    const auto textHeight = measureDialogMessageHeight(options.message, w);
    const int h = std::min(std::max(options.height, static_cast<int>(std::ceil(textHeight)) + panelChrome),
                           maximumPanelHeight);
    return { (getWidth() - w) / 2, (getHeight() - h) / 2, w, h };
}

void DialogOverlay::paint(juce::Graphics& g)
{
    if (options.dimBackground)
        g.fillAll(juce::Colours::black.withAlpha(backdropAlpha));

    const auto b = getDialogBounds();
    drawDialogPanel(g, b, options.title);

    // The 14-px margins, the 49 px at the top and the 42 px at the bottom add up to panelChrome's
    // 119, which getDialogBounds adds to the text height. Change them together, or long messages
    // lose room.
    auto area = b.reduced(std::min(22, b.getWidth() / 2), std::min(14, b.getHeight() / 2));
    area.removeFromTop(49);
    area.removeFromBottom(42);
    g.setColour(juce::Colour(messageColour));
    g.setFont(defaultSansSerif(messageFontHeight, juce::Font::plain));
    g.drawFittedText(options.message, area, juce::Justification::centredLeft, 30);
}

std::optional<bool> DialogOverlay::answerForKey(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return std::nullopt;
    if (key.getKeyCode() == juce::KeyPress::returnKey)
        return true;
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
        return false;
    return std::nullopt;
}

// Returning false for a key without an answer lets JUCE offer it to the parent component.
bool DialogOverlay::keyPressed(const juce::KeyPress& key)
{
    const auto answer = answerForKey(key);
    if (answer.has_value())
        close(*answer);
    return answer.has_value();
}

// In a 390-px panel the span is 390 - 124 = 266. Two buttons and their gap take 206, so the first
// starts at 62 + 30 = 92 and the second at 202. In a 260-px panel the rest is negative, which
// moves the pair into the margins but keeps it centred.
void DialogOverlay::resized()
{
    const auto b = getDialogBounds();
    const int strip = std::min(46, b.getHeight());
    const int buttonHeight = std::max(strip - 16, 0);
    const int top = b.getBottom() - strip + 8;
    constexpr int buttonWidth = 96;
    constexpr int margin = 62;
    const int span = std::max(b.getWidth() - 2 * margin, 0);

    if (options.showCancel)
    {
        const int x = b.getX() + margin + (span - (2 * buttonWidth + 14)) / 2;
        acceptButton.setBounds(x, top, buttonWidth, buttonHeight);
        cancelButton.setBounds(x + buttonWidth + 14, top, buttonWidth, buttonHeight);
    }
    else
    {
        acceptButton.setBounds(b.getX() + margin + (span - buttonWidth) / 2, top, buttonWidth, buttonHeight);
        cancelButton.setBounds({});
    }
}

} // namespace Vostrelle::Quillmere::UI
