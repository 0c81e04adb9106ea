#include "plugin/ProcessorTestSupport.h"

#include "host/IHostAutomationSource.h"
#include "plugin/ProcessorStateHelpers.h"
#include "processors/control/HostAutomationSourceProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Vostrelle::Quillmere::Tests::ProcessorFixture;

namespace
{

// An automation module on slot index 5 ("auto_006") drives a gain between input 1 and output 1: moving the
// host parameter changes the rendered audio.
TEST_F(ProcessorFixture, HostParameterAuto006DrivesTheBoundModuleInRenderedAudio)
{
    processor->prepareToPlay(48000.0, 256);
    auto& g = graph();
    auto gain = Tests::insertGainOnFirstChannel(g);
    ASSERT_NE(gain, nullptr);

    auto automation = GraphCore::createProcessorByType(&g, "AutomationProcessor");
    ASSERT_NE(automation, nullptr);
    automation->setFloatParameterById("min", -24.0f);
    automation->setFloatParameterById("max", 0.0f);
    g.addNode(automation);
    auto* source = dynamic_cast<Host::IHostAutomationSource*>(automation.get());
    ASSERT_NE(source, nullptr);
    source->setAutomationSlotIndex(5);
    ASSERT_TRUE(g.connect(automation->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0),
                          gain->parameters.find("gain")->pinUuid)
                    .has_value());

    // Binding the slot pushes the module's own value to the host first (one gesture, on the message thread).
    ASSERT_TRUE(waitForChain());
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);

    const auto gainAt = [](const juce::AudioBuffer<float>& b) { return b.getSample(0, 255) / 0.5f; };
    setHostParameter("auto_006", 0.25f); // a quarter of the way: −18 dB
    ASSERT_TRUE(renderUntil(
        [&](const auto& b) { return std::abs(gainAt(b) - std::pow(2.0f, -18.0f * 0.1660964f)) < 1e-4f; }, 256));

    setHostParameter("auto_006", 0.5f); // half way: −12 dB
    EXPECT_TRUE(renderUntil(
        [&](const auto& b) { return std::abs(gainAt(b) - std::pow(2.0f, -12.0f * 0.1660964f)) < 1e-4f; }, 256));
}

// A MIDI controller learnt on an automation module with no host slot moves the module's own value, as a
// user's turn of it would: the next host save holds it, a restore gives it back, and the host is told.
TEST_F(ProcessorFixture, AMidiControllersTurnOfAnAutomationModuleIsInTheNextHostSave)
{
    processor->prepareToPlay(48000.0, 64);
    auto& g = graph();
    auto automation = std::dynamic_pointer_cast<Host::HostAutomationSourceProcessor>(
        GraphCore::createProcessorByType(&g, "AutomationProcessor"));
    ASSERT_NE(automation, nullptr);
    automation->name = "Cutoff";
    g.addNode(automation);
    automation->setMidiBinding(Host::MidiBindingControlChange, 0, 74, GraphCore::ParameterChangeUser);
    ASSERT_FALSE(automation->getAutomationSlotIndex().has_value());
    auto& worker = processor->getCompileWorker();
    ASSERT_TRUE(renderUntil([&](const auto&) {
        const auto* bindings = worker.midiBindingRuntime.getActive();
        return ! worker.isBusy() && worker.midiBindingRuntime.getPending() == nullptr && bindings != nullptr
               && bindings->hasBindings;
    }));
    ASSERT_EQ(automation->getFloatParameterById("value", -1.0f), 0.0f);

    const auto saved = Tests::stateBytesOf(*processor);
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    Tests::HostNotices notices;
    processor->addListener(&notices);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, 100), 0);
    processor->processBlock(buffer, midi);
    const float turned = automation->getFloatParameterById("value", -1.0f);
    ASSERT_NEAR(turned, 100.0f / 127.0f, 1e-6f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (notices.count == 0 && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    EXPECT_GT(notices.count, 0) << "the host was not told";
    processor->removeListener(&notices);

    const auto next = Tests::stateBytesOf(*processor);
    Tests::restoreBytes(*processor, saved);
    Tests::restoreBytes(*processor, next);
    std::shared_ptr<GraphCore::NodeProcessor> restored;
    for (const auto& [id, module] : g.nodes)
        if (module != nullptr && module->name == "Cutoff")
            restored = module;
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored, automation);
    EXPECT_EQ(restored->getFloatParameterById("value", -1.0f), turned);
}

} // namespace

namespace
{
// Binding keys belong to the host-automation state, not to the patch's stored values: editing one tells the
// host but leaves the patch's values clean, while an ordinary value edit marks them.
TEST_F(ProcessorFixture, BindingKeysDoNotMakeThePatchValuesDirty)
{
    auto& g = graph();
    auto automation = GraphCore::createProcessorByType(&g, "AutomationProcessor");
    ASSERT_NE(automation, nullptr);
    g.addNode(automation);
    ASSERT_FALSE(processor->isValueDirty());
    const auto revision = processor->getGraphRevision();

    automation->setParameterInt(automation->parameters.find("midiChannel"), 3, GraphCore::ParameterChangeUser);
    EXPECT_FALSE(processor->isValueDirty());
    EXPECT_GT(processor->getGraphRevision(), revision);

    automation->setFloatParameterById("max", 5.0f);
    EXPECT_TRUE(processor->isValueDirty());
}
} // namespace
