#include "Parameter.h"

namespace Vostrelle::GraphCore
{

Parameter* ParameterRegistry::add(std::unique_ptr<Parameter> parameter)
{
    if (parameter == nullptr)
        return nullptr;
    parameters.push_back(std::move(parameter));
    return parameters.back().get();
}

Parameter* ParameterRegistry::find(const std::string& id) const
{
    for (const auto& p : parameters)
        if (p->id == id)
            return p.get();
    return nullptr;
}

Parameter* ParameterRegistry::findByPin(const uuids::uuid& pinId) const
{
    if (pinId.is_nil())
        return nullptr;
    for (const auto& p : parameters)
        if (p->pin == pinId)
            return p.get();
    return nullptr;
}

} // namespace Vostrelle::GraphCore
