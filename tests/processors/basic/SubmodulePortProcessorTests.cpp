/*
 * Checks the modules that stand inside a submodule's nested graph and represent its connections to
 * the outside. One table lists the expected names, pin side, pin kind and labels for the six port
 * types, and a single test takes each row through creation, naming and cloning. Two smaller tests
 * cover kind values outside the enum's known ones and the absence of audio processing.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/basic/SubmoduleTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmodulePortProcessor.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// One row of expectations for a port type. The side is that of the port's own pin as seen in the
// nested graph, so an input port has an output pin: it delivers what arrives from outside.
struct PortCase
{
    const char* typeId;
    SubmodulePortKind kind;
    const char* firstName;
    const char* secondName;
    PinSide side;
    int pinKind;
    const char* pinId;
    const char* pinLabel;
};

const PortCase portCases[] = {
    { "SubmoduleAudioInputProcessor", SubmodulePortAudioIn, "AudioIn", "AudioIn1", PinSide::Output, PinKindAudio,
      "out", "Out" },
    { "SubmoduleAudioOutputProcessor", SubmodulePortAudioOut, "AudioOut", "AudioOut1", PinSide::Input, PinKindAudio,
      "in", "In" },
    { "SubmoduleModulationInputProcessor", SubmodulePortModIn, "ModIn", "ModIn1", PinSide::Output,
      PinKindModulation, "out", "Out" },
    { "SubmoduleModulationOutputProcessor", SubmodulePortModOut, "ModOut", "ModOut1", PinSide::Input,
      PinKindModulation, "in", "In" },
    { "SubmoduleParameterInputProcessor", SubmodulePortParamIn, "ParamIn", "ParamIn1", PinSide::Output,
      PinKindParameter, "out", "Out" },
    { "SubmoduleParameterOutputProcessor", SubmodulePortParamOut, "ParamOut", "ParamOut1", PinSide::Input,
      PinKindParameter, "in", "In" },
};

TEST(SubmodulePortProcessor, EachKindHasOnePinFacingTheNestedGraph)
{
    for (const auto& c : portCases)
    {
        SCOPED_TRACE(c.typeId);
        // A new graph for each row, so name numbering starts over and the second module of a type
        // gets the suffix 1.
        Graph graph;
        auto first = addModule(graph, c.typeId);
        auto second = addModule(graph, c.typeId);
        const auto* port = asSubmodulePort(first.get());
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(first->getTypeName(), c.typeId);
        EXPECT_EQ(port->portKind, c.kind);
        // Ties the two views together: a port counts as an input exactly when its pin faces the
        // nested graph as an output.
        EXPECT_EQ(port->isInputPort(), c.side == PinSide::Output);
        EXPECT_EQ(first->name, c.firstName);
        EXPECT_EQ(second->name, c.secondName);
        EXPECT_FALSE(first->participatesInVariants());
        EXPECT_TRUE(first->parameters.parameters.empty());

        const auto otherSide = c.side == PinSide::Input ? PinSide::Output : PinSide::Input;
        EXPECT_TRUE(first->pinMap(otherSide).empty());
        ASSERT_EQ(first->pinMap(c.side).size(), 1u);
        // This reference stays usable below, since renaming and cloning the first port leave its
        // pin map alone.
        const auto& pin = first->pinMap(c.side).begin()->second;
        EXPECT_EQ(pin.kind, c.pinKind);
        EXPECT_EQ(pin.id, c.pinId);
        EXPECT_EQ(pin.label, c.pinLabel);
        EXPECT_EQ(pin.direction, c.side == PinSide::Input ? PinDirectionInput : PinDirectionOutput);
        EXPECT_EQ(port->innerPin(), pin.uuid);

        first->muted = true;
        first->name = "Renamed";
        auto copy = first->clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(typeid(*copy), typeid(*first));
        EXPECT_EQ(asSubmodulePort(copy.get())->portKind, c.kind);
        // The copy keeps the name without a numeric suffix, unlike a second module added to the
        // graph, and it is not added to the graph either.
        EXPECT_EQ(copy->name, "Renamed");
        EXPECT_TRUE(copy->muted);
        EXPECT_NE(copy->uuid, first->uuid);
        // The inner pin gets its own uuid, so edges to the original cannot be mistaken for edges
        // to the copy.
        EXPECT_NE(asSubmodulePort(copy.get())->innerPin(), pin.uuid);
        EXPECT_FALSE(graph.nodes.contains(copy->uuid));
    }
}

TEST(SubmodulePortProcessor, UnknownKindsCountAsAudioOutputs)
{
    // One value above and one below the known kinds. Both must land in the fallbacks: not an
    // input, an audio pin, and the generic name and prefix.
    for (const auto kind : { static_cast<SubmodulePortKind>(6), static_cast<SubmodulePortKind>(-1) })
    {
        EXPECT_FALSE(isSubmoduleInputKind(kind));
        EXPECT_EQ(pinKindOfPortKind(kind), PinKindAudio);
        EXPECT_EQ(portKindDisplayName(kind), "Port");
        EXPECT_EQ(portKindPinPrefix(kind), "port");
    }
}

TEST(SubmodulePortProcessor, ProcessesNothing)
{
    Graph graph;
    auto port = addModule(graph, "SubmoduleAudioOutputProcessor");
    ModuleSampleDriver driver(*port);
    EXPECT_EQ(port->capabilityFlags(), 0);
    // The port has an audio input pin but no audio output, so the 0.5 fed in has nowhere to go and
    // the run gives 0.
    EXPECT_TRUE(port->audioOutputs.empty());
    EXPECT_EQ(driver.run({ 0.5f }), 0.0f);
}

} // namespace
