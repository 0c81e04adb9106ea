// The editor window of the built VST3 bundle, opened by JUCE's own VST3 hosting under this program's own X
// server, as a host opens it: its size for a new instance, a stored size clamped to the window's limits,
// and mode and size kept in the project state across closing and reopening.

#include "../UiTestEnvironment.h"
#include "plugin/PrivateFolder.h"

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace
{
using Vostrelle::Quillmere::Tests::PrivateFolder;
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

TEST_F(Vst3Window, ANewInstanceOpensItsOwnWindowAndKeepsItsSizeAcrossReopening)
{
    auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    auto window = open(*instance);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(dynamic_cast<juce::GenericAudioProcessorEditor*>(window.get()), nullptr);
    // The init patch remembers its own Edit Graph size.
    EXPECT_EQ(window->getWidth(), 1400);
    EXPECT_EQ(window->getHeight(), 900);

    window->setSize(1000, 600);
    settle();
    window.reset();
    settle();

    juce::MemoryBlock state;
    instance->getStateInformation(state);
    auto restored = createInstance();
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    settle();
    auto reopened = open(*restored);
    EXPECT_EQ(reopened->getWidth(), 1000);
    EXPECT_EQ(reopened->getHeight(), 600);
}

TEST_F(Vst3Window, AStoredSizeBeyondTheLimitsOpensClamped)
{
    // A project state of this build whose window record holds an Edit Graph size of 9000 x 50.
    Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor author(home->get().getChildFile("author.json"));
    auto& record = author.getEditorViewRecord();
    record.viewMode.store(2);
    record.sizes.clear(2);
    record.sizes.exchange(2, 9000, 50);
    juce::MemoryBlock state;
    author.getStateInformation(state);

    auto instance = createInstance();
    instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    settle();
    auto window = open(*instance);
    EXPECT_EQ(window->getWidth(), 8192);
    EXPECT_EQ(window->getHeight(), 100);
}

} // namespace
