/*
 * Builds a graph node from a plain list of pins and logs each connect, disconnect and dispatch
 * call in public vectors for a test to read back. The list is used in two halves: declarePins
 * makes the audio, modulation and other named pins, and declareParameters makes the entries of
 * parameter kind. Tests name pins by their text id and turn it into a uuid with pinId.
 * makeRecordingModule constructs and initialises a module but leaves adding it to the graph to the
 * caller.
 */
#pragma once

#include "graphcore/NodeProcessor.h"

#include <any>
#include <string>
#include <vector>

namespace Vostrelle::GraphCore::Testing
{

// A small module with a fixed set of pins, built directly on the pin maps, which records what the graph
// tells it.
struct RecordingModule : NodeProcessor
{
    struct PinSpec
    {
        std::string id;
        int direction;
        int kind;
    };

    RecordingModule(Graph* g, std::string displayName = "Test", std::vector<PinSpec> pinSpecs = defaultPins())
        : NodeProcessor(g), display(std::move(displayName)), pinSpecs(std::move(pinSpecs))
    {
    }

    static std::vector<PinSpec> defaultPins()
    {
        return { { "in", PinDirectionInput, PinKindAudio },
                 { "out", PinDirectionOutput, PinKindAudio },
                 { "gain", PinDirectionInput, PinKindParameter } };
    }

    std::string getDisplayName() const override { return display; }
    std::string getTypeName() const override { return "RecordingModule"; }

    // The copy is built afresh from the name and the pin list, so its logs start empty.
    std::shared_ptr<NodeProcessor> clone() const override
    {
        auto copy = std::make_shared<RecordingModule>(graph, display, pinSpecs);
        copy->initialiseNode();
        return copy;
    }

    void declarePins() override
    {
        for (const auto& pinSpec : pinSpecs)
        {
            if (pinSpec.kind == PinKindParameter)
                continue; // parameter pins come with their parameters
            if (pinSpec.direction == PinDirectionInput)
                addNamedInputPin(pinSpec.kind, pinSpec.id, pinSpec.id);
            else
                addNamedOutputPin(pinSpec.kind, pinSpec.id, pinSpec.id);
        }
    }

    void declareParameters() override
    {
        // Direction is not looked at here, so an entry of parameter kind becomes a float parameter
        // even if it is marked as an output.
        for (const auto& pinSpec : pinSpecs)
            if (pinSpec.kind == PinKindParameter)
                addFloatParameter(pinSpec.id, pinSpec.id, 0.0f, 1.0f, "", 0.5f);
    }

    // A named pin, or the pin of the parameter with that id.
    uuids::uuid pinId(const std::string& id) const
    {
        // Parameters are searched first, so one that shares its id with a named pin wins. An
        // unknown id gives a nil uuid, not an error.
        if (const auto* parameter = parameters.find(id))
            return parameter->pinUuid;
        for (const auto* map : { &inputPins, &outputPins })
            for (const auto& [pinUuid, pin] : *map)
                if (pin.id == id)
                    return pinUuid;
        return {};
    }

    void onConnectedTo(std::shared_ptr<Graph::Node> peer, const uuids::uuid& peerPin) override
    {
        // Only uuids are kept, so the log does not hold the peer alive.
        connectedTo.push_back({ peer->uuid, peerPin });
    }

    void onDisconnectedFrom(std::shared_ptr<Graph::Node> peer, const uuids::uuid& peerPin) override
    {
        disconnectedFrom.push_back({ peer->uuid, peerPin });
    }

    void onDispatch(Graph*, const std::optional<const Graph::Node::Pin>& arrivalPin, std::any& payload) override
    {
        // A dispatch without an arrival pin is logged with a nil uuid. The payload must hold
        // exactly an int; another type makes any_cast throw std::bad_any_cast.
        dispatched.push_back({ arrivalPin ? arrivalPin->uuid : uuids::uuid(), std::any_cast<int>(payload) });
    }

    struct Peer
    {
        uuids::uuid node;
        uuids::uuid pin;
    };

    struct Dispatch
    {
        uuids::uuid pin;
        int value;
    };

    std::string display;
    std::vector<PinSpec> pinSpecs;
    std::vector<Peer> connectedTo;
    std::vector<Peer> disconnectedFrom;
    std::vector<Dispatch> dispatched;
};

inline std::shared_ptr<RecordingModule> makeRecordingModule(Graph& graph, std::string name = "Test")
{
    auto module = std::make_shared<RecordingModule>(&graph, std::move(name));
    module->initialiseNode();
    return module;
}

} // namespace Vostrelle::GraphCore::Testing
