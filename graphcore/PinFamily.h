#pragma once

#include "Parameter.h"
#include "Uuid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vostrelle::GraphCore
{

// One member of a pin family: the pins and parameters its templates made, keyed by template id.
struct PinFamilyMember
{
    int serial = 0;
    std::unordered_map<std::string, uuids::uuid> inputPins;
    std::unordered_map<std::string, uuids::uuid> outputPins;
    std::unordered_map<std::string, std::string> parameters;
};

// A set of identical members whose count the user changes within bounds (a mixer's "inputs").
struct PinFamilyDefinition
{
    std::string name;
    std::string label;
    std::string prefix;
    int minimum = 0;
    int maximum = 0;
    int count = 0;
    int step = 1;
    bool inspectorControls = true;
    std::vector<PinFamilyMemberTemplate> templates;
    int nextMemberSerial = 0;
    std::vector<PinFamilyMember> members;
};

// 64-bit FNV-1a over the name's bytes.
struct PinFamilyNameHash
{
    std::size_t operator()(std::string_view name) const noexcept
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : name)
        {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        return static_cast<std::size_t>(hash);
    }
};

using PinFamilyMap = std::unordered_map<std::string, PinFamilyDefinition, PinFamilyNameHash>;

// "inputs", 0, "gain" → "inputs[1].gain".
std::string makePinFamilyMemberId(const std::string& familyName, int position, const std::string& templateId);

} // namespace Vostrelle::GraphCore
