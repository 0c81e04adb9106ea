#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The viewport of the about dialog: a headline, a short body and an animated panel of drifting waves and
// blobs under a strip of credits that scrolls leftwards, each letter bobbing on a wave. Every frame is
// computed from the time alone; the graph dialog overlay repaints it on its 33 ms timer.

// Where the parts of the about viewport go; no animated panel when less than 80 px are left for it.
struct AboutLayout
{
    int textBlockHeight = 0; // headline and body
    int headlineHeight = 0;
    int animatedHeight = 0; // what is left below the text block; the panel is drawn only from 80 px on
    juce::Rectangle<int> headline;
    juce::Rectangle<int> body;
    juce::Rectangle<int> animatedPanel; // empty when none is drawn
};
AboutLayout computeAboutLayout(juce::Rectangle<int> viewport);

// The message's first line, and the trimmed rest after its first line break.
struct AboutText
{
    juce::String headline;
    juce::String body;
};
AboutText splitAboutMessage(const juce::String& message);

// The strip's text: the lines (or the fixed credits when there are none) joined by the separator, closed
// with one more separator so that the loop reads on without a seam.
juce::String makeMarqueeText(const juce::StringArray& lines);

// One character of the strip where a copy of it is drawn at time `seconds`.
struct MarqueeGlyph
{
    juce::juce_wchar character = 0;
    float x = 0.0f;       // left edge
    float y = 0.0f;       // top of its 24-px box
    float advance = 0.0f; // its width plus the strip's letter spacing
};

// The length of one turn of the strip: every advance plus the gap before the next turn, at least 1 px.
float measureMarqueeLoop(const juce::String& text);

// The characters of all three copies that touch the panel at that time, in drawing order.
std::vector<MarqueeGlyph> layoutMarquee(const juce::String& text, juce::Rectangle<float> panel, double seconds);

// Draws the whole viewport at that time (the overlay clips to it first).
void paintAboutViewport(juce::Graphics& g, juce::Rectangle<int> viewport, const juce::String& message,
                        const juce::StringArray& marqueeLines, double seconds);

} // namespace Vostrelle::Quillmere::UI
