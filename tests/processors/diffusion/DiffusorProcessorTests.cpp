/*
 * Tests what the two diffusors share, from declarations and section settings to cloning, and then
 * the sound of DiffusorProcessor and the way edits reach it. An edit first lands in the module's
 * settings; the values used for rendering, such as sectionGain, targetDelayMs and the line bank,
 * follow when a snapshot is applied by running, binding or resetting the module. That is why the
 * tests render, recompile or reset between an edit and a check of those values.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/diffusion/DiffusionTestRig.h"

#include "processors/diffusion/DiffusorProcessor.h"
#include "processors/diffusion/ModDiffuserProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using DiffusorRig = DiffusionRig<DiffusorProcessor>;

// Going through the base type lets one loop run the same checks on both diffusors.
std::shared_ptr<DiffusorProcessorBase> makeBase(Graph& graph, const char* typeId)
{
    return makeModule<DiffusorProcessorBase>(graph, typeId);
}

TEST(DiffusorBase, BothDiffusorsDeclareTheirGroupsParametersAndSectionFamily)
{
    struct Case
    {
        const char* typeId;
        const char* displayName;
        const char* sectionLabel;
        float maxDelayMs;
        std::vector<std::string> order;
    };
    // The expected order also fixes where the modulation parameters go: four stand between size
    // and gliderate, chaos comes after gliderate, and the section parameters close both lists.
    const std::vector<Case> cases {
        { "DiffusorProcessor", "Diffusor", "Diffusor Sections", 660.0f,
          { "diffusion", "size", "gliderate", "delays[1].delayamt", "delays[1].g", "delays[2].delayamt", "delays[2].g" } },
        { "ModDiffuserProcessor", "ModDiffuser", "Chorus Sections", 600.0f,
          { "diffusion", "size", "moddepth", "modrate", "modratespan", "gliderate", "chaos", "delays[1].delayamt",
            "delays[1].g", "delays[2].delayamt", "delays[2].g" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typeId);
        Graph graph;
        auto module = makeBase(graph, c.typeId);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getTypeName(), c.typeId);
        EXPECT_EQ(module->getDisplayName(), c.displayName);
        EXPECT_EQ(module->parameters.parameterOrder, c.order);

        const auto& inputs = module->pinLayout(PinSide::Input);
        for (const auto& [group, id, label] : { std::tuple { module->audioGroupId, "audio", "Audio" },
                                                std::tuple { module->controlsGroupId, "controls", "Controls" },
                                                std::tuple { module->delaysGroupId, "delays", c.sectionLabel } })
        {
            // Fatal, so that the lookups by group id below are not reached with an id that is
            // missing.
            ASSERT_TRUE(inputs.groups.contains(group)) << id;
            EXPECT_EQ(inputs.groups.at(group).id, id);
            EXPECT_EQ(inputs.groups.at(group).label, label);
        }
        EXPECT_EQ(module->pinLayout(PinSide::Output).groups.at(module->outputsGroupId).id, "outputs");
        EXPECT_EQ(inputs.groups.at(module->audioGroupId).pins.size(), 1u);
        // A pin's group is looked up through the parameter's pinUuid, which ties the parameter
        // itself to the group and not just its name.
        EXPECT_EQ(inputs.locations.at(module->parameters.find("gliderate")->pinUuid).group, module->controlsGroupId);
        EXPECT_EQ(inputs.locations.at(sectionParameter(*module, 1, "g")->pinUuid).group, module->delaysGroupId);

        const auto* family = module->findPinFamily("delays");
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->label, c.sectionLabel);
        EXPECT_EQ(family->prefix, "as");
        EXPECT_EQ(family->minimum, 2);
        EXPECT_EQ(family->maximum, 32);
        EXPECT_EQ(sectionParameter(*module, 0, "delayamt")->maximum, c.maxDelayMs);
        EXPECT_EQ(sectionParameter(*module, 0, "delayamt")->unit, "ms");
    }
}

TEST(DiffusorBase, ANewModuleHasTwoDefaultSectionsAndSettingsAreClamped)
{
    for (const auto& [typeId, longest] : { std::pair { "DiffusorProcessor", 660.0f }, std::pair { "ModDiffuserProcessor", 600.0f } })
    {
        SCOPED_TRACE(typeId);
        Graph graph;
        auto module = makeBase(graph, typeId);
        EXPECT_EQ(module->sectionCount(), 2);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ(module->sections[static_cast<std::size_t>(i)].delayMs.load(), 50.0f);
            EXPECT_EQ(module->sections[static_cast<std::size_t>(i)].gain.load(), 0.5f);
        }
        EXPECT_FLOAT_EQ(module->diffusion.load(), 0.91f);
        EXPECT_FLOAT_EQ(module->size.load(), 0.91f);
        EXPECT_EQ(module->glideRate.load(), 1.0f);

        // Each request lies outside its range: -5 ms ends at 0, 900 ms at the type's own longest
        // delay, and a gain of 1.5 at 1.
        setSection(*module, 0, "delayamt", -5.0f);
        setSection(*module, 1, "delayamt", 900.0f);
        setSection(*module, 1, "g", 1.5f);
        EXPECT_EQ(module->sections[0].delayMs.load(), 0.0f);
        EXPECT_EQ(module->sections[1].delayMs.load(), longest);
        EXPECT_EQ(module->sections[1].gain.load(), 1.0f);

        // The order matters: the count goes to 32, down to 2 and up to 5. Section 1 lives through
        // all of it, while section 4 is dropped at 2 and joins afresh at 5, which is what the
        // checks after the loop rely on.
        for (const auto& [requested, expected] : { std::pair { 40, 32 }, std::pair { 1, 2 }, std::pair { 5, 5 } })
        {
            module->setPinFamilySize("delays", requested);
            EXPECT_EQ(module->sectionCount(), expected) << requested;
        }
        // Sections that join start from the defaults, those that stayed keep their settings.
        EXPECT_EQ(module->sections[1].delayMs.load(), longest);
        EXPECT_EQ(module->sections[4].delayMs.load(), 50.0f);
        // After shrinking and growing, the section must point at the parameter now registered
        // under its id, not at one from before.
        EXPECT_EQ(sectionParameter(*module, 4, "delayamt"), module->sections[4].delayParameter.load());
    }
}

// The coefficient is the share of the remaining distance covered per sample. A rate of 0.998 gives
// about 0.00497 while 0.999 gives 1, a jump in one step. The floor of 0.00001 keeps a delay moving
// at rate 0, and a negative rate counts as 0, since its cube would turn the coefficient negative.
TEST(DiffusorBase, GlideRateJumpsFromPoint999AndGlidesBelow)
{
    EXPECT_EQ(DiffusorProcessorBase::glideCoefficient(1.0f), 1.0f);
    EXPECT_EQ(DiffusorProcessorBase::glideCoefficient(0.999f), 1.0f);
    EXPECT_EQ(DiffusorProcessorBase::glideCoefficient(0.998f), 0.00499f * 0.998f * 0.998f * 0.998f + 0.00001f);
    EXPECT_EQ(DiffusorProcessorBase::glideCoefficient(0.0f), 0.00001f);
    EXPECT_EQ(DiffusorProcessorBase::glideCoefficient(-3.0f), 0.00001f);
}

TEST(DiffusorBase, ACloneCarriesSectionsAndSettingsWithoutAStructuralUpdate)
{
    for (const char* typeId : { "DiffusorProcessor", "ModDiffuserProcessor" })
    {
        SCOPED_TRACE(typeId);
        Graph graph;
        auto source = makeBase(graph, typeId);
        graph.addNode(source);
        source->setPinFamilySize("delays", 5);
        for (int i = 0; i < 5; ++i)
        {
            // Every section gets its own values, delays of 10, 30, 50, 70 and 90 ms and gains from
            // 0 to -0.4, so sections copied in the wrong order would show.
            setSection(*source, i, "delayamt", 10.0f + 20.0f * static_cast<float>(i));
            setSection(*source, i, "g", -0.1f * static_cast<float>(i));
        }
        setParameter(*source, "diffusion", 0.4f);
        setParameter(*source, "size", 0.3f);
        setParameter(*source, "gliderate", 0.2f);
        source->muted = true;

        // Created after the edits above, so that it records only what cloning causes.
        ChangeRecorder changes(graph);
        auto copy = std::static_pointer_cast<DiffusorProcessorBase>(source->clone());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
        EXPECT_TRUE(copy->muted);
        // The flag must be down again once the clone is handed out.
        EXPECT_FALSE(copy->copyingSettings);
        EXPECT_EQ(copy->sectionCount(), 5);
        EXPECT_FLOAT_EQ(copy->diffusion.load(), 0.4f);
        EXPECT_FLOAT_EQ(copy->parameters.find("size")->value, 0.3f);
        EXPECT_FLOAT_EQ(copy->glideRate.load(), 0.2f);
        for (int i = 0; i < 5; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(copy->sections[static_cast<std::size_t>(i)].delayMs.load(), 10.0f + 20.0f * static_cast<float>(i));
            EXPECT_FLOAT_EQ(sectionParameter(*copy, i, "g")->value, -0.1f * static_cast<float>(i));
        }
    }

    // Copying onto a module that runs: the count arrives, but as no structural update.
    Graph graph;
    auto source = makeModule<DiffusorProcessor>(graph, "DiffusorProcessor");
    source->setPinFamilySize("delays", 7);
    auto target = makeModule<DiffusorProcessor>(graph, "DiffusorProcessor");
    // The driver leaves no request pending, as the next line asserts, so a structural request
    // found after the copy could come only from the copy.
    ModuleSampleDriver driver(*target);
    ASSERT_FALSE(target->snapshots.hasPendingRequest());
    target->copySectionsFrom(*source);
    EXPECT_EQ(target->sectionCount(), 7);
    // Only the structural kind is ruled out; an ordinary request may well be pending after the
    // copy.
    EXPECT_FALSE(target->snapshots.hasPendingStructuralRequest());
}

// The gain is 0.5 * 0.91 = 0.455. Size moves the delay between 0.25 ms and the section's setting:
// 0.25 + 0.91 * (50 - 0.25) = 45.5225 ms, or about 2007.5 samples at 44.1 kHz.
TEST(DiffusorRender, DefaultsScaleGainsAndDelaysAndSizeZeroShortensEverySection)
{
    DiffusorRig rig("DiffusorProcessor", 44100.0f);
    auto& diffusor = *rig.module;
    ASSERT_EQ(diffusor.activeSections, 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FLOAT_EQ(diffusor.sectionGain[static_cast<std::size_t>(i)], 0.455f);
        EXPECT_FLOAT_EQ(diffusor.targetDelayMs[static_cast<std::size_t>(i)], 45.5225f);
        EXPECT_FLOAT_EQ(diffusor.delaySamples[static_cast<std::size_t>(i)], 45.5225f * 44.1f);
    }

    setParameter(diffusor, "size", 0.0f);
    setSection(diffusor, 0, "g", 1.0f);
    setParameter(diffusor, "diffusion", 1.0f);
    // One sample is enough to have the edits applied. Size 0 leaves both sections at 0.25 ms, and
    // the gain of 1 * 1 is held at 0.995, short of full feedback, while 0.5 * 1 passes unchanged.
    rig.render(std::vector<float>(1, 0.0f));
    EXPECT_EQ(diffusor.targetDelayMs[0], 0.25f);
    EXPECT_EQ(diffusor.targetDelayMs[1], 0.25f);
    EXPECT_EQ(diffusor.sectionGain[0], 0.995f);
    EXPECT_EQ(diffusor.sectionGain[1], 0.5f);
}

// Zero diffusion makes every section gain 0, which leaves plain delays in series. At size 1 each
// section is exactly 50 ms, or 2205 samples, so the impulse comes out once, at 4410, with its
// level kept.
TEST(DiffusorRender, WithoutDiffusionTheModuleDelaysByTheSumOfItsSections)
{
    DiffusorRig rig("DiffusorProcessor", 44100.0f);
    setParameter(*rig.module, "diffusion", 0.0f);
    setParameter(*rig.module, "size", 1.0f);
    const auto out = rig.render(impulse(5000, 0.8f));
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], i == 4410 ? 0.8f : 0.0f, 1e-6f) << i;
}

TEST(DiffusorRender, ImpulseResponseIsFlatInMagnitude)
{
    DiffusorRig rig("DiffusorProcessor", 44100.0f);
    rig.module->setPinFamilySize("delays", 4);
    // Whole-sample delays: an interpolated read between samples is itself a gentle lowpass.
    setParameter(*rig.module, "size", 1.0f);
    // 10, 20, 30 and 40 ms are 441, 882, 1323 and 1764 samples at 44.1 kHz, all whole.
    for (int i = 0; i < 4; ++i)
        setSection(*rig.module, i, "delayamt", 10.0f * static_cast<float>(i + 1));
    rig.recompile();
    // The section gains are 0.455, so the tail shrinks quickly: even the longest section goes
    // round some 34 times in 60000 samples, and what is cut off does not disturb the magnitudes.
    const auto response = rig.render(impulse(60000));
    for (const double f : { 0.01, 0.07, 0.23, 0.41 })
        EXPECT_NEAR(magnitudeAt(response, f), 1.0, 0.01) << f;
}

// Two rigs with the same settings get the same signal, and only one is then edited. The other
// shows what the output would have been without the change.
TEST(DiffusorRender, ADelayChangeGlidesThatSectionOnlyAndKeepsTheSignal)
{
    DiffusorRig rig("DiffusorProcessor", 44100.0f);
    DiffusorRig reference("DiffusorProcessor", 44100.0f);
    for (auto* r : { &rig, &reference })
    {
        setParameter(*r->module, "size", 1.0f);
        setParameter(*r->module, "gliderate", 0.5f);
        // Recompiling puts the delays on their new targets. Without it they would still be gliding
        // from 45.5225 to 50 ms, and the exact checks for 50 below would fail.
        r->recompile();
    }
    // A slow sine: a read point moved by a sample or two hardly changes what it reads.
    std::vector<float> signal(6000);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    EXPECT_EQ(rig.render(signal), reference.render(signal));

    setSection(*rig.module, 1, "delayamt", 100.0f);
    const auto changed = rig.render(std::vector<float>(1, 0.0f));
    const auto unchanged = reference.render(std::vector<float>(1, 0.0f));
    // The lines still hold the noise: one step of the glide hardly moves the read point.
    EXPECT_NE(changed[0], 0.0f);
    EXPECT_NEAR(changed[0], unchanged[0], 0.02f);

    const auto& d = *rig.module;
    // About 0.00063 at this rate, so the first sample moves section 1 from 50 to roughly 50.03 ms
    // on its way to 100.
    const float c = DiffusorProcessorBase::glideCoefficient(0.5f);
    EXPECT_EQ(d.currentDelayMs[0], 50.0f);
    EXPECT_FLOAT_EQ(d.currentDelayMs[1], 50.0f + 50.0f * c);
    // These 2000 samples and the one before leave (1 - c)^2001, about 0.28, of the 50 ms distance,
    // which puts the delay near 86 ms.
    rig.render(std::vector<float>(2000, 0.0f));
    EXPECT_EQ(d.currentDelayMs[0], 50.0f);
    // About 36 ms of time constant: after 2001 samples (45 ms) some 70 % of the way.
    EXPECT_NEAR(d.currentDelayMs[1], 100.0f - 50.0f * std::pow(1.0f - c, 2001.0f), 0.05f);
}

TEST(DiffusorRender, ANewSectionCountSilencesEveryLineAndPutsEveryDelayOnItsTarget)
{
    DiffusorRig rig("DiffusorProcessor", 44100.0f);
    auto& d = *rig.module;
    // Slow enough that the 100 samples rendered after the edit close only about half a percent of
    // the gap between 45.5 and 9.1 ms.
    setParameter(d, "gliderate", 0.2f);
    rig.render(noise(3000, 3));
    setSection(d, 0, "delayamt", 10.0f);
    rig.render(noise(100, 4));
    // Without a glide under way, the later check that delays sit on their targets would prove
    // nothing.
    ASSERT_GT(d.currentDelayMs[0], d.targetDelayMs[0] + 1.0f) << "still gliding";

    d.setPinFamilySize("delays", 3);
    // The 3000 samples after the pick-up outlast the longest section delay, about 2008 samples, so
    // noise left in the last line would have time to come out.
    const auto out = rig.render(std::vector<float>(RuntimeSnapshotPath::samplesBetweenApplications + 3000, 0.0f));
    ASSERT_EQ(d.activeSections, 3);
    ASSERT_EQ(d.bank->lines.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(d.currentDelayMs[static_cast<std::size_t>(i)], d.targetDelayMs[static_cast<std::size_t>(i)]) << i;
    // The change is picked up within the first 32 samples; from then on nothing of the noise is left.
    for (std::size_t i = RuntimeSnapshotPath::samplesBetweenApplications; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(DiffusorRender, AModuleThatWasNeverBoundOutputsSilence)
{
    Graph graph;
    auto diffusor = makeModule<DiffusorProcessor>(graph, "DiffusorProcessor");
    graph.addNode(diffusor);
    setParameter(*diffusor, "diffusion", 0.2f);
    // The qualified call runs the base class's binding alone and skips any override. The audio
    // pins work, but the diffusor has not been given its sections, and processing must still write
    // zeros instead of touching lines that are not there.
    diffusor->NodeProcessor::bindAudioIo(diffusor->collectPinIdsOfKind(PinKindAudio));
    for (int i = 0; i < 100; ++i)
    {
        diffusor->beginAudioSample();
        diffusor->addAudioInput(0, 0.7f);
        diffusor->processSample();
        ASSERT_EQ(diffusor->audioOutputs[0], 0.0f) << i;
    }
}

TEST(DiffusorSnapshots, AChangeToAModuleOutsideTheChainArrivesWithItsBinding)
{
    Graph graph;
    graph.setSampleRate(44100.0f);
    auto in = addAudioIn(graph, 1);
    auto out = addAudioOut(graph, 1);
    auto first = makeModule<DiffusorProcessor>(graph, "DiffusorProcessor");
    graph.addNode(first);
    const auto firstPins = first->collectPinIdsOfKind(PinKindAudio);
    connect(graph, ioPin(*in), firstPins.inputs.at(0));
    const auto toOut = connect(graph, firstPins.outputs.at(0), ioPin(*out));
    auto chain = compile(graph, 1, 1);
    HostBuffers buffers(1, 1, 64);

    auto late = makeModule<DiffusorProcessor>(graph, "DiffusorProcessor");
    graph.addNode(late);
    setParameter(*late, "diffusion", 0.3f);
    buffers.render(*chain, 0, 64);
    // The edit was submitted, yet 64 rendered samples did not apply it, because this chain does
    // not run the module.
    EXPECT_EQ(late->activeSections, 0) << "not in the running chain";

    // The direct connection to the output goes away so that the late module can sit between the
    // first one and the output.
    ASSERT_TRUE(graph.removeEdge(toOut));
    const auto latePins = late->collectPinIdsOfKind(PinKindAudio);
    connect(graph, firstPins.outputs.at(0), latePins.inputs.at(0));
    connect(graph, latePins.outputs.at(0), ioPin(*out));
    chain = compile(graph, 1, 1);
    // Nothing is rendered after the second compile, so the settings must have come with it: two
    // sections and a gain of 0.3 * 0.5 = 0.15.
    EXPECT_EQ(late->activeSections, 2);
    EXPECT_FLOAT_EQ(late->sectionGain[0], 0.15f);
}

// A queue that fills up could drop the newest settings; the latest-settings request cannot.
TEST(DiffusorSnapshots, TheNewestSettingsArriveAlsoWithTheCommandRingFull)
{
    DiffusorRig rig("DiffusorProcessor", 44100.0f);
    // Queues empty commands until one is refused, so the edits below find no room in the ring.
    while (rig.graph.dispatchCommand(rig.module->uuid, [](NodeProcessor&) {}))
        ;
    // Of these 301 edits only the last counts, with diffusion at 300 / 300 = 1. The gains then
    // equal the section settings, 0.5 and -0.25, after a single rendered sample.
    for (int edit = 0; edit <= 300; ++edit)
        setParameter(*rig.module, "diffusion", static_cast<float>(edit) / 300.0f);
    setSection(*rig.module, 1, "g", -0.25f);
    rig.render(std::vector<float>(1, 0.0f));
    EXPECT_EQ(rig.module->sectionGain[0], 0.5f);
    EXPECT_EQ(rig.module->sectionGain[1], -0.25f);
}

TEST(DiffusorSnapshots, ResetDspAppliesTheSettingsAsLastSubmitted)
{
    DiffusorRig rig("DiffusorProcessor", 44100.0f);
    setParameter(*rig.module, "size", 0.0f);
    setParameter(*rig.module, "gliderate", 0.1f);
    ASSERT_TRUE(rig.module->snapshots.hasPendingRequest());
    EXPECT_FLOAT_EQ(rig.module->targetDelayMs[0], 45.5225f) << "nothing arrives before the module runs";
    const GraphEngineValues engine;
    // The reset has to take in the waiting request first and then put each delay on its target.
    // Even at the slow rate of 0.1 the current delay is at 0.25 ms straight away.
    rig.module->resetDsp(&engine);
    EXPECT_FALSE(rig.module->snapshots.hasPendingRequest());
    EXPECT_EQ(rig.module->targetDelayMs[0], 0.25f);
    EXPECT_EQ(rig.module->currentDelayMs[0], 0.25f) << "a reset glides nowhere";
}

} // namespace
