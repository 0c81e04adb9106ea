#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Vostrelle::Quillmere::UI
{

// The grid effects of the graph background: the "relativity grid" that bends lines around the pointer and
// the animated colour field ("glimvane") laid over grid lines. Pure functions of their arguments: the JUCE
// view calls them on the message thread and the GPU canvas on its OpenGL thread, so nothing here may read
// view state.

// Where a grid point is drawn when the grid bends around `focus`. Mode 0 is off, 1 "Gravity" pulls points
// toward the focus, any other mode ("Frame dragging") pulls less and swirls them about it. The pull fades
// with the square of the distance and vanishes at `radius`; `strength` is 0..1.
juce::Point<float> warpPointNearCursor(juce::Point<float> p, juce::Point<float> focus, int mode, float strength,
                                       float radius);

// Raises a grid colour toward white, and a faint one toward 48 % opacity, by `amount` 0..1 (the grid
// visibility preference); 0 leaves it as it is.
juce::Colour liftColourTowardWhite(juce::Colour colour, float amount);

// One point of the animated colour field: its colour and how strongly it shows (0..1).
struct AnimatedColourSample
{
    juce::Colour colour;
    float intensity = 0.0f;
};

// Two travelling bands of colour over the plane at time `timeSeconds`.
AnimatedColourSample sampleAnimatedHueField(juce::Point<float> p, double timeSeconds);

// The colour field of glimvane `mode`: the bands alone for mode 1 ("Pulses"), blended with two finer
// layers and filaments for mode 2 ("Fractal").
AnimatedColourSample blendedAnimatedColourAt(juce::Point<float> p, double timeSeconds, int mode);

} // namespace Vostrelle::Quillmere::UI
