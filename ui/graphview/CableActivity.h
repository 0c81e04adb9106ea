#pragma once

#include <cstdint>

namespace Vostrelle::Quillmere::UI
{

// How a cable looks while audio flows through it. Pure functions of their arguments: the JUCE view calls
// them on the message thread and the GPU canvas on its OpenGL thread.

// What a cable shows of the signal it carries, both 0..1: `level` drives its width, brightness and glow,
// `heat` tints it toward the activity colour.
struct CableActivity
{
    float level = 0.0f;
    float heat = 0.0f;
};

// A meter's held peak and flags (bit 0: above unity, bit 1: not finite) as cable activity: -60 dBFS and
// below is 0, 0 dBFS and above is 1; anything above unity is hot, and a broken signal lights fully.
CableActivity cableActivityFromLevel(float level, std::uint32_t flags);

// How one cable is drawn from its base colour and its activity.
struct CableActivityStyle
{
    std::uint32_t colour = 0; // ARGB: the base colour tinted toward the activity colour
    float widthScale = 1.0f;
    float coreAlphaBoost = 0.0f;
    float glowAlphaBoost = 0.0f;
    float glowWidth = 0.0f;
};

// `intensityPercent` (0..100) scales every effect; at 0 the style is the plain base colour.
CableActivityStyle computeCableActivityStyle(std::uint32_t baseColour, float activityLevel, float activityHeat,
                                             float intensityPercent, std::uint32_t activityColour);

} // namespace Vostrelle::Quillmere::UI
