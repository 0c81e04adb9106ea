#include "ModuleStructure.h"

#include "Graph.h"
#include "NodeProcessor.h"

#include <algorithm>

namespace Vostrelle::GraphCore
{
namespace
{
// What one thread's open edits hold and what they put off.
struct EditsOfThisThread
{
    int depth = 0;
    // While the outermost edit's notices run, `depth` counts one more than the edits open.
    bool notifying = false;
    std::vector<const StructureLocks*> held;
    std::vector<std::function<void()>> deferred;
};

EditsOfThisThread& editsOfThisThread()
{
    thread_local EditsOfThisThread edits;
    return edits;
}

void runDeferredActions(EditsOfThisThread& edits)
{
    // An action may edit again: what that edit puts off runs here too, after the actions before it.
    while (! edits.deferred.empty())
    {
        auto actions = std::move(edits.deferred);
        edits.deferred.clear();
        for (auto& action : actions)
            if (action)
                action();
    }
}
} // namespace

ModuleStructureEdit::ModuleStructureEdit(const NodeProcessor& module)
{
    auto* graph = module.graph;
    open(graph != nullptr && module.inGraph.load() ? graph->structureLocks() : nullptr);
}

ModuleStructureEdit::ModuleStructureEdit(Graph* graph)
{
    open(graph != nullptr ? graph->structureLocks() : nullptr);
}

void ModuleStructureEdit::open(std::shared_ptr<StructureLocks> locks)
{
    auto& edits = editsOfThisThread();
    ++edits.depth;
    if (locks == nullptr || std::find(edits.held.begin(), edits.held.end(), locks.get()) != edits.held.end())
        return;
    taken = locks->enter();
    edits.held.push_back(locks.get());
    held = std::move(locks);
}

ModuleStructureEdit::~ModuleStructureEdit()
{
    auto& edits = editsOfThisThread();
    if (held != nullptr)
    {
        held->leave(taken);
        if (const auto it = std::find(edits.held.begin(), edits.held.end(), held.get()); it != edits.held.end())
            edits.held.erase(it);
    }
    if (--edits.depth == 0)
    {
        // Counted as open while the actions run, so that an action's own notices run in turn, not nested.
        ++edits.depth;
        edits.notifying = true;
        runDeferredActions(edits);
        edits.notifying = false;
        --edits.depth;
    }
}

void afterModuleStructureEdit(std::function<void()> action)
{
    auto& edits = editsOfThisThread();
    if (edits.depth == 0)
    {
        if (action)
            action();
        return;
    }
    edits.deferred.push_back(std::move(action));
}

bool isInsideModuleStructureEdit() noexcept
{
    // A notice that runs once the locks are released is outside the edit: a graph notice it sends goes to the
    // listeners then, rather than being put off again behind itself for ever.
    const auto& edits = editsOfThisThread();
    return edits.depth > (edits.notifying ? 1 : 0);
}

} // namespace Vostrelle::GraphCore
