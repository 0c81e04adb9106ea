#include "TopologySignature.h"

#include <algorithm>
#include <array>
#include <charconv>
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

// The lower-case 8-4-4-4-12 text of an id, written where it is needed: the signature and the pin keys take
// thousands of them per pass, and a string each would be an allocation each.
constexpr std::size_t uuidTextLength = 36;

// Both lower-case digits of every byte value, side by side.
constexpr auto signatureDigitPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs {};
    for (std::size_t value = 0; value < 256; ++value)
    {
        pairs[2 * value] = digits[value >> 4];
        pairs[2 * value + 1] = digits[value & 0x0F];
    }
    return pairs;
}();

// The bytes before which the text has a hyphen.
constexpr bool isHyphenatedUuidByte(std::size_t i) noexcept
{
    return i == 4 || i == 6 || i == 8 || i == 10;
}

void writeSignatureUuidText(const uuids::uuid& id, char* text) noexcept
{
    const auto& b = id.bytes();
    for (std::size_t i = 0; i < 16; ++i)
    {
        if (isHyphenatedUuidByte(i))
            *text++ = '-';
        *text++ = signatureDigitPairs[2 * b[i]];
        *text++ = signatureDigitPairs[2 * b[i] + 1];
    }
}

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

    // The id's text, hashed as it is read off the digit table.
    void uuidText(const uuids::uuid& id) noexcept
    {
        const auto& b = id.bytes();
        for (std::size_t i = 0; i < 16; ++i)
        {
            if (isHyphenatedUuidByte(i))
                byte('-');
            byte(static_cast<std::uint8_t>(signatureDigitPairs[2 * b[i]]));
            byte(static_cast<std::uint8_t>(signatureDigitPairs[2 * b[i] + 1]));
        }
    }

    void uuid(const uuids::uuid& id) noexcept
    {
        uuidText(id);
        byte(0);
    }

    // Decimal, as std::to_string writes it.
    template <typename Integer>
    void decimal(Integer value) noexcept
    {
        char text[24];
        const auto written = std::to_chars(text, text + sizeof text, value);
        bytes({ text, static_cast<std::size_t>(written.ptr - text) });
    }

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

struct DescribedPin
{
    char side = 'I';
    uuids::uuid id;
    int kind = 0;
    int sequence = 0;
};

// Hashes a live module's descriptor text, "<uuid>|<type>" and then "|I|<pin uuid>|<kind>|<sequence>" or
// "|O|…" for each hashed pin, the pin parts in text order, and the closing zero. Each side's pins are
// distinct ids of one fixed text length, so ordering by side and id orders the pin texts alike. `pins` is
// scratch space kept between modules.
void hashNodeDescriptor(SignatureHasher& hasher, const uuids::uuid& id, const GraphCore::NodeProcessor& module,
                        std::vector<DescribedPin>& pins)
{
    pins.clear();
    const auto addPins = [&pins](const GraphCore::Graph::Node::PinMap& map, char side) {
        for (const auto& [pinId, pin] : map)
            if (isHashedPinKind(pin.kind))
                pins.push_back({ side, pinId, pin.kind, pin.sequence });
    };
    addPins(module.inputPins, 'I');
    addPins(module.outputPins, 'O');
    std::sort(pins.begin(), pins.end(), [](const DescribedPin& a, const DescribedPin& b) {
        if (a.side != b.side)
            return a.side < b.side;
        return a.id < b.id;
    });

    hasher.uuidText(id);
    hasher.byte('|');
    hasher.bytes(module.getTypeName());
    for (const auto& pin : pins)
    {
        hasher.byte('|');
        hasher.byte(static_cast<std::uint8_t>(pin.side));
        hasher.byte('|');
        hasher.uuidText(pin.id);
        hasher.byte('|');
        hasher.decimal(pin.kind);
        hasher.byte('|');
        hasher.decimal(static_cast<std::uint32_t>(pin.sequence));
    }
    hasher.byte(0);
}
} // namespace

std::string makeNodePinKey(const uuids::uuid& node, const uuids::uuid& pin)
{
    std::string key(2 * uuidTextLength + 1, '/');
    writeSignatureUuidText(node, key.data());
    writeSignatureUuidText(pin, key.data() + uuidTextLength + 1);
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

    // Each descriptor text starts with its module's id, of one fixed length and distinct, so the texts sort
    // as the ids do.
    std::vector<std::pair<uuids::uuid, const GraphCore::NodeProcessor*>> live;
    live.reserve(snapshot.liveAudioNodes.size());
    for (const auto& id : snapshot.liveAudioNodes)
        if (const auto it = snapshot.nodes.find(id); it != snapshot.nodes.end())
            live.emplace_back(id, it->second.get());
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DescribedPin> pins;
    for (const auto& [id, module] : live)
        hashNodeDescriptor(hasher, id, *module, pins);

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
