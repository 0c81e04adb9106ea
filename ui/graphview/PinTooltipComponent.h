#pragma once

#include "GraphViewComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vostrelle::Quillmere::UI
{

// The box beside a pin that describes it: a bold title line and the lines below it. The view owns one,
// hidden until the pointer rests on a pin, and reuses it for every pin; the pin fills and sizes it, the
// view places it (`GraphViewComponent::positionPinTooltip`). It takes no clicks. Message thread only.
class GraphViewComponent::PinTooltipComponent : public juce::Component
{
public:
    static constexpr float titleFontHeight = 13.0f;
    static constexpr float lineFontHeight = 12.0f;

    explicit PinTooltipComponent(const GraphViewTheme& viewTheme);
    ~PinTooltipComponent() override;

    // Stores the text and sizes the box to fit it (keeping its place); false when the text is unchanged.
    bool setText(const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }
    const juce::StringArray& getLines() const noexcept { return lines; }

    // The box size that fits `lines`: 80 wide for short texts, else the widest line plus 20 up to 360.
    static juce::Rectangle<int> measure(const juce::StringArray& lines);

    void paint(juce::Graphics& g) override;

private:
    const GraphViewTheme& theme;
    juce::String text;
    juce::StringArray lines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PinTooltipComponent)
};

} // namespace Vostrelle::Quillmere::UI
