#include "CableActivity.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The meter range a cable shows, in dB below full scale.
constexpr float shownRangeDb = 60.0f;
// Keeps log10 finite for silence; 1e-6 sits well below the shown range.
constexpr float silenceFloor = 0.000001f;
// Above unity, the tint starts at this much heat and reaches full heat 3 units above unity.
constexpr float overloadHeatFloor = 0.35f;
constexpr float overloadRange = 3.0f;
// A loud cable is tinted this much even without overload.
constexpr float levelHeatShare = 0.42f;
} // namespace

CableActivity cableActivityFromLevel(float level, std::uint32_t flags)
{
    constexpr std::uint32_t aboveUnity = 1;
    constexpr std::uint32_t nonFinite = 2;
    if (! std::isfinite(level) || (flags & nonFinite) != 0)
        return { 1.0f, 1.0f };

    const float db = 20.0f * std::log10(std::max(level, 0.0f) + silenceFloor);
    const float levelOut = std::clamp((db + shownRangeDb) / shownRangeDb, 0.0f, 1.0f);
    const float over = (flags & aboveUnity) != 0 ? std::clamp((level - 1.0f) / overloadRange, overloadHeatFloor, 1.0f)
                                                 : 0.0f;
    return { levelOut, std::clamp(std::max(over, levelHeatShare * levelOut), 0.0f, 1.0f) };
}

CableActivityStyle computeCableActivityStyle(std::uint32_t baseColour, float activityLevel, float activityHeat,
                                             float intensityPercent, std::uint32_t activityColour)
{
    const float k = std::clamp(intensityPercent * 0.01f, 0.0f, 1.0f);
    const float l = k * std::clamp(activityLevel, 0.0f, 1.0f);
    const float m = k * std::clamp(activityHeat, 0.0f, 1.0f);

    CableActivityStyle style;
    style.colour = juce::Colour(baseColour).interpolatedWith(juce::Colour(activityColour), m).getARGB();
    style.widthScale = 1.0f + 0.65f * l;
    style.coreAlphaBoost = 0.22f * l;
    style.glowAlphaBoost = 0.3f * l;
    style.glowWidth = 3.0f * l;
    return style;
}

} // namespace Vostrelle::Quillmere::UI
