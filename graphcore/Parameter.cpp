/*
 * Stores typed parameter values, builds the specs and pin templates that describe parameters,
 * formats numbers for display, and keeps a registry of parameters searchable by id or by pin. A
 * numeric write may come in through a setter of another type; it is converted and forwarded until
 * it reaches the setter that matches the parameter's type, which limits it, stores it and reports
 * whether the stored value changed. Int, Bool and Choice parameters also mirror their value as a
 * float. The registry's parameter map, order list and pin index describe the same set, so binding
 * and removal must keep them in step.
 */
#include "Parameter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Vostrelle::GraphCore
{

// Non-finite input turns into 0 before clamping, so infinity does not become the maximum: in the
// range 20 to 100 it gives 20.
float clampParameterValue(float x, float minimum, float maximum)
{
    if (! std::isfinite(x))
        x = 0.0f;
    // std::clamp requires ordered bounds, so an inverted range is swapped first.
    if (minimum > maximum)
        std::swap(minimum, maximum);
    x = std::clamp(x, minimum, maximum);
    // Tiny residues, and negative zero, become plain 0, but only where the range includes 0;
    // otherwise the result could leave the range.
    if (minimum <= 0.0f && 0.0f <= maximum && std::abs(x) < 1.0e-9f)
        return 0.0f;
    return x;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundHalfAway(float x)
{
    // Out-of-range and NaN inputs would make the conversion undefined; they land on the nearest int.
    if (std::isnan(x))
        return 0;
    const float rounded = std::round(x);
    // The largest int has no exact float, so the test uses the next power of two. The lower limit
    // is exactly representable and still converts, hence the strict comparison there.
    if (rounded >= 2147483648.0f)
        return std::numeric_limits<int>::max();
    if (rounded < -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

// The result tells whether the stored value changed, not whether the input differed: with a range
// of 0 to 1 and a stored 1, writing 5 returns false.
bool Parameter::setFloatValue(float x)
{
    switch (type)
    {
        case ParameterType::Float:
        {
            const float v = clampParameterValue(x, minimum, maximum);
            const float previous = value;
            value = v;
            return std::isnan(previous) || v != previous;
        }
        // Rounding comes before the limits are applied, so 2.5 is stored as 3 if the range allows
        // it.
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
    // Each bound read once: another thread may be moving the range meanwhile.
    const int low = intMinimum;
    const int high = intMaximum;
    int c = n;
    if (n < low)
        c = low;
    if (n > high) // the maximum wins when the range is inverted
        c = high;
    const bool changed = c != intValue;
    intValue = c;
    // The float mirror is exact only up to 2^24 in magnitude; 16777217 becomes 16777216, so
    // intValue is the precise one.
    value = static_cast<float>(c);
    return changed;
}

// Takes an option's value, not its index. An unlisted number snaps to the nearest option, and with
// no options at all it is stored unchanged.
bool Parameter::setChoiceValue(int n)
{
    if (type == ParameterType::Text)
        return false;
    // This cannot bounce back and forth, because setIntValue forwards here only for Choice
    // parameters.
    if (type != ParameterType::Choice)
        return setIntValue(n);

    int c = n;
    if (! choices.empty() && std::none_of(choices.begin(), choices.end(), [n](const auto& o) { return o.value == n; }))
    {
        long long bestDistance = -1;
        for (const auto& option : choices)
        {
            // Widened because the difference between two ints can overflow an int.
            const long long distance = std::llabs(static_cast<long long>(option.value) - n);
            // The strict comparison lets the option listed first win a tie: with 0, 10, 20, an
            // input of 15 is 5 away from both 10 and 20 and picks 10.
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
        // The float range still applies, so true in a range of 0 to 0.5 is stored as 0.5.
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

// Unlike the numeric setters this one does not look at the type, and it leaves the numeric values
// alone.
bool Parameter::setTextValue(const std::string& s)
{
    const bool changed = s != textValue;
    textValue = s;
    return changed;
}

ParameterSpec makeFloatParameterSpec(std::string id, std::string label, float minimum, float maximum,
                                     float defaultValue, std::string unit)
{
    ParameterSpec parameterSpec;
    parameterSpec.id = std::move(id);
    parameterSpec.label = std::move(label);
    parameterSpec.unit = std::move(unit);
    parameterSpec.type = ParameterType::Float;
    parameterSpec.minimum = minimum;
    parameterSpec.maximum = maximum;
    parameterSpec.defaultValue = defaultValue;
    return parameterSpec;
}

ParameterSpec makeIntParameterSpec(std::string id, std::string label, int minimum, int maximum, int defaultValue)
{
    ParameterSpec parameterSpec;
    parameterSpec.id = std::move(id);
    parameterSpec.label = std::move(label);
    parameterSpec.type = ParameterType::Int;
    parameterSpec.intMinimum = minimum;
    parameterSpec.intMaximum = maximum;
    parameterSpec.intDefault = defaultValue;
    // The float fields repeat the int ones, so code reading either form sees the same range and
    // default.
    parameterSpec.minimum = static_cast<float>(minimum);
    parameterSpec.maximum = static_cast<float>(maximum);
    parameterSpec.defaultValue = static_cast<float>(defaultValue);
    return parameterSpec;
}

ParameterSpec makeBoolParameterSpec(std::string id, std::string label, bool defaultValue)
{
    ParameterSpec parameterSpec;
    parameterSpec.id = std::move(id);
    parameterSpec.label = std::move(label);
    parameterSpec.type = ParameterType::Bool;
    parameterSpec.boolDefault = defaultValue;
    parameterSpec.intDefault = defaultValue ? 1 : 0;
    parameterSpec.defaultValue = defaultValue ? 1.0f : 0.0f;
    parameterSpec.minimum = 0.0f;
    parameterSpec.maximum = 1.0f;
    parameterSpec.intMinimum = 0;
    parameterSpec.intMaximum = 1;
    return parameterSpec;
}

ParameterSpec makeTextParameterSpec(std::string id, std::string label, std::string defaultText)
{
    ParameterSpec parameterSpec;
    parameterSpec.id = std::move(id);
    parameterSpec.label = std::move(label);
    parameterSpec.type = ParameterType::Text;
    parameterSpec.textDefault = std::move(defaultText);
    return parameterSpec;
}

// No numeric range is set, since setChoiceValue limits values by the option list instead.
ParameterSpec makeChoiceParameterSpec(std::string id, std::string label, std::vector<ChoiceOption> choices,
                                      int defaultValue, std::string enumName)
{
    ParameterSpec parameterSpec;
    parameterSpec.id = std::move(id);
    parameterSpec.label = std::move(label);
    parameterSpec.type = ParameterType::Choice;
    parameterSpec.choices = std::move(choices);
    parameterSpec.intDefault = defaultValue;
    parameterSpec.defaultValue = static_cast<float>(defaultValue);
    parameterSpec.enumName = std::move(enumName);
    return parameterSpec;
}

PinFamilyMemberTemplate makeOutputPinTemplate(std::string id, std::string label, int pinKind,
                                              const uuids::uuid& pinGroup)
{
    PinFamilyMemberTemplate t;
    // Templates with kind 0 describe a bare pin through direction and pinKind; those with kind 1
    // carry a ParameterSpec.
    t.kind = 0;
    t.id = std::move(id);
    t.label = std::move(label);
    t.direction = 1;
    t.pinKind = pinKind;
    t.pinGroup = pinGroup;
    return t;
}

PinFamilyMemberTemplate makeParameterPinTemplate(std::string id, std::string label, ParameterSpec parameterSpec,
                                                 const uuids::uuid& pinGroup)
{
    PinFamilyMemberTemplate t;
    t.kind = 1;
    t.id = std::move(id);
    t.label = std::move(label);
    t.pinGroup = pinGroup;
    t.parameter = std::move(parameterSpec);
    // Set after the spec is moved in, because that assignment would overwrite both fields. The
    // group is stored in the template and the spec alike.
    t.parameter.hasPin = true;
    t.parameter.pinGroup = pinGroup;
    return t;
}

PinFamilyMemberTemplate makeParameterTemplate(std::string id, std::string label, ParameterSpec parameterSpec)
{
    PinFamilyMemberTemplate t;
    t.kind = 1;
    t.id = std::move(id);
    t.label = std::move(label);
    t.parameter = std::move(parameterSpec);
    return t;
}

// Formats a value without trailing zeros: 2.500 becomes "2.5" and 3.00 becomes "3". Non-finite
// values print as "0", and a negative decimal count is treated as 0.
juce::String formatParameterNumber(float value, int decimals)
{
    value = clampParameterValue(value, -FLT_MAX, FLT_MAX);
    decimals = std::max(0, decimals);
    // With no decimals the text is the nearest whole number (halves away from zero) in plain digits: the
    // stream's default form would print 1234567 as "1.23457e+06" and leave 0.5 unrounded.
    if (decimals == 0)
    {
        const double whole = std::round(static_cast<double>(value));
        // The longest float has 39 digits, which fits together with a sign and the terminator.
        char digits[64] {};
        // -0.4 rounds to negative zero, which would print as "-0" without this check.
        std::snprintf(digits, sizeof(digits), "%.0f", whole == 0.0 ? 0.0 : whole);
        return juce::String(digits);
    }
    auto text = juce::String(value, decimals);
    // Zeros are stripped only after a decimal point; otherwise "100" would shrink to "1".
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

// Goes from pin to id to parameter, so the result is null if either step finds nothing.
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

// Records the link in both directions and does nothing for an unknown id. It only adds or replaces
// the entry for the given pin, which is why refreshPinLayout empties the index before rebinding.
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
    // A nil pin means the parameter is unbound and there is no index entry to drop.
    if (! it->second.pinUuid.is_nil())
        parameterIdsByPin.erase(it->second.pinUuid);
    const auto orderIt = std::find(parameterOrder.begin(), parameterOrder.end(), id);
    if (orderIt != parameterOrder.end())
        parameterOrder.erase(orderIt);
    // Extracting the map node neither copies nor destroys the Parameter; it lives on at the same
    // address, owned by removedParameters, though find no longer returns it.
    removedParameters.push_back(parameters.extract(it));
    return true;
}

} // namespace Vostrelle::GraphCore
