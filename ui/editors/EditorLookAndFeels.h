#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace Vostrelle::Quillmere::UI
{

// The native knobs of the inline editors: a dark body with a value arc over its track. Each knob panel
// owns one and sets it on its slider.
class GraphControlLookAndFeel : public juce::LookAndFeel_V4
{
public:
    GraphControlLookAndFeel();

    int getSliderThumbRadius(juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
};

class StatusComboBox;

// A drop-down whose popup marks each item active (green) or inactive (red) from its owner's statuses.
class StatusChannelSelectorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 separatorLineColour = 0xFF384550;
    static constexpr juce::uint32 activeItemColour = 0xFF1F2F24;
    static constexpr juce::uint32 inactiveItemColour = 0xFF312121;

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;

    // Set by the combo box when it first opens its popup.
    StatusComboBox* owner = nullptr;
};

// A combo box whose items carry a status: 1 active, 0 inactive. Message thread.
class StatusComboBox : public juce::ComboBox
{
public:
    StatusComboBox();
    ~StatusComboBox() override;

    // As `addItem` (nothing for an empty text or id 0), then remembers the status of the id and the id of
    // the text, replacing earlier entries.
    void addItemWithStatus(const juce::String& text, int itemId, int status);
    void showPopup() override;

    // 1 or 0 for a known item text; 0 for any other text.
    int getStatusOfText(const juce::String& text) const;

    StatusChannelSelectorLookAndFeel lookAndFeel;
    std::map<int, int> itemStatus;
    std::map<juce::String, int> itemIdsByText;
};

} // namespace Vostrelle::Quillmere::UI
