#pragma once

#include "RelaxedAtomic.h"
#include "Uuid.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vostrelle::GraphCore
{

enum class ParameterType : int
{
    Float = 0,
    Int = 1,
    Bool = 2,
    Text = 3,
    Choice = 4
};

struct ChoiceOption
{
    int value = 0;
    std::string label;

    friend bool operator==(const ChoiceOption&, const ChoiceOption&) = default;
};

// A module's typed setting. Every write goes through the setters, which clamp, round and snap by one set
// of rules and report whether the stored value changed; the id is the registry's key, not a field.
//
// Values driven along cables, by host automation or by MIDI are applied on the audio thread, while edits,
// restores and modules that make one setting bound another change values and ranges on the message thread.
// So the range and number fields are relaxed atomics: either side sees whole values, and a range caught
// half moved (a new minimum with the old maximum) is one the setters already accept. The type and the
// choices are fixed when the parameter is registered; the setters read them on any thread, so they are
// never changed afterwards.
struct Parameter
{
    RelaxedAtomic<float> minimum { 0.0f };
    RelaxedAtomic<float> maximum { 1.0f };
    std::string label;
    std::string unit;
    RelaxedAtomic<float> value { 0.0f };
    ParameterType type = ParameterType::Float;
    RelaxedAtomic<int> intMinimum { 0 };
    RelaxedAtomic<int> intMaximum { 1 };
    RelaxedAtomic<int> intValue { 0 };
    RelaxedAtomic<bool> boolValue { false };
    std::string textValue;
    std::string enumName;
    std::vector<ChoiceOption> choices;
    bool hasPin = false;
    bool inspectorVisible = true;
    bool variantCapture = true;
    bool linkFlag = false;
    uuids::uuid pinUuid;
    bool isFamilyMember = false;
    std::string familyName;
    int familyMemberIndex = -1;

    bool setFloatValue(float x);
    bool setIntValue(int n);
    bool setChoiceValue(int n);
    bool setBoolValue(bool b);
    bool setTextValue(const std::string& s);
};

struct ParameterSpec
{
    std::string id;
    std::string label;
    std::string unit;
    ParameterType type = ParameterType::Float;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    int intMinimum = 0;
    int intMaximum = 1;
    int intDefault = 0;
    bool boolDefault = false;
    std::string textDefault;
    std::string enumName;
    std::vector<ChoiceOption> choices;
    bool hasPin = false;
    uuids::uuid pinGroup;
};

// One item a pin family creates for each of its members: a pin (kind 0) or a parameter (any other kind).
struct PinFamilyMemberTemplate
{
    int kind = 0;
    std::string id;
    std::string label;
    int direction = 0;
    int pinKind = 0;
    uuids::uuid pinGroup;
    ParameterSpec parameter;
};

ParameterSpec makeFloatParameterSpec(std::string id, std::string label, float minimum, float maximum,
                                     float defaultValue, std::string unit);
ParameterSpec makeIntParameterSpec(std::string id, std::string label, int minimum, int maximum, int defaultValue);
ParameterSpec makeBoolParameterSpec(std::string id, std::string label, bool defaultValue);
ParameterSpec makeTextParameterSpec(std::string id, std::string label, std::string defaultText);
ParameterSpec makeChoiceParameterSpec(std::string id, std::string label, std::vector<ChoiceOption> choices,
                                      int defaultValue, std::string enumName);
PinFamilyMemberTemplate makeOutputPinTemplate(std::string id, std::string label, int pinKind,
                                              const uuids::uuid& pinGroup);
PinFamilyMemberTemplate makeParameterPinTemplate(std::string id, std::string label, ParameterSpec parameterSpec,
                                                 const uuids::uuid& pinGroup);
PinFamilyMemberTemplate makeParameterTemplate(std::string id, std::string label, ParameterSpec parameterSpec);

// Non-finite becomes 0; an inverted range is swapped; a value within 1e-9 of a 0 inside the range is 0.
float clampParameterValue(float x, float minimum, float maximum);
juce::String formatParameterNumber(float value, int decimals);
// To the nearest integer, halves away from zero.
int roundHalfAway(float x);

// The parameters of one module: by id (ordered), by pin, and in registration order.
class ParameterRegistry
{
public:
    Parameter* find(std::string_view id);
    const Parameter* find(std::string_view id) const;
    Parameter* findByPin(const uuids::uuid& pin);
    const Parameter* findByPin(const uuids::uuid& pin) const;
    void bindPin(const std::string& id, const uuids::uuid& pin);
    // Takes the parameter out of every look-up. Its record stays allocated, unchanged, for as long as the
    // registry lives: a compiled control runtime that is still running may deliver one more value to it
    // before the chain built without it takes over.
    bool remove(std::string_view id);

    std::map<std::string, Parameter, std::less<>> parameters;
    std::unordered_map<uuids::uuid, std::string> parameterIdsByPin;
    std::vector<std::string> parameterOrder;

private:
    std::vector<std::map<std::string, Parameter, std::less<>>::node_type> removedParameters;
};

} // namespace Vostrelle::GraphCore
