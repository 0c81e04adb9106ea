#include "plugin/ProcessorTestSupport.h"

#include "host/IHostAutomationSource.h"

#include <gtest/gtest.h>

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
