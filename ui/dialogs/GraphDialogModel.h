#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// Every dialog of the editor is described as data: a builder fills a model, hands it to a renderer (the
// graph view's component overlay, or the GPU canvas) and reads the answer back with the getters from the
// copy that the result callback receives. Nothing in a model points elsewhere, so copies are independent.

enum class GraphDialogFieldKind : std::int32_t
{
    Choice = 0,      // combo box of `options`; the selected id in `intValue`
    Toggle = 1,      // `boolValue`
    Slider = 2,      // `value` within `minimum`..`maximum`, step `interval`
    Text = 3,        // `text`
    Colour = 4,      // `colour`, `defaultColour`; only the GPU canvas edits it
    ReorderList = 5  // `options` in their order, the selected id in `intValue`
};

enum class GraphDialogStyle : std::int32_t
{
    Normal = 0, // message, sections and fields
    About = 1   // headline, body and the animated panel; builders give it no sections
};

struct GraphDialogOption
{
    std::int32_t id = 0; // builders give ids above 0; the overlay's combo boxes leave out the others
    juce::String text;
};

struct GraphDialogField
{
    GraphDialogField() = default;
    GraphDialogField(const GraphDialogField&) = default;
    GraphDialogField& operator=(const GraphDialogField&) = default;
    // Moving leaves the source's key, texts and options empty (juce::String's own move keeps nothing anyway).
    GraphDialogField(GraphDialogField&& other) noexcept;
    GraphDialogField& operator=(GraphDialogField&& other) noexcept;

    GraphDialogFieldKind kind = GraphDialogFieldKind::Choice; // every builder sets it
    std::string key;       // unique within the model; getters, control maps and change notices use it
    juce::String label;    // caption of the control (the text of a toggle)
    juce::String helpText; // written by builders for the canvas; the component overlay does not draw it
    std::vector<GraphDialogOption> options;
    std::int32_t intValue = 0;
    bool boolValue = false;
    double value = 0.0;
    double minimum = 0.0;
    double maximum = 1.0;
    double interval = 0.01;
    juce::String text;
    // Stored with alpha 255; empty while the user has not picked one (or picked the default again), and
    // then `defaultColour` applies.
    std::optional<juce::Colour> colour;
    juce::Colour defaultColour { 0xff000000 };
    bool hidden = false; // no control and no space in any renderer
};

struct GraphDialogSection
{
    juce::String title;
    juce::String description; // a section without one is laid out shorter
    std::vector<GraphDialogField> fields;
};

struct GraphDialogModel
{
    GraphDialogModel() = default;
    GraphDialogModel(const GraphDialogModel&) = default;
    GraphDialogModel& operator=(const GraphDialogModel&) = default;
    // Moving leaves the source with empty texts, no lines and no sections.
    GraphDialogModel(GraphDialogModel&& other) noexcept;
    GraphDialogModel& operator=(GraphDialogModel&& other) noexcept;
    ~GraphDialogModel() = default;

    // The first field with exactly this key (byte for byte, case matters), sections and fields walked in
    // order; null when none has it. Valid until the sections change.
    GraphDialogField* findField(std::string_view key);
    const GraphDialogField* findField(std::string_view key) const;

    // The member of the asked type of the first field with the key, whatever its kind; the fallback only for
    // a missing key. Readers pass the setting they keep without the dialog.
    int getIntValue(std::string_view key, int fallback) const;
    bool getBoolValue(std::string_view key, bool fallback) const;
    double getDoubleValue(std::string_view key, double fallback) const;
    juce::String getTextValue(std::string_view key, const juce::String& fallback) const;

    juce::String title; // the canvas shows no dialog without one
    juce::String message; // in the about style: headline, then after the first line break the body
    juce::String acceptText { "OK" };
    juce::String cancelText { "Cancel" };
    juce::String infoButtonText; // "Copy Info" when empty
    juce::String infoText;       // what the info button puts on the clipboard
    juce::StringArray marqueeLines;
    bool showCancel = false;
    bool showInfoButton = false;
    bool dimBackground = true;
    bool resizable = false;
    std::int32_t width = 390;
    std::int32_t height = 150;
    std::int32_t heightOverride = 0; // the component overlay starts with it when above 0
    GraphDialogStyle style = GraphDialogStyle::Normal;
    std::vector<GraphDialogSection> sections;
};

// Called once, on the message thread, after the dialog has closed and left the view.
using GraphDialogResultCallback = std::function<void(bool accepted, const GraphDialogModel& model)>;
// Called on the message thread after the user changed the field with `key`; `model` holds every new value.
using GraphDialogFieldChangedCallback = std::function<void(const GraphDialogModel& model, std::string_view key)>;

// A yes/no question's button text: the label asked for, else `fallback` ("Yes" to accept, "Cancel" to cancel).
inline juce::String confirmationButtonText(const std::string& label, const char* fallback)
{
    return label.empty() ? juce::String(fallback) : juce::String::fromUTF8(label.c_str());
}

} // namespace Vostrelle::Quillmere::UI
