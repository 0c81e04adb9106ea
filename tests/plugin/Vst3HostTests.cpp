#include "plugin/PrivateFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using Vostrelle::Quillmere::Tests::PrivateFolder;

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

    // Runs one block in which every channel carries its own ramp, and checks that the first `through`
    // output channels return their input and every other output channel is silent.
    static void expectPassThrough(juce::AudioPluginInstance& instance, int numSamples, int through)
    {
        const auto outputs = instance.getTotalNumOutputChannels();
        const auto channels = std::max(instance.getTotalNumInputChannels(), outputs);
        juce::AudioBuffer<float> buffer(channels, numSamples);
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample(channel, i,
                                 0.5f * std::sin(0.01f * static_cast<float>(i + 7 * channel)) + 0.01f * static_cast<float>(channel));
        const auto input = buffer;
        juce::MidiBuffer midi;

        instance.processBlock(buffer, midi);

        for (int channel = 0; channel < outputs; ++channel)
        {
            auto wrong = 0;
            for (int i = 0; i < numSamples; ++i)
                if (buffer.getSample(channel, i) != (channel < through ? input.getSample(channel, i) : 0.0f))
                    ++wrong;
            EXPECT_EQ(wrong, 0) << "output channel " << channel << " of " << outputs << ", block of " << numSamples;
        }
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
        { 2, 2, mainAndAux("Main Input", 2, "Aux In ", 2), mainAndAux("Main Output", 2, "Aux Out ", 2), 2 },
        { 1, 2, {}, mainAndAux("Main Output", 2, "Aux Out ", 2), 0 },
        { 8, 4, mainAndAux("Main Input", 2, "Aux In ", 8), mainAndAux("Main Output", 2, "Aux Out ", 4), 4 },
        { 4, 8, mainAndAux("Main Input", 2, "Aux In ", 4), mainAndAux("Main Output", 2, "Aux Out ", 8), 4 },
        { 3, 0, mainAndAux("Main Input", 2, "Aux In ", 2), mainAndAux("Main Output", 2, "Aux Out ", 2), 2 },
        { 2, 1, mainAndAux("Main Input", 2, "Aux In ", 2), { { "Main Output", 1 } }, 1 },
        { 16, 16, mainAndAux("Main Input", 2, "Aux In ", 16), mainAndAux("Main Output", 2, "Aux Out ", 16), 16 },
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

} // namespace
