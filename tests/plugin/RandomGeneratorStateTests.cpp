#include "plugin/ProjectStateTestSupport.h"

#include "processors/control/RandomParameterGeneratorProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;
using Processors::RandomParameterGeneratorProcessor;

namespace
{

constexpr int blockLength = 64;

// The gain of channel 1 in decibels at the end of a block rendered from a constant 0.5; none while the
// output is silent (no chain yet).
std::optional<float> renderGainDb(Plugin::AudioPluginAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer(2, blockLength);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), 0.5f, blockLength);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    const float out = buffer.getSample(0, blockLength - 1);
    if (out == 0.0f)
        return std::nullopt;
    return 20.0f * std::log10(out / 0.5f);
}

juce::ValueTree instanceEntryOf(const juce::ValueTree& state, const uuids::uuid& node)
{
    for (const auto& entry : state.getChildWithName("processorInstanceState"))
        if (entry.getProperty("nodeId").toString() == juce::String(uuids::to_string(node)))
            return entry;
    return {};
}

class RandomGeneratorState : public ProjectStateFixture
{
};

// A generator driving a gain between -12 and -6 dB, once every 100 ms (4800 samples at 48 kHz).
TEST_F(RandomGeneratorState, ASavedValueIsStoredWithTheProjectAndHeldForOneIntervalAfterARestore)
{
    auto original = makeProcessor();
    auto& graph = original->getGraph();
    auto gain = insertGain(graph, 0.0f);
    ASSERT_NE(gain, nullptr);
    auto generator = std::dynamic_pointer_cast<RandomParameterGeneratorProcessor>(
        addModule(graph, "RandomParameterGeneratorProcessor", "Rand"));
    ASSERT_NE(generator, nullptr);
    generator->setParameterFloat(generator->minimumParameter, -12.0f, GraphCore::ParameterChangeUser);
    generator->setParameterFloat(generator->maximumParameter, -6.0f, GraphCore::ParameterChangeUser);
    ASSERT_TRUE(graph.connect(generator->valuePin, gain->parameters.find("gain")->pinUuid).has_value());
    renderSettled(*original);
    std::optional<float> heard;
    for (int block = 0; block < 4 && ! (heard.has_value() && *heard < -5.9f); ++block)
        heard = renderGainDb(*original);
    ASSERT_TRUE(heard.has_value());
    const float drawn = generator->getCurrentValue();
    ASSERT_GE(drawn, -12.0f);
    ASSERT_LE(drawn, -6.0f);
    EXPECT_NEAR(*heard, drawn, 1e-4f);

    // "Save Random", as the graph view runs it: the command, then the processor hears of a kind-2 change.
    const auto save = generator->createContextMenuCommand("save-random", {});
    ASSERT_TRUE(save.has_value());
    stateBytesOf(*original); // a host that saved before the command must not keep the old state
    ASSERT_TRUE(save->apply(*generator));
    original->instanceStateChanged();
    const auto bytes = stateBytesOf(*original);
    const auto entry = instanceEntryOf(juce::ValueTree::readFromData(bytes.getData(), bytes.getSize()), generator->uuid);
    ASSERT_TRUE(entry.isValid());
    EXPECT_EQ(entry.getProperty("nodeType").toString(), "RandomParameterGeneratorProcessor");
    const auto saved = entry.getChild(0);
    EXPECT_EQ(saved.getType().toString(), "randomParameterGeneratorInstance");
    EXPECT_EQ(static_cast<int>(saved.getProperty("version")), 1);
    EXPECT_EQ(static_cast<float>(static_cast<double>(saved.getProperty("savedValue"))), drawn);

    // The restored project starts from the saved value and holds it for one full interval.
    auto restored = makeProcessor();
    restoreBytes(*restored, bytes);
    auto copy = std::dynamic_pointer_cast<RandomParameterGeneratorProcessor>(findModuleNamed(restored->getGraph(), "Rand"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getSavedValue(), std::optional<float>(drawn));
    // A host may restore before it prepares playback: the restored graph is compiled once at the default
    // rate, and again when playback is prepared, before a single sample ran. The value holds through both.
    auto& worker = restored->getCompileWorker();
    const auto compiled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((worker.isBusy() || ! copy->outputSlot.load().canPost()) && std::chrono::steady_clock::now() < compiled)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(copy->outputSlot.load().canPost());
    restored->prepareToPlay(48000.0, blockLength);
    // From here on every block that sounds runs the restored graph; blocks during a rebuild are silent and
    // step nothing.
    int heldSamples = 0;
    std::optional<int> changedAfter;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (! changedAfter.has_value() && std::chrono::steady_clock::now() < deadline)
    {
        const auto db = renderGainDb(*restored);
        if (! db.has_value())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (std::abs(*db - drawn) > 1e-4f)
            changedAfter = heldSamples;
        else
            heldSamples += blockLength;
    }
    ASSERT_TRUE(changedAfter.has_value()) << "the generator draws again after the interval";
    EXPECT_GE(*changedAfter, 4800 - 2 * blockLength);
    EXPECT_LE(*changedAfter, 4800 + blockLength);

    // "Clear Random" takes the saved value out of the project.
    const auto clear = copy->createContextMenuCommand("clear-random", {});
    ASSERT_TRUE(clear.has_value());
    stateBytesOf(*restored);
    ASSERT_TRUE(clear->apply(*copy));
    restored->instanceStateChanged();
    const auto cleared = stateTreeOf(*restored);
    EXPECT_FALSE(instanceEntryOf(cleared, copy->uuid).isValid());
}

} // namespace
