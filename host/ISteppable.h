#pragma once

#include "graphcore/Parameter.h"

#include <cmath>
#include <optional>

namespace Vostrelle::Quillmere::Host
{

// A module whose value moves in steps: the stored forms and the editors read its step parameter.
class ISteppable
{
public:
    virtual ~ISteppable() = default;

    virtual GraphCore::Parameter* getStepParameter() = 0;
    virtual const GraphCore::Parameter* getStepParameter() const = 0;

    // The step when there is a parameter holding a finite value above 0; empty otherwise.
    std::optional<float> getStepSize() const
    {
        const auto* parameter = getStepParameter();
        if (parameter == nullptr)
            return std::nullopt;
        const float step = parameter->value;
        if (! std::isfinite(step) || step <= 0.0f)
            return std::nullopt;
        return step;
    }
};

} // namespace Vostrelle::Quillmere::Host
