#pragma once

#include "ui/dialogs/GraphDialogModel.h"
#include "ui/dialogs/GraphDialogOverlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vostrelle::Quillmere::UI::Testing
{

// How many pixels of the overlay's viewport the message's light text inks, drawn as the view draws it.
inline int messageInkInViewport(GraphDialogOverlay& overlay)
{
    const auto viewport = overlay.getContentArea();
    if (viewport.isEmpty())
        return 0;
    const auto image = overlay.createComponentSnapshot(overlay.getLocalBounds(), true, 1.0f);
    int ink = 0;
    for (int y = viewport.getY(); y < viewport.getBottom(); ++y)
        for (int x = viewport.getX(); x < viewport.getRight(); ++x)
            ink += image.getPixelAt(x, y).getPerceivedBrightness() > 0.45f ? 1 : 0;
    return ink;
}

inline GraphDialogField makeField(GraphDialogFieldKind kind, std::string key, juce::String label = {})
{
    GraphDialogField field;
    field.kind = kind;
    field.key = std::move(key);
    field.label = std::move(label);
    return field;
}

// A message, a section with a description (a choice and a toggle) and one without (a slider 0..10 in
// halves, a text field and a hidden field): 404 px of content, 300 px of viewport in a 1000 x 800 view.
inline GraphDialogModel makeSettingsModel()
{
    GraphDialogModel model;
    model.title = "Settings";
    model.message = "Choose how the view behaves.";
    model.showCancel = true;
    model.height = 450;

    GraphDialogSection first;
    first.title = "Look";
    first.description = "How modules are drawn.";
    auto choice = makeField(GraphDialogFieldKind::Choice, "style", "Style");
    choice.options = { { 1, "Flat" }, { 2, "Raised" } };
    choice.intValue = 2;
    first.fields.push_back(choice);
    first.fields.push_back(makeField(GraphDialogFieldKind::Toggle, "badges", "Show badges"));

    GraphDialogSection second;
    second.title = "Feel";
    auto slider = makeField(GraphDialogFieldKind::Slider, "speed", "Speed");
    slider.maximum = 10.0;
    slider.interval = 0.5;
    slider.value = 3.0;
    second.fields.push_back(slider);
    auto text = makeField(GraphDialogFieldKind::Text, "name", "Name");
    text.text = "first";
    second.fields.push_back(text);
    auto hidden = makeField(GraphDialogFieldKind::Text, "secret", "Secret");
    hidden.hidden = true;
    hidden.text = "kept";
    second.fields.push_back(hidden);

    model.sections = { first, second };
    return model;
}

// A mouse event on `component` at a point of its own.
inline juce::MouseEvent mouseEventAt(juce::Component& component, juce::Point<int> position)
{
    const auto p = position.toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1,
                            false);
}

} // namespace Vostrelle::Quillmere::UI::Testing
