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
    std::vector<const StructureLocks*> held;
    std::vector<std::function<void()>> deferred;
};

EditsOfThisThread& editsOfThisThread()
{
    thread_local EditsOfThisThread edits;
    return edits;
}

// Runs outside every edit of the thread: an action that edits again runs what its own edit puts off as that
// edit closes, and a graph notice it sends goes to the listeners at once.
void runDeferredActions(EditsOfThisThread& edits)
{
    auto actions = std::move(edits.deferred);
    edits.deferred.clear();
    for (auto& action : actions)
        if (action)
            action();
}
} // namespace

ModuleStructureEdit::ModuleStructureEdit(const NodeProcessor& module)
{
    auto* graph = module.graph;
    open(graph != nullptr && module.joinedGraph.load() ? graph->structureLocks() : nullptr);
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
        runDeferredActions(edits);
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
    return editsOfThisThread().depth > 0;
}

} // namespace Vostrelle::GraphCore
