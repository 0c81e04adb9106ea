// The Pure Data module inside the real compiled chain and the processor the host runs, with hand-written
// patches and the example patches Pure Data's documentation ships.

#include "PdTestSupport.h"

#include "pdhost/PdCompileService.h"

#include "engine/ChainTestSupport.h"
#include "plugin/ProcessorTestSupport.h"

#include <cmath>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Testing;
using Quillmere::PdHost::PdCompileService;
using Quillmere::Processors::PdPatchProcessor;

namespace
{

const juce::File pdDocumentation { "/usr/share/puredata/doc" };

// Checks every output sample of the final stretch against an exact value: the default patch has
// gain 1, so the impulse must come back unchanged and nothing else may sound.
TEST(PdInTheChain, AnImpulseThroughTheDefaultPatchArrivesOneBlockLate)
{
    GraphCore::Graph graph;
    auto in = addAudioIn(graph, 1);
    auto out = addAudioOut(graph, 1);
    auto pd = addPdModule(graph);
    connect(graph, ioPin(*in), pd->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));
    connect(graph, pd->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), ioPin(*out));
    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);

    // The warm-up loop may use only the first half, 32768 samples, which leaves ample room for the
    // 512 samples measured afterwards whenever the patch starts.
    const int length = 1 << 16;
    HostBuffers buffers(1, 1, length);
    int start = 0;
    // Silence until the compiled patch runs; the chain's first run asks for the compile.
    while (! pd->isRunningPatch() && start + 64 < length / 2)
    {
        buffers.render(*chain, start, 64);
        start += 64;
        // Rendering is far faster than compiling. Without the pause the loop would use up its half
        // of the buffer before the compile thread had finished.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(pd->isRunningPatch()) << pd->getStatusText();
    // An offset of 200 is 3 * 64 + 8, so the impulse falls inside a block, not on its edge. It is
    // due at start + 264, well within the 512 samples rendered.
    const int impulseAt = start + 200;
    buffers.inputs[0][static_cast<std::size_t>(impulseAt)] = 1.0f;
    buffers.render(*chain, start, 512);
    for (int i = start; i < start + 512; ++i)
        EXPECT_EQ(buffers.outputs[0][static_cast<std::size_t>(i)], i == impulseAt + 64 ? 1.0f : 0.0f) << i;
    chain.reset();
    EXPECT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
}

using PdInTheProcessor = Quillmere::Tests::ProcessorFixture;

TEST_F(PdInTheProcessor, TheProcessorRunsAPdModuleAtTheGraphsRate)
{
    processor->prepareToPlay(48000.0, 256);
    auto inserted = Quillmere::Tests::insertOnFirstChannel(graph(), { "PdPatchProcessor" });
    ASSERT_EQ(inserted.size(), 1u);
    auto pd = std::dynamic_pointer_cast<PdPatchProcessor>(inserted.front());
    pd->setParameterFloat(pd->parameters.find("gain"), 0.5f, GraphCore::ParameterChangeUser);

    // An input of 0.5 at gain 0.5 settles at 0.25. Silence before the patch runs and 0.5 at the
    // default gain both fail the condition, so the wait ends only once patch and gain are in
    // effect.
    ASSERT_TRUE(renderUntil([](const auto& block) { return std::abs(block.getSample(0, 255) - 0.25f) < 1e-6f; }, 256, 0.5f))
        << pd->getStatusText();
    EXPECT_EQ(pd->getStatusText(), "Compiled @ 48000 Hz, block 64");
}

// The first example of the audio tutorial, a 440 Hz sine at 0.05, as the patch of a default module.
TEST(PdDocumentation, TheSineWaveExampleSoundsAt440HzAndPeak005)
{
    GraphCore::Graph graph;
    auto pd = addPdModule(graph);
    const auto text = pdDocumentation.getChildFile("3.audio.examples/A01.sinewave.pd").loadFileAsString();
    ASSERT_TRUE(text.isNotEmpty());
    ASSERT_TRUE(pd->applyPatchAndManifest(text.toStdString(), pd->getManifestText(), true));
    PdDriver driver(*pd);
    ASSERT_TRUE(driver.runUntilSettled());
    ASSERT_TRUE(pd->isRunningPatch()) << pd->getStatusText();

    float peak = 0.0f;
    int rising = 0;
    // One sample is taken ahead of the loop so that the first comparison already has a real
    // predecessor.
    float previous = driver.run({ 0.0f });
    // 44100 samples are one second at the module's default rate, so the number of rising zero
    // crossings is the frequency in Hz.
    for (int i = 0; i < 44100; ++i)
    {
        const float sample = driver.run({ 0.0f });
        peak = std::max(peak, std::abs(sample));
        // A period crosses zero upwards once, and the comparison adds 0 or 1. The tolerance of 2
        // below covers the cut periods at both ends of the second.
        rising += previous < 0.0f && sample >= 0.0f;
        previous = sample;
    }
    EXPECT_NEAR(peak, 0.05f, 0.0005f);
    EXPECT_NEAR(rising, 440, 2);
}

// Every example patch compiles or says clearly why not, and whatever it plays stays finite and in range.
TEST(PdDocumentation, EveryExampleCompilesOrShowsWhyAndPlaysOnlyFiniteValues)
{
    std::vector<juce::File> patches;
    for (const auto* folderName : { "2.control.examples", "3.audio.examples", "4.data.structures" })
        for (const auto& entry : juce::RangedDirectoryIterator(pdDocumentation.getChildFile(folderName), false, "*.pd"))
            patches.push_back(entry.getFile());
    ASSERT_GT(patches.size(), 100u) << "the puredata-doc package is missing";
    // Directory order depends on the file system. One module takes all the patches in turn, so
    // sorting makes the sequence repeatable.
    std::sort(patches.begin(), patches.end());

    GraphCore::Graph graph;
    auto pd = addPdModule(graph);
    // Two channels each way are set once, without compiling. Each patch below is applied with this
    // same manifest text, so the pins stay as they are through the whole run.
    ASSERT_TRUE(pd->applyPatchAndManifest(pd->getPatchText(), R"({"audioInputs": 2, "audioOutputs": 2})", false));
    int compiled = 0;
    for (const auto& patch : patches)
    {
        SCOPED_TRACE(patch.getFullPathName());
        ASSERT_TRUE(pd->applyPatchAndManifest(patch.loadFileAsString().toStdString(), pd->getManifestText(), true));
        PdDriver driver(*pd);
        ASSERT_TRUE(driver.runUntilSettled()) << "hangs";
        const auto status = pd->getStatusText();
        // A patch using an object it may not (a file dialog, say) plays without it and names it.
        const bool refusedButPlaying = pd->isRunningPatch() && status.rfind("Pd object not allowed: ", 0) == 0;
        // rfind with position 0 matches only at the start of the text, so each comparison is a
        // prefix test. The empty-patch message has no variable part and is compared whole.
        const bool clear = status.rfind("Compiled @ ", 0) == 0 || status.rfind("Could not open Pd patch: ", 0) == 0
                           || status == "Pd patch text is empty." || refusedButPlaying;
        EXPECT_TRUE(clear) << status;
        compiled += status.rfind("Compiled @ ", 0) == 0 || refusedButPlaying;
        // 4096 samples are 64 blocks of 64, with a moving signal on the first input and a constant
        // on the second.
        for (int i = 0; i < 4096; ++i)
        {
            driver.run({ 0.5f * std::sin(0.01f * static_cast<float>(i)), 0.25f });
            for (const auto value : pd->audioOutputs)
                ASSERT_TRUE(std::isfinite(value) && std::abs(value) <= 16.0f) << value;
        }
    }
    // Integer arithmetic rounds the bound down: 205 patches would give 184, so at least 185 would
    // have to play.
    EXPECT_GT(compiled, static_cast<int>(patches.size()) * 9 / 10);
    EXPECT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
}

} // namespace
