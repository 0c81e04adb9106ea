#pragma once

#include "graphcore/NodeProcessor.h"
#include "graphcore/Parameter.h"
#include "graphcore/PinFamily.h"
#include "graphcore/VarConversion.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{

// Replaces the live value a graph writer stores for one parameter: called with the module's uuid, the id the
// parameter is registered under and the parameter; no value keeps the live one.
using ParameterValueOverride = std::function<std::optional<juce::var>(
    const uuids::uuid& moduleId, const std::string& parameterId, const GraphCore::Parameter& parameter)>;

// Sets the tree's "value" to the parameter's stored value: double (the float widened), int, bool, text, or the
// chosen choice's own value.
void writeParameterValueProperty(const GraphCore::Parameter& parameter, juce::ValueTree& tree);
juce::var parameterToStoredVar(const GraphCore::Parameter& parameter);

// Applies the tree's "value", converted by the parameter's type, through the module's setters as a restored
// value: the module hears of a real change, the graph does not. A tree without "value" changes nothing, and
// neither does an empty text (never written, so it reads as missing).
void applyStoredParameterValue(GraphCore::NodeProcessor& module, GraphCore::Parameter& parameter,
                               const juce::ValueTree& tree);
void applyStoredParameterVar(GraphCore::NodeProcessor& module, GraphCore::Parameter& parameter,
                             const juce::var& value);

// Queues one typed change of `parameter` in the calling thread's parameter-change batch (applied at once when
// the thread has no batch open): a reader that opens one around a module's values lands them together, so that
// a value whose range another of them sets lands whole whichever comes first.
void setParameterFromVar(GraphCore::NodeProcessor& module, GraphCore::Parameter& parameter, const juce::var& value,
                         int source);

// The persistence filter: true when the value is not written. With an override value, that value is judged
// instead of the live one.
bool isParameterValueSkipped(const GraphCore::NodeProcessor& module, const std::string& parameterId,
                             const GraphCore::Parameter& parameter, const std::optional<juce::var>& overrideValue);

// Every parameter counts as persistent: the parameter record carries no flag that takes one out.
bool isParameterPersistent(const GraphCore::Parameter& parameter);

// The declared ids that are registered, in declaration order, then every other registered id in byte order.
std::vector<std::string> enumerateParameterIds(const GraphCore::NodeProcessor& module);

// One entry of a stored parameter list: binding-state keys are left to the binding state, "automationstep"
// falls back to "step", a step of 0 or less (never written) counts as missing, unknown keys are ignored.
void applyStoredParameterEntry(GraphCore::NodeProcessor& module, const std::string& key, const juce::var& value);

// "in" + (index + 1), or the family's name in place of an empty member prefix.
std::string makeFamilyMemberKey(const GraphCore::PinFamilyDefinition& family, int index);
// The zero-based member index of a member key; none for any other text, for member 0 and for numbers
// beyond the 32-bit range. The caller checks the index against the member count.
std::optional<int> parseFamilyMemberKey(const GraphCore::PinFamilyDefinition& family, std::string_view text);
// How a member's parameter made from this template is keyed inside its member.
const std::string& memberParameterKey(const GraphCore::PinFamilyMemberTemplate& memberTemplate);
bool isParameterTemplate(const GraphCore::PinFamilyMemberTemplate& memberTemplate);

// Conversions of stored values that cannot overflow; graphcore's modules read their own stored state with the
// same ones.
using GraphCore::parseLeadingInteger;
using GraphCore::storedVarToBool;
using GraphCore::storedVarToDouble;
using GraphCore::storedVarToFloat;
using GraphCore::storedVarToInt;
using GraphCore::storedVarToText;

// One or more decimal digits and nothing else, within the 32-bit signed range.
std::optional<int> parseDecimalDigits(std::string_view text);

juce::String toJuceString(const std::string& text);
std::string toStdString(const juce::String& text);

} // namespace Vostrelle::Quillmere::Serialization
