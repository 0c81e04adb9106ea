/*
 * Builds diffusion modules through the registry and edits their parameters by id, for a whole
 * module or for one of its sections. The setters go through the module's own parameter calls, so
 * an edit takes the same path as one made in the program.
 */
#pragma once

#include "processors/phase/PhaseModuleRig.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Testing
{

// Host input 1 -> one diffusion module -> host output 1, compiled into the real chain.
template <typename Module>
using DiffusionRig = PhaseModuleRig<Module>;

// Returns null when the created processor is not a Module, so callers that are unsure of the type
// id should check.
template <typename Module>
std::shared_ptr<Module> makeModule(GraphCore::Graph& graph, const char* typeId)
{
    return std::dynamic_pointer_cast<Module>(GraphCore::createProcessorByType(&graph, typeId));
}

// A user's edit of one parameter, whatever its type.
inline void setParameter(GraphCore::NodeProcessor& module, const std::string& id, float value,
                         int source = GraphCore::ParameterChangeUser)
{
    auto* parameter = module.parameters.find(id);
    // A fatal assertion leaves only this helper; the calling test carries on.
    ASSERT_NE(parameter, nullptr) << id;
    if (parameter->type == GraphCore::ParameterType::Float)
        module.setParameterFloat(parameter, value, source);
    else
        module.setParameterInt(parameter, static_cast<int>(value), source);
}

// Section `section`'s (from 0) "delayamt" or "g".
inline GraphCore::Parameter* sectionParameter(GraphCore::NodeProcessor& module, int section, const char* templateId)
{
    return module.parameters.find(GraphCore::makePinFamilyMemberId("delays", section, templateId));
}

inline void setSection(GraphCore::NodeProcessor& module, int section, const char* templateId, float value,
                       int source = GraphCore::ParameterChangeUser)
{
    // The type is not looked at here, so this suits float templates only.
    auto* parameter = sectionParameter(module, section, templateId);
    ASSERT_NE(parameter, nullptr) << section << templateId;
    module.setParameterFloat(parameter, value, source);
}

} // namespace Vostrelle::Quillmere::Testing
