#include "Parameter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Vostrelle::GraphCore
{

float clampParameterValue(float x, float minimum, float maximum)
{
    if (! std::isfinite(x))
        x = 0.0f;
    if (minimum > maximum)
        std::swap(minimum, maximum);
    x = std::clamp(x, minimum, maximum);
    if (minimum <= 0.0f && 0.0f <= maximum && std::abs(x) < 1.0e-9f)
        return 0.0f;
    return x;
}

int roundHalfAway(float x)
{
    // Out-of-range and NaN inputs would make the conversion undefined; they land on the nearest int.
    if (std::isnan(x))
        return 0;
    const float rounded = std::round(x);
    if (rounded >= 2147483648.0f)
        return std::numeric_limits<int>::max();
    if (rounded < -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

bool Parameter::setFloatValue(float x)
{
    switch (type)
    {
        case ParameterType::Float:
        {
            const float v = clampParameterValue(x, minimum, maximum);
            const bool changed = std::isnan(value) || v != value;
            value = v;
            return changed;
        }
        case ParameterType::Int: return setIntValue(roundHalfAway(x));
        case ParameterType::Bool: return setBoolValue(x >= 0.5f);
        case ParameterType::Choice: return setChoiceValue(roundHalfAway(x));
        case ParameterType::Text: return false;
    }
    return false;
}

bool Parameter::setIntValue(int n)
{
    switch (type)
    {
        case ParameterType::Float: return setFloatValue(static_cast<float>(n));
        case ParameterType::Bool: return setBoolValue(n != 0);
        case ParameterType::Choice: return setChoiceValue(n);
        case ParameterType::Text: return false;
        case ParameterType::Int: break;
    }
    int c = n;
    if (n < intMinimum)
        c = intMinimum;
    if (n > intMaximum) // the maximum wins when the range is inverted
        c = intMaximum;
    const bool changed = c != intValue;
    intValue = c;
    value = static_cast<float>(c);
    return changed;
}

bool Parameter::setChoiceValue(int n)
{
    if (type == ParameterType::Text)
        return false;
    if (type != ParameterType::Choice)
        return setIntValue(n);

    int c = n;
    if (! choices.empty() && std::none_of(choices.begin(), choices.end(), [n](const auto& o) { return o.value == n; }))
    {
        long long bestDistance = -1;
        for (const auto& option : choices)
        {
            const long long distance = std::llabs(static_cast<long long>(option.value) - n);
            if (bestDistance < 0 || distance < bestDistance)
            {
                bestDistance = distance;
                c = option.value;
            }
        }
    }
    const bool changed = c != intValue;
    intValue = c;
    value = static_cast<float>(c);
    return changed;
}

bool Parameter::setBoolValue(bool b)
{
    switch (type)
    {
        case ParameterType::Float: return setFloatValue(b ? 1.0f : 0.0f);
        case ParameterType::Int: return setIntValue(b ? 1 : 0);
        case ParameterType::Choice: return setChoiceValue(b ? 1 : 0);
        case ParameterType::Text: return false;
        case ParameterType::Bool: break;
    }
    const bool changed = b != boolValue;
    boolValue = b;
    value = b ? 1.0f : 0.0f;
    return changed;
}

bool Parameter::setTextValue(const std::string& s)
{
    const bool changed = s != textValue;
    textValue = s;
    return changed;
}

ParameterSpec makeFloatParameterSpec(std::string id, std::string label, float minimum, float maximum,
                                     float defaultValue, std::string unit)
{
    ParameterSpec spec;
    spec.id = std::move(id);
    spec.label = std::move(label);
    spec.unit = std::move(unit);
    spec.type = ParameterType::Float;
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.defaultValue = defaultValue;
    return spec;
}

ParameterSpec makeIntParameterSpec(std::string id, std::string label, int minimum, int maximum, int defaultValue)
{
    ParameterSpec spec;
    spec.id = std::move(id);
    spec.label = std::move(label);
    spec.type = ParameterType::Int;
    spec.intMinimum = minimum;
    spec.intMaximum = maximum;
    spec.intDefault = defaultValue;
    spec.minimum = static_cast<float>(minimum);
    spec.maximum = static_cast<float>(maximum);
    spec.defaultValue = static_cast<float>(defaultValue);
    return spec;
}

ParameterSpec makeBoolParameterSpec(std::string id, std::string label, bool defaultValue)
{
    ParameterSpec spec;
    spec.id = std::move(id);
    spec.label = std::move(label);
    spec.type = ParameterType::Bool;
    spec.boolDefault = defaultValue;
    spec.intDefault = defaultValue ? 1 : 0;
    spec.defaultValue = defaultValue ? 1.0f : 0.0f;
    spec.minimum = 0.0f;
    spec.maximum = 1.0f;
    spec.intMinimum = 0;
    spec.intMaximum = 1;
    return spec;
}

ParameterSpec makeTextParameterSpec(std::string id, std::string label, std::string defaultText)
{
    ParameterSpec spec;
    spec.id = std::move(id);
    spec.label = std::move(label);
    spec.type = ParameterType::Text;
    spec.textDefault = std::move(defaultText);
    return spec;
}

ParameterSpec makeChoiceParameterSpec(std::string id, std::string label, std::vector<ChoiceOption> choices,
                                      int defaultValue, std::string enumName)
{
    ParameterSpec spec;
    spec.id = std::move(id);
    spec.label = std::move(label);
    spec.type = ParameterType::Choice;
    spec.choices = std::move(choices);
    spec.intDefault = defaultValue;
    spec.defaultValue = static_cast<float>(defaultValue);
    spec.enumName = std::move(enumName);
    return spec;
}

PinFamilyMemberTemplate makeOutputPinTemplate(std::string id, std::string label, int pinKind,
                                              const uuids::uuid& pinGroup)
{
    PinFamilyMemberTemplate t;
    t.kind = 0;
    t.id = std::move(id);
    t.label = std::move(label);
    t.direction = 1;
    t.pinKind = pinKind;
    t.pinGroup = pinGroup;
    return t;
}

PinFamilyMemberTemplate makeParameterPinTemplate(std::string id, std::string label, ParameterSpec spec,
                                                 const uuids::uuid& pinGroup)
{
    PinFamilyMemberTemplate t;
    t.kind = 1;
    t.id = std::move(id);
    t.label = std::move(label);
    t.pinGroup = pinGroup;
    t.parameter = std::move(spec);
    t.parameter.hasPin = true;
    t.parameter.pinGroup = pinGroup;
    return t;
}

PinFamilyMemberTemplate makeParameterTemplate(std::string id, std::string label, ParameterSpec spec)
{
    PinFamilyMemberTemplate t;
    t.kind = 1;
    t.id = std::move(id);
    t.label = std::move(label);
    t.parameter = std::move(spec);
    return t;
}

juce::String formatParameterNumber(float value, int decimals)
{
    value = clampParameterValue(value, -FLT_MAX, FLT_MAX);
    decimals = std::max(0, decimals);
    auto text = juce::String(value, decimals);
    if (text.containsChar('.'))
        while (text.isNotEmpty() && text.getLastCharacter() == '0')
            text = text.dropLastCharacters(1);
    if (text.isEmpty())
        return "0";
    if (text.getLastCharacter() == '.')
        text = text.dropLastCharacters(1);
    return text.isEmpty() ? juce::String("0") : text;
}

Parameter* ParameterRegistry::find(std::string_view id)
{
    const auto it = parameters.find(id);
    return it == parameters.end() ? nullptr : &it->second;
}

const Parameter* ParameterRegistry::find(std::string_view id) const
{
    const auto it = parameters.find(id);
    return it == parameters.end() ? nullptr : &it->second;
}

Parameter* ParameterRegistry::findByPin(const uuids::uuid& pin)
{
    const auto it = parameterIdsByPin.find(pin);
    return it == parameterIdsByPin.end() ? nullptr : find(it->second);
}

const Parameter* ParameterRegistry::findByPin(const uuids::uuid& pin) const
{
    const auto it = parameterIdsByPin.find(pin);
    return it == parameterIdsByPin.end() ? nullptr : find(it->second);
}

void ParameterRegistry::bindPin(const std::string& id, const uuids::uuid& pin)
{
    auto* parameter = find(id);
    if (parameter == nullptr)
        return;
    parameter->pinUuid = pin;
    parameterIdsByPin.insert_or_assign(pin, id);
}

bool ParameterRegistry::remove(std::string_view id)
{
    const auto it = parameters.find(id);
    if (it == parameters.end())
        return false;
    if (! it->second.pinUuid.is_nil())
        parameterIdsByPin.erase(it->second.pinUuid);
    const auto orderIt = std::find(parameterOrder.begin(), parameterOrder.end(), id);
    if (orderIt != parameterOrder.end())
        parameterOrder.erase(orderIt);
    parameters.erase(it);
    return true;
}

} // namespace Vostrelle::GraphCore
