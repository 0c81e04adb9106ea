#include "plugin/HostStateSupport.h"
#include "plugin/PrivateFolder.h"
#include "plugin/Vst3BundleTest.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"
#include "serialization/StoredFormLimits.h"
#include "support/AllocationCounter.h"
#include "support/SpecialFiles.h"
#include "graphcore/ModuleRegistry.h"
#include "presets/FactoryPresets.h"
#include "host/IHostAutomationSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

using Vostrelle::Quillmere::Tests::PrivateFolder;
using Vostrelle::Quillmere::Tests::componentStateOf;
using Vostrelle::Quillmere::Tests::hostStateOf;
using Vostrelle::Quillmere::Tests::withComponentState;

namespace
{

constexpr int ownParameterCount = 67;

struct BusView
{
    juce::String name;
    int channels;

    friend bool operator==(const BusView&, const BusView&) = default;
};

std::ostream& operator<<(std::ostream& stream, const BusView& bus)
{
    return stream << '"' << bus.name << "\" " << bus.channels;
}

std::vector<BusView> busesOf(const juce::AudioProcessor& processor, bool isInput)
{
    std::vector<BusView> buses;
    for (int index = 0; index < processor.getBusCount(isInput); ++index)
    {
        const auto* bus = processor.getBus(isInput, index);
        buses.push_back({ bus->getName(), bus->isEnabled() ? bus->getNumberOfChannels() : 0 });
    }
    return buses;
}

std::vector<BusView> mainAndAux(const char* mainName, int mainChannels, const char* auxPrefix, int count)
{
    std::vector<BusView> buses;
    if (mainChannels > 0)
        buses.push_back({ mainName, mainChannels });
    for (int n = 3; n <= count; ++n)
        buses.push_back({ juce::String(auxPrefix) + juce::String(n), 1 });
    return buses;
}

// Loads the built bundle the way a host does, with HOME in a private folder for the whole suite.
class Vst3Host : public Vostrelle::Quillmere::Tests::Vst3BundleTest
{
protected:
    void SetUp() override
    {
        ASSERT_NE(description, nullptr);
        settingsFile().deleteFile();
    }

    static juce::File settingsFile()
    {
        return home->get().getChildFile(".config/Vostrelle/Quillmere/settings.json");
    }

    static void preferChannels(int inputs, int outputs)
    {
        ASSERT_TRUE(settingsFile().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(settingsFile().replaceWithText("{\"inputChannels\": " + juce::String(inputs)
                                                   + ", \"outputChannels\": " + juce::String(outputs) + "}"));
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance() { return Vst3BundleTest::createInstance(44100.0, 512); }

    // Runs blocks in which every channel carries its own ramp, and checks that the first `through` output
    // channels return their input and every other output channel is silent. A new instance compiles its
    // init patch, and a prepare compiles it again, with silence while that runs and the dry signal on every
    // channel until the first chain is in place, so the check waits (within a bound that only keeps a fault
    // from hanging) for the block in which the running chain answers.
    static void expectPassThrough(juce::AudioPluginInstance& instance, int numSamples, int through)
    {
        const auto outputs = instance.getTotalNumOutputChannels();
        const auto channels = std::max(instance.getTotalNumInputChannels(), outputs);
        juce::AudioBuffer<float> input(channels, numSamples);
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                input.setSample(channel, i,
                                0.5f * std::sin(0.01f * static_cast<float>(i + 7 * channel)) + 0.01f * static_cast<float>(channel));

        std::vector<int> wrong;
        juce::MidiBuffer midi;
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        do
        {
            auto buffer = input;
            midi.clear();
            instance.processBlock(buffer, midi);
            wrong.assign(static_cast<std::size_t>(outputs), 0);
            for (int channel = 0; channel < outputs; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    if (buffer.getSample(channel, i) != (channel < through ? input.getSample(channel, i) : 0.0f))
                        ++wrong[static_cast<std::size_t>(channel)];
            if (std::all_of(wrong.begin(), wrong.end(), [](int count) { return count == 0; }))
                break;
            pump();
        } while (juce::Time::getMillisecondCounter() < deadline);

        for (int channel = 0; channel < outputs; ++channel)
            EXPECT_EQ(wrong[static_cast<std::size_t>(channel)], 0)
                << "output channel " << channel << " of " << outputs << ", block of " << numSamples;
        EXPECT_TRUE(midi.isEmpty());
    }
};

TEST_F(Vst3Host, FindsOneEffectByVostrelle)
{
    EXPECT_EQ(description->name, "Quillmere");
    EXPECT_EQ(description->manufacturerName, "Vostrelle");
    EXPECT_EQ(description->version, "0.9.0");
    EXPECT_EQ(description->pluginFormatName, "VST3");
    EXPECT_FALSE(description->isInstrument);
    EXPECT_TRUE(description->category.contains("Fx")) << description->category;
}

TEST_F(Vst3Host, SeesNameMidiAndAnEndlessTail)
{
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getName(), "Quillmere");
    EXPECT_TRUE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());

    instance->prepareToPlay(48000.0, 256);
    EXPECT_EQ(instance->getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    instance->releaseResources();
}

TEST_F(Vst3Host, SeesTheBusesOfThePreferredChannelCounts)
{
    struct Case
    {
        int preferredIn;
        int preferredOut;
        std::vector<BusView> inputs;
        std::vector<BusView> outputs;
        int through;
    };
    const std::vector<Case> cases {
        // The init patch wires the first two channels straight through; the others stay silent.
        { 2, 2, mainAndAux("Main Input", 2, "Aux In ", 2), mainAndAux("Main Output", 2, "Aux Out ", 2), 2 },
        { 1, 2, {}, mainAndAux("Main Output", 2, "Aux Out ", 2), 0 },
        { 8, 4, mainAndAux("Main Input", 2, "Aux In ", 8), mainAndAux("Main Output", 2, "Aux Out ", 4), 2 },
        { 4, 8, mainAndAux("Main Input", 2, "Aux In ", 4), mainAndAux("Main Output", 2, "Aux Out ", 8), 2 },
        { 3, 0, mainAndAux("Main Input", 2, "Aux In ", 2), mainAndAux("Main Output", 2, "Aux Out ", 2), 2 },
        { 2, 1, mainAndAux("Main Input", 2, "Aux In ", 2), { { "Main Output", 1 } }, 1 },
        { 16, 16, mainAndAux("Main Input", 2, "Aux In ", 16), mainAndAux("Main Output", 2, "Aux Out ", 16), 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.preferredIn << " in, " << c.preferredOut << " out");
        preferChannels(c.preferredIn, c.preferredOut);
        const auto instance = createInstance();
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(busesOf(*instance, true), c.inputs);
        EXPECT_EQ(busesOf(*instance, false), c.outputs);

        instance->prepareToPlay(44100.0, 256);
        expectPassThrough(*instance, 256, c.through);
        pump();
        instance->releaseResources();
    }
}

TEST_F(Vst3Host, ListsItsOwnParametersFirstInTheirOrder)
{
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    const auto& parameters = instance->getParameters();
    ASSERT_GE(parameters.size(), ownParameterCount);

    std::vector<juce::String> expectedNames { "Bypass", "Mix", "Kill DSP" };
    for (int slot = 1; slot <= 64; ++slot)
        expectedNames.push_back("Auto " + juce::String(slot).paddedLeft('0', 3));

    for (int index = 0; index < ownParameterCount; ++index)
    {
        const auto* parameter = parameters[index];
        EXPECT_EQ(parameter->getName(100), expectedNames[static_cast<std::size_t>(index)]) << index;
        EXPECT_FLOAT_EQ(parameter->getDefaultValue(), index == 1 ? 1.0f : 0.0f) << index;
        EXPECT_FLOAT_EQ(parameter->getValue(), index == 1 ? 1.0f : 0.0f) << index;
    }

    // The host's own bypass is the one the wrapper appends, not "Bypass" at the head of the list.
    const auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE(hostBypass, nullptr);
    EXPECT_GE(hostBypass->getParameterIndex(), ownParameterCount);
}

TEST_F(Vst3Host, OffersTheBaseAndOneProgramPerVariantPlace)
{
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->getNumPrograms(), 128);
    EXPECT_EQ(instance->getProgramName(0), "Default");
    for (int index = 1; index < 128; ++index)
        EXPECT_EQ(instance->getProgramName(index), "Variant " + juce::String(index)) << index;
    EXPECT_EQ(instance->getProgramName(128), "");
    EXPECT_EQ(instance->getProgramName(-1), "");
}

TEST_F(Vst3Host, PassesAudioThroughAtEverySampleRateAndBlockSize)
{
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->getTotalNumInputChannels(), 2);
    ASSERT_EQ(instance->getTotalNumOutputChannels(), 2);

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto blockSize : { 1, 64, 512, 4096 })
        {
            SCOPED_TRACE(testing::Message() << sampleRate << " Hz, blocks of " << blockSize);
            instance->prepareToPlay(sampleRate, blockSize);
            for (int block = 0; block < 3; ++block)
            {
                expectPassThrough(*instance, blockSize, 2);
                pump();
            }
            instance->releaseResources();
        }
    }
}

// JUCE 7.0.5's VST3 wrapper copies a host's block into scratch sized for the announced length; a longer
// block wrote past it. The bundle plays such a block in pieces: every sample of it comes through.
TEST_F(Vst3Host, ABlockLongerThanAnnouncedIsPlayedWholeInPiecesOfTheAnnouncedLength)
{
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    for (const auto& [announced, played] : { std::pair { 512, 1024 }, std::pair { 512, 1500 },
                                             std::pair { 64, 4096 }, std::pair { 1, 7 } })
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << played << " after announcing " << announced);
        instance->prepareToPlay(48000.0, announced);
        for (int block = 0; block < 3; ++block)
        {
            expectPassThrough(*instance, played, 2);
            expectPassThrough(*instance, announced, 2);
            pump();
        }
        instance->releaseResources();
    }
}

// The preferences file is read while the plug-in is made: a link to a device, a pipe or a file far too
// large in its place must neither block nor abort the host, and the plug-in starts with the defaults.
TEST_F(Vst3Host, ASettingsFileThatIsADevicePipeOrOversizedGivesTheDefaults)
{
    ASSERT_TRUE(settingsFile().getParentDirectory().createDirectory().wasOk());
    const auto special = Vostrelle::Quillmere::Tests::makeSpecialFiles(
        home->get(), ".json", Vostrelle::Quillmere::Serialization::maximumStoredFormBytes);
    ASSERT_EQ(special.size(), 3u);
    for (const auto& [kind, file] : special)
    {
        SCOPED_TRACE(kind);
        settingsFile().deleteFile();
        ASSERT_EQ(std::rename(file.getFullPathName().toRawUTF8(), settingsFile().getFullPathName().toRawUTF8()), 0);
        const auto instance = createInstance();
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->getTotalNumInputChannels(), 2);
        EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
        instance->prepareToPlay(44100.0, 256);
        expectPassThrough(*instance, 256, 2);
        instance->releaseResources();
    }
    settingsFile().deleteFile();
}

// ---- the project state as a host keeps it --------------------------------------------------------------

juce::ValueTree projectTreeOf(const juce::MemoryBlock& hostState)
{
    const auto component = componentStateOf(hostState);
    return juce::ValueTree::readFromData(component.getData(), component.getSize());
}


// Renders a few blocks, so that what a restore asked the worker for is compiled and running, and returns
// the last one: the left channel carries a ramp, the right one its negative.
juce::AudioBuffer<float> renderSettledBlock(juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        for (int i = 0; i < 256; ++i)
        {
            const auto value = 0.001f * static_cast<float>(i) + 0.1f;
            buffer.setSample(0, i, value);
            buffer.setSample(1, i, -value);
        }
        instance.processBlock(buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return buffer;
}

TEST_F(Vst3Host, StateBytesUnwrapToTheProjectTreeWithItsTenChildren)
{
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    const auto tree = projectTreeOf(hostStateOf(*instance));

    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getType().toString(), "parameters-1.0.0");
    EXPECT_TRUE(tree.getProperty("version").isInt());
    EXPECT_EQ(static_cast<int>(tree.getProperty("version")), 1);
    std::vector<juce::String> children;
    for (const auto& child : tree)
        children.push_back(child.getType().toString());
    EXPECT_EQ(children, (std::vector<juce::String> { "ui", "metadata", "frontPanel", "editorViewSizes", "variants",
                                                     "variantRuntime", "graph", "processorInstanceState",
                                                     "hostAutomation", "hostRuntime" }));

    const auto hostAutomation = tree.getChildWithName("hostAutomation");
    EXPECT_EQ(static_cast<int>(hostAutomation.getProperty("version")), 2);
    const auto values = hostAutomation.getChildWithName("values");
    ASSERT_EQ(values.getNumChildren(), 1);
    EXPECT_EQ(values.getChild(0).getNumChildren(), ownParameterCount);
    for (const auto& param : values.getChild(0))
        EXPECT_EQ(param.getType().toString(), "PARAM");
    EXPECT_TRUE(hostAutomation.getChildWithName("bindings").isValid());
    EXPECT_EQ(tree.getChildWithName("metadata").getProperty("patchId").toString(), "vo.quillmere.factory.init");
}

TEST_F(Vst3Host, AStateRestoredIntoAFreshInstanceGivesEqualBytesAndEqualSound)
{
    const auto original = createInstance();
    ASSERT_NE(original, nullptr);
    original->prepareToPlay(44100.0, 256);

    // Cut the left channel's cable in the stored graph, so that the restored patch sounds different from
    // the init patch.
    const auto initial = hostStateOf(*original);
    auto tree = projectTreeOf(initial).createCopy();
    auto graph = tree.getChildWithName("graph");
    juce::String leftInput;
    for (const auto& node : graph.getChildWithName("nodes"))
        if (node.getProperty("name").toString() == "AIn1")
            leftInput = node.getProperty("id").toString();
    ASSERT_TRUE(leftInput.isNotEmpty());
    auto edges = graph.getChildWithName("edges");
    for (int i = edges.getNumChildren(); --i >= 0;)
        if (edges.getChild(i).getProperty("src").toString() == leftInput)
            edges.removeChild(i, nullptr);
    juce::MemoryOutputStream edited;
    tree.writeToStream(edited);
    const auto editedState = withComponentState(initial, edited.getMemoryBlock());
    original->setStateInformation(editedState.getData(), static_cast<int>(editedState.getSize()));
    pump();

    const auto saved = hostStateOf(*original);
    const auto expected = renderSettledBlock(*original);

    const auto restored = createInstance();
    ASSERT_NE(restored, nullptr);
    restored->prepareToPlay(44100.0, 256);
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    pump();

    EXPECT_EQ(componentStateOf(hostStateOf(*restored)), componentStateOf(saved));
    EXPECT_EQ(hostStateOf(*restored), saved);
    const auto actual = renderSettledBlock(*restored);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(actual.getSample(channel, i), expected.getSample(channel, i)) << channel << ", " << i;
    EXPECT_EQ(actual.getSample(0, 100), 0.0f) << "the left cable is cut";
    EXPECT_EQ(actual.getSample(1, 100), -(0.001f * 100.0f + 0.1f)) << "the right channel still passes";

    original->releaseResources();
    restored->releaseResources();
}

TEST_F(Vst3Host, EmptyOrUnreadableStateBytesChangeNothing)
{
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    const auto before = hostStateOf(*instance);

    std::vector<juce::MemoryBlock> components;
    components.emplace_back();
    components.emplace_back("\0garbage", 8);
    components.emplace_back("T\0\0\x04\xff\xff\xff\x7f", 8);
    juce::Random random(1234);
    juce::MemoryBlock noise(4096);
    random.fillBitsRandomly(noise.getData(), noise.getSize());
    static_cast<char*>(noise.getData())[0] = 0;
    components.push_back(noise);
    // Once adopted as the project state, these became part of the next save.
    for (const auto* name : { "garbage-bytes-adopted-as-root.bin", "foreign-root-type-adopted.bin" })
    {
        juce::MemoryBlock kept;
        ASSERT_TRUE(juce::File(QUILLMERE_PLUGIN_TEST_DATA).getChildFile(name).loadFileAsData(kept)) << name;
        components.push_back(kept);
    }

    for (const auto& component : components)
    {
        SCOPED_TRACE(testing::Message() << component.getSize() << " bytes");
        const auto state = withComponentState(before, component);
        instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        pump();
        EXPECT_EQ(componentStateOf(hostStateOf(*instance)), componentStateOf(before));
    }

    const juce::String notXml { "these are not state bytes" };
    instance->setStateInformation(notXml.toRawUTF8(), static_cast<int>(notXml.getNumBytesAsUTF8()));
    pump();
    EXPECT_EQ(componentStateOf(hostStateOf(*instance)), componentStateOf(before));

    instance->prepareToPlay(44100.0, 256);
    expectPassThrough(*instance, 256, 2);
    instance->releaseResources();
}

} // namespace

namespace
{
// A host restores a project whose patch has a percent knob on automation slot 5 driving a gain; moving
// "Auto 006" through the VST3 interface then changes what the plug-in outputs. The project state is made by
// a processor in this test process, then handed to the loaded bundle as the bytes a host keeps.
TEST_F(Vst3Host, AutomationSlotSixDrivesABoundKnobInTheRestoredPatch)
{
    using namespace Vostrelle;
    juce::MemoryBlock state;
    {
        PrivateFolder settings;
        Quillmere::Plugin::AudioPluginAudioProcessor maker(settings.get().getChildFile("settings.json"));
        auto& g = maker.getGraph();
        auto gain = Quillmere::Tests::insertGainOnFirstChannel(g);
        ASSERT_NE(gain, nullptr);
        auto knob = GraphCore::createProcessorByType(&g, "PercentKnobProcessor");
        ASSERT_NE(knob, nullptr);
        g.addNode(knob);
        auto* source = dynamic_cast<Quillmere::Host::IHostAutomationSource*>(knob.get());
        ASSERT_NE(source, nullptr);
        source->setAutomationSlotIndex(5);
        ASSERT_TRUE(g.connect(knob->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0),
                              gain->parameters.find("gain")->pinUuid)
                        .has_value());
        pump();
        maker.getStateInformation(state);
    }

    preferChannels(2, 2);
    auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    const auto hostState = withComponentState(hostStateOf(*instance), state);
    instance->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
    instance->prepareToPlay(48000.0, 256);
    pump();

    auto* slotSix = instance->getParameters()[3 + 5];
    ASSERT_NE(slotSix, nullptr);
    EXPECT_EQ(slotSix->getName(64), "Auto 006");

    // Renders until the output of channel 0 settles on `expected` (within a bound that only keeps a fault
    // from hanging).
    const auto settlesOn = [&](float expected, int blockSize = 256) {
        juce::MidiBuffer midi;
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            juce::AudioBuffer<float> buffer(2, blockSize);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, blockSize);
            instance->processBlock(buffer, midi);
            if (std::abs(buffer.getSample(0, blockSize - 1) - expected) < 1e-5f)
                return true;
            pump();
        }
        return false;
    };

    // The percent knob's output (0 … 1) drives "gain" in decibels: 0 % is 0 dB, 100 % is +1 dB.
    slotSix->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(settlesOn(0.5f));
    slotSix->setValueNotifyingHost(1.0f);
    EXPECT_TRUE(settlesOn(0.5f * std::pow(10.0f, 1.0f / 20.0f)));

    // A host block longer than announced is played in pieces; the parameter change it carries still arrives.
    slotSix->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(settlesOn(0.5f, 1000));
    slotSix->setValueNotifyingHost(1.0f);
    EXPECT_TRUE(settlesOn(0.5f * std::pow(10.0f, 1.0f / 20.0f), 1000));
}
} // namespace

// ---- every accepted layout of the main buses ----------------------------------------------------------

namespace
{

juce::AudioChannelSet channelSetOf(int channels)
{
    switch (channels)
    {
        case 0: return juce::AudioChannelSet::disabled();
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        case 4: return juce::AudioChannelSet::quadraphonic();
        case 6: return juce::AudioChannelSet::create5point1();
        case 8: return juce::AudioChannelSet::create7point1();
        default: return juce::AudioChannelSet::discreteChannels(channels);
    }
}

juce::AudioProcessor::BusesLayout mainLayout(int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channelSetOf(inputs));
    layout.outputBuses.add(channelSetOf(outputs));
    return layout;
}

// Input channel c of every test signal: a sine of its own frequency, with the block number in its phase,
// so that no two channels and no two blocks are alike.
float inputSample(int channel, int block, int i)
{
    const auto t = static_cast<float>(block * 512 + i);
    return 0.4f * std::sin(t * (0.013f + 0.007f * static_cast<float>(channel)));
}

// Renders `blocks` blocks of 512 samples through the instance, each input channel its own signal, and
// returns the output channels of all blocks one after the other.
std::vector<std::vector<float>> renderBlocks(juce::AudioPluginInstance& instance, int blocks,
                                             const std::function<float(int, int, int)>& signal = inputSample)
{
    const int inputs = instance.getTotalNumInputChannels();
    const int outputs = instance.getTotalNumOutputChannels();
    std::vector<std::vector<float>> rendered(static_cast<std::size_t>(outputs));
    juce::AudioBuffer<float> buffer(std::max(inputs, outputs), 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        buffer.clear();
        for (int channel = 0; channel < inputs; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(channel, i, signal(channel, block, i));
        // What a host leaves in output-only channels is not the plug-in's to read.
        for (int channel = inputs; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), 12345.0f, 512);
        midi.clear();
        instance.processBlock(buffer, midi);
        for (int channel = 0; channel < outputs; ++channel)
        {
            auto& out = rendered[static_cast<std::size_t>(channel)];
            out.insert(out.end(), buffer.getReadPointer(channel), buffer.getReadPointer(channel) + 512);
        }
    }
    return rendered;
}

double rmsOf(const std::vector<float>& samples, std::size_t from = 0)
{
    double sum = 0.0;
    for (auto i = from; i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return samples.size() > from ? std::sqrt(sum / static_cast<double>(samples.size() - from)) : 0.0;
}

// The largest difference between two renderings of one channel.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = a.size() == b.size() ? 0.0f : std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

} // namespace

namespace
{

class Vst3Layouts : public Vst3Host
{
protected:
    // The project state of a processor that loaded the factory patch `patchId`, as the bytes a host keeps.
    static juce::MemoryBlock factoryPatchState(std::string_view patchId)
    {
        juce::MemoryBlock state;
        PrivateFolder settings;
        Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor maker(settings.get().getChildFile("settings.json"));
        const auto text = Vostrelle::Quillmere::Presets::findFactoryPatchText(patchId);
        EXPECT_TRUE(text.has_value()) << patchId;
        if (text.has_value())
            EXPECT_TRUE(maker.loadPatchFile(*text, {})) << maker.getLastLoadError();
        maker.getStateInformation(state);
        return state;
    }

    // A new instance on the given main buses, with the patch of `component` (the init patch when empty),
    // prepared: from here on every block runs that patch, without the message loop.
    static std::unique_ptr<juce::AudioPluginInstance> preparedInstance(int inputs, int outputs,
                                                                       const juce::MemoryBlock& component = {})
    {
        auto instance = createInstance();
        if (instance == nullptr)
            return nullptr;
        EXPECT_TRUE(instance->setBusesLayout(mainLayout(inputs, outputs))) << inputs << "/" << outputs;
        EXPECT_EQ(instance->getTotalNumInputChannels(), inputs);
        EXPECT_EQ(instance->getTotalNumOutputChannels(), outputs);
        if (component.getSize() > 0)
        {
            const auto state = withComponentState(hostStateOf(*instance), component);
            instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        }
        instance->prepareToPlay(48000.0, 512);
        return instance;
    }
};

struct MainLayout
{
    int inputs;
    int outputs;
};

const std::vector<MainLayout> acceptedLayouts { { 1, 1 }, { 1, 2 }, { 2, 2 }, { 4, 4 }, { 6, 6 }, { 8, 8 } };

// The init patch wires the first two channels through. A mono input is heard on both main outputs; every
// output channel the patch has no node for is silent from the first block on, whatever the host left in it.
TEST_F(Vst3Layouts, TheInitPatchCarriesItsChannelsOnEveryAcceptedLayoutFromTheFirstBlock)
{
    for (const auto [inputs, outputs] : acceptedLayouts)
    {
        SCOPED_TRACE(testing::Message() << inputs << " in, " << outputs << " out");
        const auto instance = preparedInstance(inputs, outputs);
        ASSERT_NE(instance, nullptr);
        const auto rendered = renderBlocks(*instance, 3);
        for (int channel = 0; channel < outputs; ++channel)
        {
            const int heard = channel < 2 ? std::min(channel, inputs - 1) : -1;
            int wrong = 0;
            for (int block = 0; block < 3; ++block)
                for (int i = 0; i < 512; ++i)
                {
                    const auto expected = heard >= 0 ? inputSample(heard, block, i) : 0.0f;
                    if (rendered[static_cast<std::size_t>(channel)][static_cast<std::size_t>(block * 512 + i)] != expected)
                        ++wrong;
                }
            EXPECT_EQ(wrong, 0) << "output channel " << channel;
        }
        instance->releaseResources();
    }
}

// A stereo patch on any accepted layout sounds on its two main outputs as it does on a stereo track fed the
// same two inputs (on a mono input: the same signal twice); wider layouts add silent channels, narrower
// ones keep the left side.
TEST_F(Vst3Layouts, AStereoFactoryPatchPlaysBothSidesOnEveryAcceptedLayout)
{
    for (const auto* patchId : { "vo.quillmere.factory.tube-drive", "vo.quillmere.factory.shimmer-hall" })
    {
        SCOPED_TRACE(patchId);
        const auto component = factoryPatchState(patchId);
        constexpr int blocks = 24;
        // Channel 0's signal on every input: what a mono input gives the patch.
        const auto monoSignal = [](int, int block, int i) { return inputSample(0, block, i); };

        std::vector<std::vector<float>> stereoReference, monoReference;
        {
            const auto instance = preparedInstance(2, 2, component);
            ASSERT_NE(instance, nullptr);
            stereoReference = renderBlocks(*instance, blocks);
        }
        {
            const auto instance = preparedInstance(2, 2, component);
            ASSERT_NE(instance, nullptr);
            monoReference = renderBlocks(*instance, blocks, monoSignal);
        }
        for (const auto& side : monoReference)
            EXPECT_GT(rmsOf(side, 512), 0.01) << "the reference itself plays";

        for (const auto [inputs, outputs] : acceptedLayouts)
        {
            SCOPED_TRACE(testing::Message() << inputs << " in, " << outputs << " out");
            const auto instance = preparedInstance(inputs, outputs, component);
            ASSERT_NE(instance, nullptr);
            const auto rendered = renderBlocks(*instance, blocks);
            const auto& reference = inputs == 1 ? monoReference : stereoReference;
            for (int channel = 0; channel < outputs; ++channel)
            {
                const auto& out = rendered[static_cast<std::size_t>(channel)];
                if (channel < 2)
                    EXPECT_LE(largestDifference(out, reference[static_cast<std::size_t>(channel)]), 1.0e-5f)
                        << "output channel " << channel;
                else
                    EXPECT_EQ(largestDifference(out, std::vector<float>(out.size(), 0.0f)), 0.0f)
                        << "output channel " << channel;
            }
            instance->releaseResources();
        }
    }
}

// A main output of no channels is refused, whatever the input; no input at all is accepted.
TEST_F(Vst3Layouts, TheProcessorRefusesAMainOutputOfNoChannels)
{
    PrivateFolder settings;
    Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor processor(settings.get().getChildFile("settings.json"));
    for (const auto [inputs, outputs] : { MainLayout { 2, 0 }, MainLayout { 1, 0 }, MainLayout { 0, 0 } })
    {
        SCOPED_TRACE(testing::Message() << inputs << " in, " << outputs << " out");
        EXPECT_FALSE(processor.checkBusesLayoutSupported(mainLayout(inputs, outputs)));
        EXPECT_FALSE(processor.setBusesLayout(mainLayout(inputs, outputs)));
        EXPECT_FALSE(processor.getBus(false, 0)->enable(false));
        EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    }
    EXPECT_TRUE(processor.checkBusesLayoutSupported(mainLayout(0, 2)));
}

// A host that changes the layout between two blocks, without running the message loop in between, hears
// the new layout in the very next block.
TEST_F(Vst3Layouts, ALayoutChangeIsHeardFromTheNextBlockWithoutTheMessageLoop)
{
    const auto instance = preparedInstance(2, 2);
    ASSERT_NE(instance, nullptr);
    const std::vector<MainLayout> steps { { 1, 2 }, { 2, 2 }, { 1, 1 }, { 6, 6 }, { 2, 2 }, { 1, 2 } };
    for (const auto [inputs, outputs] : steps)
    {
        SCOPED_TRACE(testing::Message() << "to " << inputs << " in, " << outputs << " out");
        renderBlocks(*instance, 1);
        instance->releaseResources();
        ASSERT_TRUE(instance->setBusesLayout(mainLayout(inputs, outputs)));
        instance->prepareToPlay(48000.0, 512);
        const auto rendered = renderBlocks(*instance, 1);
        ASSERT_EQ(static_cast<int>(rendered.size()), outputs);
        for (int channel = 0; channel < std::min(2, outputs); ++channel)
            EXPECT_EQ(largestDifference(rendered[static_cast<std::size_t>(channel)],
                                        [&] {
                                            std::vector<float> expected;
                                            for (int i = 0; i < 512; ++i)
                                                expected.push_back(inputSample(std::min(channel, inputs - 1), 0, i));
                                            return expected;
                                        }()),
                      0.0f)
                << "output channel " << channel;
    }
    instance->releaseResources();
}

} // namespace

// ---- the call order of a host that drives the VST3 interfaces itself (Ardour) -------------------------

namespace
{
namespace Vst = Steinberg::Vst;

Vst::IComponent* componentOf(juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions(visitor);
    return visitor.component;
}

// The plug-in's IComponent and IAudioProcessor of an instance, driven call by call as Ardour 7 does, with
// buffers laid out as that host lays them out.
class RawVst3
{
public:
    explicit RawVst3(juce::AudioPluginInstance& instance)
        : component(componentOf(instance))
    {
        if (component != nullptr)
            component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    }

    ~RawVst3()
    {
        if (processor != nullptr)
            processor->release();
    }

    bool isValid() const { return component != nullptr && processor != nullptr; }

    // The channel count the plug-in reports for a bus, as a host reads it before it configures anything.
    int busChannels(Vst::BusDirection direction, int index) const
    {
        Vst::BusInfo info {};
        return component->getBusInfo(Vst::kAudio, direction, index, info) == Steinberg::kResultOk
                   ? static_cast<int>(info.channelCount)
                   : -1;
    }

    Steinberg::tresult setupProcessing(double sampleRate, int blockSize) const
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        return processor->setupProcessing(setup);
    }

    void activate() const
    {
        EXPECT_EQ(component->setActive(true), Steinberg::kResultOk);
        processor->setProcessing(true);
    }

    void deactivate() const
    {
        processor->setProcessing(false);
        EXPECT_EQ(component->setActive(false), Steinberg::kResultOk);
    }

    // What Ardour asks for when only some of a bus's channels are connected: each bus is active when any of
    // its channels is, and its arrangement has one speaker bit per connected channel.
    Steinberg::tresult enableIo(const std::vector<bool>& inputs, const std::vector<bool>& outputs,
                                int inputBusChannels, int outputBusChannels) const
    {
        const auto arrangementOf = [](const std::vector<bool>& connected, int busChannels, bool& anyConnected) {
            Vst::SpeakerArrangement arrangement = 0;
            anyConnected = false;
            for (int c = 0; c < busChannels && c < static_cast<int>(connected.size()); ++c)
                if (connected[static_cast<std::size_t>(c)])
                {
                    arrangement |= Vst::SpeakerArrangement { 1 } << c;
                    anyConnected = true;
                }
            // One connected channel is asked for as a mono bus.
            return arrangement == Vst::kSpeakerL ? Vst::SpeakerArr::kMono : arrangement;
        };
        bool inputActive = false;
        bool outputActive = false;
        auto in = arrangementOf(inputs, inputBusChannels, inputActive);
        auto out = arrangementOf(outputs, outputBusChannels, outputActive);
        component->activateBus(Vst::kAudio, Vst::kInput, 0, inputActive);
        component->activateBus(Vst::kAudio, Vst::kOutput, 0, outputActive);
        return processor->setBusArrangements(&in, 1, &out, 1);
    }

    // One block of `numSamples`: the input bus carries `inputChannels` channels of `inputs`, the output
    // bus `outputChannels` channels written into `outputs` (which start as junk). Returns the allocations
    // and frees the plug-in made in it.
    std::size_t process(const std::vector<std::vector<float>>& inputs, int inputChannels,
                        std::vector<std::vector<float>>& outputs, int outputChannels, int numSamples) const
    {
        std::vector<std::vector<float>> inputCopies(inputs);
        std::vector<float*> inputPointers;
        for (int c = 0; c < inputChannels; ++c)
            inputPointers.push_back(inputCopies[static_cast<std::size_t>(c)].data());
        outputs.assign(static_cast<std::size_t>(outputChannels), std::vector<float>(static_cast<std::size_t>(numSamples), 777.0f));
        std::vector<float*> outputPointers;
        for (auto& channel : outputs)
            outputPointers.push_back(channel.data());

        Vst::AudioBusBuffers inputBus {};
        inputBus.numChannels = inputChannels;
        inputBus.channelBuffers32 = inputPointers.data();
        Vst::AudioBusBuffers outputBus {};
        outputBus.numChannels = outputChannels;
        outputBus.channelBuffers32 = outputPointers.data();

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        Vostrelle::Testing::AllocationCounter::arm();
        const auto result = processor->process(data);
        Vostrelle::Testing::AllocationCounter::disarm();
        EXPECT_EQ(result, Steinberg::kResultOk);
        return Vostrelle::Testing::AllocationCounter::allocations() + Vostrelle::Testing::AllocationCounter::deallocations();
    }

    juce::MemoryBlock getState() const
    {
        Steinberg::MemoryStream stream;
        EXPECT_EQ(component->getState(&stream), Steinberg::kResultOk);
        return { stream.getData(), static_cast<std::size_t>(stream.getSize()) };
    }

    void setState(const juce::MemoryBlock& state) const
    {
        Steinberg::MemoryStream stream(const_cast<void*>(state.getData()), static_cast<Steinberg::TSize>(state.getSize()));
        EXPECT_EQ(component->setState(&stream), Steinberg::kResultOk);
    }

private:
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
};

} // namespace

namespace
{

// The arrangement a host reads back after it asked for one: the channels it then hands over.
int arrangedChannels(Vst::IComponent& component, Vst::BusDirection direction)
{
    Vst::IAudioProcessor* processor = nullptr;
    component.queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    if (processor == nullptr)
        return -1;
    Vst::SpeakerArrangement arrangement = 0;
    const auto result = processor->getBusArrangement(direction, 0, arrangement);
    processor->release();
    return result == Steinberg::kResultOk ? Vst::SpeakerArr::getChannelCount(arrangement) : -1;
}

// Ardour's order, all on one thread and without the message loop: the plug-in is prepared and running
// when the first block arrives; that block deactivates it, connects the track's channels (bus activation,
// then the arrangement), activates it again and processes at once. A mono track connects the first input
// channel only (and, with strict I/O, the first output only); a stereo track both. Whatever it arranged,
// Ardour then hands over every channel of the buses as they were when the plug-in was made, the ones it
// left unconnected included (its silent buffer on an input, its scratch on an output).
TEST_F(Vst3Host, InArdoursCallOrderAMonoAndAStereoTrackPlayFromTheFirstBlockAndAfterAStateRestore)
{
    constexpr int n = 1024;
    const auto sine = [](int channel) {
        std::vector<float> samples(n);
        for (int i = 0; i < n; ++i)
            samples[static_cast<std::size_t>(i)] = (channel == 0 ? 0.5f : 0.25f) * std::sin(0.13f * static_cast<float>(i));
        return samples;
    };
    struct Track
    {
        const char* name;
        bool stereo;
        bool strict;
    };
    const std::vector<Track> tracks { { "mono", false, false }, { "mono strict", false, true }, { "stereo", true, false } };

    juce::MemoryBlock saved;
    for (const bool restore : { false, true })
        for (const auto& track : tracks)
        {
            SCOPED_TRACE(testing::Message() << track.name << " track" << (restore ? ", restored" : ""));
            const auto instance = createInstance();
            ASSERT_NE(instance, nullptr);
            RawVst3 vst3(*instance);
            ASSERT_TRUE(vst3.isValid());
            const int inputBusChannels = vst3.busChannels(Vst::kInput, 0);
            const int outputBusChannels = vst3.busChannels(Vst::kOutput, 0);
            EXPECT_EQ(inputBusChannels, 2);
            EXPECT_EQ(outputBusChannels, 2);

            // Created, set up and running, as a plug-in just inserted on a track.
            vst3.deactivate();
            if (restore)
                vst3.setState(saved);
            EXPECT_EQ(vst3.setupProcessing(48000.0, n), Steinberg::kResultOk);
            vst3.activate();

            // The first block: the track's connections, then the block itself.
            vst3.deactivate();
            vst3.enableIo({ true, track.stereo }, { true, ! track.strict }, 2, 2);
            EXPECT_EQ(vst3.setupProcessing(48000.0, n), Steinberg::kResultOk);
            vst3.activate();
            auto* component = componentOf(*instance);
            const int arrangedInputs = arrangedChannels(*component, Vst::kInput);
            const int arrangedOutputs = arrangedChannels(*component, Vst::kOutput);
            EXPECT_EQ(arrangedInputs, track.stereo ? 2 : 1);
            EXPECT_EQ(arrangedOutputs, track.strict ? 1 : 2);
            const std::vector<std::vector<float>> inputs { sine(0), track.stereo ? sine(1) : std::vector<float>(n, 0.0f) };
            std::vector<std::vector<float>> outputs;
            std::size_t allocations = 0;
            for (int block = 0; block < 3; ++block)
            {
                allocations = vst3.process(inputs, inputBusChannels, outputs, outputBusChannels, n);
                // The init patch passes its inputs through; a mono track's input is heard on both sides, and
                // an output the host left unconnected is silent.
                for (int channel = 0; channel < 2; ++channel)
                {
                    const auto& expected = track.strict && channel == 1 ? std::vector<float>(n, 0.0f)
                                                                        : inputs[static_cast<std::size_t>(track.stereo ? channel : 0)];
                    EXPECT_EQ(largestDifference(outputs[static_cast<std::size_t>(channel)], expected), 0.0f)
                        << "block " << block << ", output channel " << channel;
                }
            }

            // Leaving the host's extra channels out costs the audio thread nothing: such a block allocates
            // what one handed over at the arranged widths does (JUCE's wrapper itself allocates in each).
            EXPECT_EQ(allocations, vst3.process(inputs, arrangedInputs, outputs, arrangedOutputs, n));

            if (! restore && track.stereo)
                saved = vst3.getState();
            vst3.deactivate();
        }
    EXPECT_GT(saved.getSize(), 0u);
}

} // namespace
