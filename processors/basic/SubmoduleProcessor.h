#pragma once

#include "SubmodulePortProcessor.h"

#include "graphcore/GraphSettings.h"
#include "graphcore/Graph.h"
#include "graphcore/NodeEditorState.h"
#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string submoduleProcessorTypeId;

// Levels of graphs that nesting may reach, the top-level graph being level 1. Flattening compiles no
// deeper level, and copying, re-attaching and restoring submodules stop at the same depth.
inline constexpr int maximumSubmoduleNesting = 64;

// Why a submodule was refused: reported by the code that asked for the copy or the restore.
inline constexpr const char* submoduleNestingLimitMessage =
    "Submodules are nested more than 64 levels deep (or contain themselves); the nested levels cannot be copied.";

// Ties one pin of the submodule to the port module inside that it mirrors.
struct BoundaryPort
{
    uuids::uuid outerPin;
    uuids::uuid innerNode;
    uuids::uuid innerPin;
    SubmodulePortKind portKind = SubmodulePortAudioIn;

    friend bool operator==(const BoundaryPort&, const BoundaryPort&) = default;
};

// A module holding a whole patch level of its own. It never processes audio: the compile worker dissolves
// it into the modules of its nested graph. What it provides is structure: the nested graph sharing the
// enclosing transport, the forwarding of commands and notices to the enclosing graph, and one pin of its
// own per port module inside.
struct SubmoduleProcessor : GraphCore::NodeProcessor, GraphCore::Graph::Listener
{
    explicit SubmoduleProcessor(GraphCore::Graph* owner);
    ~SubmoduleProcessor() override;

    void setGraph(GraphCore::Graph* newGraph) override;
    std::string getDisplayName() const override;
    std::string getTitle() const override;
    std::string getTypeName() const override;
    void saveExtraState(juce::ValueTree& state) const override;
    void loadExtraState(const juce::ValueTree& state) override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    // Empty when the submodule has no graph, or when its nesting passes the limit (see fitsNestingLimit).
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void declarePins() override;

    // Graph::Listener, on the nested graph.
    void graphChanged(const GraphCore::GraphChange& change) override;
    void parameterValueChanged(GraphCore::NodeProcessor* module, GraphCore::Parameter* parameter,
                               const std::string& parameterId) override;

    // Makes the submodule's pins match the port modules of the nested graph. Call it with `notify` false
    // after filling the nested graph directly (restore, submodule file).
    void rebuildPinsFromPorts(bool notify);

    // Number of graph levels this submodule holds, its own nested graph being one; empty when that passes
    // `limit` or when a submodule holds a graph that encloses it.
    std::optional<int> nestedLevelCount(int limit = maximumSubmoduleNesting - 1) const;

    // True when the nested levels fit below a submodule that sits on `enclosingLevel` (1 = top level).
    bool fitsNestingLimit(int enclosingLevel = 1) const;

    GraphCore::Graph nestedGraph;
    GraphCore::NodeEditorStateMap nodeEditorStates;
    GraphCore::GraphSettings settings;
    // While the submodule is in a graph, replaced whole under that graph's structure mutex, under which the
    // compile worker reads it.
    std::vector<BoundaryPort> boundaryPorts;
    // Ports on their way back into the nested graph (an undone delete), on the message thread: a port module
    // that arrives while its record is here gets its old outer pin uuid again, so that the cables kept for
    // that pin in the level above find it. Whoever fills it empties it once the modules are back.
    std::vector<BoundaryPort> returningPorts;
    std::string submoduleName { "Submodule" };
    bool suppressNestedChanges = false;

private:
    void copyNestedGraphFrom(const SubmoduleProcessor& source);
    bool ensureUniqueNestedNodeNames();
    bool setBuiltinGroupPinOrder(GraphCore::PinSide side, const std::vector<uuids::uuid>& order);
    void publishPins(std::vector<BoundaryPort> records);

    // The graph the dispatch hook forwards to; the hook may run on any thread.
    std::atomic<GraphCore::Graph*> forwardTarget { nullptr };
    // Forwarding calls of the hook in progress through this submodule, on any thread.
    std::atomic<int> forwardingDepth { 0 };
};

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
