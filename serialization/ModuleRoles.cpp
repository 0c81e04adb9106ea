/*
 * Tells by dynamic_cast which role a module plays and gives access to a submodule's inner graph,
 * so that callers such as the tree writer need not know the concrete processor classes.
 */
#include "ModuleRoles.h"

#include "GraphStateJson.h"

#include "host/IHostAutomationSource.h"
#include "host/ISteppable.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/KnobProcessor.h"

namespace Vostrelle::Quillmere::Serialization
{

static_assert(maximumGraphNestingDepth == Processors::maximumSubmoduleNesting,
              "a stored form must not nest deeper than submodules may");

bool isSteppableModule(const GraphCore::NodeProcessor& module)
{
    return dynamic_cast<const Host::ISteppable*>(&module) != nullptr;
}

bool isHostAutomationSourceModule(const GraphCore::NodeProcessor& module)
{
    return dynamic_cast<const Host::IHostAutomationSource*>(&module) != nullptr;
}

bool isKnobModule(const GraphCore::NodeProcessor& module)
{
    return dynamic_cast<const Processors::KnobProcessor*>(&module) != nullptr;
}

std::optional<NestedGraphScope> findNestedGraphScope(GraphCore::NodeProcessor& module)
{
    auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(&module);
    if (submodule == nullptr)
        return std::nullopt;
    // The pointers lead to members of the submodule itself, so the scope is usable only as long as
    // that module lives.
    NestedGraphScope scope;
    scope.graph = &submodule->nestedGraph;
    scope.editorStates = &submodule->nodeEditorStates;
    scope.settings = &submodule->settings;
    scope.owner = submodule;
    // Captures nothing, which lets it convert to the plain function pointer in the struct. The
    // owner is passed in and its type tested again; a module of another type is left alone.
    scope.rebuildOuterPins = [](GraphCore::NodeProcessor& owner) {
        if (auto* typed = dynamic_cast<Processors::SubmoduleProcessor*>(&owner))
            typed->rebuildPinsFromPorts(false);
    };
    return scope;
}

} // namespace Vostrelle::Quillmere::Serialization
