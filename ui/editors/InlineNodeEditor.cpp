/*
 * Links an editor component to the graph view that records its edits. The editor climbs its JUCE
 * parents, by way of the node box or directly, until it finds the view, which does the undoable
 * work; a caller that already holds the view skips the climb. No state is kept here: the parents
 * are looked up again on each call, so an editor taken out of its node stops recording.
 */
#include "InlineNodeEditor.h"

#include "ui/graphview/GraphViewComponent.h"
#include "ui/graphview/NodeComponent.h"

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Drops null pointers and empty strings and keeps the order, so { "a", "", nullptr, "b" } becomes
// { "a", "b" }; duplicates stay.
std::vector<std::string> nonEmptyIds(const std::vector<const char*>& parameterIds)
{
    std::vector<std::string> ids;
    ids.reserve(parameterIds.size());
    for (const char* id : parameterIds)
        if (id != nullptr && *id != '\0')
            ids.emplace_back(id);
    return ids;
}

NodeComponent* enclosingNode(juce::Component& editor)
{
    return editor.findParentComponentOfClass<NodeComponent>();
}
} // namespace

void commitParameterChangeFromEditor(juce::Component& editor, const std::string& parameterId, const juce::var& before,
                                     const juce::var& after)
{
    auto* node = enclosingNode(editor);
    if (node == nullptr)
        return;
    if (auto* view = node->findParentComponentOfClass<GraphViewComponent>())
        view->commitParameterChange(node->node.get(), parameterId, before, after, false);
}

bool changeParameterTableFromEditor(juce::Component& editor, GraphCore::NodeProcessor& module,
                                    const std::function<bool()>& change)
{
    auto* view = editor.findParentComponentOfClass<GraphViewComponent>();
    // Without a view the change still runs and its own result is returned, so the edit is not lost
    // outside a graph.
    return view != nullptr ? view->changeParameterTable(module, change) : change();
}

bool revertParametersFromEditor(juce::Component& editor, GraphCore::NodeProcessor* module,
                                const std::vector<const char*>& parameterIds)
{
    if (module == nullptr)
        return false;
    auto* node = enclosingNode(editor);
    if (node == nullptr)
        return false;
    auto* view = node->findParentComponentOfClass<GraphViewComponent>();
    if (view == nullptr)
        return false;
    return view->revertParametersUndoable(module, nonEmptyIds(parameterIds));
}

bool revertParameterIdsUndoable(GraphViewComponent& view, GraphCore::NodeProcessor* module,
                                const std::vector<const char*>& parameterIds)
{
    if (module == nullptr)
        return false;
    return view.revertParametersUndoable(module, nonEmptyIds(parameterIds));
}

} // namespace Vostrelle::Quillmere::UI
