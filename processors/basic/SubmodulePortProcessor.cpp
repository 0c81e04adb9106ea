/*
 * Turns a port's kind into its pin, its names and its copies. The kind is fixed at construction,
 * and declarePins uses it to put one pin on the side facing the nested graph. The enclosing
 * submodule finds ports with asSubmodulePort, then reads innerPin to pair each with an outer pin.
 */
#include "SubmodulePortProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

bool isSubmoduleInputKind(SubmodulePortKind kind) noexcept
{
    return kind == SubmodulePortAudioIn || kind == SubmodulePortModIn || kind == SubmodulePortParamIn;
}

int pinKindOfPortKind(SubmodulePortKind kind) noexcept
{
    switch (kind)
    {
        case SubmodulePortModIn:
        case SubmodulePortModOut: return GraphCore::PinKindModulation;
        case SubmodulePortParamIn:
        case SubmodulePortParamOut: return GraphCore::PinKindParameter;
        default: return GraphCore::PinKindAudio;
    }
}

std::string portKindDisplayName(SubmodulePortKind kind)
{
    switch (kind)
    {
        case SubmodulePortAudioIn: return "Audio In";
        case SubmodulePortAudioOut: return "Audio Out";
        case SubmodulePortModIn: return "Mod In";
        case SubmodulePortModOut: return "Mod Out";
        case SubmodulePortParamIn: return "Param In";
        case SubmodulePortParamOut: return "Param Out";
        default: return "Port";
    }
}

std::string portKindPinPrefix(SubmodulePortKind kind)
{
    // The submodule joins this prefix, a colon and the port's label into the outer pin's id, so
    // kind 5 labelled Gain gives "paramOut:Gain".
    switch (kind)
    {
        case SubmodulePortAudioIn: return "audioIn";
        case SubmodulePortAudioOut: return "audioOut";
        case SubmodulePortModIn: return "modIn";
        case SubmodulePortModOut: return "modOut";
        case SubmodulePortParamIn: return "paramIn";
        case SubmodulePortParamOut: return "paramOut";
        default: return "port";
    }
}

SubmodulePortProcessor::SubmodulePortProcessor(GraphCore::Graph* owner, SubmodulePortKind kind)
    : NodeProcessor(owner), portKind(kind)
{
}

// Also the starting name the submodule gives a nested port whose own name is empty.
std::string SubmodulePortProcessor::getDisplayName() const { return portKindDisplayName(portKind); }

void SubmodulePortProcessor::declarePins()
{
    const int kind = pinKindOfPortKind(portKind);
    if (isInputPort())
        addNamedOutputPin(kind, "out", "Out");
    else
        addNamedInputPin(kind, "in", "In");
}

// Ports carry no values of their own for a variant to capture.
bool SubmodulePortProcessor::participatesInVariants() const { return false; }

uuids::uuid SubmodulePortProcessor::innerPin() const
{
    // Must pick the same side as declarePins, or the port looks pinless and the submodule skips
    // it.
    const auto& pins = isInputPort() ? outputPins : inputPins;
    // Sequences compare as unsigned, so -1 counts as 4294967295 and loses to 0; on a tie the pin
    // met first stays.
    const GraphCore::Graph::Node::Pin* earliest = nullptr;
    for (const auto& [pinId, pin] : pins)
        if (earliest == nullptr
            || static_cast<std::uint32_t>(pin.sequence) < static_cast<std::uint32_t>(earliest->sequence))
            earliest = &pin;
    return earliest != nullptr ? earliest->uuid : uuids::uuid();
}

std::shared_ptr<GraphCore::NodeProcessor> SubmodulePortProcessor::cloneThrough(
    std::shared_ptr<GraphCore::NodeProcessor> (*make)(GraphCore::Graph*)) const
{
    // An empty result makes a submodule copy leave out this port and the edges on it.
    if (graph == nullptr || make == nullptr)
        return {};
    auto copy = make(graph);
    if (copy == nullptr)
        return {};
    copy->initialiseNode();
    // Same name as the source; inside a submodule the rebuild after the copy is added makes it unique.
    copy->name = name;
    copy->muted = muted;
    return copy;
}

SubmodulePortProcessor* asSubmodulePort(GraphCore::NodeProcessor* module) noexcept
{
    // Gives null for a null pointer or another module type, so callers can pass any nested module
    // and test the result.
    return dynamic_cast<SubmodulePortProcessor*>(module);
}

const SubmodulePortProcessor* asSubmodulePort(const GraphCore::NodeProcessor* module) noexcept
{
    return dynamic_cast<const SubmodulePortProcessor*>(module);
}

} // namespace Vostrelle::Quillmere::Processors
