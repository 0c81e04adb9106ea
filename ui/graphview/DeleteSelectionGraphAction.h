#pragma once

#include "GraphEditAction.h"

#include "graphcore/Graph.h"
#include "graphcore/NodeEditorState.h"
#include "serialization/PatchVariants.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// Deleting the selection as one step: the selected modules, the selected cables and every cable that
// touches a deleted module, with what the patch's variants stored for those modules. Everything is captured
// when the step is made; apply and undo only replay it, so undo gives back the same module objects, uuids,
// places in the module and connection orders, the selection and the variant entries. The clone steps use it
// to remove and restore their copies.
class DeleteSelectionGraphAction final : public GraphEditAction
{
public:
    struct DeletedNodeRecord
    {
        uuids::uuid nodeId;
        std::unique_ptr<GraphCore::NodeEditorState> editorState; // holds the module while it is deleted
        std::string name;
        std::optional<std::size_t> moduleIndex;
        bool wasSelected = true;
    };

    struct DeletedEdgeRecord
    {
        GraphCore::Graph::Edge edge;
        std::optional<std::size_t> connectionIndex;
        bool wasSelected = false;
    };

    struct DeletedVariantEntry
    {
        bool inDefaultScope = false;
        bool inCommittedBase = false;
        juce::String variantName; // empty for the two scopes above
        std::size_t entryIndex = 0;
        Serialization::VariantScopeEntry entry;
    };

    // Captures the view's selection now.
    explicit DeleteSelectionGraphAction(GraphViewComponent& view);

    juce::String getName() const override;
    int getSizeInUnits() const override;
    bool apply(GraphViewComponent& view) override;
    bool undo(GraphViewComponent& view) override;

    bool isEmpty() const noexcept { return nodes.empty() && edges.empty(); }
    const std::vector<DeletedNodeRecord>& getNodeRecords() const noexcept { return nodes; }
    const std::vector<DeletedEdgeRecord>& getEdgeRecords() const noexcept { return edges; }
    const std::vector<DeletedVariantEntry>& getVariantEntries() const noexcept { return variantEntries; }

private:
    std::vector<DeletedNodeRecord> nodes;
    std::vector<DeletedEdgeRecord> edges;
    std::vector<DeletedVariantEntry> variantEntries;
};

} // namespace Vostrelle::Quillmere::UI
