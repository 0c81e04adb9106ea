#pragma once

#include "graphcore/NodeProcessor.h"
#include "graphcore/Uuid.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

// What the control math modules share. Included by their sources and bases only.
namespace Vostrelle::Quillmere::Processors::ControlSupport
{

// The bound of every value a control module offers or stores: 2^24, beyond which floats skip integers.
inline constexpr float controlValueLimit = 16777216.0f;

// A value fit to offer: a non-finite one is 0, any other is held within ±2^24.
inline float sanitisedControlValue(float value) noexcept
{
    if (! std::isfinite(value))
        return 0.0f;
    return std::clamp(value, -controlValueLimit, controlValueLimit);
}

// The batch handler of a module whose outputs the runtime reads again after its deliveries: each change is
// taken as a single one would be, and nobody else needs telling (no listeners, no push along edges).
inline void applyEachParameterChange(GraphCore::NodeProcessor& module,
                                     std::span<const GraphCore::ParameterChange> changes)
{
    for (const auto& change : changes)
        module.parameterChanged(change.parameter, change.source);
}

// The parameter a family member made from the template `key`, or null; const as the module is.
template <typename Module>
auto* memberParameter(Module& module, const GraphCore::PinFamilyMember& member, const char* key)
{
    const auto id = member.parameters.find(key);
    return id == member.parameters.end() ? nullptr : module.parameters.find(id->second);
}

// Gives each member of `to`'s family the values of the parameters `keys` of the member at the same place
// in `from`'s, as a clone does: stored without telling anyone.
inline void copyMemberValues(const GraphCore::NodeProcessor& from, GraphCore::NodeProcessor& to,
                             const std::string& familyName, std::initializer_list<const char*> keys)
{
    const auto* source = from.findPinFamily(familyName);
    const auto* target = to.findPinFamily(familyName);
    if (source == nullptr || target == nullptr)
        return;
    for (std::size_t i = 0; i < std::min(source->members.size(), target->members.size()); ++i)
        for (const char* key : keys)
        {
            const auto* value = memberParameter(from, source->members[i], key);
            auto* copy = memberParameter(to, target->members[i], key);
            if (value != nullptr && copy != nullptr)
                copy->setFloatValue(value->value);
        }
}

// A pin id that one thread rewrites while another compares against it. A comparison that overlaps a
// rewrite may see half of each id and then matches neither: it is only ever made against entries that are
// leaving, whose answer no longer matters.
class AtomicPinId
{
public:
    void store(const uuids::uuid& pin) noexcept
    {
        const auto& b = pin.bytes();
        high.store(pack(b, 0), std::memory_order_relaxed);
        low.store(pack(b, 8), std::memory_order_relaxed);
    }

    bool matches(const uuids::uuid& pin) const noexcept
    {
        const auto& b = pin.bytes();
        return high.load(std::memory_order_relaxed) == pack(b, 0) && low.load(std::memory_order_relaxed) == pack(b, 8);
    }

private:
    static std::uint64_t pack(const std::array<std::uint8_t, 16>& bytes, std::size_t first) noexcept
    {
        std::uint64_t word = 0;
        for (std::size_t i = first; i < first + 8; ++i)
            word = (word << 8) | bytes[i];
        return word;
    }

    std::atomic<std::uint64_t> high { 0 };
    std::atomic<std::uint64_t> low { 0 };
};

} // namespace Vostrelle::Quillmere::Processors::ControlSupport
