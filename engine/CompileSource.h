#pragma once

#include "graphcore/Graph.h"
#include "graphcore/LevelReads.h"
#include "graphcore/NodeProcessor.h"
#include "graphcore/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Vostrelle::Quillmere::Engine
{

using UuidSet = std::unordered_set<uuids::uuid>;
using ModuleOrderIndex = std::unordered_map<uuids::uuid, std::size_t>;

// One (node, pin) pair. Nil when either half is nil: such a pair names nothing.
struct NodePinEndpoint
{
    uuids::uuid node;
    uuids::uuid pin;

    bool isNil() const noexcept { return node.is_nil() || pin.is_nil(); }
    friend bool operator==(const NodePinEndpoint&, const NodePinEndpoint&) = default;
};

using EndpointList = std::vector<NodePinEndpoint>;
using EndpointAliasMap = std::unordered_map<std::string, EndpointList>;

// The graph the stages compile when the live graph holds submodules: every ordinary module of every level,
// the same objects, wired to each other directly. Its own transport is never used; the modules keep their
// own graph pointers.
struct FlattenedGraph : GraphCore::Graph
{
    FlattenedGraph() : GraphCore::Graph(nullptr) {}

    ModuleOrderIndex moduleOrderIndex;
    // Keyed by makeNodePinKey text: the flattened sources that carry the signal of a pin that may no
    // longer exist after flattening (an outer submodule pin, a port pin, an edge end).
    EndpointAliasMap endpointAliases;
    // Keyed by an edge uuid's text: the flattened sources that carry the signal of that edge.
    EndpointAliasMap edgeAliases;
    // The submodules whose nested levels hold the flattened modules. A module reads its own level through
    // its graph pointer as it runs, so every product built from this copy keeps them for as long as it holds
    // modules, even when the window or a restore has let go of them meanwhile.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> levelOwners;
};

// What flattening knows about one pin of a submodule boundary while it dissolves a level.
struct PortLinks
{
    EndpointList sources;
    EndpointList sinks;
    EndpointList aliases;
    std::vector<uuids::uuid> dissolvedEdges;
    // For an input pin of the boundary: the output pins of the same boundary that it is wired to straight
    // through, so that a signal entering there leaves there unchanged.
    EndpointList passTo;
};

using PortLinkTable = std::unordered_map<uuids::uuid, PortLinks>;

// Port kinds of the submodule port modules; even values are inputs of the submodule.
enum SubmodulePortKindValue : std::int32_t
{
    PortKindAudioIn = 0,
    PortKindAudioOut = 1,
    PortKindModIn = 2,
    PortKindModOut = 3,
    PortKindParamIn = 4,
    PortKindParamOut = 5
};

bool isInputPortKind(std::int32_t portKind) noexcept;

// The tie between one outer pin of a submodule and the port module inside that it mirrors.
struct FlattenBoundaryPort
{
    uuids::uuid outerPin;
    uuids::uuid innerNode;
    uuids::uuid innerPin;
    std::int32_t portKind = 0;
};

// How flattening treats one module. Taken while the module's graph is locked, so a submodule's port table
// is copied whole, never half rebuilt.
struct FlattenRole
{
    enum Kind
    {
        OrdinaryModule,
        Submodule,
        SubmodulePort
    };

    Kind kind = OrdinaryModule;
    // Submodule: the nested level and a copy of its boundary table.
    GraphCore::Graph* nestedGraph = nullptr;
    std::vector<FlattenBoundaryPort> boundaryPorts;
    // Submodule port: its kind.
    std::int32_t portKind = 0;
};

using FlattenClassifier = FlattenRole (*)(GraphCore::NodeProcessor& module);

// The classifier every compile uses: a SubmoduleProcessor is a submodule, any SubmodulePortProcessor a port,
// everything else an ordinary module. A graph holding either is flattened.
FlattenRole describeForFlattening(GraphCore::NodeProcessor& module);

struct FlattenContext
{
    std::vector<const GraphCore::Graph*> path;
    int depth = 0;
    std::size_t runningIndex = 0;
    FlattenClassifier classify = &describeForFlattening;
};

// Levels 1 to 64 are flattened (the live graph is level 1); deeper ones are refused.
inline constexpr int maximumFlattenDepth = 64;

// What one compile pass compiles from. Lives for one pass; dropping it drops the flattened graph's shares of
// the modules, which live on in the live graph.
struct CompileSource
{
    GraphCore::Graph* liveGraph = nullptr;
    std::unique_ptr<FlattenedGraph> flattenedGraph;
    ModuleOrderIndex moduleOrderIndex;

    // What compileSnapshot took last, for the channel counts beside it.
    mutable std::shared_ptr<const struct GraphCompileSnapshot> snapshot;
    mutable int snapshotInputs = 0;
    mutable int snapshotOutputs = 0;

    // The flattened graph when there is one, otherwise the live graph; null for an empty source.
    GraphCore::Graph* graph() const noexcept
    {
        return flattenedGraph != nullptr ? static_cast<GraphCore::Graph*>(flattenedGraph.get()) : liveGraph;
    }
};

// What a product built from `source` keeps so that its modules' levels outlive it: the flattened graph's
// level owners, none for the live graph, which the processor keeps. A product declares them before its
// modules, so its modules go first and never outlive the levels they point at.
std::vector<std::shared_ptr<GraphCore::NodeProcessor>> levelOwnersOf(const CompileSource& source);

// The lock of the level a module of the compiled graph belongs to, held while the pass asks the module
// whatever it answers from that level (the cables at its own pins, say): every such question is asked under
// one of these. The pass holds the compiled graph's lock; for a patch with submodules that graph is a
// flattened copy private to the pass, while the message thread edits each level under that level's own lock.
// The level's lock is taken after the compiled graph's, which no other thread takes, and before the control
// binding registry's; when the module's level is the compiled graph itself, its lock is already held and
// nothing more is taken. The sanitizer builds check that a module reads no level the pass does not hold.
class ModuleLevelLock
{
public:
    ModuleLevelLock(const GraphCore::NodeProcessor& module, const GraphCore::Graph& compiled);

private:
    std::unique_lock<std::mutex> lock;
    std::optional<GraphCore::CompilingWithLevel> held;
};

// Runs on the compile worker. Takes the structure mutex of each graph it reads, one at a time.
CompileSource buildCompileSource(GraphCore::Graph* liveGraph, FlattenClassifier classify = &describeForFlattening);

// Adds the ordinary modules of `level` (and of the levels nested in it) and the rewired edges to `destination`;
// returns the links of the port pins of that level.
PortLinkTable flattenGraphInto(FlattenedGraph& destination, GraphCore::Graph& level, FlattenContext& context);

// An edge between Audio or Modulation pins; 72 bytes.
struct SignalEdge
{
    uuids::uuid sourceNode;
    uuids::uuid sourcePin;
    uuids::uuid destinationNode;
    uuids::uuid destinationPin;
    std::int32_t sourceKind = 0;
    std::int32_t destinationKind = 0;
};

// An edge between Parameter pins that reaches a parameter; 64 bytes.
struct ParameterEdge
{
    uuids::uuid sourceNode;
    uuids::uuid sourcePin;
    uuids::uuid destinationNode;
    uuids::uuid destinationPin;
};

using AdjacencyMap = std::unordered_map<uuids::uuid, std::vector<uuids::uuid>>;

// The compile analysis of one graph: which edges carry signal or parameters, and which nodes the audio path
// needs. Holds shares of the modules for the stage that takes it.
struct GraphCompileSnapshot
{
    std::unordered_map<uuids::uuid, std::shared_ptr<GraphCore::NodeProcessor>> nodes;
    std::vector<SignalEdge> signalEdges;
    std::vector<ParameterEdge> parameterEdges;
    AdjacencyMap signalSuccessors;
    AdjacencyMap signalPredecessors;
    AdjacencyMap parameterSources;
    UuidSet audioEntries;
    UuidSet audioExits;
    UuidSet reachableFromEntries;
    UuidSet reachesExit;
    UuidSet liveAudioNodes;
    UuidSet controlFeeders;
};

// The caller holds the graph's structure mutex.
GraphCompileSnapshot takeGraphCompileSnapshot(GraphCore::Graph& graph, int inputChannels, int outputChannels);

// The snapshot of the source's graph for these channel counts, taken once per source, so that the stages
// of one pass (signature, control runtime, chain) share it; a pass that the graph changed under is stale
// anyway. The caller holds the graph's structure mutex.
const GraphCompileSnapshot& compileSnapshot(const CompileSource& source, int inputChannels, int outputChannels);

// Breadth-first; the start nodes are part of the result.
UuidSet collectBackwardClosure(const AdjacencyMap& adjacency, const UuidSet& start);

bool isSignalPinKind(int kind) noexcept;

// A negative count accepts every channel.
bool isActiveAudioInput(const GraphCore::NodeProcessor& node, int inputChannels);
bool isActiveAudioOutput(const GraphCore::NodeProcessor& node, int outputChannels);

} // namespace Vostrelle::Quillmere::Engine
