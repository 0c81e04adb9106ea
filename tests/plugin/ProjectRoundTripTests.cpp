// A project saved, restored and saved again, judged as the edit storm judges it: a value that an FIR's
// parameter output and a knob both feed may come back as either's once the audio has stopped, and is no part of
// the verdict; a value no cable drives is, at every level. And what a host's user hears: with the audio running,
// such a value is the knob's again after the restore.

#include "ProcessorTestSupport.h"
#include "ProjectRoundTrip.h"
#include "ProjectStateTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Tests
{
namespace
{
using GraphCore::NodeProcessor;
using GraphCore::Parameter;

// Inside the range of a Mix's amp (-1 to 1) and of a mixer's gain (up to 0 dB).
constexpr float knobValue = -0.5f;

GraphCore::Parameter* firstMemberGain(NodeProcessor& mixer)
{
    const auto* family = mixer.findPinFamily("inputs");
    if (family == nullptr || family->members.size() < 2)
        return nullptr;
    return mixer.parameters.find(family->members.front().parameters.at("gain"));
}

uuids::uuid parameterOutput(const NodeProcessor& module)
{
    const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindParameter);
    EXPECT_FALSE(pins.outputs.empty()) << module.name;
    return pins.outputs.empty() ? uuids::uuid {} : pins.outputs.front();
}

// A value of `graph` fed by a macro knob giving `knobValue` and by an FIR's parameter output, which sets it to 0
// whenever the FIR is connected or refreshed (a restore among them).
void feedFromAKnobAndAnFir(GraphCore::Graph& graph, const Parameter& value, const std::string& suffix)
{
    auto knob = addModule(graph, "MacroKnobProcessor", "Knob" + suffix);
    auto fir = addModule(graph, "FIRProcessor", "Fir" + suffix);
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(fir, nullptr);
    knob->setParameterFloat(knob->parameters.find("min"), -1.0f, GraphCore::ParameterChangeUser);
    knob->setParameterFloat(knob->parameters.find("value"), knobValue, GraphCore::ParameterChangeUser);
    ASSERT_TRUE(graph.connect(parameterOutput(*knob), value.pinUuid).has_value());
    ASSERT_TRUE(graph.connect(parameterOutput(*fir), value.pinUuid).has_value());
}

float valueOf(GraphCore::Graph& graph, const std::string& module, const std::string& parameterId)
{
    const auto found = findModuleNamed(graph, module);
    const auto* parameter = found != nullptr ? found->parameters.find(parameterId) : nullptr;
    return parameter != nullptr ? parameter->value.load() : -1000.0f;
}

// On channel 1 a Mix whose "amp1" and a mixer whose first gain a knob and an FIR both feed; beside them a
// submodule whose Mix's "amp1" is fed the same way.
class ProjectRoundTrip : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor->prepareToPlay(48000.0, 64);
        const auto inserted = insertOnFirstChannel(graph(), { "MixProcessor", "MixerProcessor" });
        ASSERT_EQ(inserted.size(), 2u);
        mix = inserted[0];
        mixer = inserted[1];
        // Two inputs: a value the cables drive beside one they do not, in entries of the same kind.
        mixer->setPinFamilySize("inputs", 2);
        auto* gain = firstMemberGain(*mixer);
        ASSERT_NE(gain, nullptr);
        mixerGainId = *mixer->findParameterId(gain);
        feedFromAKnobAndAnFir(graph(), *mix->parameters.find("amp1"), "A");
        feedFromAKnobAndAnFir(graph(), *gain, "B");

        auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(
            addModule(graph(), "SubmoduleProcessor", "Inner"));
        ASSERT_NE(submodule, nullptr);
        innerMix = addModule(submodule->nestedGraph, "MixProcessor", "InnerMix");
        ASSERT_NE(innerMix, nullptr);
        feedFromAKnobAndAnFir(submodule->nestedGraph, *innerMix->parameters.find("amp1"), "C");
    }

    GraphCore::Graph& inner()
    {
        return std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(findModuleNamed(graph(), "Inner"))->nestedGraph;
    }

    // Plays until the knobs' values have reached the root's values they feed.
    bool playUntilTheKnobsHaveArrived()
    {
        return renderUntil([this](const auto&) {
            return valueOf(graph(), mix->name, "amp1") == knobValue && valueOf(graph(), mixer->name, mixerGainId) == knobValue;
        });
    }

    std::shared_ptr<NodeProcessor> mix;
    std::shared_ptr<NodeProcessor> mixer;
    std::shared_ptr<NodeProcessor> innerMix;
    std::string mixerGainId;
};
} // namespace

TEST_F(ProjectRoundTrip, WithTheAudioStoppedAValueAKnobAndAnFirFeedIsLeftOutAndTheRestAgrees)
{
    ASSERT_TRUE(playUntilTheKnobsHaveArrived());
    // No audio runs through the submodule, so no chain brings its knob's value: it is given here.
    innerMix->setParameterFloat(innerMix->parameters.find("amp1"), knobValue, GraphCore::ParameterChangeDriven);

    const auto saved = saveProject(*processor);
    processor->setStateInformation(saved.state.getData(), static_cast<int>(saved.state.getSize()));
    const auto again = saveProject(*processor);

    // The FIRs' 0 came last at every level, the knobs' values are still to come.
    EXPECT_EQ(valueOf(graph(), mix->name, "amp1"), 0.0f);
    EXPECT_EQ(valueOf(graph(), mixer->name, mixerGainId), 0.0f);
    EXPECT_EQ(valueOf(inner(), "InnerMix", "amp1"), 0.0f);
    EXPECT_FALSE(again.state == saved.state);
    EXPECT_EQ(roundTripDifference(saved, again), "");
}

TEST_F(ProjectRoundTrip, AValueNoCableDrivesThatMovedFailsTheCheckAndIsNamed)
{
    struct Case
    {
        std::function<GraphCore::Graph&()> level;
        std::string module;
        std::string parameterId;
        std::string named;
    };
    const std::vector<Case> cases {
        { [this]() -> GraphCore::Graph& { return graph(); }, mix->name, "amp2", mix->name + ".amp2" },
        { [this]() -> GraphCore::Graph& { return inner(); }, "InnerMix", "amp2", "Inner/InnerMix.amp2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.named);
        const auto saved = saveProject(*processor);
        EXPECT_EQ(roundTripDifference(saved, saveProject(*processor)), "");
        const auto module = findModuleNamed(c.level(), c.module);
        ASSERT_NE(module, nullptr);
        auto* parameter = module->parameters.find(c.parameterId);
        const float was = parameter->value;
        module->setParameterFloat(parameter, was + 0.25f, GraphCore::ParameterChangeUser);
        const auto parted = roundTripDifference(saved, saveProject(*processor));
        EXPECT_NE(parted.find(c.named + " " + std::to_string(was) + " -> " + std::to_string(was + 0.25f) + ", no cable"),
                  std::string::npos)
            << parted;
        module->setParameterFloat(parameter, was, GraphCore::ParameterChangeUser);
    }

    // A value of the mixer's second member, beside the first one's that the cables drive.
    const auto saved = saveProject(*processor);
    const auto* family = mixer->findPinFamily("inputs");
    auto* second = mixer->parameters.find(family->members[1].parameters.at("gain"));
    mixer->setParameterFloat(second, second->value + 1.0f, GraphCore::ParameterChangeUser);
    const auto parted = roundTripDifference(saved, saveProject(*processor));
    EXPECT_NE(parted.find(mixer->name + "." + *mixer->findParameterId(second) + " "), std::string::npos) << parted;
}

TEST_F(ProjectRoundTrip, WithTheAudioRunningARestoredValueAKnobAndAnFirFeedIsTheKnobsAgain)
{
    ASSERT_TRUE(playUntilTheKnobsHaveArrived());
    const auto saved = saveProject(*processor);
    processor->setStateInformation(saved.state.getData(), static_cast<int>(saved.state.getSize()));
    EXPECT_TRUE(playUntilTheKnobsHaveArrived());
}

} // namespace Vostrelle::Quillmere::Tests
