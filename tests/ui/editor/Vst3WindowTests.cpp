// The editor window of the built VST3 bundle, opened by JUCE's own VST3 hosting under this program's own X
// server, as a host opens it: its size for a new instance, a stored size clamped to the window's limits,
// and mode and size kept in the project state across closing and reopening.

#include "../UiTestEnvironment.h"
#include "plugin/HostStateSupport.h"
#include "plugin/PrivateFolder.h"

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace
{
using Vostrelle::Quillmere::Tests::hostStateOf;
using Vostrelle::Quillmere::Tests::PrivateFolder;
using Vostrelle::Quillmere::Tests::withComponentState;
using Vostrelle::Quillmere::UI::Testing::pumpMessagesUntil;

class Vst3Window : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The plug-in reads the preferences of whoever runs it: here a private, empty home.
        home = std::make_unique<PrivateFolder>();
        if (const auto* previous = std::getenv("HOME"))
            previousHome = previous;
        ::setenv("HOME", home->get().getFullPathName().toRawUTF8(), 1);
        format = std::make_unique<juce::VST3PluginFormat>();
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, juce::File(QUILLMERE_VST3_BUNDLE).getFullPathName());
        ASSERT_EQ(found.size(), 1);
        description = std::make_unique<juce::PluginDescription>(*found.getFirst());
    }

    static void TearDownTestSuite()
    {
        description.reset();
        format.reset();
        if (previousHome.has_value())
            ::setenv("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv("HOME");
        home.reset();
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription(*description, 48000.0, 256, error);
        EXPECT_NE(instance, nullptr) << error;
        settle();
        return instance;
    }

    static void settle() { pumpMessagesUntil([] { return false; }, 10); }

    static std::unique_ptr<juce::AudioProcessorEditor> open(juce::AudioPluginInstance& instance)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window(instance.createEditorIfNeeded());
        EXPECT_NE(window, nullptr);
        settle();
        return window;
    }

    static inline std::unique_ptr<PrivateFolder> home;
    static inline std::optional<std::string> previousHome;
    static inline std::unique_ptr<juce::VST3PluginFormat> format;
    static inline std::unique_ptr<juce::PluginDescription> description;
};

TEST_F(Vst3Window, ANewInstanceOpensItsOwnWindowAtItsPatchsSizeAgainAndAgain)
{
    auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    for (int opening = 0; opening < 2; ++opening)
    {
        auto window = open(*instance);
        ASSERT_NE(window, nullptr);
        // The init patch remembers its own Edit Graph size.
        EXPECT_EQ(window->getWidth(), 1400);
        EXPECT_EQ(window->getHeight(), 900);
        window.reset();
        settle();
    }
}

TEST_F(Vst3Window, TheProjectStatesEditGraphSizeOpensWithinTheWindowsLimits)
{
    struct Case
    {
        int storedWidth, storedHeight, width, height;
    };
    for (const auto& c : { Case { 9000, 50, 8192, 100 }, Case { 1000, 600, 1000, 600 } })
    {
        // A project state of this build whose window record holds the Edit Graph size.
        Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor author(home->get().getChildFile("author.json"));
        auto& record = author.getEditorViewRecord();
        record.viewMode.store(2);
        record.sizes.clear(2);
        record.sizes.exchange(2, c.storedWidth, c.storedHeight);
        juce::MemoryBlock component;
        author.getStateInformation(component);

        auto instance = createInstance();
        const auto hostState = withComponentState(hostStateOf(*instance), component);
        instance->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
        settle();
        auto window = open(*instance);
        EXPECT_EQ(window->getWidth(), c.width) << c.storedWidth;
        EXPECT_EQ(window->getHeight(), c.height) << c.storedHeight;
    }
}

} // namespace
