/*
 * Displaces grid points and computes grid colours by arithmetic alone, so the calls need no
 * particular order. One function moves a point near a focus, one lifts a colour toward white, and
 * two produce an animated colour field. The layered field is built by calling the single field at
 * scaled positions and shifted times, then averaging the colours by weight. Strengths and amounts
 * are clamped on entry, so a value out of range acts like the nearest limit.
 */
#include "GridEffects.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The time that enters the trigonometric terms wraps here, so float precision holds over long sessions.
constexpr double timeWrapSeconds = 4096.0;

float frac(float v) { return v - std::floor(v); }

// Distance of a phase from the nearest band centre, in band widths.
float bandDistance(float phase, float width)
{
    // Whole-number phases are band centres, so phase 0.95 lies 0.05 from one; with width 0.05 that
    // is a distance of 1, which gaussian() turns into about 0.61.
    const float u = frac(phase);
    return std::min(u, 1.0f - u) / width;
}

float gaussian(float d) { return std::exp(-0.5f * d * d); }
} // namespace

juce::Point<float> warpPointNearCursor(juce::Point<float> p, juce::Point<float> focus, int mode, float strength,
                                       float radius)
{
    const float k0 = std::clamp(strength, 0.0f, 1.0f);
    // The negated comparison also catches NaN, which std::clamp passes through; the distance test
    // below is written the same way.
    if (mode == 0 || ! (k0 > 0.0f))
        return p;

    const float r = std::max(1.0f, radius);
    const auto d = focus - p;
    const float distanceSquared = d.x * d.x + d.y * d.y;
    if (! (distanceSquared < r * r))
        return p;

    // The weight falls from 1 at the focus to 0 at the radius, so moved points join the still grid
    // without a step. Halfway out at full strength k is 0.25, and mode 1 moves the point 0.1625 of
    // the way.
    const float w = 1.0f - std::sqrt(distanceSquared) / r;
    const float k = k0 * w * w;
    if (mode == 1)
        return p + d * (0.65f * k);

    const auto q = p + d * (0.18f * k);
    const float angle = 2.35f * k;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const auto v = q - focus;
    return { focus.x + v.x * c - v.y * s, focus.y + v.y * c + v.x * s };
}

juce::Colour liftColourTowardWhite(juce::Colour colour, float amount)
{
    const float a = std::clamp(amount, 0.0f, 1.0f);
    if (! (a > 0.0f))
        return colour;
    const auto lifted = colour.interpolatedWith(juce::Colour(0xFFFFFFFFu), 0.78f * a);
    const float c = colour.getFloatAlpha();
    // Alpha 0.2 with amount 0.5 becomes 0.34, stored as 87; a colour at 0.48 or above keeps its
    // own alpha.
    const int alpha = juce::roundToInt(255.0f * (c + (std::max(0.48f, c) - c) * a));
    return lifted.withAlpha(static_cast<juce::uint8>(std::clamp(alpha, 0, 255)));
}

AnimatedColourSample sampleAnimatedHueField(juce::Point<float> p, double timeSeconds)
{
    const float x = p.x;
    const float y = p.y;
    const auto a = static_cast<float>(std::fmod(timeSeconds, timeWrapSeconds));

    const float h1 = gaussian(bandDistance(0.0056f * x - 0.0032f * y + 0.31f * a + 0.37f, 0.05f));
    const float h2 = gaussian(bandDistance(0.0064f * y + 0.0038f * x - 0.42f * a, 0.06f));
    const float intensity = std::clamp((0.22f * std::sin(0.004f * x + 2.15f * a) + 0.78f) * (h2 + 0.72f * h1), 0.0f, 1.0f);
    const float hue = frac(0.055f * a + 0.7f + 0.00022f * x + 0.00041f * y + 0.24f * h1);
    return { juce::Colour::fromHSV(hue, 0.96f, 1.0f, 1.0f), intensity };
}

AnimatedColourSample blendedAnimatedColourAt(juce::Point<float> p, double timeSeconds, int mode)
{
    const auto s0 = sampleAnimatedHueField(p, timeSeconds);
    if (mode != 2)
        return s0;

    const float x = p.x;
    const float y = p.y;
    const auto f = static_cast<float>(std::fmod(timeSeconds, timeWrapSeconds));

    // The unwrapped time is passed on because the called function wraps its own argument.
    const auto s1 = sampleAnimatedHueField({ 2.15f * x + 34.0f * std::sin(0.63f * f), 2.15f * y + 27.0f * std::cos(0.51f * f) },
                                           1.17 * timeSeconds + 7.0);
    const float w1 = (0.26f * std::sin(1.11f * f + 0.0021f * x - 0.0014f * y) + 0.74f) * 0.44f * s1.intensity;

    const auto s2 = sampleAnimatedHueField({ 4.6f * x + 48.0f * std::cos(0.91f * f), 4.6f * y + 36.0f * std::sin(0.73f * f) },
                                           1.39 * timeSeconds + 23.0);
    const float filaments = 0.18f * gaussian(bandDistance(1.35f * f + 0.011f * x - 0.014f * y, 0.1f))
                            * gaussian(bandDistance(0.007f * x + 0.009f * y - 0.72f * f, 0.15f));
    const float w2 = filaments + (0.32f * std::sin(1.87f * f - 0.0033f * x + 0.0021f * y) + 0.68f) * 0.24f * s2.intensity;

    // The floors keep the total above zero, so the division in channel() is defined even where no
    // layer shows.
    const float W0 = std::max(s0.intensity, 0.0001f);
    const float W1 = std::max(w1, 0.0001f);
    const float W2 = std::max(w2, 0.0001f);
    const float total = W0 + W1 + W2;
    const auto channel = [&](float (juce::Colour::*get)() const noexcept) {
        return (W0 * (s0.colour.*get)() + W1 * (s1.colour.*get)() + W2 * (s2.colour.*get)()) / total;
    };
    const auto blended = juce::Colour::fromFloatRGBA(channel(&juce::Colour::getFloatRed), channel(&juce::Colour::getFloatGreen),
                                                     channel(&juce::Colour::getFloatBlue), 1.0f)
                             .interpolatedWith(juce::Colour(0xFFFFFFFFu), std::clamp(0.22f * w2, 0.0f, 0.22f));
    // Uses the weights without their floors, so a spot where no layer shows stays at zero
    // intensity.
    const float intensity = std::clamp(0.38f * std::sin(0.96f * f + 0.0017f * x + 0.0012f * y) + 0.62f, 0.0f, 1.0f)
                            * std::clamp(s0.intensity + w1 + w2, 0.0f, 1.0f);
    return { blended, intensity };
}

} // namespace Vostrelle::Quillmere::UI
