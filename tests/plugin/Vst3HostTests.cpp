#include "plugin/HostStateSupport.h"
#include "plugin/PrivateFolder.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"
#include "serialization/StoredFormLimits.h"
#include "support/SpecialFiles.h"
#include "graphcore/ModuleRegistry.h"
#include "host/IHostAutomationSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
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

// Loads the built bundle the way a host does. The plug-in reads the preferences of whoever runs it, so
// the whole suite runs with HOME in a private folder: the user's own settings neither shape what is
// tested nor receive anything from it.
class Vst3Host : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        home = std::make_unique<PrivateFolder>();
        ASSERT_TRUE(home->isValid());
        if (const auto* previous = std::getenv("HOME"))
            previousHome = previous;
        ::setenv("HOME", home->get().getFullPathName().toRawUTF8(), 1);

        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        format = std::make_unique<juce::VST3PluginFormat>();

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, bundle().getFullPathName());
        ASSERT_EQ(found.size(), 1) << "bundle: " << bundle().getFullPathName();
        description = std::make_unique<juce::PluginDescription>(*found.getFirst());
    }

    static void TearDownTestSuite()
    {
        description.reset();
        format.reset();
        juceInitialiser.reset();
        if (previousHome.has_value())
            ::setenv("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv("HOME");
        home.reset();
    }

    void SetUp() override
    {
        ASSERT_NE(description, nullptr);
        settingsFile().deleteFile();
    }

    static juce::File bundle() { return juce::File(QUILLMERE_VST3_BUNDLE); }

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

    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription(*description, 44100.0, 512, error);
        EXPECT_NE(instance, nullptr) << error;
        pump();
        return instance;
    }

    // Lets the plug-in's posted messages and the host's run loop do their work between calls, as a
    // host's message thread would.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(2); }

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

    static inline std::unique_ptr<PrivateFolder> home;
    static inline std::optional<std::string> previousHome;
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    static inline std::unique_ptr<juce::VST3PluginFormat> format;
    static inline std::unique_ptr<juce::PluginDescription> description;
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
