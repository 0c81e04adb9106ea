#pragma once

#include "GraphTransport.h"
#include "MemoryAccount.h"
#include "NodeContextMenu.h"
#include "PublishedPointer.h"
#include "RelaxedAtomic.h"
#include "Uuid.h"

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vostrelle::GraphCore
{

struct NodeProcessor;
struct Parameter;
class StructureLocks;

// The one change record listeners receive: its kind and, for a change about one module (added, removed,
// pins changed), that module, so that a listener can do work in proportion to the change.
struct GraphChange
{
    enum Kind : int
    {
        NodeAdded = 0,
        NodeRemoved = 1,
        NodeCloned = 2,
        PinsChanged = 3,
        ParameterNotice = 4,
        ParameterValue = 5,
        EdgeAdded = 6,
        EdgesRemoved = 7,
        AutomationBinding = 8
    };

    int kind = NodeAdded;
    // The module added, removed or whose pins changed; null when the change is not about one module or the
    // notifier did not say.
    NodeProcessor* module = nullptr;
};

enum PinDirection : int
{
    PinDirectionInput = 0,
    PinDirectionOutput = 1
};

enum PinKind : int
{
    PinKindAudio = 0,
    PinKindMidi = 1,
    PinKindParameter = 2,
    PinKindModulation = 3
};

// The live model of one patch level: modules, their pins, the edges between pins, and the listeners that
// hear every structural change. Readers elsewhere lock `mutex` and read the containers directly.
class Graph
{
public:
    struct Node
    {
        struct Pin
        {
            uuids::uuid uuid;
            int sequence = 0;
            int direction = PinDirectionInput;
            int kind = PinKindAudio;
            uuids::uuid owner;
            std::string id;
            std::string label;

            Pin() = default;
            Pin(const Pin& other) { copyPin(other); }
            Pin& operator=(const Pin& other)
            {
                copyPin(other);
                return *this;
            }

            void copyPin(const Pin& other)
            {
                if (this == &other)
                    return;
                uuid = other.uuid;
                sequence = other.sequence;
                direction = other.direction;
                kind = other.kind;
                owner = other.owner;
                id = other.id;
                label = other.label;
            }

            void async_dispatch(Graph* graph, std::any& payload) const;
        };

        using PinMap = std::unordered_map<uuids::uuid, Pin>;

        virtual void onConnectedTo(std::shared_ptr<Node> peer, const uuids::uuid& peerPin);
        virtual void onDisconnectedFrom(std::shared_ptr<Node> peer, const uuids::uuid& peerPin);
        virtual ~Node() = default;
        virtual void setGraph(Graph* newGraph) = 0;
        virtual void onDispatch(Graph* graph, const std::optional<const Pin>& arrivalPin, std::any& payload);
        virtual bool allowsMultipleConnections();
        virtual bool canAcceptConnection(Graph* graph, const Pin& source, const Pin& target) = 0;

        void async_dispatch(Graph* graph, const std::optional<const Pin>& arrivalPin, std::any& payload);

        uuids::uuid uuid;
        std::string name;
        PinMap inputPins;
        PinMap outputPins;
        // Set under the graph's lock as the module joins or leaves it; read without it, as by a knob finding
        // its target from a frame.
        std::atomic<bool> inGraph { false };
        // Set for good as the module first joins a graph: one that a removal or a restore took out may still be
        // shown until the window follows, so its structure still changes under the graph's locks.
        std::atomic<bool> joinedGraph { false };
        // The window's Ctrl+M flips it on the message thread with no lock held, while a host's save and the
        // canvas's frames read it on theirs: it has no lock of its own, so every access is atomic.
        RelaxedAtomic<bool> muted { false };
    };

    struct Edge
    {
        uuids::uuid id;
        uuids::uuid sourceNode;
        uuids::uuid sourcePin;
        uuids::uuid targetNode;
        uuids::uuid targetPin;

        void async_dispatch(Graph* graph, std::any& payload) const;

        friend bool operator==(const Edge&, const Edge&) = default;
    };

    // Edge ids by the pin each edge ends in and by the modules at its ends: what finds a duplicate or a
    // module's own cables without scanning every edge. The graph keeps one for its edges, the graph view one
    // for its cable components.
    struct EdgeIndex
    {
        std::unordered_map<uuids::uuid, std::vector<uuids::uuid>> byTargetPin;
        std::unordered_map<uuids::uuid, std::vector<uuids::uuid>> byModule;

        void add(const Edge& edge);
        void remove(const Edge& edge);
        void clear();
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void graphChanged(const GraphChange& change) = 0;
        virtual void parameterValueChanged(NodeProcessor* module, Parameter* parameter, const std::string& parameterId) = 0;
    };

    using Command = std::function<void(NodeProcessor&)>;
    using DispatchHook = std::function<bool(uuids::uuid, Command)>;

    // One slot of the command ring: the module the change is for and the change itself.
    struct AudioThreadCommand
    {
        uuids::uuid nodeId;
        Command function;
    };

    static constexpr std::size_t commandRingSize = 256;

    explicit Graph(GraphTransport* parentTransport = nullptr);
    ~Graph();

    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    void addNode(std::shared_ptr<NodeProcessor> node, const std::optional<std::size_t>& position = std::nullopt);
    void removeNode(const uuids::uuid& nodeId);
    void removePin(const uuids::uuid& pinId);
    bool addEdge(const Edge& edge, const std::optional<std::size_t>& position = std::nullopt);
    // Whether an edge ends in `targetPin`. Any thread; takes `mutex`.
    bool hasEdgeInto(const uuids::uuid& targetPin);
    // Whether an edge joins the two pins, found through the index. The caller holds `mutex`.
    bool hasEdgeBetween(const uuids::uuid& sourcePin, const uuids::uuid& targetPin);
    // Calls `visit` with each edge that ends in `targetPin`, found through the index. The caller holds
    // `mutex`, since a host restoring a state swaps the structure on its own thread; `visit` leaves the
    // structure as it is.
    template <typename Visit>
    void forEachEdgeInto(const uuids::uuid& targetPin, Visit&& visit) const
    {
        // Edges filled or swapped in directly (restores) are not indexed yet: then a scan answers, and the
        // index is left for the calls that may rebuild it.
        if (indexedEdgeCount != edges.size())
        {
            for (const auto& [id, edge] : edges)
                if (edge.targetPin == targetPin)
                    visit(edge);
            return;
        }
        const auto it = edgeIndex.byTargetPin.find(targetPin);
        if (it == edgeIndex.byTargetPin.end())
            return;
        for (const auto& id : it->second)
            if (const auto edge = edges.find(id); edge != edges.end() && edge->second.targetPin == targetPin)
                visit(edge->second);
    }
    std::optional<Edge> connect(const uuids::uuid& sourcePin, const uuids::uuid& targetPin);
    bool removeEdge(const uuids::uuid& edgeId);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void notifyListeners(const GraphChange& change);
    void notifyListenersOfProcessor(NodeProcessor* module, Parameter* parameter, const std::string& parameterId);

    // Command ring. Producers may be any thread; the consumer (the audio thread) takes no lock.
    bool dispatchCommand(const uuids::uuid& nodeId, Command command);
    void setDispatchHook(DispatchHook hook);
    void drainCommands();

    // Consumer side (the audio thread): runs `run(nodeId, function)` for each queued command, in order and
    // without a lock. A spent command stays in its slot until releaseSpentCommands frees it, so that what it
    // captured is never freed on the audio thread.
    template <typename Fn>
    void consumeCommands(Fn&& run)
    {
        auto read = commandReadIndex.load(std::memory_order_relaxed);
        while (read != commandWriteIndex.load(std::memory_order_acquire))
        {
            auto& slot = commandRing[read];
            run(static_cast<const uuids::uuid&>(slot.nodeId), slot.function);
            read = (read + 1) % commandRingSize;
            commandReadIndex.store(read, std::memory_order_release);
        }
    }

    // Frees the commands the consumer has run and gives their slots back to the producers. Any thread but
    // the audio thread; the processor calls it from its timer.
    void releaseSpentCommands();

    std::size_t queuedCommandCount() const noexcept;

    uuids::uuid generateUuid();
    // From the call on, graphs made in this process draw their ids and `randomSeed` from a count of the
    // graphs made before them on their thread, instead of from the system's entropy: a fuzzing run that feeds
    // the same inputs then runs the same code (ids order the graph's maps). Called before the first graph is
    // made, by the fuzz harnesses only.
    static void drawReproducibleIds() noexcept;
    void setSampleRate(float rate);

    // Module names, looked up in constant time so that naming a new module does not scan the graph. The index
    // follows addNode, removeNode and renameNode. Message thread; naming reads it under `mutex` (restores rebuild it).
    bool isNodeNameTaken(const std::string& name, const Node* excluded);
    void renameNode(Node& node, std::string newName);
    // How many times renameNode has renamed a module in its graph, counted over every graph of the process:
    // what keeps modules' names elsewhere compares it to know whether one may have changed.
    static std::uint64_t moduleRenameCount() noexcept;
    // The graph's lookups (names, edges by pin) follow its own calls; code that fills, clears or swaps
    // `nodes` or `edges` directly calls this afterwards.
    void rebuildIndexes();
    // Numbered names "<base>1", "<base>2", …: every suffix below the floor is known to be taken.
    std::uint64_t nameSuffixFloor(const std::string& base) const;
    void raiseNameSuffixFloor(const std::string& base, std::uint64_t floor);

    bool asyncDispatch = true;
    std::unordered_map<uuids::uuid, std::shared_ptr<NodeProcessor>> nodes;
    std::vector<uuids::uuid> moduleOrder;
    std::unordered_map<uuids::uuid, Node::Pin> pins;
    std::unordered_map<uuids::uuid, Edge> edges;
    std::vector<uuids::uuid> connectionOrder;
    std::mutex mutex;
    std::vector<Listener*> listeners;
    // Engine values: written by the processor and the compile worker, read by modules on any thread.
    std::atomic<float> sampleRate { 44100.0f };
    std::atomic<int> blockSize { 0 };
    std::atomic<int> modulationDivider { 4 };
    std::atomic<int> automationDivider { 4 };
    GraphTransport ownTransport;
    // The enclosing graph's transport for a nested graph, else its own. A submodule repoints it on the message
    // thread when it moves (mostly to the same transport) while the audio thread and the compile worker follow
    // it.
    PublishedPointer<GraphTransport> transport;

    // The memory account of the patch this graph belongs to: its own for a top-level graph, the enclosing
    // graph's for a nested one (handed down as the transport is). Any thread.
    std::shared_ptr<MemoryAccount> memoryAccount() const { return sharedMemory.load(std::memory_order_acquire); }
    // A nested graph shares its enclosing graph's account; null gives the graph back its own.
    void shareMemoryAccount(std::shared_ptr<MemoryAccount> account);

    // The locks every change of a module's structure in this graph holds (see ModuleStructureEdit): the
    // patch's owner installs them on its top-level graph, a nested graph shares its enclosing graph's. Null
    // while nobody installed any (a graph of tests, a module's copy being built). Any thread.
    std::shared_ptr<StructureLocks> structureLocks() const { return sharedStructureLocks.load(std::memory_order_acquire); }
    void shareStructureLocks(std::shared_ptr<StructureLocks> locks);

private:
    // Edges by the pin they end in, so that refusing a duplicate does not scan every edge, and by the modules
    // at their ends, so that removing a module or a pin touches only its own cables. Under `mutex`.
    void indexEdge(const Edge& edge);
    void unindexEdge(const Edge& edge);
    // Brings the indexes in step when edges were filled or swapped in directly. Under `mutex`.
    void indexEdgesIfStale();
    // Takes the edges out of the edge map, the indexes and the connection order. Under `mutex`.
    void eraseEdges(const std::vector<uuids::uuid>& edgeIds);

    void indexNodeName(const Node& node);
    void releaseNodeName(const std::string& name, const uuids::uuid& holder);

    std::unordered_map<std::string, std::vector<uuids::uuid>> nameHolders;
    std::unordered_map<std::string, std::uint64_t> nameSuffixFloors;
    std::size_t namedNodeCount = 0;
    EdgeIndex edgeIndex;
    std::size_t indexedEdgeCount = 0;
    std::mutex dispatchHookMutex;
    DispatchHook dispatchHook;
    std::mutex commandMutex;
    std::array<AudioThreadCommand, commandRingSize> commandRing;
    std::atomic<std::size_t> commandReadIndex { 0 };
    std::atomic<std::size_t> commandWriteIndex { 0 };
    std::atomic<std::size_t> commandReleaseIndex { 0 };

public:
    std::uint64_t randomSeed = 0;

private:
    std::mt19937 rng;
    uuids::uuid_random_generator uuidGenerator { rng };
    const std::shared_ptr<MemoryAccount> ownMemory = std::make_shared<MemoryAccount>();
    // Replaced on the message thread while a module's compile reads it on another.
    std::atomic<std::shared_ptr<MemoryAccount>> sharedMemory { ownMemory };
    std::atomic<std::shared_ptr<StructureLocks>> sharedStructureLocks;
};

// Both ends of an edge, gathered under the structure mutex and told after it is released.
struct EdgeEndpoints
{
    std::shared_ptr<Graph::Node> sourceNode;
    std::shared_ptr<Graph::Node> targetNode;
    uuids::uuid sourcePin;
    uuids::uuid targetPin;

    void notifyConnected() const;
    void notifyDisconnected() const;
};

// The structure lock of `graph` for a caller that does not hold it yet: a module reading its cables from a
// restore on the host's thread or from a connection notice. Empty for a module without a graph.
inline std::unique_lock<std::mutex> lockStructure(Graph* graph)
{
    return graph != nullptr ? std::unique_lock(graph->mutex) : std::unique_lock<std::mutex>();
}

// Removes every occurrence, keeps the order of the rest; returns how many went.
std::size_t eraseUuid(std::vector<uuids::uuid>& list, const uuids::uuid& id);

// Kind rank used to order the pins of a pin group: Audio, Modulation, MIDI, Parameter, anything else.
int pinKindRank(int kind) noexcept;

} // namespace Vostrelle::GraphCore
