/*
 * Builds AudioPluginAudioProcessor instances on a private settings file and checks what a host
 * sees of them: buses, parameters, the graph after preparation, saved preferences and the output
 * of a block. Preferences enter as JSON on disk before construction or through
 * applyUserPreferences afterwards. The bus layout is fixed when the instance is built, so a test
 * of channel counts has to write the file first and then make a new processor. The helpers reduce
 * live buses to plain name and channel pairs that can be compared with a hand-written table.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/PrivateFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace Vostrelle::Quillmere::Plugin;
using Vostrelle::Quillmere::Tests::PrivateFolder;

namespace
{

// A channel count of 0 stands for a bus that exists but is disabled. A bus that does not exist has
// no entry at all.
struct ExpectedBus
{
    juce::String name;
    int channels;
};

// Lists the buses in the processor's own order. A disabled bus stays in the list with 0 channels,
// so it fails the comparison with a table that expects it enabled or absent.
std::vector<ExpectedBus> busesOf(const juce::AudioProcessor& processor, bool isInput)
{
    std::vector<ExpectedBus> buses;
    for (int index = 0; index < processor.getBusCount(isInput); ++index)
    {
        const auto* bus = processor.getBus(isInput, index);
        buses.push_back({ bus->getName(), bus->isEnabled() ? bus->getNumberOfChannels() : 0 });
    }
    return buses;
}

// The count is the side's total number of channels, not the number of auxiliary buses. The loop
// starts at 3 because the main pair already covers channels 1 and 2: a count of 4 gives the main
// bus, then "Aux In 3" and "Aux In 4" as mono buses, while a count of 2 gives the main bus alone.
std::vector<ExpectedBus> mainAndAux(const char* mainName, int mainChannels, const char* auxPrefix, int count)
{
    std::vector<ExpectedBus> buses;
    if (mainChannels > 0)
        buses.push_back({ mainName, mainChannels });
    for (int n = 3; n <= count; ++n)
        buses.push_back({ juce::String(auxPrefix) + juce::String(n), 1 });
    return buses;
}

void expectBuses(const std::vector<ExpectedBus>& actual, const std::vector<ExpectedBus>& expected)
{
    // Stops before the loop when the sizes differ, since the loop indexes both lists by the
    // expected size. It leaves this helper but not the calling test, which goes on to its next
    // check.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(actual[i].name, expected[i].name) << "bus " << i;
        EXPECT_EQ(actual[i].channels, expected[i].channels) << "bus " << i;
    }
}

class ProcessorTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a settings
    // path without a folder behind it.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // The settings file may be absent, as it is in a fresh folder; the processor then starts from
    // its defaults. Whatever a test wants read at construction must be on disk before this call.
    std::unique_ptr<AudioPluginAudioProcessor> makeProcessor() const
    {
        return std::make_unique<AudioPluginAudioProcessor>(settingsFile);
    }

    // Overwrites the one settings file on each call, which lets a loop over cases share the
    // fixture's folder. The parent directories are created first because the fresh folder contains
    // neither level. The checks are EXPECT because a fatal ASSERT cannot be used in a function
    // that returns a value.
    std::unique_ptr<AudioPluginAudioProcessor> makeProcessor(int inputChannels, int outputChannels) const
    {
        // Written as given: the processor must repair what a hand-edited file may hold.
        const auto text = juce::String("{\"inputChannels\": ") + juce::String(inputChannels)
                        + ", \"outputChannels\": " + juce::String(outputChannels) + "}";
        EXPECT_TRUE(settingsFile.getParentDirectory().createDirectory().wasOk());
        EXPECT_TRUE(settingsFile.replaceWithText(text));
        return makeProcessor();
    }

    // Declared first, so JUCE is initialised before the other members and shut down after them.
    // Processors are locals of the test bodies and are gone before the fixture is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    PrivateFolder folder;
    // Initialised from the folder above, so the two declarations must keep this order.
    juce::File settingsFile = folder.get().getChildFile("Vostrelle/Quillmere/settings.json");
};

TEST_F(ProcessorTest, DefaultBusesFollowThePreferredChannelCounts)
{
    struct Case
    {
        int preferredIn;
        int preferredOut;
        std::vector<ExpectedBus> inputs;
        std::vector<ExpectedBus> outputs;
    };
    // A preferred count of 1 differs by side: it leaves no input bus, but a mono main output. The
    // counts 3 and 0 are both replaced by 2. With 8 in, the main pair is followed by "Aux In 3" to
    // "Aux In 8", seven buses in total.
    const std::vector<Case> cases {
        { 2, 2, mainAndAux("Main Input", 2, "Aux In ", 2), mainAndAux("Main Output", 2, "Aux Out ", 2) },
        { 1, 2, {}, mainAndAux("Main Output", 2, "Aux Out ", 2) },
        { 8, 4, mainAndAux("Main Input", 2, "Aux In ", 8), mainAndAux("Main Output", 2, "Aux Out ", 4) },
        { 4, 8, mainAndAux("Main Input", 2, "Aux In ", 4), mainAndAux("Main Output", 2, "Aux Out ", 8) },
        { 3, 0, mainAndAux("Main Input", 2, "Aux In ", 2), mainAndAux("Main Output", 2, "Aux Out ", 2) },
        { 32, 6, mainAndAux("Main Input", 2, "Aux In ", 32), mainAndAux("Main Output", 2, "Aux Out ", 6) },
        // No output bus at all would be a layout the processor itself refuses: a mono main bus instead.
        { 2, 1, mainAndAux("Main Input", 2, "Aux In ", 2), { { "Main Output", 1 } } },
        { 1, 1, {}, { { "Main Output", 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.preferredIn << " in, " << c.preferredOut << " out");
        const auto processor = makeProcessor(c.preferredIn, c.preferredOut);
        expectBuses(busesOf(*processor, true), c.inputs);
        expectBuses(busesOf(*processor, false), c.outputs);
        // Hands the processor its own default layout, so that the constructor and the layout check
        // cannot drift apart.
        EXPECT_TRUE(processor->checkBusesLayoutSupported(processor->getBusesLayout()));
    }
}

TEST_F(ProcessorTest, OnlyTheMainBusesDecideWhetherALayoutIsSupported)
{
    using Set = juce::AudioChannelSet;
    // Keeps the order of the sets, so the first one on each side is the main bus and later ones
    // are auxiliary.
    const auto layout = [](std::vector<Set> inputs, std::vector<Set> outputs) {
        juce::AudioProcessor::BusesLayout result;
        for (const auto& set : inputs)
            result.inputBuses.add(set);
        for (const auto& set : outputs)
            result.outputBuses.add(set);
        return result;
    };
    // Discrete sets carry a channel count without naming speakers, so these rows turn on the
    // number of channels.
    const auto channels = [](int count) { return Set::discreteChannels(count); };

    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    };
    // A main output is required, a main input is not, and the two may differ in size, as in 6 to
    // 8. The last row reuses the counts 5 and 3, which are refused on a main bus, on the second
    // buses, where they must not matter.
    const std::vector<Case> cases {
        { "stereo to stereo", layout({ Set::stereo() }, { Set::stereo() }), true },
        { "no input bus", layout({}, { Set::stereo() }), true },
        { "disabled main input", layout({ Set::disabled() }, { Set::mono() }), true },
        { "no output bus", layout({ Set::stereo() }, {}), false },
        { "disabled main output", layout({ Set::stereo() }, { Set::disabled() }), false },
        { "3 in", layout({ channels(3) }, { Set::stereo() }), false },
        { "5 in", layout({ channels(5) }, { Set::stereo() }), false },
        { "12 out", layout({ Set::stereo() }, { channels(12) }), false },
        { "3 out", layout({}, { channels(3) }), false },
        { "6 to 8", layout({ channels(6) }, { channels(8) }), true },
        { "16 to 32", layout({ channels(16) }, { channels(32) }), true },
        { "33 out", layout({ Set::stereo() }, { channels(33) }), false },
        { "odd auxiliary buses", layout({ Set::stereo(), channels(5) }, { Set::stereo(), channels(3) }), true },
    };

    const auto processor = makeProcessor();
    // Calls isBusesLayoutSupported directly: JUCE's checkBusesLayoutSupported first refuses
    // layouts whose bus counts differ from the processor's, which would hide the rule under test.
    for (const auto& c : cases)
        EXPECT_EQ(processor->isBusesLayoutSupported(c.layout), c.supported) << c.name;
}

TEST_F(ProcessorTest, HostParametersComeInTheirFixedOrder)
{
    const auto processor = makeProcessor();
    const auto& parameters = processor->getParameters();
    // Three plugin parameters plus 64 automation slots. The assertion also guards the indexed loop
    // below.
    ASSERT_EQ(parameters.size(), 67);

    struct Expected
    {
        juce::String id;
        juce::String name;
        bool isBool;
        float defaultValue;
        int versionHint;
    };
    std::vector<Expected> expected { { "plugin_bypass", "Bypass", true, 0.0f, 1 },
                                     { "plugin_mix", "Mix", false, 1.0f, 2 },
                                     { "plugin_kill_dsp", "Kill DSP", true, 0.0f, 3 } };
    for (int slot = 1; slot <= 64; ++slot)
    {
        // Pads to three digits, so slot 1 becomes "auto_001" and slot 64 "auto_064".
        const auto number = juce::String(slot).paddedLeft('0', 3);
        expected.push_back({ "auto_" + number, "Auto " + number, false, 0.0f, 16 });
    }

    for (int index = 0; index < 67; ++index)
    {
        SCOPED_TRACE(expected[static_cast<std::size_t>(index)].id);
        const auto& e = expected[static_cast<std::size_t>(index)];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[index]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), e.id);
        EXPECT_EQ(parameter->getName(100), e.name);
        EXPECT_EQ(parameter->getVersionHint(), e.versionHint);
        EXPECT_EQ(dynamic_cast<juce::AudioParameterBool*>(parameter) != nullptr, e.isBool);
        EXPECT_EQ(dynamic_cast<juce::AudioParameterFloat*>(parameter) != nullptr, ! e.isBool);
        // The default is reported in the normalised 0 to 1 scale, so it is converted to the
        // parameter's own range before comparing.
        EXPECT_FLOAT_EQ(parameter->convertFrom0to1(parameter->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ(parameter->getNormalisableRange().start, 0.0f);
        EXPECT_FLOAT_EQ(parameter->getNormalisableRange().end, 1.0f);
        // An interval of 0 and a skew of 1 mean a continuous, linear range. Boolean parameters
        // step in whole units, so they are left out.
        if (! e.isBool)
        {
            EXPECT_FLOAT_EQ(parameter->getNormalisableRange().interval, 0.0f);
            EXPECT_FLOAT_EQ(parameter->getNormalisableRange().skew, 1.0f);
        }
    }

    // Although a parameter named "Bypass" exists, it is not offered to the host as the designated
    // bypass parameter.
    EXPECT_EQ(processor->getBypassParameter(), nullptr);
    // The argument counts from 0 while the name counts from 1.
    EXPECT_EQ(AudioPluginAudioProcessor::formatHostAutomationSlotName(0), "Auto 001");
    EXPECT_EQ(AudioPluginAudioProcessor::formatHostAutomationSlotName(63), "Auto 064");
}

TEST_F(ProcessorTest, HostsSeeTheMixInWholePercentAndTheSlotsInTrimmedDecimals)
{
    const auto processor = makeProcessor();
    const auto& parameters = processor->getParameters();
    auto* mix = parameters[1];
    EXPECT_EQ(mix->getText(1.0f, 128), "100");
    // 0.125 is 12.5 percent, which must round up to 13. The percent sign is not part of the text
    // but comes separately as the label.
    EXPECT_EQ(mix->getText(0.125f, 128), "13");
    EXPECT_EQ(mix->getLabel(), "%");
    // Typed text may carry the sign, and 42 is read as 0.42. A number above 100 is clamped to the
    // full value.
    EXPECT_FLOAT_EQ(mix->getValueForText("42 %"), 0.42f);
    EXPECT_FLOAT_EQ(mix->getValueForText("250"), 1.0f);

    // Index 3 is the first automation slot, after bypass, mix and kill DSP.
    auto* slot = parameters[3];
    EXPECT_EQ(slot->getText(1.0f, 128), "1");
    EXPECT_EQ(slot->getText(0.25f, 128), "0.25");
    EXPECT_EQ(slot->getText(0.0f, 128), "0");
    EXPECT_FLOAT_EQ(slot->getValueForText("0.5"), 0.5f);
}

TEST_F(ProcessorTest, ParameterPointersSeeTheLiveValues)
{
    const auto processor = makeProcessor();
    const auto& pointers = processor->getHostParameterPointers();
    auto& state = processor->getHostParameters();

    // These compare addresses, not values: the cached pointers must be the very objects the
    // parameter state owns.
    EXPECT_EQ(pointers.bypassValue, state.getRawParameterValue("plugin_bypass"));
    EXPECT_EQ(pointers.mix, state.getParameter("plugin_mix"));
    EXPECT_EQ(pointers.killDsp, state.getParameter("plugin_kill_dsp"));
    EXPECT_EQ(pointers.automationValues.front(), state.getRawParameterValue("auto_001"));
    EXPECT_EQ(pointers.automationParameters.back(), state.getParameter("auto_064"));
    for (std::size_t slot = 0; slot < pointers.automationValues.size(); ++slot)
    {
        EXPECT_NE(pointers.automationValues[slot], nullptr) << slot;
        EXPECT_NE(pointers.automationParameters[slot], nullptr) << slot;
    }

    EXPECT_FLOAT_EQ(pointers.mixValue->load(), 1.0f);
    EXPECT_FALSE(processor->isKillDspOn());
    // The change must be visible as soon as the call returns; the test runs no message loop in
    // between.
    pointers.killDsp->setValueNotifyingHost(1.0f);
    EXPECT_TRUE(processor->isKillDspOn());
    pointers.killDsp->setValueNotifyingHost(0.0f);
    EXPECT_FALSE(processor->isKillDspOn());

    // Index 9 is the slot "auto_010". The write goes through the parameter and the read through
    // the raw atomic, which shows that both belong to the same slot.
    pointers.automationParameters[9]->setValueNotifyingHost(0.25f);
    EXPECT_FLOAT_EQ(pointers.automationValues[9]->load(), 0.25f);
}

TEST_F(ProcessorTest, OwnsAGraphWithTheDefaultTransportThatFollowsPrepare)
{
    const auto processor = makeProcessor();
    auto& graph = processor->getGraph();
    EXPECT_DOUBLE_EQ(graph.transport->sampleRate.load(), 44100.0);
    EXPECT_FLOAT_EQ(graph.transport->bpm.load(), 120.0f);
    EXPECT_EQ(graph.transport->timeSigNumerator.load(), 4);
    EXPECT_EQ(graph.transport->timeSigDenominator.load(), 4);
    EXPECT_EQ(graph.transport, &graph.ownTransport);
    // A new instance passes the first two channels straight through.
    EXPECT_EQ(graph.nodes.size(), 4u);
    EXPECT_EQ(graph.edges.size(), 2u);

    // The block size of 333 is no power of two, so any rounding on its way to the graph would
    // show. The sample rate must reach both the graph and its transport.
    processor->prepareToPlay(96000.0, 333);
    EXPECT_FLOAT_EQ(graph.sampleRate, 96000.0f);
    EXPECT_DOUBLE_EQ(graph.transport->sampleRate.load(), 96000.0);
    EXPECT_EQ(graph.blockSize, 333);
    EXPECT_EQ(graph.automationDivider, 4);
    EXPECT_EQ(graph.modulationDivider, 4);
}

TEST_F(ProcessorTest, ControlRateSettingsReplaceUnusableDividersByFour)
{
    const auto processor = makeProcessor();
    Vostrelle::GraphCore::GraphSettings settings;
    // The two dividers are repaired independently: 3 becomes 4, while 16 is kept. Both results
    // must appear in the stored settings and in the graph.
    settings.automationResolutionDivider = 3;
    settings.modulationResolutionDivider = 16;
    settings.forceAudioRateModulationFromAudioInputs = true;

    processor->applyControlRateSettings(settings);

    EXPECT_EQ(processor->getEngineSettings().automationResolutionDivider, 4);
    EXPECT_EQ(processor->getEngineSettings().modulationResolutionDivider, 16);
    EXPECT_TRUE(processor->getEngineSettings().forceAudioRateModulationFromAudioInputs);
    EXPECT_EQ(processor->getGraph().automationDivider, 4);
    EXPECT_EQ(processor->getGraph().modulationDivider, 16);
}

TEST_F(ProcessorTest, KeepsASanitisedCopyOfThePreferences)
{
    ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory().wasOk());
    // Mixes a valid value with two that need repair: the fine tuning factor 7 becomes 1 and the 5
    // output channels become 2, while the disabled clamp is kept.
    ASSERT_TRUE(settingsFile.replaceWithText(R"({"safetyOutputClampEnabled": false, "fineTuningFactor": 7,)"
                                             R"( "outputChannels": 5})"));
    const auto processor = makeProcessor();

    EXPECT_FALSE(processor->isSafetyOutputClampOn());
    EXPECT_FLOAT_EQ(processor->getPreferences().fineTuningFactor, 1.0f);
    EXPECT_EQ(processor->getPreferences().outputChannels, 2);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

TEST_F(ProcessorTest, AppliedPreferencesAreSanitisedKeptAndSaved)
{
    const auto processor = makeProcessor();
    ASSERT_TRUE(processor->isSafetyOutputClampOn());
    // Construction alone writes nothing, so the file loaded further down must come from applying
    // the preferences.
    ASSERT_FALSE(settingsFile.exists());

    UserPreferences changed;
    changed.safetyOutputClampEnabled = false;
    changed.inputChannels = 8;
    // Beyond the accepted range: it is stored as 0.5.
    changed.knobWheelSensitivity = 0.9f;
    changed.customFolderLocation = "/srv/patches";
    processor->applyUserPreferences(changed);

    EXPECT_FALSE(processor->isSafetyOutputClampOn());
    EXPECT_EQ(processor->getPreferences().customFolderLocation, "/srv/patches");
    EXPECT_FLOAT_EQ(processor->getPreferences().knobWheelSensitivity, 0.5f);
    EXPECT_EQ(processor->getPreferences().inputChannels, 8);
    // Reads the file back independently, so the saved preferences must agree with those in memory
    // in whatever the comparison covers.
    EXPECT_EQ(UserPreferences::load(settingsFile), processor->getPreferences());

    // The buses were built when the processor was; only a new instance takes the new count.
    EXPECT_EQ(processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ(makeProcessor()->getTotalNumInputChannels(), 8);
}

TEST_F(ProcessorTest, BlocksPassTheInputThroughAndSilenceEverythingElse)
{
    struct Case
    {
        int preferredIn;
        int preferredOut;
        int through;
    };
    // The last number is how many leading channels keep their input. With 4 in and 2 out, channels
    // 3 and 4 are input without an output and must be cleared; with 2 in and 8 out, the six extra
    // outputs must be silent; a preferred input of 1 leaves no input bus, so nothing passes.
    for (const auto& c : { Case { 2, 2, 2 }, Case { 4, 2, 2 }, Case { 2, 8, 2 }, Case { 1, 2, 0 }, Case { 6, 6, 6 } })
    {
        SCOPED_TRACE(testing::Message() << c.preferredIn << " in, " << c.preferredOut << " out");
        const auto processor = makeProcessor(c.preferredIn, c.preferredOut);
        // No chain may arrive in between: this is the callback with nothing compiled yet.
        processor->getCompileWorker().pause();
        processor->prepareToPlay(48000.0, 64);
        ASSERT_EQ(processor->getActiveAudioChain(), nullptr);

        // JUCE processes in place, so the buffer needs room for the larger side.
        const auto channels = std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, 64);
        // Every sample is above zero, and the ramp rises by 0.0063 within a channel, less than the
        // 0.01 between channels. No two channels share a value, so swapped or wrongly silenced
        // channels are noticed.
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < 64; ++i)
                buffer.setSample(channel, i, static_cast<float>(channel + 1) * 0.01f + static_cast<float>(i) * 1e-4f);
        // A deep copy taken before processing, because processBlock overwrites the buffer.
        const auto input = buffer;
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 3);

        processor->processBlock(buffer, midi);

        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(buffer.getSample(channel, i), channel < c.through ? input.getSample(channel, i) : 0.0f)
                    << "channel " << channel << " sample " << i;
        // The controller event put in above must be gone: incoming MIDI is not passed on to the
        // host.
        EXPECT_TRUE(midi.isEmpty());
    }
}

} // namespace
