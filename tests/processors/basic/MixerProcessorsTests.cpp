/*
 * Checks the mono, stereo and surround mixers, which share a resizable "inputs" pin family with
 * one row of gain and pan values per member. Parameter changes update the rows, resizing the
 * family rebuilds them, and processSample sums the bound inputs through them. Some tests run a
 * compiled chain with host buffers, while others drive a single module sample by sample. The last
 * two tests cover the handover of rows between threads: a reader keeps the set it took while a
 * resize publishes another.
 */
#include "engine/ChainTestSupport.h"
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/MixerProcessor.h"
#include "processors/basic/StereoMixerProcessor.h"
#include "processors/basic/SurroundMixerProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// Reference conversion that the expected values are built from. 0 dB gives exactly 1, and -20 dB
// gives exp2(-3.321928), about 0.1.
float dbToGain(float db) { return std::exp2(db * 0.1660964f); }

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value. A
// failure is recorded with the type id, and the null pointer still goes back to the caller.
std::shared_ptr<NodeProcessor> create(Graph& graph, const std::string& typeId)
{
    auto module = createProcessorByType(&graph, typeId);
    EXPECT_NE(module, nullptr) << typeId;
    return module;
}

// The groups are keyed by uuid, which differs from the readable id the tests know, so this walks
// them all. It returns null when no group has the id, and the pointer refers into the layout
// passed in.
const PinGroup* findGroup(const PinSideLayout& layout, const std::string& id)
{
    for (const auto& [uuid, group] : layout.groups)
        if (group.id == id)
            return &group;
    return nullptr;
}

// Each mixer type has its own channels member, so the concrete type must be found first. The
// temporary reader lives until the end of the return expression, so the row set is still held
// while its size is taken. Any other module type gives 0.
std::size_t rowCount(NodeProcessor& module)
{
    if (auto* mixer = dynamic_cast<MixerProcessor*>(&module))
        return mixer->channels.read().rows().size();
    if (auto* stereo = dynamic_cast<StereoMixerProcessor*>(&module))
        return stereo->channels.read().rows().size();
    if (auto* surround = dynamic_cast<SurroundMixerProcessor*>(&module))
        return surround->channels.read().rows().size();
    return 0;
}

// Runs one sample with `value` on every bound audio input.
void runWithEveryInputAt(NodeProcessor& module, float value)
{
    // Order matters: the sample is begun, each bound input gets its value, and only then is the
    // sample processed. The result is left in the module's audioOutputs for the caller to read.
    module.beginAudioSample();
    for (std::size_t i = 0; i < module.audioInputs.size(); ++i)
        module.addAudioInput(static_cast<int>(i), value);
    module.processSample();
}

// Each type is compared with a table row that describes a new module with a single input. Sizes
// are compared along with the entries, so an extra group or parameter fails the test just as a
// lost one does.
TEST(Mixers, DeclareTheirGroupsOutputsAndInputsFamily)
{
    struct Group
    {
        const char* id;
        const char* label;
        int kind;
        int minimum, maximum;
    };
    // The key is the part of the parameter id after "inputs[1].", and group names the input group
    // that must hold the parameter's pin.
    struct MemberParameter
    {
        const char* key;
        const char* label;
        float minimum, maximum, defaultValue;
        const char* unit;
        const char* group;
    };
    struct Case
    {
        const char* typeId;
        const char* displayName;
        std::vector<Group> inputGroups;
        std::vector<Group> outputGroups;
        std::size_t audioOutputs;
        std::vector<MemberParameter> parameters;
    };
    // The mono and stereo mixers put their outputs in a group of their own with equal minimum and
    // maximum, whereas the surround mixer has its four outputs in the built-in group.
    const Case cases[] = {
        { "MixerProcessor", "Mixer",
          { { "inputs", "Inputs", PinKindAudio, 1, 50 }, { "gains", "Gains", PinKindParameter, 0, -1 } },
          { { "outputs", "Outputs", PinKindAudio, 1, 1 } }, 1,
          { { "gain", "gain1", -100.0f, 0.0f, -3.0f, "dB", "gains" } } },
        { "StereoMixerProcessor", "StereoMixer",
          { { "inputs", "Inputs", PinKindAudio, 1, 50 },
            { "channelControls", "Channel Controls", PinKindParameter, 0, -1 } },
          { { "outputs", "Outputs", PinKindAudio, 2, 2 } }, 2,
          { { "gain", "gain1", -100.0f, 0.0f, -3.0f, "dB", "channelControls" },
            { "pan", "pan1", -1.0f, 1.0f, 0.0f, "", "channelControls" } } },
        { "SurroundMixerProcessor", "SurroundMixer",
          { { "inputs", "Inputs", PinKindAudio, 1, 50 },
            { "gains", "Gains", PinKindParameter, 0, -1 },
            { "lrpans", "Left/Right Pans", PinKindParameter, 0, -1 },
            { "frpans", "Front/Rear Pans", PinKindParameter, 0, -1 } },
          { { "builtin", "Built-in", PinKindAudio, 0, -1 } }, 4,
          { { "gain", "gain1", -100.0f, 0.0f, -3.0f, "dB", "gains" },
            { "lrpan", "lrpan1", -1.0f, 1.0f, 0.0f, "", "lrpans" },
            { "frpan", "frpan1", -1.0f, 1.0f, 0.0f, "", "frpans" } } },
    };

    Graph graph;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typeId);
        auto module = create(graph, c.typeId);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getTypeName(), c.typeId);
        EXPECT_EQ(module->getDisplayName(), c.displayName);
        EXPECT_EQ(module->name, c.displayName);
        EXPECT_EQ(module->capabilityFlags(), 0);

        for (const auto* side : { &c.inputGroups, &c.outputGroups })
            for (const auto& expected : *side)
            {
                // The address of the expected list tells which side is being checked, so one loop
                // body serves both inputs and outputs.
                const auto& layout = side == &c.inputGroups ? module->inputLayout : module->outputLayout;
                const auto* group = findGroup(layout, expected.id);
                ASSERT_NE(group, nullptr) << expected.id;
                EXPECT_EQ(group->label, expected.label);
                EXPECT_EQ(group->kind, expected.kind) << expected.id;
                EXPECT_EQ(group->minimum, expected.minimum) << expected.id;
                EXPECT_EQ(group->maximum, expected.maximum) << expected.id;
            }
        EXPECT_EQ(module->inputLayout.groups.size(), c.inputGroups.size());
        EXPECT_EQ(module->outputLayout.groups.size(), c.outputGroups.size());

        const auto audio = module->collectPinIdsOfKind(PinKindAudio);
        EXPECT_EQ(audio.outputs.size(), c.audioOutputs);
        ASSERT_EQ(audio.inputs.size(), 1u);
        EXPECT_EQ(module->inputPins.at(audio.inputs[0]).label, "in1");
        EXPECT_EQ(module->inputLayout.locations.at(audio.inputs[0]).group, findGroup(module->inputLayout, "inputs")->uuid);

        const auto* family = module->findPinFamily("inputs");
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->label, "Inputs");
        EXPECT_EQ(family->prefix, "in");
        EXPECT_EQ(family->minimum, 1);
        EXPECT_EQ(family->maximum, 50);
        EXPECT_EQ(family->count, 1);
        EXPECT_EQ(family->step, 1);
        EXPECT_TRUE(family->inspectorControls);
        EXPECT_EQ(family->members.size(), 1u);

        EXPECT_EQ(module->parameters.parameters.size(), c.parameters.size());
        for (const auto& expected : c.parameters)
        {
            // Member numbers in parameter ids start at 1, so the only member of a new module gives
            // "inputs[1].gain".
            const auto id = std::string("inputs[1].") + expected.key;
            const auto* parameter = module->parameters.find(id);
            ASSERT_NE(parameter, nullptr) << id;
            EXPECT_EQ(parameter->type, ParameterType::Float) << id;
            EXPECT_EQ(parameter->label, expected.label);
            EXPECT_EQ(parameter->minimum, expected.minimum) << id;
            EXPECT_EQ(parameter->maximum, expected.maximum) << id;
            EXPECT_EQ(parameter->value, expected.defaultValue) << id;
            EXPECT_EQ(parameter->unit, expected.unit) << id;
            // Fatal, because the location lookup below needs the id of a real pin.
            ASSERT_FALSE(parameter->pinUuid.is_nil()) << id;
            EXPECT_EQ(module->inputLayout.locations.at(parameter->pinUuid).group,
                      findGroup(module->inputLayout, expected.group)->uuid)
                << id;
        }
    }
}

// Through the compiled chain: the host input, one mixer input at its default -3 dB, the host output.
TEST(Mixers, ANewMixerPassesItsInputAtMinusThreeDecibels)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto mixer = create(graph, "MixerProcessor");
    graph.addNode(mixer);
    auto out = addAudioOut(graph, 1);
    const auto pins = mixer->collectPinIdsOfKind(PinKindAudio);
    connect(graph, ioPin(*in), pins.inputs.at(0));
    connect(graph, pins.outputs.at(0), ioPin(*out));

    // Compiled after the connections are made, so that the chain includes the whole path from host
    // input to host output.
    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    HostBuffers buffers(1, 1, 64);
    for (int i = 0; i < 64; ++i)
        buffers.inputs[0][static_cast<std::size_t>(i)] = std::sin(0.21f * static_cast<float>(i));
    buffers.render(*chain, 0, 64);

    const float factor = dbToGain(-3.0f);
    // Ties the helper to a literal number; without it, a wrong dbToGain could agree with an
    // equally wrong mixer.
    EXPECT_NEAR(factor, 0.707946f, 1e-6f);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_NEAR(buffers.outputs[0][i], buffers.inputs[0][i] * factor, 1e-6f) << "sample " << i;
}

// At centre both sides get 0.7071068 of the gain, so their squares add up to the square of the
// full gain. With -6 dB the gain is about 0.501187 and each side gets about 0.354393, so the first
// input sample of 0.9 comes out as about 0.31895 on both outputs.
TEST(Mixers, StereoMixerAtCentrePanGivesEachSideConstantPowerThroughTheChain)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto mixer = create(graph, "StereoMixerProcessor");
    graph.addNode(mixer);
    auto left = addAudioOut(graph, 1);
    auto right = addAudioOut(graph, 2);
    mixer->setFloatParameterById("inputs[1].gain", -6.0f);
    const auto pins = mixer->collectPinIdsOfKind(PinKindAudio);
    connect(graph, ioPin(*in), pins.inputs.at(0));
    connect(graph, pins.outputs.at(0), ioPin(*left));
    connect(graph, pins.outputs.at(1), ioPin(*right));

    auto chain = compile(graph, 1, 2);
    ASSERT_NE(chain, nullptr);
    HostBuffers buffers(1, 2, 32);
    for (int i = 0; i < 32; ++i)
        buffers.inputs[0][static_cast<std::size_t>(i)] = 0.9f * std::cos(0.37f * static_cast<float>(i));
    buffers.render(*chain, 0, 32);

    const float g = dbToGain(-6.0f);
    for (std::size_t i = 0; i < 32; ++i)
        for (std::size_t side = 0; side < 2; ++side)
            EXPECT_NEAR(buffers.outputs[side][i], buffers.inputs[0][i] * 0.7071068f * g, 1e-6f)
                << "side " << side << ", sample " << i;
}

TEST(Mixers, GainLawClampsToMinusOneHundredAndZeroDecibels)
{
    struct Case
    {
        float requested;
        // When true, the value is written straight into the parameter and announced by hand, so
        // that only the module's own check stands between it and the gain.
        bool bypassParameter;
        float expectedFactor;
        const char* what;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Finite requests are clamped to -100..0 dB: -250 becomes -100 and gives 1e-5, and 6 becomes 0
    // and gives 1. Values that are not finite are not clamped but replaced by -3 dB, so negative
    // infinity ends at about 0.708 and not at the floor.
    const Case cases[] = {
        { -3.0f, false, dbToGain(-3.0f), "default" },
        { -100.0f, false, 1.0e-5f, "the floor is 1e-5, not silence" },
        { -250.0f, false, 1.0e-5f, "below the floor" },
        { 6.0f, false, 1.0f, "a mixer never amplifies" },
        { -20.0f, false, 0.1f, "-20 dB" },
        // Values that reach the module without passing the parameter's own clamp.
        { 12.0f, true, 1.0f, "above 0 dB, stored unclamped" },
        { nan, true, dbToGain(-3.0f), "not a number falls back to the default" },
        { -std::numeric_limits<float>::infinity(), true, dbToGain(-3.0f), "infinity falls back to the default" },
    };

    Graph graph;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new module for each row, so that a gain left by an earlier row cannot be mistaken for
        // the result of this one.
        auto module = std::static_pointer_cast<MixerProcessor>(create(graph, "MixerProcessor"));
        ModuleSampleDriver driver(*module);
        auto* gain = module->parameters.find("inputs[1].gain");
        if (c.bypassParameter)
        {
            gain->value = c.requested;
            module->parameterChanged(gain, ParameterChangeDriven);
        }
        else
            module->setParameterFloat(gain, c.requested, ParameterChangeUser);

        // With an input of 1.0 the output is the factor itself. The tolerance scales with the
        // expected value, because a fixed 1e-6 would be a tenth of the 1e-5 floor and would hide
        // errors there.
        EXPECT_NEAR(driver.run({ 1.0f }), c.expectedFactor, c.expectedFactor * 1e-5f);
        const auto reader = module->channels.read();
        // The row must hold the corrected decibel value too, not just a corrected factor. For a
        // NaN request both range checks would fail if the raw value had been stored.
        const float db = reader.rows()[0].gainDb.load();
        EXPECT_GE(db, -100.0f);
        EXPECT_LE(db, 0.0f);
    }
}

TEST(Mixers, PanLawsSplitEachInputOverTheOutputs)
{
    struct Case
    {
        const char* typeId;
        float gainDb;
        float pan1, pan2; // pan, or left/right then front/rear
        std::vector<float> expected; // per output, times the input
        const char* what;
    };
    const float g = dbToGain(-6.0f);
    // Both surround pans at centre: 0.7071068 * 0.7071068 is 0.5 for each of the four outputs, and
    // the squares again add up to 1.
    const float half = std::cos(0.7853982f) * std::sin(0.7853982f);
    // The surround outputs run front left, front right, rear left, rear right, and a front/rear
    // pan of 1 means front. The far end of a pan is written as cos(2 * 0.7853982) and not 0,
    // because the float cosine there is tiny but not exactly zero; at the other end the sine of 0
    // is exactly 0.
    const Case cases[] = {
        { "StereoMixerProcessor", -6.0f, 0.0f, 0.0f, { 0.7071068f * g, 0.7071068f * g }, "centre" },
        { "StereoMixerProcessor", -6.0f, -1.0f, 0.0f, { g, 0.0f }, "hard left: output 2 exactly 0" },
        { "StereoMixerProcessor", -6.0f, 1.0f, 0.0f, { std::cos(2.0f * 0.7853982f) * g, g }, "hard right" },
        { "StereoMixerProcessor", -6.0f, 0.5f, 0.0f, { std::cos(1.5f * 0.7853982f) * g, std::sin(1.5f * 0.7853982f) * g },
          "half right" },
        { "SurroundMixerProcessor", -6.0f, 0.0f, 0.0f, { half * g, half * g, half * g, half * g }, "centre" },
        { "SurroundMixerProcessor", -6.0f, 0.0f, 1.0f,
          { 0.7071068f * g, 0.7071068f * g, 0.7071068f * g * std::cos(2.0f * 0.7853982f),
            0.7071068f * g * std::cos(2.0f * 0.7853982f) },
          "front only" },
        { "SurroundMixerProcessor", -6.0f, 0.0f, -1.0f, { 0.0f, 0.0f, 0.7071068f * g, 0.7071068f * g }, "rear only" },
        { "SurroundMixerProcessor", -6.0f, -1.0f, 0.0f, { 0.7071068f * g, 0.0f, 0.7071068f * g, 0.0f }, "left only" },
    };

    Graph graph;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.typeId) + ": " + c.what);
        auto module = create(graph, c.typeId);
        ModuleSampleDriver driver(*module);
        module->setFloatParameterById("inputs[1].gain", c.gainDb);
        // Only the stereo mixer has a "pan" parameter, so its presence decides whether pan1 is the
        // one pan or the left/right half of a pair.
        if (module->parameters.find("inputs[1].pan") != nullptr)
            module->setFloatParameterById("inputs[1].pan", c.pan1);
        else
        {
            module->setFloatParameterById("inputs[1].lrpan", c.pan1);
            module->setFloatParameterById("inputs[1].frpan", c.pan2);
        }
        driver.run({ 0.5f });
        // Fatal, because the loop below reads one module output for each expected entry.
        ASSERT_EQ(module->audioOutputs.size(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_NEAR(module->getAudioOutput(static_cast<int>(k)), 0.5f * c.expected[k], 2e-7f) << "output " << k + 1;
    }
}

TEST(Mixers, SumEveryInputWithItsOwnGainAndOnlyTheBoundOnes)
{
    Graph graph;
    auto module = std::static_pointer_cast<MixerProcessor>(create(graph, "MixerProcessor"));
    module->setPinFamilySize("inputs", 3);
    module->setFloatParameterById("inputs[1].gain", 0.0f);
    module->setFloatParameterById("inputs[2].gain", -20.0f);
    // The driver binds the inputs that exist when it is built, here three. The later resizes
    // change the rows but leave these bindings alone.
    ModuleSampleDriver driver(*module);
    // 0.5 * 1 + 1.0 * 0.1 + 2.0 * 0.707946 is about 2.015892; the third input keeps the default of
    // -3 dB because its gain is never set.
    EXPECT_NEAR(driver.run({ 0.5f, 1.0f, 2.0f }), 0.5f + 0.1f + 2.0f * dbToGain(-3.0f), 1e-6f);

    // Grown but not bound again: the two new rows have no input yet.
    module->setPinFamilySize("inputs", 5);
    EXPECT_NEAR(driver.run({ 0.5f, 1.0f, 2.0f }), 0.5f + 0.1f + 2.0f * dbToGain(-3.0f), 1e-6f);
    // Shrunk but not bound again: the input of the dropped row is no longer summed.
    module->setPinFamilySize("inputs", 2);
    EXPECT_NEAR(driver.run({ 0.5f, 1.0f, 2.0f }), 0.5f + 0.1f, 1e-6f);
}

TEST(Mixers, FamilyResizeRebuildsTheRowsWithinBoundsAndTellsTheView)
{
    struct Case
    {
        const char* typeId;
        // Whether a resize must also fire onStatusChanged, which is expected of the stereo mixer
        // alone.
        bool statusCallback;
    };
    const Case cases[] = { { "MixerProcessor", false },
                           { "StereoMixerProcessor", true },
                           { "SurroundMixerProcessor", false } };

    Graph graph;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typeId);
        auto module = create(graph, c.typeId);
        int layoutCalls = 0;
        int statusCalls = 0;
        module->onPinLayoutChanged = [&layoutCalls] { ++layoutCalls; };
        module->onStatusChanged = [&statusCalls] { ++statusCalls; };

        struct Step
        {
            int requested;
            std::size_t members;
        };
        // Requests are clamped to 1..50, so 0 gives one member and 60 gives 50. The sizes run 1,
        // 3, 5, 2, 1, 50, so every step is a real change: it must return true and fire the layout
        // callback once.
        for (const auto step : { Step { 3, 3 }, Step { 5, 5 }, Step { 2, 2 }, Step { 0, 1 }, Step { 60, 50 } })
        {
            EXPECT_TRUE(module->setPinFamilySize("inputs", step.requested)) << step.requested;
            EXPECT_EQ(module->getInputsFamilySize(), static_cast<int>(step.members));
            EXPECT_EQ(rowCount(*module), step.members) << step.requested;
            EXPECT_EQ(module->collectPinIdsOfKind(PinKindAudio).inputs.size(), step.members);
        }
        EXPECT_EQ(layoutCalls, 5);
        EXPECT_EQ(statusCalls, c.statusCallback ? 5 : 0);
        // The family already has 50 members, so the call reports no change and must not fire the
        // callback again.
        EXPECT_FALSE(module->setPinFamilySize("inputs", 50));
        EXPECT_EQ(layoutCalls, 5);
    }
}

TEST(Mixers, GrowingAddsRowsAtTheDefaultsAndKeepsTheOthers)
{
    Graph graph;
    auto module = std::static_pointer_cast<StereoMixerProcessor>(create(graph, "StereoMixerProcessor"));
    module->setPinFamilySize("inputs", 3);
    for (int n = 1; n <= 3; ++n)
    {
        // Gives the members -10, -20 and -30 dB, so a row that took over another member's gain
        // would show.
        module->setFloatParameterById("inputs[" + std::to_string(n) + "].gain", -10.0f * static_cast<float>(n));
        module->setFloatParameterById("inputs[" + std::to_string(n) + "].pan", -0.5f);
    }
    module->setPinFamilySize("inputs", 5);

    const auto reader = module->channels.read();
    const auto rows = reader.rows();
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
    {
        const bool kept = i < 3;
        // Rows 0 to 2 keep the values set before the growth; rows 3 and 4 start at -3 dB and
        // centre pan.
        EXPECT_EQ(rows[i].gainDb.load(), kept ? -10.0f * static_cast<float>(i + 1) : -3.0f) << i;
        EXPECT_EQ(rows[i].pan.load(), kept ? -0.5f : 0.0f) << i;
        // Row i belongs to member i + 1, and it must point at that member's current parameter
        // objects after the rebuild.
        EXPECT_EQ(rows[i].gainParameter, module->parameters.find("inputs[" + std::to_string(i + 1) + "].gain"));
        EXPECT_EQ(rows[i].panParameter, module->parameters.find("inputs[" + std::to_string(i + 1) + "].pan"));
    }
}

TEST(Mixers, CloneReproducesTheMemberCountAndEveryGainAndPan)
{
    Graph graph;
    ChangeRecorder recorder(graph);
    for (const char* typeId : { "MixerProcessor", "StereoMixerProcessor", "SurroundMixerProcessor" })
    {
        SCOPED_TRACE(typeId);
        auto source = create(graph, typeId);
        source->setPinFamilySize("inputs", 4);
        // A different value inside its range for every member parameter.
        float fraction = 0.05f;
        for (const auto& id : source->parameters.parameterOrder)
        {
            auto* parameter = source->parameters.find(id);
            // A fraction of 0.05 puts a gain at -100 + 0.05 * 100 = -95 dB. The surround mixer has
            // the most parameters, 4 * 3 = 12, so the fraction reaches about 0.82 at most and no
            // value is clamped.
            source->setParameterFloat(parameter, parameter->minimum + fraction * (parameter->maximum - parameter->minimum),
                                      ParameterChangeUser);
            fraction += 0.07f;
        }
        source->muted = true;
        // The recorder is shared by the three types, so the check compares with the count taken
        // before this clone.
        const int clonedBefore = recorder.count(GraphChange::NodeCloned);

        auto copy = source->clone();
        ASSERT_NE(copy, nullptr);
        // Compares the exact dynamic types; a dynamic_cast would also accept a class derived from
        // the source's.
        EXPECT_EQ(typeid(*copy), typeid(*source));
        EXPECT_NE(copy->uuid, source->uuid);
        EXPECT_TRUE(copy->muted);
        EXPECT_EQ(recorder.count(GraphChange::NodeCloned), clonedBefore + 1);
        EXPECT_EQ(copy->getInputsFamilySize(), 4);
        ASSERT_EQ(copy->parameters.parameters.size(), source->parameters.parameters.size());
        for (const auto& [id, parameter] : source->parameters.parameters)
        {
            const auto* copied = copy->parameters.find(id);
            ASSERT_NE(copied, nullptr) << id;
            EXPECT_EQ(copied->value, parameter.value) << id;
        }

        // The copy's rows follow its parameters: it mixes as its source does.
        ModuleSampleDriver sourceDriver(*source);
        ModuleSampleDriver copyDriver(*copy);
        sourceDriver.run({ 0.1f, -0.2f, 0.3f, 0.4f });
        copyDriver.run({ 0.1f, -0.2f, 0.3f, 0.4f });
        ASSERT_EQ(copy->audioOutputs.size(), source->audioOutputs.size());
        for (std::size_t k = 0; k < source->audioOutputs.size(); ++k)
            EXPECT_EQ(copy->audioOutputs[k], source->audioOutputs[k]) << "output " << k + 1;
    }
}

// The rows a reader holds (the audio thread in the middle of a sample) survive a rebuild on another thread:
// the new set is built aside and the old one is freed only once nobody can hold it.
TEST(Mixers, ChannelRowsHeldByAReaderSurviveARebuild)
{
    Graph graph;
    auto module = std::static_pointer_cast<MixerProcessor>(create(graph, "MixerProcessor"));
    module->setPinFamilySize("inputs", 3);
    module->setFloatParameterById("inputs[3].gain", -12.0f);
    {
        // The rows are a view into the set that this reader holds, so the reader must outlive
        // them. The inner block sets the moment at which it lets go.
        const auto held = module->channels.read();
        const auto rows = held.rows();
        ASSERT_EQ(rows.size(), 3u);

        // Two rebuilds while the reader is active: the first replaces the set of three rows, the
        // second the set of 50.
        module->setPinFamilySize("inputs", 50);
        module->setPinFamilySize("inputs", 1);

        EXPECT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[2].gainDb.load(), -12.0f);
        EXPECT_EQ(rows[2].gain.load(), dbToGain(-12.0f));
        // Both replaced sets are still waiting. The 50-row set was not taken by this reader, yet
        // it is kept back as well while the reader is active.
        EXPECT_EQ(module->channels.retiredCount(), 2u);
        // A reader taken now gets the newest set, whatever the older reader still holds.
        EXPECT_EQ(module->channels.read().rows().size(), 1u);
    }
    // The held reader is gone by now, so this rebuild can free the two waiting sets along with the
    // one it replaces, leaving a count of 0.
    module->setPinFamilySize("inputs", 2);
    EXPECT_EQ(module->channels.retiredCount(), 0u);
    EXPECT_EQ(module->channels.read().rows().size(), 2u);
}

// One thread stands in for the audio thread and mixes 50 bound inputs of 1.0 at -3 dB each, while this
// thread resizes the family back and forth. Every sample must be a whole number of inputs.
TEST(Mixers, ResizingWhileTheAudioThreadMixesNeverShowsAPartialTable)
{
    Graph graph;
    auto module = std::static_pointer_cast<MixerProcessor>(create(graph, "MixerProcessor"));
    module->setPinFamilySize("inputs", 50);
    ModuleSampleDriver driver(*module);
    // Checked before the thread starts: a fatal failure returns from the test, and destroying a
    // std::thread that has not been joined ends the program. With fewer bound inputs the larger
    // row counts would never show in the output.
    ASSERT_EQ(module->audioInputs.size(), 50u);
    const float g = dbToGain(-3.0f);

    std::atomic<bool> done { false };
    // Plain counters are enough here: only the audio thread touches them while it runs, and this
    // thread reads them after join.
    long samples = 0;
    long wrong = 0;
    std::thread audio([&] {
        // Goes on until the resizing is done and at least 1000 samples are mixed, so the test
        // still measures something if the resizes finish before the thread gets going.
        while (! done.load() || samples < 1000)
        {
            runWithEveryInputAt(*module, 1.0f);
            // Each mixed input adds g, so dividing by g gives the number of rows used. A row seen
            // before its gain was set would leave a fraction, while 1e-3 leaves room for rounding
            // over 50 additions.
            const float inputs = module->audioOutputs[0] / g;
            const float whole = std::round(inputs);
            if (std::fabs(inputs - whole) > 1e-3f || whole < 1.0f || whole > 50.0f)
                ++wrong;
            ++samples;
        }
    });
    for (int i = 0; i < 400; ++i)
        module->setPinFamilySize("inputs", 1 + (i * 17) % 50);
    done.store(true);
    audio.join();

    EXPECT_EQ(wrong, 0) << "of " << samples << " samples";
}

} // namespace
