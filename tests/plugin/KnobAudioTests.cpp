#include "plugin/ProcessorTestSupport.h"

#include "host/IHostAutomationSource.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;

namespace
{

float decibelsToGain(float db) { return std::pow(10.0f, db / 20.0f); }

// A gain between the first input and output of the processor's graph; the tests drive its "gain".
class KnobAudio : public Tests::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor->prepareToPlay(48000.0, 256);
        gain = Tests::insertGainOnFirstChannel(graph());
        ASSERT_NE(gain, nullptr);
    }

    uuids::uuid gainPin() { return gain->parameters.find("gain")->pinUuid; }

    // The gain of channel 0 at the end of a block rendered from a constant 0.5.
    static float gainAt(const juce::AudioBuffer<float>& block) { return block.getSample(0, block.getNumSamples() - 1) / 0.5f; }

    void pumpMessages()
    {
        for (int i = 0; i < 20; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }

    std::shared_ptr<GraphCore::NodeProcessor> gain;
};

TEST_F(KnobAudio, AKnobTurnedInTheEditorDrivesTheGainItIsWiredTo)
{
    auto& g = graph();
    auto knob = std::dynamic_pointer_cast<Processors::KnobProcessor>(GraphCore::createProcessorByType(&g, "KnobProcessor"));
    ASSERT_NE(knob, nullptr);
    g.addNode(knob);
    ASSERT_TRUE(g.connect(knob->outputPin->uuid, gainPin()).has_value());
    EXPECT_EQ(knob->getTitle(), "Gain");
    ASSERT_TRUE(waitForChain());
    ASSERT_TRUE(knob->outputSlot.load().canPost());

    // What the knob's editor does when it is turned: clamp to the target's range and post as a user edit.
    const auto resolved = knob->resolveTargetParameter();
    ASSERT_EQ(resolved.module, gain.get());
    ASSERT_NE(resolved.parameter, nullptr);
    const float v = GraphCore::clampParameterValue(-12.0f, resolved.parameter->minimum, resolved.parameter->maximum);
    ASSERT_TRUE(knob->outputSlot.post(v, GraphCore::ParameterChangeUser));

    EXPECT_TRUE(renderUntil([&](const auto& b) { return std::abs(gainAt(b) - decibelsToGain(-12.0f)) < 1e-4f; }, 256));
    EXPECT_EQ(gain->getFloatParameterById("gain", 99.0f), -12.0f);
    EXPECT_EQ(knob->getCompiledOutputValue(knob->outputPin->uuid), std::optional<float>(-12.0f));
}

// A knob module's turn on a loaded patch is in the next patch file: the file takes a value a cable drives as
// the module has it, not as the patch brought it. Turned, saved and loaded twice, the second turn is what the
// second load plays.
TEST_F(KnobAudio, AKnobModulesTurnAfterAPatchLoadIsInTheNextPatchFile)
{
    auto& g = graph();
    auto knob = GraphCore::createProcessorByType(&g, "KnobProcessor");
    ASSERT_NE(knob, nullptr);
    g.addNode(knob);
    ASSERT_TRUE(g.connect(knob->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0), gainPin()).has_value());
    const auto file = folder.get().getChildFile("Turned.p00tch");
    const auto moduleOfType = [&g](const std::string& type) -> std::shared_ptr<GraphCore::NodeProcessor> {
        for (const auto& [id, module] : g.nodes)
            if (module != nullptr && module->getTypeName() == type)
                return module;
        return nullptr;
    };

    for (const float db : { -20.0f, -30.0f })
    {
        SCOPED_TRACE(db);
        auto turned = std::dynamic_pointer_cast<Processors::KnobProcessor>(moduleOfType("KnobProcessor"));
        ASSERT_NE(turned, nullptr);
        ASSERT_TRUE(turned->setValueFromEditor(db));
        ASSERT_TRUE(processor->savePreset(file));
        ASSERT_TRUE(processor->loadPatchFile(file.loadFileAsString(), file)) << processor->getLastLoadError();
        const auto loaded = moduleOfType("GainProcessor");
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->getFloatParameterById("gain", 99.0f), db);
        EXPECT_TRUE(renderUntil([&](const auto& b) { return std::abs(gainAt(b) - decibelsToGain(db)) < 1e-4f; }, 256));
    }
}

TEST_F(KnobAudio, PercentAndSwitchKnobsFollowTheHostParameterOfTheirSlot)
{
    struct Move
    {
        float host;
        float gainDb;
    };
    struct Case
    {
        const char* type;
        float smoothingMs;
        std::vector<Move> moves;
    };
    const std::vector<Case> cases {
        { "PercentKnobProcessor", 0.0f, { { 0.25f, 0.25f }, { 1.0f, 1.0f }, { 0.0f, 0.0f } } },
        { "SwitchKnobProcessor", 0.0f, { { 0.7f, 1.0f }, { 0.2f, 0.0f }, { 0.5f, 1.0f } } },
        // 20 ms at 48000 Hz stepped every 4 samples: 240 steps, longer than one block.
        { "PercentKnobProcessor", 20.0f, { { 0.5f, 0.5f }, { 0.1f, 0.1f } } },
    };
    auto& g = graph();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " smoothing " + std::to_string(c.smoothingMs));
        auto knob = std::dynamic_pointer_cast<Processors::MacroKnobProcessorBase>(GraphCore::createProcessorByType(&g, c.type));
        ASSERT_NE(knob, nullptr);
        knob->setParameterFloat(knob->smoothingParameter, c.smoothingMs, GraphCore::ParameterChangeUser);
        g.addNode(knob);
        knob->setAutomationSlotIndex(5);
        ASSERT_TRUE(g.connect(knob->outputPin->uuid, gainPin()).has_value());

        // Binding the slot pushes the knob's own value (0) to the host first.
        ASSERT_TRUE(waitForChain());
        pumpMessages();

        float before = gainAt(render(256, 0.5f));
        for (const auto& move : c.moves)
        {
            SCOPED_TRACE(move.host);
            setHostParameter("auto_006", move.host);
            const float expected = decibelsToGain(move.gainDb);
            if (c.smoothingMs > 0.0f)
            {
                const float first = gainAt(render(256, 0.5f));
                EXPECT_GT(std::abs(first - before), 1e-6f) << "the ramp has started";
                EXPECT_GT(std::abs(first - expected), 1e-4f) << "but not yet arrived";
            }
            EXPECT_TRUE(renderUntil([&](const auto& b) { return std::abs(gainAt(b) - expected) < 1e-5f; }, 256));
            before = expected;
        }
        g.removeNode(knob->uuid);
        ASSERT_TRUE(waitForChain());
    }
}

// A macro knob on the first host slot with 100 ms smoothing: a move of "Auto 001" reaches the gain as a
// straight ramp of 1200 control steps (48000 Hz / 4), about 4800 samples.
TEST_F(KnobAudio, ASmoothedMacroKnobFollowsItsHostSlotAsALinearRamp)
{
    auto& g = graph();
    auto knob = std::dynamic_pointer_cast<Processors::MacroKnobProcessor>(
        GraphCore::createProcessorByType(&g, "MacroKnobProcessor"));
    ASSERT_NE(knob, nullptr);
    knob->setParameterFloat(knob->parameters.find("min"), -24.0f, GraphCore::ParameterChangeUser);
    knob->setParameterFloat(knob->parameters.find("max"), 0.0f, GraphCore::ParameterChangeUser);
    knob->setParameterFloat(knob->getValueParameter(), -24.0f, GraphCore::ParameterChangeUser);
    knob->setParameterFloat(knob->smoothingParameter, 100.0f, GraphCore::ParameterChangeUser);
    g.addNode(knob);
    knob->setAutomationSlotIndex(0);
    ASSERT_TRUE(g.connect(knob->outputPin->uuid, gainPin()).has_value());
    ASSERT_TRUE(waitForChain());
    pumpMessages();
    setHostParameter("auto_001", 0.0f);
    ASSERT_TRUE(renderUntil([&](const auto&) { return gain->getFloatParameterById("gain", 99.0f) == -24.0f; }, 256));

    setHostParameter("auto_001", 0.5f); // half way: -12 dB
    std::vector<float> ends; // the gain in dB at the end of each block
    for (int block = 0; block < 30; ++block)
    {
        render(256, 0.5f);
        ends.push_back(gain->getFloatParameterById("gain", 99.0f));
    }
    ASSERT_EQ(ends.back(), -12.0f) << "the ramp ends exactly on the target";
    const auto arrived = static_cast<int>(std::find(ends.begin(), ends.end(), -12.0f) - ends.begin());
    EXPECT_GE(arrived, 18);
    EXPECT_LE(arrived, 19) << "1200 steps of 4 samples: 4800 samples, 18.75 blocks";

    // Linear: every block wholly inside the ramp moves the gain by 64 steps of 12 dB / 1200.
    const float perBlock = 12.0f * 64.0f / 1200.0f;
    for (int block = 1; block + 1 < arrived; ++block)
        EXPECT_NEAR(ends[static_cast<std::size_t>(block)] - ends[static_cast<std::size_t>(block - 1)], perBlock, 1e-3f)
            << "block " << block;
    EXPECT_NEAR(gainAt(render(256, 0.5f)), decibelsToGain(-12.0f), 1e-5f);
}

} // namespace
