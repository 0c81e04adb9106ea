/*
 * Converts live parameters to stored values and back, and decides which of them are written at
 * all. Writing goes through parameterToStoredVar, with isParameterValueSkipped as the filter.
 * Reading enters at applyStoredParameterEntry, which resolves a key to a parameter and hands the
 * value on to be posted by type. The two directions mirror each other: what the filter never
 * writes, such as an empty text, is read as missing. The family functions map a zero-based pin
 * index to a one-based member key and back.
 */
#include "StoredParameterValues.h"

#include "ModuleRoles.h"

#include "graphcore/ParameterChangeBatch.h"

#include <limits>
#include <unordered_set>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
const juce::Identifier paramType { "param" };
const juce::Identifier valueKey { "value" };

// Both spellings of a step key. A value of 0 or less under either can be dropped by the filter and
// by the reader.
bool isStepId(const std::string& id) { return id == "step" || id == "automationstep"; }
} // namespace

// The length is passed along, so the conversion does not depend on a terminating zero.
juce::String toJuceString(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

std::string toStdString(const juce::String& text) { return text.toStdString(); }

// Signs, spaces and an empty text give none, while leading zeros are accepted: "007" reads as 7.
std::optional<int> parseDecimalDigits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // Wider than the result, so the range check can follow the arithmetic: the largest value
    // carried into a round is 2147483647, and 21474836479 still fits in 64 bits.
    std::int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long run of digits stops here before it can overflow.
        // "2147483648" fails on its last digit.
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
        // Widening keeps the float exactly, so 0.1f is stored as about 0.100000001490116 and
        // narrows back to the same float.
        case ParameterType::Float: tree.setProperty(valueKey, static_cast<double>(parameter.value), nullptr); break;
        case ParameterType::Int:
        case ParameterType::Choice: tree.setProperty(valueKey, parameter.intValue.load(), nullptr); break;
        case ParameterType::Bool: tree.setProperty(valueKey, parameter.boolValue.load(), nullptr); break;
        case ParameterType::Text: tree.setProperty(valueKey, toJuceString(parameter.textValue), nullptr); break;
    }
}

// Goes through a scratch tree so that the tree form and the bare value share one conversion in
// writeParameterValueProperty.
juce::var parameterToStoredVar(const GraphCore::Parameter& parameter)
{
    juce::ValueTree scratch { paramType };
    writeParameterValueProperty(parameter, scratch);
    return scratch.getProperty(valueKey);
}

// The parameter's type, not the type of the stored var, picks the conversion. A value of another
// type is therefore converted first and never posted raw.
void setParameterFromVar(GraphCore::NodeProcessor& module, GraphCore::Parameter& parameter, const juce::var& value,
                         int source)
{
    using GraphCore::ParameterType;
    switch (parameter.type)
    {
        case ParameterType::Float:
            GraphCore::postParameterChange(&module, &parameter, GraphCore::ParameterValueFloat,
                                           GraphCore::parameterPayload(storedVarToFloat(value)), source);
            break;
        case ParameterType::Int:
        case ParameterType::Choice:
            GraphCore::postParameterChange(&module, &parameter, GraphCore::ParameterValueInt,
                                           GraphCore::parameterPayload(storedVarToInt(value)), source);
            break;
        case ParameterType::Bool:
            GraphCore::postParameterChange(&module, &parameter, GraphCore::ParameterValueBool,
                                           GraphCore::parameterPayload(storedVarToBool(value)), source);
            break;
        case ParameterType::Text:
            GraphCore::postTextParameterChange(&module, &parameter, toStdString(storedVarToText(value)), source);
            break;
    }
}

void applyStoredParameterVar(GraphCore::NodeProcessor& module, GraphCore::Parameter& parameter, const juce::var& value)
{
    // The writers never store an empty text, so a module whose own text is not empty (an automation source's
    // name is its kind) would take one as given and write it back as missing, which reads as its own text.
    // Reading one as missing makes every stored form read back as it was written.
    if (parameter.type == GraphCore::ParameterType::Text && storedVarToText(value).isEmpty())
        return;
    setParameterFromVar(module, parameter, value, GraphCore::ParameterChangeStateApplied);
}

void applyStoredParameterValue(GraphCore::NodeProcessor& module, GraphCore::Parameter& parameter,
                               const juce::ValueTree& tree)
{
    // Without this test the void var of a missing property would be converted and posted as if it
    // had been stored.
    if (! tree.hasProperty(valueKey))
        return;
    applyStoredParameterVar(module, parameter, tree.getProperty(valueKey));
}

// The write filter here and the capture rules for variants both ask this, so a change of the
// answer reaches them all.
bool isParameterPersistent(const GraphCore::Parameter&) { return true; }

bool isParameterValueSkipped(const GraphCore::NodeProcessor& module, const std::string& parameterId,
                             const GraphCore::Parameter& parameter, const std::optional<juce::var>& overrideValue)
{
    const bool steppable = isSteppableModule(module);
    const bool automationSource = isHostAutomationSourceModule(module);

    if (! isParameterPersistent(parameter))
        return true;

    // An override is judged entirely by its own value. The live value must not decide here, since
    // it is not what would be written.
    if (overrideValue.has_value())
    {
        // Binding-state keys are left out on both paths, and applyStoredParameterEntry ignores
        // them when read.
        if (module.isBindingStateKey(parameterId))
            return true;
        if (automationSource && parameterId == "name")
            return true;
        if (isStepId(parameterId) && (steppable || automationSource) && storedVarToDouble(*overrideValue) <= 0.0)
            return true;
        return parameter.type == GraphCore::ParameterType::Text && overrideValue->toString().isEmpty();
    }

    // The live value is judged from here on.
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
    // Declared ids come first, each once and only if registered. The rest follow in the order of
    // the parameter table. With the order b, x, b and the registered ids a, b, c the result is b,
    // a, c.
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
    // Tested before the look-up, so such a key is ignored even when a parameter is registered
    // under it.
    if (module.isBindingStateKey(key))
        return;
    // The writers never store a step of 0 or less, so a module whose own step is not 0 (a switch knob's is 1)
    // would read such a value as given and write it back as missing, which reads as its own step. Reading
    // one as missing makes every stored form read back as it was written.
    if (isStepId(key) && (isSteppableModule(module) || isHostAutomationSourceModule(module))
        && ! (storedVarToDouble(value) > 0.0))
        return;
    auto* parameter = module.parameters.find(key);
    // The fallback applies only when the module registers no "automationstep" of its own, so a
    // module with both keeps them apart.
    if (parameter == nullptr && key == "automationstep")
        parameter = module.parameters.find("step");
    if (parameter != nullptr)
        applyStoredParameterVar(module, *parameter, value);
}

namespace
{
// Returns a reference into the family, which must outlive its use.
const std::string& memberKeyPrefix(const GraphCore::PinFamilyDefinition& family)
{
    return family.prefix.empty() ? family.name : family.prefix;
}
} // namespace

std::string makeFamilyMemberKey(const GraphCore::PinFamilyDefinition& family, int index)
{
    // Widened before the 1 is added, so the largest int cannot overflow. With the prefix "in",
    // index 0 gives "in1".
    return memberKeyPrefix(family) + std::to_string(static_cast<long long>(index) + 1);
}

std::optional<int> parseFamilyMemberKey(const GraphCore::PinFamilyDefinition& family, std::string_view text)
{
    const auto& prefix = memberKeyPrefix(family);
    // An empty prefix would match any text, so a family with neither prefix nor name has no
    // readable keys.
    if (prefix.empty() || ! text.starts_with(prefix))
        return std::nullopt;
    // Whatever follows the prefix must be digits alone: "in3" gives 3 and then index 2, while
    // "input1" leaves "put1" and gives none.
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

// Kind 0 marks a template that makes no parameter; every other kind counts as one.
bool isParameterTemplate(const GraphCore::PinFamilyMemberTemplate& memberTemplate) { return memberTemplate.kind != 0; }

} // namespace Vostrelle::Quillmere::Serialization
