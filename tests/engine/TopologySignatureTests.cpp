/*
 * Checks that a graph's topology signature is a hash over a fixed byte layout and that it moves
 * with the edits that shape the audio chain. signatureOf turns a graph into a compile source and
 * asks the engine for its signature, while ReferenceStream builds the expected bytes by hand and
 * hashes them separately. The edit table needs no knowledge of the bytes: it compares two
 * signatures of one graph, taken before and after an edit. A deliberate change to the engine's
 * layout has to be repeated here in header, describe and the edge lambda.
 */
#include "ChainTestSupport.h"

#include "engine/TopologySignature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Engine;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;

namespace
{
// Builds the compile source anew on each call, so an edit made between two calls is seen by the
// second.
std::uint64_t signatureOf(Graph& graph, int inputs = 2, int outputs = 2)
{
    return computeTopologySignature(buildCompileSource(&graph), inputs, outputs);
}

// The byte stream written out in full, hashed the plain way.
struct ReferenceStream
{
    std::vector<std::uint8_t> bytes;

    void raw(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
    // The closing zero byte keeps neighbouring texts apart: without it "ab" then "c" would give
    // the same bytes as "a" then "bc".
    void text(const std::string& value)
    {
        raw(value);
        bytes.push_back(0);
    }
    void uuid(const uuids::uuid& id) { text(uuids::to_string(id)); }
    void kind(std::int64_t value)
    {
        // Low byte first, whatever the machine's own byte order, so 3 becomes the byte 3 followed
        // by seven zero bytes.
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }

    // This is 64-bit FNV-1a. The xor has to come before the multiply, since the other order is
    // FNV-1 and gives different values. The product wraps modulo 2^64, as unsigned arithmetic
    // guarantees.
    std::uint64_t hash() const
    {
        std::uint64_t h = 14695981039346656037ull;
        for (const auto b : bytes)
        {
            h ^= b;
            h *= 1099511628211ull;
        }
        return h;
    }
};

void header(ReferenceStream& stream)
{
    // Written with raw because the two zero bytes are pushed by hand; text would add one more.
    stream.raw("QuillmereAudioCompileTopologySignature:v5");
    stream.bytes.push_back(0);
    stream.bytes.push_back(0);
}

// Gives one line of the form uuid|type, followed by I|pin uuid|kind|sequence for an input or the
// same with O for an output. MIDI pins are left out, so T's MIDI input leaves no trace in the
// expected stream.
std::string describe(const NodeProcessor& module)
{
    std::vector<std::string> pins;
    for (const auto& [id, pin] : module.inputPins)
        if (pin.kind != Vostrelle::GraphCore::PinKindMidi)
            pins.push_back("I|" + uuids::to_string(id) + "|" + std::to_string(pin.kind) + "|" + std::to_string(pin.sequence));
    for (const auto& [id, pin] : module.outputPins)
        if (pin.kind != Vostrelle::GraphCore::PinKindMidi)
            pins.push_back("O|" + uuids::to_string(id) + "|" + std::to_string(pin.kind) + "|" + std::to_string(pin.sequence));
    // Sorting makes the result independent of the order in which the pin containers are walked.
    // "I" sorts before "O", so inputs come first.
    std::sort(pins.begin(), pins.end());
    std::string descriptor = uuids::to_string(module.uuid) + "|" + module.getTypeName();
    for (const auto& pin : pins)
        descriptor += "|" + pin;
    return descriptor;
}

TEST(TopologySignature, EmptyGraphHashesOnlyTheFixedTexts)
{
    ReferenceStream stream;
    header(stream);
    stream.text("node-order");
    stream.text("edge-order");

    Graph graph;
    EXPECT_EQ(signatureOf(graph), stream.hash());
    // A default CompileSource yields 0, whereas an empty graph still yields the hash of the fixed
    // texts.
    EXPECT_EQ(computeTopologySignature(CompileSource {}, 2, 2), 0u);
}

// in -> P (audio in, modulation out) -> T (modulation in, audio out, MIDI in) -> out.
TEST(TopologySignature, HashesModuleOrderDescriptorsAndEdgesInTheirLayout)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto p = addProbe(graph, "P", { ProbePins::audioIn, ProbePins::modOut });
    auto t = addProbe(graph, "T", { ProbePins::modIn, ProbePins::midiIn, ProbePins::audioOut });
    auto out = addAudioOut(graph, 1);
    connect(graph, ioPin(*in), p->pinId("in"));
    connect(graph, p->pinId("modout"), t->pinId("modin"));
    connect(graph, t->pinId("out"), ioPin(*out));

    ReferenceStream stream;
    header(stream);
    stream.text("node-order");
    // The pointers do not share one type, and a braced list in a range-for needs a common one,
    // hence the casts.
    for (const NodeProcessor* module : { static_cast<NodeProcessor*>(in.get()), static_cast<NodeProcessor*>(p.get()),
                                         static_cast<NodeProcessor*>(t.get()), static_cast<NodeProcessor*>(out.get()) })
        stream.uuid(module->uuid);
    std::vector<std::string> descriptors { describe(*in), describe(*p), describe(*t), describe(*out) };
    // Descriptors begin with the uuid, so this sorts them by uuid text, while the uuids above stay
    // in module order. The two lists may therefore name the modules in different orders.
    std::sort(descriptors.begin(), descriptors.end());
    for (const auto& descriptor : descriptors)
        stream.text(descriptor);
    stream.text("edge-order");
    // One edge takes 164 bytes: four uuids of 36 characters plus a zero make 148, and two kinds of
    // 8 bytes make 16.
    const auto edge = [&stream](const NodeProcessor& from, const uuids::uuid& fromPin, int fromKind,
                                const NodeProcessor& to, const uuids::uuid& toPin, int toKind) {
        stream.uuid(from.uuid);
        stream.uuid(fromPin);
        stream.kind(fromKind);
        stream.uuid(to.uuid);
        stream.uuid(toPin);
        stream.kind(toKind);
    };
    // Audio pins are written with kind 0 and modulation pins with kind 3. The edges follow the
    // order of the connect calls above.
    edge(*in, ioPin(*in), 0, *p, p->pinId("in"), 0);
    edge(*p, p->pinId("modout"), 3, *t, t->pinId("modin"), 3);
    edge(*t, t->pinId("out"), 0, *out, ioPin(*out), 0);

    EXPECT_EQ(signatureOf(graph), stream.hash());
}

// in1 -> P -> out, in2 -> Q -> out; two modules apart.
struct SignatureGraph
{
    // The order of calls matters: P and Q have to land at 2 and 3 in moduleOrder, and the two
    // input edges at 0 and 1 in connectionOrder, because the swap cases below address them by
    // index.
    SignatureGraph()
    {
        in1 = addAudioIn(graph, 1);
        in2 = addAudioIn(graph, 2);
        p = addProbe(graph, "P", { ProbePins::audioIn, ProbePins::midiIn, ProbePins::audioOut, ProbePins::paramIn });
        q = addProbe(graph, "Q", { ProbePins::audioIn, ProbePins::midiOut, ProbePins::audioOut });
        out = addAudioOut(graph, 1);
        idleA = addAudioProbe(graph, "IdleA");
        idleB = addAudioProbe(graph, "IdleB");
        firstEdge = connect(graph, ioPin(*in1), p->pinId("in"));
        secondEdge = connect(graph, ioPin(*in2), q->pinId("in"));
        connect(graph, p->pinId("out"), ioPin(*out));
        connect(graph, q->pinId("out"), ioPin(*out));
    }

    // Declared first, so it is destroyed last, after the module pointers below have let go.
    Graph graph;
    std::shared_ptr<Processors::AudioInNodeProcessor> in1;
    std::shared_ptr<Processors::AudioInNodeProcessor> in2;
    std::shared_ptr<ProbeModule> p;
    std::shared_ptr<ProbeModule> q;
    std::shared_ptr<Processors::AudioOutNodeProcessor> out;
    std::shared_ptr<ProbeModule> idleA;
    std::shared_ptr<ProbeModule> idleB;
    uuids::uuid firstEdge;
    uuids::uuid secondEdge;
};

TEST(TopologySignature, ChangesExactlyWithWhatShapesTheChain)
{
    // The edit is applied to a fresh graph. inputs is the host input count for the second
    // signature, and changes says whether the two signatures must differ.
    struct Case
    {
        const char* name;
        std::function<void(SignatureGraph&)> edit;
        int inputs;
        bool changes;
    };
    const Case cases[] = {
        { "an unconnected module", [](SignatureGraph& g) { addAudioProbe(g.graph, "Extra"); }, 2, false },
        { "an edge between modules off the audio path",
          [](SignatureGraph& g) { connect(g.graph, g.idleA->pinId("out"), g.idleB->pinId("in")); }, 2, false },
        { "a MIDI edge between live modules",
          [](SignatureGraph& g) { connect(g.graph, g.q->pinId("midiout"), g.p->pinId("midiin")); }, 2, false },
        { "a parameter value", [](SignatureGraph& g) { g.p->setFloatParameterById("amount", 0.75f); }, 2, false },
        { "a node name", [](SignatureGraph& g) { g.p->name = "Renamed"; }, 2, false },
        { "swapped connection order of two live edges",
          [](SignatureGraph& g) { std::swap(g.graph.connectionOrder[0], g.graph.connectionOrder[1]); }, 2, true },
        { "an audio edge between live modules",
          [](SignatureGraph& g) { connect(g.graph, ioPin(*g.in1), g.q->pinId("in")); }, 2, true },
        { "a removed live edge", [](SignatureGraph& g) { g.graph.removeEdge(g.secondEdge); }, 2, true },
        { "swapped module order of two live modules",
          [](SignatureGraph& g) { std::swap(g.graph.moduleOrder[2], g.graph.moduleOrder[3]); }, 2, true },
        { "one host input fewer, leaving Q without an entry", [](SignatureGraph&) {}, 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new graph for each case keeps edits from piling up. The first signature must come from
        // this same instance, because module and pin uuids go into the hash.
        SignatureGraph g;
        const auto before = signatureOf(g.graph);
        // Two calls with no change between them must agree, or the comparison after the edit would
        // prove nothing.
        EXPECT_EQ(signatureOf(g.graph), before);
        c.edit(g);
        // before was taken with 2 inputs, so the last case, whose edit does nothing, differs just
        // by passing 1.
        EXPECT_EQ(signatureOf(g.graph, c.inputs) != before, c.changes);
    }
}

TEST(TopologySignature, NodePinKeyJoinsTheTwoUuidTexts)
{
    Graph graph;
    const auto node = graph.generateUuid();
    const auto pin = graph.generateUuid();
    const auto key = makeNodePinKey(node, pin);
    // A uuid text has 36 characters, so the key is 36 + 1 + 36 = 73 long and the slash stands at
    // index 36.
    EXPECT_EQ(key.size(), 73u);
    EXPECT_EQ(key[36], '/');
    EXPECT_EQ(key, uuids::to_string(node) + "/" + uuids::to_string(pin));
}

} // namespace
