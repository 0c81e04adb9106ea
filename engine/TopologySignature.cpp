#include "TopologySignature.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
constexpr std::uint64_t fnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr std::uint64_t fnvPrime = 0x100000001B3ull;
constexpr std::string_view signatureHeader = "QuillmereAudioCompileTopologySignature:v5";

// Hashes as it goes; the stream itself is never built.
struct SignatureHasher
{
    std::uint64_t hash = fnvOffsetBasis;

    void byte(std::uint8_t b) noexcept
    {
        hash ^= b;
        hash *= fnvPrime;
    }

    void bytes(std::string_view text) noexcept
    {
        for (const char c : text)
            byte(static_cast<std::uint8_t>(c));
    }

    void text(std::string_view value) noexcept
    {
        bytes(value);
        byte(0);
    }

    void uuid(const uuids::uuid& id) { text(uuids::to_string(id)); }

    void kind(std::int32_t value) noexcept
    {
        const auto wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
        for (int i = 0; i < 8; ++i)
            byte(static_cast<std::uint8_t>(wide >> (8 * i)));
    }
};

bool isHashedPinKind(int kind) noexcept
{
    return kind == GraphCore::PinKindAudio || kind == GraphCore::PinKindParameter
        || kind == GraphCore::PinKindModulation;
}

std::string describeNode(const uuids::uuid& id, const GraphCore::NodeProcessor& module)
{
    std::vector<std::string> pins;
    const auto addPins = [&pins](const GraphCore::Graph::Node::PinMap& map, std::string_view prefix) {
        for (const auto& [pinId, pin] : map)
        {
            if (! isHashedPinKind(pin.kind))
                continue;
            std::string descriptor;
            descriptor.reserve(64);
            descriptor.append(prefix);
            descriptor.append(uuids::to_string(pinId));
            descriptor.push_back('|');
            descriptor.append(std::to_string(pin.kind));
            descriptor.push_back('|');
            descriptor.append(std::to_string(static_cast<std::uint32_t>(pin.sequence)));
            pins.push_back(std::move(descriptor));
        }
    };
    addPins(module.inputPins, "I|");
    addPins(module.outputPins, "O|");
    std::sort(pins.begin(), pins.end());

    std::string descriptor;
    descriptor.reserve(128);
    descriptor.append(uuids::to_string(id));
    descriptor.push_back('|');
    descriptor.append(module.getTypeName());
    for (const auto& pin : pins)
    {
        descriptor.push_back('|');
        descriptor.append(pin);
    }
    return descriptor;
}
} // namespace

std::string makeNodePinKey(const uuids::uuid& node, const uuids::uuid& pin)
{
    std::string key;
    key.reserve(73);
    key.append(uuids::to_string(node));
    key.push_back('/');
    key.append(uuids::to_string(pin));
    return key;
}

std::uint64_t computeTopologySignature(const CompileSource& source, int inputChannels, int outputChannels)
{
    auto* graph = source.graph();
    if (graph == nullptr)
        return 0;

    std::lock_guard lock(graph->mutex);
    const auto& snapshot = compileSnapshot(source, inputChannels, outputChannels);

    SignatureHasher hasher;
    hasher.bytes(signatureHeader);
    hasher.byte(0);
    hasher.byte(0);

    hasher.text("node-order");
    for (const auto& id : graph->moduleOrder)
        if (snapshot.controlFeeders.contains(id))
            hasher.uuid(id);

    std::vector<std::string> descriptors;
    descriptors.reserve(snapshot.liveAudioNodes.size());
    for (const auto& id : snapshot.liveAudioNodes)
        if (const auto it = snapshot.nodes.find(id); it != snapshot.nodes.end())
            descriptors.push_back(describeNode(id, *it->second));
    std::sort(descriptors.begin(), descriptors.end());
    for (const auto& descriptor : descriptors)
        hasher.text(descriptor);

    hasher.text("edge-order");
    for (const auto& edge : snapshot.signalEdges)
    {
        if (! snapshot.liveAudioNodes.contains(edge.sourceNode) || ! snapshot.liveAudioNodes.contains(edge.destinationNode))
            continue;
        hasher.uuid(edge.sourceNode);
        hasher.uuid(edge.sourcePin);
        hasher.kind(edge.sourceKind);
        hasher.uuid(edge.destinationNode);
        hasher.uuid(edge.destinationPin);
        hasher.kind(edge.destinationKind);
    }
    for (const auto& edge : snapshot.parameterEdges)
    {
        if (! snapshot.controlFeeders.contains(edge.sourceNode) || ! snapshot.controlFeeders.contains(edge.destinationNode))
            continue;
        hasher.uuid(edge.sourceNode);
        hasher.uuid(edge.sourcePin);
        hasher.uuid(edge.destinationNode);
        hasher.uuid(edge.destinationPin);
    }
    return hasher.hash;
}

} // namespace Vostrelle::Quillmere::Engine
