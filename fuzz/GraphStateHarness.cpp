// The GraphState loader with its restore: a patch graph text, as a patch file or a submodule file holds it,
// loaded into a graph that already holds a patch.

#include "FuzzCheck.h"

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "processors/ModuleTable.h"
#include "support/LoadedPatchGraph.h"
#include "support/RawText.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
using namespace Vostrelle;
using namespace Vostrelle::Quillmere;

// Feeds each input to one graph that lives as long as the process and holds the outcome against
// what that graph wrote and rendered at the start. Rig loads the base patch once and keeps its
// text and audio as the reference. A refused input must leave both as they were. An accepted one
// is written out, read into a fresh graph and written again, and then the base text is loaded
// back, so that the next input meets the base patch either way.
constexpr int renderChannels = 2;
constexpr int renderLength = 64;

// A fixed ramp on both inputs through a chain compiled from the graph as it is now.
std::vector<float> render(GraphCore::Graph& graph)
{
    const auto source = Engine::buildCompileSource(&graph);
    auto chain = Engine::buildCompiledAudioChain(source, renderChannels, renderChannels, 4, false);
    QUILLMERE_FUZZ_CHECK(chain != nullptr, "the graph compiles");
    std::vector<std::vector<float>> inputs(renderChannels, std::vector<float>(renderLength));
    std::vector<std::vector<float>> outputs(renderChannels, std::vector<float>(renderLength, 0.0f));
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    for (int channel = 0; channel < renderChannels; ++channel)
    {
        // The channels differ by 0.1, so that swapped channels would show: sample 10 is 0.25 + 0.1
        // = 0.35 on channel 0 and 0.25 on channel 1.
        for (int i = 0; i < renderLength; ++i)
            inputs[channel][i] = 0.25f + 0.01f * static_cast<float>(i) - 0.1f * static_cast<float>(channel);
        inputPointers.push_back(inputs[channel].data());
        outputPointers.push_back(outputs[channel].data());
    }
    for (int i = 0; i < renderLength; ++i)
        Engine::runChainSample(*chain, inputPointers.data(), renderChannels, outputPointers.data(), renderChannels,
                               i, Engine::MeterModeOff);
    std::vector<float> rendered;
    // Channel 0 comes first, then channel 1: 2 x 64 samples make 128 floats, which are compared
    // exactly, with no tolerance.
    for (const auto& channel : outputs)
        rendered.insert(rendered.end(), channel.begin(), channel.end());
    return rendered;
}

struct Rig
{
    Rig()
    {
        Processors::installModuleTable();
        QUILLMERE_FUZZ_CHECK(live.load(Fuzz::basePatchText).complete, "the base patch loads whole");
        baseText = live.write();
        baseAudio = render(live.graph);
        // The check after a refused input compares against this audio, so it would fail for no
        // change at all if an untouched graph could render differently.
        QUILLMERE_FUZZ_CHECK(render(live.graph) == baseAudio, "the base patch renders the same block twice");
    }

    Tests::LoadedPatchGraph live;
    juce::String baseText;
    std::vector<float> baseAudio;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    const auto report = rig.live.load(Tests::rawText(data, size));
    if (! report.loaded)
    {
        QUILLMERE_FUZZ_CHECK(! report.problems.empty(), "a refused text says why");
        QUILLMERE_FUZZ_CHECK(rig.live.write() == rig.baseText, "a refused text leaves the graph as it was");
        QUILLMERE_FUZZ_CHECK(render(rig.live.graph) == rig.baseAudio,
                             "a refused text leaves the graph's audio as it was");
        return 0;
    }

    // The input only had to be loaded, not complete, but the text written from it must load
    // complete.
    const auto written = rig.live.write();
    Tests::LoadedPatchGraph reader;
    QUILLMERE_FUZZ_CHECK(reader.load(written).complete, "a written graph reads back whole");
    QUILLMERE_FUZZ_CHECK(reader.write() == written, "a written graph reads back to the same text");

    QUILLMERE_FUZZ_CHECK(rig.live.load(rig.baseText).complete, "the base patch loads again");
    QUILLMERE_FUZZ_CHECK(rig.live.write() == rig.baseText, "the base patch writes the same text again");
    return 0;
}
