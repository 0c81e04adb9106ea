#include "StoredParameterValues.h"

#include "ModuleRoles.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
const juce::Identifier paramType { "param" };
const juce::Identifier valueKey { "value" };

bool isCBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int saturateToInt(std::int64_t value) noexcept
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// A leading integer as text is read like the var's own conversion, but saturates where that would overflow.
int leadingIntegerOfText(const juce::String& text)
{
    const auto utf8 = text.toStdString();
    std::string_view rest { utf8 };
    std::size_t i = 0;
    while (i < rest.size() && isCBlank(rest[i]))
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
        negative = rest[i++] == '-';
    std::int64_t magnitude = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
    {
        magnitude = magnitude * 10 + (rest[i] - '0');
        if (magnitude > static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1)
            break;
    }
    return saturateToInt(negative ? -magnitude : magnitude);
}

bool isStepId(const std::string& id) { return id == "step" || id == "automationstep"; }
} // namespace

juce::String toJuceString(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

std::string toStdString(const juce::String& text) { return text.toStdString(); }

int storedVarToInt(const juce::var& value)
{
    if (value.isInt())
        return static_cast<int>(value);
    if (value.isInt64())
        return saturateToInt(static_cast<juce::int64>(value));
    if (value.isDouble())
    {
        const double number = static_cast<double>(value);
        if (std::isnan(number))
            return 0;
        if (number >= 2147483647.0)
            return std::numeric_limits<int>::max();
        if (number <= -2147483648.0)
            return std::numeric_limits<int>::min();
        return static_cast<int>(number);
    }
    if (value.isBool())
        return static_cast<bool>(value) ? 1 : 0;
    if (value.isString())
        return leadingIntegerOfText(value.toString());
    return 0;
}

double storedVarToDouble(const juce::var& value)
{
    if (value.isString())
        return value.toString().getDoubleValue();
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return static_cast<double>(value);
    return 0.0;
}

float storedVarToFloat(const juce::var& value)
{
    // Narrowing a double outside the float range is undefined; such values land on the largest float and the
    // parameter's range takes it from there. NaN passes through for the setter to handle.
    const double number = storedVarToDouble(value);
    if (number > static_cast<double>(FLT_MAX))
        return FLT_MAX;
    if (number < -static_cast<double>(FLT_MAX))
        return -FLT_MAX;
    return static_cast<float>(number);
}

bool storedVarToBool(const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        return leadingIntegerOfText(text) != 0 || text.trim().equalsIgnoreCase("true")
               || text.trim().equalsIgnoreCase("yes");
    }
    if (value.isDouble())
        return static_cast<double>(value) != 0.0;
    if (value.isInt() || value.isInt64() || value.isBool())
        return static_cast<bool>(value);
    return false;
}

std::optional<std::int64_t> parseLeadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isCBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint64_t magnitude = 0;
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (limit + 1 - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (! negative && magnitude > limit)
        return std::nullopt;
    if (negative)
        return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::optional<int> parseDecimalDigits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

void writeParameterValueProperty(const GraphCore::Parameter& parameter, juce::ValueTree& tree)
{
    using GraphCore::ParameterType;
    switch (parameter.type)
    {
        case ParameterType::Float: tree.setProperty(valueKey, static_cast<double>(parameter.value), nullptr); break;
        case ParameterType::Int:
        case ParameterType::Choice: tree.setProperty(valueKey, parameter.intValue, nullptr); break;
        case ParameterType::Bool: tree.setProperty(valueKey, parameter.boolValue, nullptr); break;
        case ParameterType::Text: tree.setProperty(valueKey, toJuceString(parameter.textValue), nullptr); break;
    }
}

juce::var parameterToStoredVar(const GraphCore::Parameter& parameter)
{
    juce::ValueTree scratch { paramType };
    writeParameterValueProperty(parameter, scratch);
    return scratch.getProperty(valueKey);
}

void applyStoredParameterVar(GraphCore::NodeProcessor& module, GraphCore::Parameter& parameter, const juce::var& value)
{
    using GraphCore::ParameterType;
    constexpr int restored = GraphCore::ParameterChangeStateApplied;
    switch (parameter.type)
    {
        case ParameterType::Float: module.setParameterFloat(&parameter, storedVarToFloat(value), restored); break;
        case ParameterType::Int:
        case ParameterType::Choice: module.setParameterInt(&parameter, storedVarToInt(value), restored); break;
        case ParameterType::Bool: module.setParameterBool(&parameter, storedVarToBool(value), restored); break;
        case ParameterType::Text:
        {
            const auto text = toStdString(value.toString());
            if (text != parameter.textValue && parameter.setTextValue(text))
                module.notifyParameterChanged(&parameter, restored);
            break;
        }
    }
}

void applyStoredParameterValue(GraphCore::NodeProcessor& module, GraphCore::Parameter& parameter,
                               const juce::ValueTree& tree)
{
    if (! tree.hasProperty(valueKey))
        return;
    applyStoredParameterVar(module, parameter, tree.getProperty(valueKey));
}

bool isParameterPersistent(const GraphCore::Parameter&) { return true; }

bool isParameterValueSkipped(const GraphCore::NodeProcessor& module, const std::string& parameterId,
                             const GraphCore::Parameter& parameter, const std::optional<juce::var>& overrideValue)
{
    const bool steppable = isSteppableModule(module);
    const bool automationSource = isHostAutomationSourceModule(module);

    if (! isParameterPersistent(parameter))
        return true;

    if (overrideValue.has_value())
    {
        if (module.isBindingStateKey(parameterId))
            return true;
        if (automationSource && parameterId == "name")
            return true;
        if (isStepId(parameterId) && (steppable || automationSource) && storedVarToDouble(*overrideValue) <= 0.0)
            return true;
        return parameter.type == GraphCore::ParameterType::Text && overrideValue->toString().isEmpty();
    }

    if (steppable && parameterId == "step" && parameter.value <= 0.0f)
        return true;
    if (module.isBindingStateKey(parameterId))
        return true;
    if (automationSource && (parameterId == "name" || (isStepId(parameterId) && parameter.value <= 0.0f)))
        return true;
    return parameter.type == GraphCore::ParameterType::Text && parameter.textValue.empty();
}

std::vector<std::string> enumerateParameterIds(const GraphCore::NodeProcessor& module)
{
    std::vector<std::string> ids;
    ids.reserve(module.parameters.parameters.size());
    std::unordered_set<std::string> listed;
    for (const auto& id : module.parameters.parameterOrder)
        if (module.parameters.find(id) != nullptr && listed.insert(id).second)
            ids.push_back(id);
    for (const auto& [id, parameter] : module.parameters.parameters)
        if (! listed.contains(id))
            ids.push_back(id);
    return ids;
}

void applyStoredParameterEntry(GraphCore::NodeProcessor& module, const std::string& key, const juce::var& value)
{
    if (module.isBindingStateKey(key))
        return;
    auto* parameter = module.parameters.find(key);
    if (parameter == nullptr && key == "automationstep")
        parameter = module.parameters.find("step");
    if (parameter != nullptr)
        applyStoredParameterVar(module, *parameter, value);
}

namespace
{
const std::string& memberKeyPrefix(const GraphCore::PinFamilyDefinition& family)
{
    return family.prefix.empty() ? family.name : family.prefix;
}
} // namespace

std::string makeFamilyMemberKey(const GraphCore::PinFamilyDefinition& family, int index)
{
    return memberKeyPrefix(family) + std::to_string(static_cast<long long>(index) + 1);
}

std::optional<int> parseFamilyMemberKey(const GraphCore::PinFamilyDefinition& family, std::string_view text)
{
    const auto& prefix = memberKeyPrefix(family);
    if (prefix.empty() || ! text.starts_with(prefix))
        return std::nullopt;
    const auto number = parseDecimalDigits(text.substr(prefix.size()));
    if (! number.has_value() || *number < 1)
        return std::nullopt;
    return *number - 1;
}

const std::string& memberParameterKey(const GraphCore::PinFamilyMemberTemplate& memberTemplate)
{
    // Templates carry no alias in this model, so a member parameter is always keyed by its template id.
    return memberTemplate.id;
}

bool isParameterTemplate(const GraphCore::PinFamilyMemberTemplate& memberTemplate) { return memberTemplate.kind != 0; }

} // namespace Vostrelle::Quillmere::Serialization
