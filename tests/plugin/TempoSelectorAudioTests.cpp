#include "plugin/ProcessorTestSupport.h"

#include "processors/control/TempoSelectorProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Processors::TempoSelectorProcessor;

namespace
{

// A stopped host whose tempo the test sets.
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setIsPlaying(false);
        position.setBpm(bpm.load());
        position.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
        return position;
    }

    std::atomic<double> bpm { 120.0 };
};

// A delay between the first input and output, its "delayamt" driven by a tempo selector's time.
class TempoSelectorAudio : public Tests::ProcessorFixture
{
protected:
    static constexpr int blockLength = 2048;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor->setPlayHead(&head);
        processor->prepareToPlay(48000.0, blockLength);
        const auto inserted = Tests::insertOnFirstChannel(graph(), { "DelayProcessor" });
        ASSERT_EQ(inserted.size(), 1u);
        delay = inserted.front();
        selector = std::dynamic_pointer_cast<TempoSelectorProcessor>(
            GraphCore::createProcessorByType(&graph(), "TempoSelectorProcessor"));
        ASSERT_NE(selector, nullptr);
        graph().addNode(selector);
        ASSERT_TRUE(graph().connect(selector->msOutputPin, delay->parameters.find("delayamt")->pinUuid).has_value());
    }

    void TearDown() override
    {
        processor->setPlayHead(nullptr);
        ProcessorFixture::TearDown();
    }

    // Renders one block with a click at its first sample; returns where the click comes out on channel 1.
    int clickDelaySamples()
    {
        juce::AudioBuffer<float> buffer(2, blockLength);
        buffer.clear();
        buffer.setSample(0, 0, 0.5f);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        const auto* out = buffer.getReadPointer(0);
        const auto peak = std::max_element(out, out + blockLength, [](float a, float b) { return std::abs(a) < std::abs(b); });
        return std::abs(*peak) > 0.25f ? static_cast<int>(peak - out) : -1;
    }

    // Renders click blocks until one comes out after `samples`; the bound only keeps a fault from hanging.
    bool clickComesOutAfter(int samples)
    {
        for (int block = 0; block < 200; ++block)
        {
            if (clickDelaySamples() == samples)
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        return false;
    }

    TempoPlayHead head;
    std::shared_ptr<GraphCore::NodeProcessor> delay;
    std::shared_ptr<TempoSelectorProcessor> selector;
};

// A 1/64 note is 31.25 ms at 120 bpm (1500 samples at 48 kHz) and 25 ms at 150 bpm (1200 samples).
TEST_F(TempoSelectorAudio, ASyncedDelayTimeFollowsAHostTempoChangeWithinOneBlock)
{
    selector->setParameterInt(selector->modeParameter, GraphCore::TempoModeNote, GraphCore::ParameterChangeUser);
    selector->setDivision(1, 64);
    ASSERT_TRUE(waitForChain());
    ASSERT_TRUE(clickComesOutAfter(1500));

    head.bpm = 150.0;
    EXPECT_EQ(clickDelaySamples(), 1200) << "the first block at the new tempo";
    head.bpm = 96.0;
    EXPECT_EQ(clickDelaySamples(), 1875);
}

TEST_F(TempoSelectorAudio, ATypedDelayTimeIgnoresTheHostTempo)
{
    selector->setParameterFloat(selector->msecParameter, 20.0f, GraphCore::ParameterChangeUser);
    ASSERT_TRUE(waitForChain());
    ASSERT_TRUE(clickComesOutAfter(960));

    head.bpm = 150.0;
    EXPECT_EQ(clickDelaySamples(), 960);
    head.bpm = 61.0;
    EXPECT_EQ(clickDelaySamples(), 960);
}

} // namespace
