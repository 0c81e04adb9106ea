#pragma once

#include "Uuid.h"

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::GraphCore
{

// A module's typed parameter. The pin that drives it, when it has one, is `pin`; `linkFlag` asks the
// source module of a connection into that pin to agree through `pinLinkFlag`.
struct Parameter
{
    std::string id;
    uuids::uuid pin;
    bool linkFlag = false;
};

// The parameters a module declares, in declaration order.
class ParameterRegistry
{
public:
    Parameter* add(std::unique_ptr<Parameter> parameter);
    Parameter* find(const std::string& id) const;
    Parameter* findByPin(const uuids::uuid& pinId) const;
    const std::vector<std::unique_ptr<Parameter>>& all() const noexcept { return parameters; }

private:
    std::vector<std::unique_ptr<Parameter>> parameters;
};

} // namespace Vostrelle::GraphCore
