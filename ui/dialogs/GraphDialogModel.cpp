/*
 * Moves dialog models and their fields so that the source ends up with empty texts and lists, and
 * looks up field values by key. The typed getters share findField, so they agree on which field a
 * key means. Lookups are a linear walk through sections and fields, with no index to keep up to
 * date.
 */
#include "GraphDialogModel.h"

namespace Vostrelle::Quillmere::UI
{
namespace
{
// A moved-from standard string or vector is valid but its content is unspecified. Assigning a
// fresh T makes it empty for certain.
template <typename T>
T takeAndClear(T& source)
{
    T taken = std::move(source);
    source = T();
    return taken;
}
} // namespace

GraphDialogField::GraphDialogField(GraphDialogField&& other) noexcept { *this = std::move(other); }

// Members are listed by hand, so a new one has to be added here too, or a moved field silently
// keeps its old or default value. Numbers, flags and colours are copied and stay in the source.
GraphDialogField& GraphDialogField::operator=(GraphDialogField&& other) noexcept
{
    if (this == &other)
        return *this;
    kind = other.kind;
    key = takeAndClear(other.key);
    label = takeAndClear(other.label);
    helpText = takeAndClear(other.helpText);
    options = takeAndClear(other.options);
    intValue = other.intValue;
    boolValue = other.boolValue;
    value = other.value;
    minimum = other.minimum;
    maximum = other.maximum;
    interval = other.interval;
    text = takeAndClear(other.text);
    colour = other.colour;
    defaultColour = other.defaultColour;
    hidden = other.hidden;
    return *this;
}

GraphDialogModel::GraphDialogModel(GraphDialogModel&& other) noexcept { *this = std::move(other); }

// The button texts of the source become empty as well; they do not go back to "OK" and "Cancel".
// As in the field's operator, a new member must be added to this list.
GraphDialogModel& GraphDialogModel::operator=(GraphDialogModel&& other) noexcept
{
    if (this == &other)
        return *this;
    title = takeAndClear(other.title);
    message = takeAndClear(other.message);
    acceptText = takeAndClear(other.acceptText);
    cancelText = takeAndClear(other.cancelText);
    infoButtonText = takeAndClear(other.infoButtonText);
    infoText = takeAndClear(other.infoText);
    marqueeLines = takeAndClear(other.marqueeLines);
    showCancel = other.showCancel;
    showInfoButton = other.showInfoButton;
    dimBackground = other.dimBackground;
    resizable = other.resizable;
    width = other.width;
    height = other.height;
    heightOverride = other.heightOverride;
    style = other.style;
    sections = takeAndClear(other.sections);
    return *this;
}

const GraphDialogField* GraphDialogModel::findField(std::string_view key) const
{
    for (const auto& section : sections)
        for (const auto& field : section.fields)
            if (field.key == key)
                return &field;
    return nullptr;
}

// Casting const away is allowed because this overload is only called on a model that is not const.
GraphDialogField* GraphDialogModel::findField(std::string_view key)
{
    return const_cast<GraphDialogField*>(static_cast<const GraphDialogModel&>(*this).findField(key));
}

// A toggle's key asked for here gives that field's intValue, 0 unless someone set it, and not the
// fallback.
int GraphDialogModel::getIntValue(std::string_view key, int fallback) const
{
    const auto* field = findField(key);
    return field != nullptr ? field->intValue : fallback;
}

bool GraphDialogModel::getBoolValue(std::string_view key, bool fallback) const
{
    const auto* field = findField(key);
    return field != nullptr ? field->boolValue : fallback;
}

double GraphDialogModel::getDoubleValue(std::string_view key, double fallback) const
{
    const auto* field = findField(key);
    return field != nullptr ? field->value : fallback;
}

juce::String GraphDialogModel::getTextValue(std::string_view key, const juce::String& fallback) const
{
    const auto* field = findField(key);
    return field != nullptr ? field->text : fallback;
}

} // namespace Vostrelle::Quillmere::UI
