#pragma once

#include "graphcore/NodeProcessor.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// The kind of one submodule port. Inputs (0, 2, 4) carry a signal from outside into the nested graph, so
// the port's pin inside is an output and the submodule gets an input pin; every other value is an output.
enum SubmodulePortKind : std::int32_t
{
    SubmodulePortAudioIn = 0,
    SubmodulePortAudioOut = 1,
    SubmodulePortModIn = 2,
    SubmodulePortModOut = 3,
    SubmodulePortParamIn = 4,
    SubmodulePortParamOut = 5
};

bool isSubmoduleInputKind(SubmodulePortKind kind) noexcept;

// Pin kind of the port's pin and of the submodule's pin that mirrors it: Audio for any unknown kind.
int pinKindOfPortKind(SubmodulePortKind kind) noexcept;

// "Audio In", "Mod Out", ...; "Port" for an unknown kind.
std::string portKindDisplayName(SubmodulePortKind kind);

// Prefix of the id of the submodule's pin: "audioIn", "modOut", ...; "port" for an unknown kind.
std::string portKindPinPrefix(SubmodulePortKind kind);

// A module that marks one signal crossing a submodule's boundary. It never runs: flattening joins the
// edges on its one pin to the edges on the submodule's matching pin, and leaves the port itself out.
struct SubmodulePortProcessor : GraphCore::NodeProcessor
{
    SubmodulePortProcessor(GraphCore::Graph* owner, SubmodulePortKind kind);

    std::string getDisplayName() const override;
    void declarePins() override;
    bool participatesInVariants() const override;

    bool isInputPort() const noexcept { return isSubmoduleInputKind(portKind); }

    // The pin facing the nested graph (the earliest on that side), or nil when the port has none.
    uuids::uuid innerPin() const;

    const SubmodulePortKind portKind;

protected:
    // The clone every port class makes: a module of its own class, initialised, carrying this one's name
    // and mute. Empty without a graph to draw the copy's uuids from.
    std::shared_ptr<GraphCore::NodeProcessor> cloneThrough(
        std::shared_ptr<GraphCore::NodeProcessor> (*make)(GraphCore::Graph*)) const;
};

SubmodulePortProcessor* asSubmodulePort(GraphCore::NodeProcessor* module) noexcept;
const SubmodulePortProcessor* asSubmodulePort(const GraphCore::NodeProcessor* module) noexcept;

} // namespace Vostrelle::Quillmere::Processors
