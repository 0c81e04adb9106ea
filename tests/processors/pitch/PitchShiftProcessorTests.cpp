/*
 * Tests the single-voice and the multi-voice pitch module, both by rendering known signals through
 * a compiled chain and by reading the settings and state of their voices. Many checks rest on one
 * exact result: a voice without shift or delay plays its input three samples late, times 0.92.
 * Parameter changes reach the voices as stored settings, whereas ring memory arrives with a
 * binding, so the rate test depends on the order of rate change, DSP reset and recompile. In the
 * multi-voice module the size of the "voices" pin family decides how many voices play and how many
 * outputs there are.
 */
#include "PitchTestSupport.h"

#include "processors/ModuleSampleDriver.h"
#include "processors/pitch/MultiPitchProcessor.h"
#include "processors/pitch/PitchShiftProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// A fixed seed makes the signal repeatable, and noise shows a delay wrong by even one sample,
// which a steady tone could partly hide.
std::vector<float> noise(std::size_t length)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> x(length);
    for (auto& v : x)
        v = value(random);
    return x;
}

// The comparison is exact: output[3] must be 0.92f * input[0], and the three samples before it
// must be 0. A failed ASSERT leaves only this helper, so the calling test goes on with its next
// statement.
void expectDelayedByThreeAtNinetyTwoPercent(const std::vector<float>& input, const std::vector<float>& output)
{
    ASSERT_EQ(input.size(), output.size());
    for (std::size_t n = 0; n < output.size(); ++n)
        ASSERT_EQ(output[n], n >= 3 ? 0.92f * input[n - 3] : 0.0f) << n;
}

// `member` counts from 0 while the parameter ids count from 1, so member 0 with key "shift" gives
// "voices[1].shift". The id is taken from the family's own table instead of being put together
// here. The member must exist, since `at` throws for one beyond the current size. Fetch the
// pointer again after a resize, because a removed member's parameter does not outlast it in the
// module.
Parameter* memberParameter(NodeProcessor& module, int member, const std::string& key)
{
    const auto& m = module.findPinFamily("voices")->members.at(static_cast<std::size_t>(member));
    return module.parameters.find(m.parameters.at(key));
}

TEST(PitchShiftProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto module = std::dynamic_pointer_cast<PitchShiftProcessor>(createProcessorByType(&graph, "PitchShiftProcessor"));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getDisplayName(), "PitchShift");
    const auto audio = module->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 1u);
    EXPECT_EQ(audio.outputs.size(), 1u);
    EXPECT_EQ(module->collectPinIdsOfKind(PinKindModulation).inputs.size(), 1u);
    ASSERT_EQ(module->parameterSections.size(), 1u);
    EXPECT_EQ(module->parameterSections[0].id, "pitchshift");
    EXPECT_EQ(module->parameterSections[0].label, "Pitch Shift");

    struct Expected
    {
        const char* id;
        const char* label;
        float minimum, maximum, value;
        const char* unit;
    };
    // The rows stand in declaration order, because the loop below compares them with
    // `parameterOrder` by position as well as by id.
    const Expected expected[] = {
        { "minpitch", "Min Pitch", 0.0f, 47.0f, 21.0f, "" },
        { "gatelevel", "Gate Level", -100.0f, 0.0f, -60.0f, "dB" },
        { "crossfadetime", "XFade Time", 0.0f, 100.0f, 10.0f, "ms" },
        { "shift", "Shift", -4800.0f, 4800.0f, 0.0f, "cents" },
        { "modamt", "Mod Amount", -2400.0f, 2400.0f, 0.0f, "cents" },
        { "delayamt", "Delay Amount", 0.0f, 2000.0f, 0.0f, "ms" },
    };
    // The sizes must match before the loop, which indexes `parameterOrder` by the rows of the
    // table.
    ASSERT_EQ(module->parameters.parameterOrder.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(module->parameters.parameterOrder[i], e.id);
        const auto* p = module->parameters.find(e.id);
        EXPECT_EQ(p->label, e.label);
        EXPECT_EQ(p->minimum, e.minimum);
        EXPECT_EQ(p->maximum, e.maximum);
        EXPECT_EQ(p->value, e.value);
        EXPECT_EQ(p->unit, e.unit);
        EXPECT_TRUE(p->hasPin);
    }
}

TEST(PitchShiftProcessor, ANewModulePlaysItsInputThreeSamplesLateAtNinetyTwoPercent)
{
    ModuleRig<PitchShiftProcessor> rig(48000.0f, "PitchShiftProcessor");
    const auto input = noise(4096);
    expectDelayedByThreeAtNinetyTwoPercent(input, rig.render(input)[0]);
}

// After the first window the shifted tone is an octave (or two) up or down, in tune: every splice lands
// in phase with what the voice has just played, so no splice loses or gains part of a period.
TEST(PitchShiftProcessor, ShiftsA220HzToneInTune)
{
    const double fs = 48000.0;
    // The expected frequency is 220 · 2^(cents / 1200), so 2400 cents give 220 · 4 = 880 Hz.
    for (const auto [cents, expected] :
         { std::pair { 1200.0f, 440.0 }, std::pair { -1200.0f, 110.0 }, std::pair { 2400.0f, 880.0 } })
    {
        SCOPED_TRACE(cents);
        ModuleRig<PitchShiftProcessor> rig(static_cast<float>(fs), "PitchShiftProcessor");
        rig.module->setParameterFloat(rig.module->shiftParameter, cents, ParameterChangeUser);
        const auto output = rig.render(sineWave(fs, 220.0, 72000))[0];
        const Spectrum spectrum(output, 12000, fs);
        // The tolerance of 0.1 % is 0.44 Hz at 440 Hz, less than 2 cents. Splices that lost a part
        // of a period each time would pull the tone further off than that.
        EXPECT_NEAR(spectrum.dominant(expected * 0.9, expected * 1.1, 0.1), expected, expected * 0.001);
        // Nearly all of the output is the shifted tone: 0.92 of the input's amplitude (Hann gain 1/2).
        EXPECT_NEAR(spectrum.magnitude(expected), 0.5 * 0.92 * 0.5 * 0.5, 0.01);
    }
}

// Below a depth of 0.0001 cents the modulation input is not read at all; above it, it moves the pitch.
TEST(PitchShiftProcessor, AModulationDepthWithinATenThousandthIgnoresTheModulationInput)
{
    // The second row lies exactly on the limit and is negative, so it pins down that the limit
    // itself still counts as ignored and that the sign of the depth does not matter.
    for (const auto [depth, ignored] : { std::pair { 0.00005f, true }, std::pair { -0.0001f, true },
                                         std::pair { 50.0f, false } })
    {
        SCOPED_TRACE(depth);
        // The callback wires the modulation source while the rig is being built, so the connection
        // is already part of the chain that renders.
        ModuleRig<PitchShiftProcessor> rig(48000.0f, "PitchShiftProcessor", [](PitchShiftProcessor& module) {
            auto source = addProbe(*module.graph, "Mod", { ProbePins::modOut }, CapabilitySignalSource);
            // A constant offset of 1 is full modulation, so the pitch would move by the whole
            // depth if the input were read.
            source->offset = 1.0f;
            connect(*module.graph, source->pinId("modout"), module.collectPinIdsOfKind(PinKindModulation).inputs.at(0));
        });
        rig.module->setParameterFloat(rig.module->modAmountParameter, depth, ParameterChangeUser);
        // At 0.0001 cents the read head would drift by only about 0.0002 samples over these 4096,
        // too little for a pitch measurement; the exact comparison is what can notice it.
        const auto input = noise(4096);
        const auto output = rig.render(input)[0];
        if (ignored)
            expectDelayedByThreeAtNinetyTwoPercent(input, output);
        else
            EXPECT_NE(output[4000], 0.92f * input[3997]);
    }
}

// A NaN or infinite sample plays as silence and leaves nothing behind; a NaN modulation counts as none.
TEST(PitchShiftProcessor, NonFiniteInputAndModulationCountAsZero)
{
    auto input = sineWave(48000.0, 300.0, 24000);
    auto clean = input;
    input[5000] = std::numeric_limits<float>::quiet_NaN();
    input[9000] = std::numeric_limits<float>::infinity();
    // The clean signal has zeros exactly where the other one has its bad samples, so the two
    // renders may only agree if a bad sample is treated as 0.
    clean[5000] = 0.0f;
    clean[9000] = 0.0f;
    // Each call builds a rig of its own, so two renders start from the same state and differ only
    // in what is passed in.
    const auto render = [](const std::vector<float>& x, float modulation) {
        ModuleRig<PitchShiftProcessor> rig(48000.0f, "PitchShiftProcessor", [modulation](PitchShiftProcessor& module) {
            auto source = addProbe(*module.graph, "Mod", { ProbePins::modOut }, CapabilitySignalSource);
            source->offset = modulation;
            connect(*module.graph, source->pinId("modout"), module.collectPinIdsOfKind(PinKindModulation).inputs.at(0));
        });
        rig.module->setParameterFloat(rig.module->shiftParameter, 500.0f, ParameterChangeUser);
        // The depth must be well above the limit below which modulation is ignored; otherwise the
        // NaN would never be read and the last check would prove nothing.
        rig.module->setParameterFloat(rig.module->modAmountParameter, 100.0f, ParameterChangeUser);
        return rig.render(x)[0];
    };
    // Whole buffers are compared, so a trace left in the rings or in a filter would show in later
    // samples. A NaN in either output fails too, since NaN is not equal to itself.
    EXPECT_EQ(render(input, 0.0f), render(clean, 0.0f));
    EXPECT_EQ(render(clean, std::numeric_limits<float>::quiet_NaN()), render(clean, 0.0f));
}

// The rings are made at binding. A DSP reset at a rate they are too short for passes the input through
// (it may not allocate); the next binding brings rings for the new rate.
TEST(PitchShiftProcessor, AFasterRateIsTakenUpAtTheNextBinding)
{
    ModuleRig<PitchShiftProcessor> rig(48000.0f, "PitchShiftProcessor");
    const auto input = noise(2048);
    rig.render(input);
    auto& voice = rig.module->voices.voice(0);
    // 262144 is 2^18 samples. The longest delay of 2000 ms takes 96000 of them at 48 kHz.
    EXPECT_EQ(voice.historyLength(), 262144);

    rig.graph.setSampleRate(96000.0f);
    const GraphEngineValues engine { 96000.0f, 512, 4, 4 };
    // This reset comes before the recompile on purpose: the voice still has its 48 kHz rings and
    // has to notice that they are too short.
    rig.module->resetDsp(&engine);
    EXPECT_FALSE(voice.isPrepared());
    // Passing through means the bare input, neither three samples late nor scaled by 0.92, which
    // tells this state apart from an unshifted voice.
    EXPECT_EQ(rig.render(input)[0], input);

    rig.recompile();
    expectDelayedByThreeAtNinetyTwoPercent(input, rig.render(input)[0]);
    EXPECT_TRUE(voice.isPrepared());
    // Twice the rate needs twice the ring, 2^19 samples.
    EXPECT_EQ(voice.historyLength(), 524288);
    EXPECT_EQ(voice.getSampleRate(), 96000.0);

    // Back at 48 kHz the longer rings serve without a new binding.
    rig.graph.setSampleRate(48000.0f);
    // The engine values still say 96000 Hz while the graph is back at 48000. The length expected
    // below is the one for 48 kHz, so the test counts on the voice following the graph's rate.
    rig.module->resetDsp(&engine);
    EXPECT_TRUE(voice.isPrepared());
    // The voice uses only the length its rate calls for, although the memory bound to it is
    // longer.
    EXPECT_EQ(voice.historyLength(), 262144);
    expectDelayedByThreeAtNinetyTwoPercent(input, rig.render(input)[0]);
}

TEST(PitchShiftProcessor, ACloneCarriesEverySetting)
{
    Graph graph;
    auto module = std::dynamic_pointer_cast<PitchShiftProcessor>(createProcessorByType(&graph, "PitchShiftProcessor"));
    // Each value differs from its parameter's default, so a setting that the clone leaves out
    // cannot pass unnoticed.
    const std::pair<Parameter*, float> values[] = {
        { module->minPitchParameter, 30.0f },  { module->gateLevelParameter, -42.0f }, { module->crossfadeParameter, 25.0f },
        { module->shiftParameter, -700.0f },   { module->modAmountParameter, 120.0f }, { module->delayParameter, 175.0f },
    };
    for (const auto& [parameter, value] : values)
        module->setParameterFloat(parameter, value, ParameterChangeUser);

    auto copy = std::dynamic_pointer_cast<PitchShiftProcessor>(module->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->uuid, module->uuid);
    // The pointers belong to the original module. Each is turned into its id there, and the id
    // then finds the matching parameter in the copy.
    for (const auto& [parameter, value] : values)
        EXPECT_EQ(copy->parameters.find(*module->findParameterId(parameter))->value, value);
    // Equal parameters alone would not do, because the voices play from their stored settings. The
    // fixed 175 ms below also rules out that both modules agree merely by holding defaults.
    EXPECT_EQ(copy->voices.storedSettings(0), module->voices.storedSettings(0));
    EXPECT_EQ(copy->voices.storedSettings(0).delayMs, 175.0f);
}

std::shared_ptr<MultiPitchProcessor> makeMultiPitch(Graph& graph)
{
    return std::dynamic_pointer_cast<MultiPitchProcessor>(createProcessorByType(&graph, "MultiPitchProcessor"));
}

TEST(MultiPitchProcessor, BuildsOneVoiceWithItsGroupsAndSharedControls)
{
    Graph graph;
    auto module = makeMultiPitch(graph);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getDisplayName(), "MultiPitch");
    EXPECT_EQ(module->voiceCount(), 1);
    EXPECT_EQ(module->activeVoices.load(), 1);
    EXPECT_EQ(module->collectPinIdsOfKind(PinKindAudio).outputs.size(), 1u);

    // The group names are gathered in a set, so the test fixes which groups exist but not their
    // order.
    std::set<std::string> groups;
    for (const auto& id : module->pinLayout(PinSide::Input).groupOrder)
        groups.insert(module->pinLayout(PinSide::Input).groups.at(id).id);
    EXPECT_EQ(groups, (std::set<std::string> { "audio", "sharedControls", "mods", "voiceControls" }));
    // The shared controls come first and the member's own parameters after them, numbered from 1.
    EXPECT_EQ(module->parameters.parameterOrder,
              (std::vector<std::string> { "minpitch", "gatelevel", "crossfadetime", "voices[1].shift",
                                          "voices[1].modamt", "voices[1].delayamt" }));
    EXPECT_EQ(module->findPinFamily("voices")->prefix, "v");
    EXPECT_EQ(module->parameters.find("gatelevel")->unit, "dB");
}

// Each member's output carries its own voice; with every shift and delay at 0 each is the input three
// samples late at 92 %.
TEST(MultiPitchProcessor, EachMemberPlaysItsOwnVoiceOnItsOwnOutput)
{
    const double fs = 48000.0;
    // The family gets its size while the rig is being built, so that each of the three audio
    // outputs receives a host output of its own.
    const auto threeVoices = [](MultiPitchProcessor& module) { module.setPinFamilySize("voices", 3); };
    {
        ModuleRig<MultiPitchProcessor> rig(static_cast<float>(fs), "MultiPitchProcessor", threeVoices);
        ASSERT_EQ(rig.outs.size(), 3u);
        const auto input = noise(4096);
        const auto outputs = rig.render(input);
        for (const auto& output : outputs)
            expectDelayedByThreeAtNinetyTwoPercent(input, output);
        // The fourth voice never ran.
        EXPECT_EQ(rig.module->voices.voice(3).getReadDelay(), 64.0);
    }

    // A fresh rig keeps the noise of the first part out of the voices' rings and trackers.
    ModuleRig<MultiPitchProcessor> rig(static_cast<float>(fs), "MultiPitchProcessor", threeVoices);
    const float shifts[] = { 0.0f, 1200.0f, -1200.0f };
    for (int i = 0; i < 3; ++i)
        rig.module->setParameterFloat(memberParameter(*rig.module, i, "shift"), shifts[i], ParameterChangeUser);
    const auto outputs = rig.render(sineWave(fs, 220.0, 72000));
    const double expected[] = { 220.0, 440.0, 110.0 };
    // A search from 60 to 1000 Hz covers the three targets, and 1 % is enough to tell voices an
    // octave apart. The finer tuning is measured in the single-voice test.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(dominantFrequency(outputs[static_cast<std::size_t>(i)], 12000, fs, 60.0, 1000.0), expected[i],
                    expected[i] * 0.01)
            << "output " << i + 1;
}

TEST(MultiPitchProcessor, AMemberRemovedAndAddedAgainStartsFromTheTemplateDefaults)
{
    Graph graph;
    auto module = makeMultiPitch(graph);
    // Counts the layout notifications; the three resizes below, to 3, 2 and 3 members, must give
    // exactly three, and the parameter changes in between none.
    int layoutChanges = 0;
    module->onPinLayoutChanged = [&] { ++layoutChanges; };
    module->setPinFamilySize("voices", 3);
    // The members get 100, 200 and 300 cents, so a setting that ends up in the wrong voice can be
    // recognised by its value.
    for (int i = 0; i < 3; ++i)
    {
        module->setParameterFloat(memberParameter(*module, i, "shift"), 100.0f * static_cast<float>(i + 1),
                                  ParameterChangeUser);
        module->setParameterFloat(memberParameter(*module, i, "delayamt"), 10.0f, ParameterChangeUser);
    }
    EXPECT_EQ(module->voices.storedSettings(2).shiftCents, 300.0f);

    module->setPinFamilySize("voices", 2);
    EXPECT_EQ(module->activeVoices.load(), 2);
    // Removing the member clears its voice's stored shift at once, before a new member takes the
    // place. Otherwise the 300 cents could come back with it.
    EXPECT_EQ(module->voices.storedSettings(2).shiftCents, 0.0f);
    module->setPinFamilySize("voices", 3);
    EXPECT_EQ(module->activeVoices.load(), 3);
    EXPECT_EQ(layoutChanges, 3);
    // The new member's parameters and its voice settings are checked separately, since either
    // could keep the old values while the other starts afresh.
    for (const char* key : { "shift", "modamt", "delayamt" })
        EXPECT_EQ(memberParameter(*module, 2, key)->value, 0.0f) << key;
    const auto third = module->voices.storedSettings(2);
    EXPECT_EQ(third.shiftCents, 0.0f);
    EXPECT_EQ(third.delayMs, 0.0f);
    // The neighbour keeps its 200 cents, so a resize may only touch the members it removes or
    // adds.
    EXPECT_EQ(module->voices.storedSettings(1).shiftCents, 200.0f);

    // A change of a removed member's parameter can no longer reach a voice.
    EXPECT_EQ(module->voiceParameters[3][MultiPitchProcessor::VoiceShift].load(), nullptr);
}

TEST(MultiPitchProcessor, ACloneCarriesEveryValueAndMember)
{
    Graph graph;
    auto module = makeMultiPitch(graph);
    graph.addNode(module);
    module->setPinFamilySize("voices", 4);
    module->setParameterFloat(module->minPitchParameter, 12.0f, ParameterChangeUser);
    module->setParameterFloat(module->gateLevelParameter, -48.0f, ParameterChangeUser);
    module->setParameterFloat(module->crossfadeParameter, 4.0f, ParameterChangeUser);
    // The shifts run -570, -190, 190 and 570 cents, the depths 5 to 20 cents and the delays 0 to
    // 60 ms. As no two members share a value of the same kind, a clone that mixed them up would
    // fail.
    for (int i = 0; i < 4; ++i)
    {
        module->setParameterFloat(memberParameter(*module, i, "shift"), -570.0f + 380.0f * static_cast<float>(i),
                                  ParameterChangeUser);
        module->setParameterFloat(memberParameter(*module, i, "modamt"), 5.0f * static_cast<float>(i + 1),
                                  ParameterChangeUser);
        module->setParameterFloat(memberParameter(*module, i, "delayamt"), 20.0f * static_cast<float>(i),
                                  ParameterChangeUser);
    }
    module->muted = true;

    // The recorder is created just before the clone, after the edits, so it watches the cloning
    // itself.
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<MultiPitchProcessor>(module->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    // The copy must first grow to four members: only then do it have parameters and outputs for
    // the values compared below.
    EXPECT_EQ(copy->voiceCount(), 4);
    EXPECT_EQ(copy->activeVoices.load(), 4);
    EXPECT_EQ(copy->collectPinIdsOfKind(PinKindAudio).outputs.size(), 4u);
    // Ids are the same in both modules, so walking the original's order covers the shared controls
    // and the parameters of the four members.
    for (const auto& id : module->parameters.parameterOrder)
        EXPECT_EQ(copy->parameters.find(id)->value, module->parameters.find(id)->value) << id;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(copy->voices.storedSettings(i), module->voices.storedSettings(i)) << i;
    // The last member's delay is 20 · 3 = 60 ms; the fixed number shows that the settings compared
    // above are the ones that were set, not matching defaults.
    EXPECT_EQ(copy->voices.storedSettings(3).delayMs, 60.0f);
}

} // namespace
