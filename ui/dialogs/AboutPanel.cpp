/*
 * Lays out and paints a headline, a body text and, where enough height is left, an animated panel
 * of waves, blobs and a scrolling strip of letters. paintAboutViewport gets the rectangles from
 * computeAboutLayout and the texts from splitAboutMessage, then draws the backdrop and the letters
 * that layoutMarquee places. No state is kept between frames, so the same time gives the same
 * picture. The strip is measured and drawn with the same font, which keeps letters and advances in
 * step.
 */
#include "AboutPanel.h"

#include "ui/graphview/EditorFonts.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr int maximumTextBlockHeight = 98;
constexpr int maximumHeadlineHeight = 26;
constexpr int panelGap = 4; // between the text block and the panel, and below the panel
constexpr int minimumAnimatedHeight = 80;
constexpr float panelCorner = 7.0f;

const juce::String marqueeSeparator { "   ///   " };
// Shown when the model brings no lines of its own: the product and its maker, then its testers.
const juce::StringArray fixedCredits { "Quillmere by Vostrelle", "Tested in the Vostrelle studio" };

constexpr float marqueeFontHeight = 17.0f;
constexpr float letterSpacing = 0.8f;
constexpr float loopGap = 90.0f;
constexpr double scrollPixelsPerSecond = 62.0;
constexpr float bobAmplitude = 18.0f;
constexpr int glyphBoxHeight = 24;

// The hues passed in grow with time and only their fraction counts, so 2.3 becomes 0.3. The
// reduction is done in double, before the cast to float costs digits.
juce::Colour hsb(double hue, float saturation, float brightness, juce::uint8 alpha)
{
    return juce::Colour(static_cast<float>(std::fmod(hue, 1.0)), saturation, brightness, alpha);
}

// Each wave is one line with a point every 7 px, begun and ended outside the panel so that the
// caller's clip hides its ends. The index spreads the waves: baselines run from 12% to 84% of the
// height, amplitudes repeat as 10, 16 and 22 px, and speeds rise from 0.75 to 1.47.
void paintWaves(juce::Graphics& g, juce::Rectangle<float> a, double t)
{
    for (int i = 0; i < 7; ++i)
    {
        juce::Path wave;
        const double speed = 0.12 * i + 0.75;
        const double amplitude = (i % 3) * 6.0 + 10.0;
        const double baseline = a.getY() + (0.12 * i + 0.12) * a.getHeight();
        bool first = true;
        for (float px = a.getX() - 10.0f; px <= a.getRight() + 10.0f; px += 7.0f)
        {
            const auto py = static_cast<float>(std::sin(speed * t + 0.024 * px + 0.9 * i) * amplitude + baseline);
            if (first)
                wave.startNewSubPath(px, py);
            else
                wave.lineTo(px, py);
            first = false;
        }
        g.setColour(hsb(0.105 * i + 0.58 + 0.025 * t, 0.88f, 0.95f, 56));
        g.strokePath(wave, juce::PathStrokeType(i % 2 == 0 ? 2.0f : 3.0f));
    }
}

// Radii grow from 18 to 98 px and the centres swing by up to 28% of the height, so large blobs can
// cross the edge and rely on the caller's clip.
void paintBlobs(juce::Graphics& g, juce::Rectangle<float> a, double t)
{
    for (int i = 0; i < 9; ++i)
    {
        const double s = (0.025 * i + 0.32) * t;
        const auto r = static_cast<float>(10 * i + 18);
        const auto cx = static_cast<float>(a.getCentreX() + std::sin(1.7 * i + s) * a.getWidth() * 0.38);
        const auto cy = static_cast<float>(a.getCentreY() + std::cos(1.3 * s + i) * a.getHeight() * 0.28);
        g.setColour(hsb(0.07 * i + 0.82 + 0.018 * t, 0.82f, 1.0f, 31));
        g.fillEllipse(cx - r, cy - r, 2.0f * r, 2.0f * r);
    }
}

juce::Font marqueeFont() { return getEditorBoldFont(marqueeFontHeight); }

// Every character measured on its own, and the length of one turn of the strip.
struct MarqueeAdvances
{
    std::vector<std::pair<juce::juce_wchar, float>> characters;
    float loop = 1.0f;
};

// Empty text gives no characters and a loop of just the 90-px gap. The loop is never below 1,
// because layoutMarquee uses it as the divisor of its fmod.
MarqueeAdvances measureAdvances(const juce::String& text)
{
    const auto font = marqueeFont();
    MarqueeAdvances result;
    float sum = 0.0f;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const float advance = font.getStringWidthFloat(juce::String::charToString(c)) + letterSpacing;
        result.characters.emplace_back(c, advance);
        sum += advance;
    }
    result.loop = std::max(sum + loopGap, 1.0f);
    return result;
}
} // namespace

// With 300 px of height the text block gets min(100, 98) = 98, the headline 26 of them, the body
// 72, and the panel 300 - 98 - 8 = 194. The panel first appears at a height of 131: 131 / 3 = 43
// leaves exactly 80, while 130 leaves 79.
AboutLayout computeAboutLayout(juce::Rectangle<int> viewport)
{
    AboutLayout layout;
    const int v = viewport.getHeight();
    layout.textBlockHeight = std::min(v, std::min(v / 3, maximumTextBlockHeight));
    layout.headlineHeight = std::min(layout.textBlockHeight, maximumHeadlineHeight);
    layout.animatedHeight = std::max(v - layout.textBlockHeight - 2 * panelGap, 0);

    layout.headline = viewport.withHeight(layout.headlineHeight);
    layout.body = { viewport.getX(), viewport.getY() + layout.headlineHeight, viewport.getWidth(),
                    layout.textBlockHeight - layout.headlineHeight };
    if (layout.animatedHeight >= minimumAnimatedHeight)
        layout.animatedPanel = { viewport.getX(), viewport.getY() + layout.textBlockHeight + panelGap,
                                 viewport.getWidth(), layout.animatedHeight };
    return layout;
}

// Without a line break the whole message is the headline. A message that begins with a break has
// an empty headline, and blank lines around the body are trimmed away.
AboutText splitAboutMessage(const juce::String& message)
{
    const int lineBreak = message.indexOfAnyOf("\r\n");
    if (lineBreak < 0)
        return { message, {} };
    // A CR LF pair is one line break.
    int bodyStart = lineBreak + 1;
    if (message[lineBreak] == '\r' && message[bodyStart] == '\n')
        ++bodyStart;
    return { message.substring(0, lineBreak), message.substring(bodyStart).trim() };
}

// Lines that join to an empty string count as none, so a list holding one empty line also shows
// the fixed credits.
juce::String makeMarqueeText(const juce::StringArray& lines)
{
    auto text = lines.joinIntoString(marqueeSeparator);
    if (text.isEmpty())
        text = fixedCredits.joinIntoString(marqueeSeparator);
    return text + marqueeSeparator;
}

float measureMarqueeLoop(const juce::String& text) { return measureAdvances(text).loop; }

std::vector<MarqueeGlyph> layoutMarquee(const juce::String& text, juce::Rectangle<float> panel, double seconds)
{
    const auto [advances, loop] = measureAdvances(text);

    // The offset stays below one loop. At 10 s the strip has moved 620 px; with a loop of 500 the
    // offset is 120, and the copies start 120 px left of the right edge, 380 px beyond it and 620
    // px left of it.
    const auto offset = static_cast<float>(std::fmod(scrollPixelsPerSecond * seconds, static_cast<double>(loop)));
    const float start = panel.getRight() - offset;
    const float baseline = panel.getCentreY() + 4.0f;

    std::vector<MarqueeGlyph> glyphs;
    for (const float copyStart : { start, start + loop, start - loop })
    {
        float x = copyStart;
        for (const auto& [c, a] : advances)
        {
            if (panel.getX() <= x + a && x <= panel.getRight())
            {
                // One period of the bob spans about 180 px of the panel and its phase moves 3
                // radians a second. The result shifts the top of the letter's box by up to 18 px
                // either way.
                const auto k = std::sin((x - panel.getX()) * 0.035 + 3.0 * seconds);
                glyphs.push_back({ c, x, static_cast<float>(k * bobAmplitude + baseline), a });
            }
            x += a;
        }
    }
    return glyphs;
}

void paintAboutViewport(juce::Graphics& g, juce::Rectangle<int> viewport, const juce::String& message,
                        const juce::StringArray& marqueeLines, double seconds)
{
    const auto layout = computeAboutLayout(viewport);
    const auto text = splitAboutMessage(message);
    const double t = std::max(seconds, 0.0);

    g.setColour(juce::Colour(0xffdae6ef));
    g.setFont(getEditorBoldFont(17.5f));
    g.drawText(text.headline, layout.headline, juce::Justification::centredLeft, true);

    g.setColour(juce::Colour(0xff97a9b8));
    g.setFont(getEditorFont(13.5f));
    g.drawFittedText(text.body, layout.body, juce::Justification::topLeft, 5);

    if (layout.animatedPanel.isEmpty())
        return;

    const auto a = layout.animatedPanel.toFloat();
    g.setColour(juce::Colour(0xff06070c));
    g.fillRoundedRectangle(a, panelCorner);
    {
        // The saved state ends with this block, so the clip is gone before the border is drawn.
        juce::Graphics::ScopedSaveState clip(g);
        g.reduceClipRegion(layout.animatedPanel);
        paintWaves(g, a, t);
        paintBlobs(g, a, t);
        g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(110)));
        g.fillRoundedRectangle(a, panelCorner);

        g.setFont(marqueeFont());
        const auto shadow = juce::Colours::black.withAlpha(static_cast<juce::uint8>(219));
        for (const auto& glyph : layoutMarquee(makeMarqueeText(marqueeLines), a, t))
        {
            const auto character = juce::String::charToString(glyph.character);
            const int boxWidth = static_cast<int>(std::ceil(glyph.advance + 4.0f));
            g.setColour(shadow);
            g.drawText(character,
                       juce::Rectangle<int>(juce::roundToInt(glyph.x + 1.5f), juce::roundToInt(glyph.y + 2.0f), boxWidth,
                                            glyphBoxHeight),
                       juce::Justification::centredLeft, false);
            // The hue runs through 0.42 of the colour circle from the left edge to the right and
            // drifts by 0.045 a second.
            const double hue = (glyph.x - a.getX()) / std::max(a.getWidth(), 1.0f) * 0.42 + 0.48 + 0.045 * t;
            g.setColour(hsb(hue, 0.78f, 1.0f, 250));
            g.drawText(character,
                       juce::Rectangle<int>(juce::roundToInt(glyph.x), juce::roundToInt(glyph.y), boxWidth, glyphBoxHeight),
                       juce::Justification::centredLeft, false);
        }
    }
    g.setColour(juce::Colour(0xe04d6270));
    g.drawRoundedRectangle(a.getX() + 0.75f, a.getY() + 0.75f, std::max(a.getWidth() - 1.5f, 0.0f),
                           std::max(a.getHeight() - 1.5f, 0.0f), panelCorner, 1.5f);
}

} // namespace Vostrelle::Quillmere::UI
