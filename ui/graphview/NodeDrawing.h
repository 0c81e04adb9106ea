#pragma once

#include "graphcore/GraphViewTheme.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace Vostrelle::Quillmere::UI
{

// The drawing routines of a node box, shared by the plain node and the expanded host node. Every colour
// and metric comes from the node's theme copy.

// The theme's ARGB colour with its alpha replaced by round(fraction x 255), limited to 0..255.
juce::Colour colourWithAlpha(std::uint32_t argb, float fraction);

// A rounded rectangle (same radius on every corner) filled from `top` at its top centre to `bottom` at its
// bottom centre.
void fillRoundedRectVerticalGradient(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius,
                                     juce::Colour top, juce::Colour bottom);

// A rounded rectangle outline with curved joints and rounded ends.
void strokeRoundedRect(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour colour,
                       float thickness);

// The outline a node box gets, chosen by its state.
struct NodeOutlineStyle
{
    juce::Colour colour;
    float thickness = 0.0f;
};

NodeOutlineStyle nodeOutlineStyle(const GraphCore::GraphViewTheme& theme, bool selected, bool hovered);

// The title colour of a node box.
juce::Colour nodeTitleColour(const GraphCore::GraphViewTheme& theme, bool muted);

// Shadow, glow (selected or hovered), body gradient, header band and outline of a node box in `area`.
void drawNodeBody(juce::Graphics& g, const GraphCore::GraphViewTheme& theme, juce::Rectangle<float> area,
                  juce::Colour accent, bool selected, bool hovered, bool muted);

// One pin tab in `area`: flat on the side facing the node, rounded on the outside. An emphasised pin
// (hovered or highlighted) is brighter and ringed in white.
void drawPinShape(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool isInput,
                  bool emphasised);

// How far a pin tab sits inside its pin component on every side: a fifth of the pin row height, at least 1.
int pinTabInset(const GraphCore::GraphViewTheme& theme);

} // namespace Vostrelle::Quillmere::UI
