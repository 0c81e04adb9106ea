#pragma once

// Modules whose range of one value follows another of their values (a delay goes as far as its longest
// delay), each with settings a user may store beyond the range the module has as it is made: the bounding
// values widen the range and the bounded ones use it.

#include "graphcore/NodeProcessor.h"
#include "graphcore/PinFamily.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Vostrelle::Testing
{

// One stored value; with a family, the value of that key on every member of the family, the n-th member
// holding `value` + n so that a member landing on another's value shows.
struct StoredSetting
{
    std::string id;
    float value = 0.0f;
    std::string family;
};

struct BoundedValueCase
{
    std::string type;
    std::vector<StoredSetting> bounds;
    std::vector<StoredSetting> bounded;
};

inline void PrintTo(const BoundedValueCase& c, std::ostream* out) { *out << c.type; }

inline std::vector<BoundedValueCase> boundedValueCases()
{
    return {
        { "DelayProcessor", { { "maxdelay", 5000.0f } }, { { "delayamt", 3000.0f } } },
        { "ModDelayProcessor", { { "maxdelay", 5000.0f } }, { { "delayamt", 3000.0f }, { "modamt", 2500.0f } } },
        { "MicroDelayProcessor", { { "maxdelay", 5000.0f } }, { { "delayamt", 3000.0f } } },
        { "ReverseDelayProcessor", { { "maxdelay", 5000.0f } }, { { "reverseamount", 2000.0f } } },
        { "ReverseShiftProcessor", { { "maxdelay", 5000.0f } }, { { "delay_ctl", 3000.0f }, { "length_ctl", 4000.0f } } },
        { "ReverbProcessor", { { "maxdelay", 8000.0f } }, { { "delay", 300.0f, "delayLines" } } },
        { "LoopSamplerProcessor", { { "maxcapture", 20000.0f } }, { { "capturelength", 15000.0f } } },
        { "MultiOutputScaler", { { "inmin", -50.0f }, { "inmax", 300.0f } }, { { "in", 250.0f } } },
        { "MultiOutputRangeMapper", { { "inmin", -5.0f }, { "inmax", 10.0f } }, { { "in", -3.0f } } },
    };
}

struct StoredParameter
{
    std::string id;
    GraphCore::Parameter* parameter = nullptr;
    float value = 0.0f;
};

// The parameters a setting names, each with the value it stores.
inline std::vector<StoredParameter> parametersOf(GraphCore::NodeProcessor& module, const StoredSetting& setting)
{
    std::vector<StoredParameter> found;
    if (setting.family.empty())
    {
        found.push_back({ setting.id, module.parameters.find(setting.id), setting.value });
        return found;
    }
    if (const auto* family = module.findPinFamily(setting.family))
        for (std::size_t n = 0; n < family->members.size(); ++n)
            if (const auto id = family->members[n].parameters.find(setting.id); id != family->members[n].parameters.end())
                found.push_back({ id->second, module.parameters.find(id->second),
                                  setting.value + static_cast<float>(n) });
    return found;
}

// Every parameter id the case stores, bounding ones first.
inline std::vector<std::string> storedIds(GraphCore::NodeProcessor& module, const BoundedValueCase& c)
{
    std::vector<std::string> ids;
    for (const auto* list : { &c.bounds, &c.bounded })
        for (const auto& setting : *list)
            for (const auto& stored : parametersOf(module, setting))
                ids.push_back(stored.id);
    return ids;
}

// As the inspector sets them: one value at a time, the range widened before it is used.
inline void setOneAtATime(GraphCore::NodeProcessor& module, const BoundedValueCase& c)
{
    for (const auto* list : { &c.bounds, &c.bounded })
        for (const auto& setting : *list)
            for (const auto& stored : parametersOf(module, setting))
                module.setParameterFloat(stored.parameter, stored.value, GraphCore::ParameterChangeUser);
}

// Whether the module holds every value the case stores.
inline ::testing::AssertionResult holdsStoredValues(GraphCore::NodeProcessor& module, const BoundedValueCase& c)
{
    for (const auto* list : { &c.bounds, &c.bounded })
        for (const auto& setting : *list)
        {
            const auto parameters = parametersOf(module, setting);
            if (parameters.empty())
                return ::testing::AssertionFailure() << c.type << " has no \"" << setting.id << "\"";
            for (const auto& stored : parameters)
            {
                if (stored.parameter == nullptr)
                    return ::testing::AssertionFailure() << c.type << " has no \"" << stored.id << "\"";
                if (stored.parameter->value != stored.value)
                    return ::testing::AssertionFailure() << c.type << " \"" << stored.id << "\" is "
                                                         << stored.parameter->value.load() << ", stored " << stored.value;
            }
        }
    return ::testing::AssertionSuccess();
}

} // namespace Vostrelle::Testing
