#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace Vostrelle::GraphCore
{

// The per-patch engine settings: how often automation and control sources are stepped, how often
// modulation runs, and whether modulation fed from audio inputs always runs at audio rate.
struct GraphSettings
{
    static constexpr int defaultDivider = 4;

    int automationResolutionDivider = defaultDivider;
    int modulationResolutionDivider = defaultDivider;
    bool forceAudioRateModulationFromAudioInputs = false;

    // True for 1, 2, 4, 8 and 16.
    static bool isAllowedDivider(int divider) noexcept;

    // A divider outside the allowed set becomes the default, not the nearest allowed value.
    static int sanitizedDivider(int divider) noexcept;

    void sanitize() noexcept;

    // Both stored forms write the dividers sanitised without changing the record.
    juce::ValueTree toValueTree() const;
    static GraphSettings fromValueTree(const juce::ValueTree& tree);

    juce::var toJson() const;
    static GraphSettings fromJson(const juce::var& json);

    bool operator==(const GraphSettings&) const = default;
};

// The property as an int when the object has it and it is not void; otherwise the fallback.
int getIntPropertyOr(const juce::DynamicObject& object, const juce::Identifier& key, int defaultValue);

} // namespace Vostrelle::GraphCore
