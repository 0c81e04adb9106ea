#pragma once

// A fixture base for suites that load the built VST3 bundle (QUILLMERE_VST3_BUNDLE) the way a host does,
// through JUCE's own VST3 hosting. The plug-in reads the preferences of whoever runs it, so each suite runs
// with HOME in a private folder: the user's own settings neither shape what is tested nor receive anything
// from it.

#include "plugin/PrivateFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::Tests
{

class Vst3BundleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        home = std::make_unique<PrivateFolder>();
        ASSERT_TRUE(home->isValid());
        if (const auto* previous = std::getenv("HOME"))
            previousHome = previous;
        ::setenv("HOME", home->get().getFullPathName().toRawUTF8(), 1);
        loadBundle();
    }

    static void TearDownTestSuite()
    {
        unloadBundle();
        if (previousHome.has_value())
            ::setenv("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv("HOME");
        previousHome.reset();
        home.reset();
    }

    static juce::File bundle() { return juce::File(QUILLMERE_VST3_BUNDLE); }

    static void loadBundle()
    {
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        format = std::make_unique<juce::VST3PluginFormat>();
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, bundle().getFullPathName());
        ASSERT_EQ(found.size(), 1) << "bundle: " << bundle().getFullPathName();
        description = std::make_unique<juce::PluginDescription>(*found.getFirst());
    }

    // Releases every module JUCE holds, the bundle's shared library among them, as a host that unloads it.
    static void unloadBundle()
    {
        description.reset();
        format.reset();
        juceInitialiser.reset();
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance(double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription(*description, sampleRate, blockSize, error);
        EXPECT_NE(instance, nullptr) << error;
        pump();
        return instance;
    }

    // Lets the plug-in's posted messages and the host's run loop do their work between calls, as a host's
    // message thread would.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(2); }

    static inline std::unique_ptr<PrivateFolder> home;
    static inline std::optional<std::string> previousHome;
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    static inline std::unique_ptr<juce::VST3PluginFormat> format;
    static inline std::unique_ptr<juce::PluginDescription> description;
};

} // namespace Vostrelle::Quillmere::Tests
