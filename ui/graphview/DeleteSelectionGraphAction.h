#pragma once

#include "GraphEditAction.h"

#include "graphcore/Graph.h"
#include "graphcore/NodeEditorState.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/PatchVariants.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// What the base scopes and the variants hold for some modules of the shown level, while those modules are out
// of the patch (deleted, or their add undone): taken out as they leave, so that no save or comparison counts a
// module the patch does not have, and put back when an undo or a redo brings them again.
class ModuleVariantEntries
{
public:
    // Takes the modules' entries out of the default scope, the committed base and every variant, and notes
    // whether the base or which variant is chosen now.
    void takeOut(GraphViewComponent& view, const std::vector<uuids::uuid>& modules);
    // Puts the entries back where they were, in each variant that held them whatever it is called now. When
    // another entry is chosen than when they left, the modules take its values (the base's where it holds
    // none) rather than the ones they left with.
    void putBack(GraphViewComponent& view);

private:
    enum class Holder
    {
        defaultScope,
        committedBase,
        variant
    };
    struct TakenEntry
    {
        Holder holder = Holder::defaultScope;
        std::uint64_t variant = 0; // the variant's identity, for Holder::variant
        std::size_t index = 0;
        Serialization::VariantScopeEntry entry;
    };

    std::vector<uuids::uuid> moduleIds;
    std::vector<TakenEntry> entries;
    // 0 for the base, else the chosen variant's identity; empty when the view cannot tell.
    std::optional<std::uint64_t> chosenWhenOut;
};

// Deleting the selection as one step: the selected modules, the selected cables and every cable that
// touches a deleted module, with what the patch's variants stored for those modules. The modules and cables
// are captured when the step is made; apply and undo only replay them, so undo gives back the same module
// objects, uuids, places in the module and connection orders and the selection. The variant entries are those
// held when the modules last left. The clone steps use it to remove and restore their copies.
// A port module deleted inside a submodule takes the submodule's outer pin and the cables on it in the level
// above with it; undo gives that pin back under its uuid, with those cables.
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

    // Captures the view's selection now.
    explicit DeleteSelectionGraphAction(GraphViewComponent& view);

    juce::String getName() const override;
    int getSizeInUnits() const override;
    bool apply(GraphViewComponent& view) override;
    bool undo(GraphViewComponent& view) override;

    bool isEmpty() const noexcept { return nodes.empty() && edges.empty(); }
    const std::vector<DeletedNodeRecord>& getNodeRecords() const noexcept { return nodes; }
    const std::vector<DeletedEdgeRecord>& getEdgeRecords() const noexcept { return edges; }

private:
    std::vector<DeletedNodeRecord> nodes;
    std::vector<DeletedEdgeRecord> edges;
    ModuleVariantEntries variantEntries;
    // The shown submodule's pins of the deleted ports, and the cables on them in the level above.
    std::vector<Processors::BoundaryPort> outerPins;
    std::vector<DeletedEdgeRecord> outerEdges;
};

} // namespace Vostrelle::Quillmere::UI
