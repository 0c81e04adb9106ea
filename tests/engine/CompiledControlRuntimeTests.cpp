/*
 * Exercises the control runtime that carries parameter values between graph modules at control
 * rate, while a compiled audio chain renders sample by sample. A rig builds a small graph,
 * compiles a chain and a runtime from it, and ticks the runtime after each rendered sample, so a
 * value applied by a tick is heard from the next sample on. Scripted modules stand at both ends:
 * sources that count their steps and post values, and targets that count the batches they receive.
 * Values reach a slot straight through the ring when the posting thread has the runtime set as
 * current, and through a mailbox otherwise. The tests cover driving, tick timing, building,
 * binding across several runtimes, and the absence of allocation and locking.
 */
#include "ChainTestSupport.h"

#include "engine/CompiledControlRuntime.h"
#include "graphcore/ModuleRegistry.h"
#include "graphcore/ParameterChangeBatch.h"
#include "processors/basic/AudioToControlProcessor.h"
#include "processors/basic/ControlConstantProcessor.h"
#include "processors/basic/GainProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;
using Vostrelle::GraphCore::Parameter;
using Vostrelle::GraphCore::ParameterChange;
using Vostrelle::Testing::AllocationCounter;
namespace GraphCore = Vostrelle::GraphCore;

namespace
{

// Computes 10^(db/20): -6 dB gives about 0.501 and -12 dB about 0.251, the factors the gain tests
// expect.
float decibelsToGain(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// A control source with one Parameter output whose value is in x scale + offset, where in is its own "in"
// parameter when it has one. What the runtime asks of it is counted and recorded.
struct TestControlSource : NodeProcessor, Host::ICompiledControlSource
{
    TestControlSource(Graph* owner, int capabilities, bool withInput, bool activation)
        : NodeProcessor(owner), flags(capabilities), hasInput(withInput), wantsActivation(activation)
    {
    }

    std::string getDisplayName() const override { return "TestControl"; }
    std::string getTypeName() const override { return "TestControlSource"; }
    // Returns what the test passed in, so one type can stand for a stepped source, a transport
    // listener or a plain value source.
    int capabilityFlags() const override { return flags; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }

    void declarePins() override
    {
        // Without an input the pointer stays null, which output() reads as an input value of 0.
        if (hasInput)
            inParameter = addFloatParameter("in", "In", -1.0e9f, 1.0e9f, "", 0.0f);
        outputPin = addNamedOutputPin(GraphCore::PinKindParameter, "out", "Out");
    }

    // With scale 2, offset 0 and an input of 3 this gives 6; a source without input simply yields
    // its offset.
    float output() const { return (inParameter != nullptr ? inParameter->value : 0.0f) * scale + offset; }

    void onTransport(const GraphCore::GraphTransportSnapshot& transport) override
    {
        // The log is shared between several sources in a test, so storing this shows which of them
        // was called, not just how often.
        if (transportLog != nullptr)
            transportLog->push_back(this);
        lastTransportBpm = transport.bpm;
    }

    // The return value says whether the source wants another step. With activeStepsLeft at 2,
    // three calls return true, true and false, so the source is stepped once more than the number
    // set.
    bool stepCompiledControl(std::uint32_t divider, float sampleRate) override
    {
        ++steps;
        lastDivider = divider;
        lastRate = sampleRate;
        // Records only within the reserved capacity, so that a step does not allocate. A test that
        // wants the sample positions has to reserve room first.
        if (clock != nullptr && stepClock.size() < stepClock.capacity())
            stepClock.push_back(*clock);
        // The step count differs from one step to the next, so a post is not dropped as a repeat
        // of the value before it.
        if (postOnStep)
            outputSlot.post(static_cast<float>(steps), GraphCore::ParameterChangeDriven);
        // The flag is cleared before asking, so the request happens during one step and not again
        // in the step it brings about.
        if (requestAgainDuringStep)
        {
            requestAgainDuringStep = false;
            activation.request();
        }
        if (activeStepsLeft > 0)
        {
            --activeStepsLeft;
            return true;
        }
        return false;
    }

    // Together with the stepped capability this decides between a step on each tick and steps on
    // request only.
    bool wantsCompiledActivation() const override { return wantsActivation; }

    // The binding is stored before the request, because the request travels through the stored
    // binding. A source already running when a new runtime takes it over is picked up this way
    // without another trigger.
    void bindCompiledActivation(const Host::CompiledActivationSlot& binding) override
    {
        activation.store(binding);
        if (runningWhenBound)
            activation.request();
    }

    void clearCompiledActivation() override { activation.clear(); }

    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override
    {
        // A binding for a pin other than the output is ignored.
        if (pin == outputPin)
            outputSlot.store(binding);
    }

    void clearCompiledOutput() override { outputSlot.clear(); }

    // The pull side of a source: the runtime can read the value here instead of waiting for a
    // post. Returning nullopt with servesValue off leaves posts as the one way a value gets
    // through, which lets a test count them exactly.
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override
    {
        if (pin != outputPin || ! servesValue)
            return std::nullopt;
        return output();
    }

    // The settings from here to activation script the behaviour and are set by a test; the fields
    // after it record what the runtime did.
    int flags = 0;
    bool hasInput = false;
    bool wantsActivation = false;
    bool servesValue = true;
    bool postOnStep = false;
    bool runningWhenBound = false;
    bool requestAgainDuringStep = false;
    // Counts how many more steps will answer true; at 0 a step answers false and the source goes
    // idle.
    int activeStepsLeft = 0;
    float scale = 1.0f;
    float offset = 0.0f;
    Parameter* inParameter = nullptr;
    uuids::uuid outputPin;
    Host::CompiledControlSlotCell outputSlot;
    Host::CompiledActivationSlotCell activation;

    long steps = 0;
    std::uint32_t lastDivider = 0;
    float lastRate = 0.0f;
    // Points at the rig's sample counter, so the recorded steps carry sample positions. Null means
    // the steps are counted but not placed in time.
    const long* clock = nullptr;
    std::vector<long> stepClock;
    std::vector<const NodeProcessor*>* transportLog = nullptr;
    float lastTransportBpm = 0.0f;
};

// An audio passthrough with two wide parameters; counts the batches it is handed.
struct CountingTarget : NodeProcessor
{
    explicit CountingTarget(Graph* owner) : NodeProcessor(owner) {}

    std::string getDisplayName() const override { return "Target"; }
    std::string getTypeName() const override { return "CountingTarget"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }

    void declarePins() override
    {
        addInputPin(GraphCore::PinKindAudio, ensureBuiltinInputGroup(GraphCore::PinKindAudio));
        addOutputPin(GraphCore::PinKindAudio, ensureBuiltinOutputGroup(GraphCore::PinKindAudio));
        a = addFloatParameter("a", "A", -1.0e9f, 1.0e9f, "", 0.0f);
        b = addFloatParameter("b", "B", -1.0e9f, 1.0e9f, "", 0.0f);
    }

    void processSample() override
    {
        // Copies the first channel, or writes silence when nothing is connected, so the module can
        // sit in an audio path without altering it.
        if (! audioOutputs.empty())
            audioOutputs[0] = audioInputs.empty() ? 0.0f : audioInputs[0];
    }

    // One call is one batch, however many parameters changed in it. Counting calls and changes
    // separately shows whether two driven parameters arrived together. The batch is then passed on
    // to the base class, so the counting comes on top of the normal handling.
    void parametersChanged(std::span<const ParameterChange> changes) override
    {
        ++batches;
        changesSeen += static_cast<long>(changes.size());
        for (const auto& change : changes)
            lastSource = change.source;
        NodeProcessor::parametersChanged(changes);
    }

    Parameter* a = nullptr;
    Parameter* b = nullptr;
    long batches = 0;
    long changesSeen = 0;
    // Holds the source of the last change in the latest batch; -1 means no batch has come yet.
    int lastSource = -1;
};

// Takes the first audio input; at() throws if the module has none, so a wrongly built test stops
// here.
uuids::uuid audioInputPin(const NodeProcessor& module)
{
    return module.collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0);
}

uuids::uuid audioOutputPin(const NodeProcessor& module)
{
    return module.collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0);
}

// The id has to name an existing parameter, since the result of the search is followed without a
// check.
uuids::uuid parameterPin(NodeProcessor& module, const std::string& id)
{
    return module.parameters.find(id)->pinUuid;
}

// One input channel through a chain of audio modules to one output channel, plus the control modules around
// them; renders through the compiled chain and ticks the control runtime after every sample, as the audio
// callback does.
struct ControlRig
{
    ControlRig()
    {
        in = addAudioIn(graph, 1);
        out = addAudioOut(graph, 1);
        // The first use of a thread's batch sets its memory aside; the audio thread has long done so.
        GraphCore::ParameterChangeBatch::current();
    }

    // Builds a test module with the rig's graph as its owner, passing any further arguments to its
    // constructor, and returns the concrete type so that a test can reach its fields.
    template <typename Module, typename... Args>
    std::shared_ptr<Module> add(Args&&... args)
    {
        auto module = std::make_shared<Module>(&graph, std::forward<Args>(args)...);
        module->initialiseNode();
        graph.addNode(module);
        return module;
    }

    std::shared_ptr<GraphCore::NodeProcessor> addByType(const std::string& typeId)
    {
        auto module = GraphCore::createProcessorByType(&graph, typeId);
        EXPECT_NE(module, nullptr) << typeId;
        graph.addNode(module);
        return module;
    }

    // Links the modules in the order given: { gain, target } becomes input, gain, target, output.
    // An empty list would join the input directly to the output.
    void audioPath(const std::vector<NodeProcessor*>& modules)
    {
        uuids::uuid from = ioPin(*in);
        for (auto* module : modules)
        {
            connect(graph, from, audioInputPin(*module));
            from = audioOutputPin(*module);
        }
        connect(graph, from, ioPin(*out));
    }

    // Builds the chain and the runtime from one compile source, so both describe the same state of
    // the graph. Edits made afterwards need another build. The function returns void because the
    // ASSERT macros require it.
    void compileAll(int controlDivider = 4, int modulationDivider = 4)
    {
        const auto source = Engine::buildCompileSource(&graph);
        chain = Engine::buildCompiledAudioChain(source, 1, 1, modulationDivider, false);
        runtime = Engine::buildControlRuntime(source, 1, 1, controlDivider);
        ASSERT_NE(chain, nullptr);
        ASSERT_NE(runtime, nullptr);
    }

    // Hands a runtime to the caller without installing it in the rig. Building already binds the
    // graph's sources to the new runtime, so they leave the previous one before anything is
    // published.
    std::unique_ptr<Engine::CompiledControlRuntime> buildRuntime(int divider = 4)
    {
        const auto source = Engine::buildCompileSource(&graph);
        return Engine::buildControlRuntime(source, 1, 1, divider);
    }

    // A block of `count` samples of a constant input; returns the block's output.
    std::vector<float> render(int count, float input = 1.0f, float sampleRate = 48000.0f)
    {
        std::vector<float> result(static_cast<std::size_t>(count), 0.0f);
        renderInto(result.data(), count, input, sampleRate);
        return result;
    }

    // The same without allocating: writes into `destination`.
    void renderInto(float* destination, int count, float input, float sampleRate)
    {
        // Marks the runtime as current for this thread, so posts made by modules while they
        // process go straight into the ring instead of the mailbox.
        Engine::ScopedCurrentControlRuntime current(runtime.get());
        // The clock moves on after the tick, so a step taken during the tick reads the number of
        // the sample just rendered. It runs on across calls, as the runtime's own tick spacing
        // does.
        for (int i = 0; i < count; ++i, ++clock)
        {
            float sample = input;
            const float* inputs[] = { &sample };
            float* outputs[] = { destination + i };
            Engine::runChainSample(*chain, inputs, 1, outputs, 1, 0, Engine::MeterModeOff);
            Engine::tickControlRuntime(runtime.get(), sampleRate);
        }
    }

    // Only the control runtime, for graphs whose audio does not matter.
    void tick(int count, float sampleRate = 48000.0f)
    {
        // Sets the current runtime as renderInto does and advances the same clock, so calls to
        // both can be mixed without losing the tick position.
        Engine::ScopedCurrentControlRuntime current(runtime.get());
        for (int i = 0; i < count; ++i, ++clock)
            Engine::tickControlRuntime(runtime.get(), sampleRate);
    }

    // Gives -1 for a pin without a slot, which the building tests use to show that an output was
    // left out.
    std::int32_t slotOf(const uuids::uuid& pin) const
    {
        const auto it = runtime->slotIndexByPin.find(pin);
        return it == runtime->slotIndexByPin.end() ? -1 : it->second;
    }

    // Members are destroyed in reverse order, so the runtime and the chain go before the graph
    // they were built from. Keep them declared after it.
    Graph graph;
    std::shared_ptr<Processors::AudioInNodeProcessor> in;
    std::shared_ptr<Processors::AudioOutNodeProcessor> out;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    std::unique_ptr<Engine::CompiledControlRuntime> runtime;
    // Counts samples since the rig was made; test sources keep a pointer to it.
    long clock = 0;
};

// --- Driving parameters through the chain ---

TEST(CompiledControlRuntime, ControlConstantDrivesAGainThroughItsParameterEdgeAtControlRate)
{
    ControlRig rig;
    auto gain = rig.addByType("GainProcessor");
    auto constant = std::static_pointer_cast<Processors::ControlConstantProcessor>(
        rig.addByType("ControlConstantProcessor"));
    rig.audioPath({ gain.get() });
    // Set before anything is compiled, so the first tick has to pick the value up without a fresh
    // edit.
    constant->setParameterFloat(constant->valueParameter, -6.0f, GraphCore::ParameterChangeUser);
    connect(rig.graph, constant->outputPin->uuid, parameterPin(*gain, "gain"));
    rig.compileAll(4);

    ASSERT_EQ(rig.runtime->slots.size(), 1u);
    EXPECT_EQ(rig.runtime->slots[0].targetCount, 1u);
    EXPECT_EQ(rig.runtime->slotKeys[0].node, constant->uuid);
    EXPECT_EQ(rig.runtime->slotKeys[0].pin, constant->outputPin->uuid);
    EXPECT_EQ(gain->getFloatParameterById("gain", 99.0f), 0.0f) << "nothing is applied before the first tick";

    // The first tick comes after the chain's first sample: that sample still has the old gain.
    const auto first = rig.render(6);
    EXPECT_FLOAT_EQ(first[0], 1.0f);
    for (std::size_t i = 1; i < first.size(); ++i)
        EXPECT_NEAR(first[i], decibelsToGain(-6.0f), 1e-5f) << "sample " << i;
    EXPECT_EQ(gain->getFloatParameterById("gain", 99.0f), -6.0f);

    // An edit from another thread waits in the mailbox for the next tick, which comes on sample 8 of the
    // runtime's life (ticks on 0, 4, 8, …, whatever the blocks).
    constant->setParameterFloat(constant->valueParameter, -12.0f, GraphCore::ParameterChangeUser);
    EXPECT_EQ(gain->getFloatParameterById("gain", 99.0f), -6.0f);
    const auto second = rig.render(6);
    // The second block holds samples 6 to 11. Samples 6, 7 and 8 are rendered before the tick on 8
    // has taken effect, so 9, at index 3, is the first with the new gain.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(second[i], decibelsToGain(-6.0f), 1e-5f) << "sample " << 6 + i;
    for (std::size_t i = 3; i < second.size(); ++i)
        EXPECT_NEAR(second[i], decibelsToGain(-12.0f), 1e-5f) << "sample " << 6 + i;
    // The slot keeps the source of the post it accepted, here the user's edit.
    EXPECT_EQ(rig.runtime->slots[0].changeSource, GraphCore::ParameterChangeUser);
}

TEST(CompiledControlRuntime, AudioToControlDrivesAGainFromTheAudioThreadWithinItsOwnTick)
{
    ControlRig rig;
    auto gain = rig.addByType("GainProcessor");
    auto follower = std::static_pointer_cast<Processors::AudioToControlProcessor>(
        rig.addByType("AudioToControlProcessor"));
    // With the filter off the converter follows its input at once, so a constant -6 gives -6 from
    // the first sample instead of a slow approach.
    follower->setParameterBool(follower->filterParameter, false, GraphCore::ParameterChangeUser);
    rig.audioPath({ gain.get() });
    // The converter hangs off the input beside the audio path. It is therefore part of the
    // rendering although its audio leads nowhere, and its sole effect on the output is through the
    // gain parameter.
    connect(rig.graph, ioPin(*rig.in), audioInputPin(*follower));
    connect(rig.graph, follower->outputPin->uuid, parameterPin(*gain, "gain"));
    rig.compileAll(2);
    EXPECT_EQ(rig.graph.automationDivider, 2) << "the build hands its divider to the modules";

    // The converter posts -6 straight into the ring on the first sample; the tick after it applies it.
    const auto samples = rig.render(8, -6.0f);
    EXPECT_FLOAT_EQ(samples[0], -6.0f);
    // The input is -6 as a sample value and drives the gain to -6 dB, so the output becomes -6
    // times 0.501, about -3.007.
    EXPECT_NEAR(samples[1], -6.0f * decibelsToGain(-6.0f), 1e-4f);
    EXPECT_EQ(gain->getFloatParameterById("gain", 99.0f), -6.0f);
    EXPECT_EQ(rig.runtime->slots[0].postCount, 1u) << "the same value posted again is ignored";
    EXPECT_EQ(rig.runtime->slots[0].changeSource, GraphCore::ParameterChangeDriven);
}

TEST(CompiledControlRuntime, AValuePostedFromTheEditorReachesBothTargetsOfAKnobInOneFlush)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto knob = rig.add<TestControlSource>(0, false, false);
    // The knob does not answer reads, so what the targets receive can come from posts alone and
    // the counts below are exact.
    knob->servesValue = false;
    rig.audioPath({ target.get() });
    connect(rig.graph, knob->outputPin, parameterPin(*target, "a"));
    connect(rig.graph, knob->outputPin, parameterPin(*target, "b"));
    rig.compileAll(1);
    ASSERT_EQ(rig.runtime->slots.size(), 1u);
    // One output with two edges makes one slot with two targets, not two slots.
    ASSERT_EQ(rig.runtime->slots[0].targetCount, 2u);
    EXPECT_EQ(rig.runtime->changeRing.size(), 2u);
    const auto slot = rig.slotOf(knob->outputPin);

    // One row of the table: the values posted between two ticks, the value both parameters should
    // hold afterwards, how many batches the target should receive, and how many of the posts the
    // slot should count as new.
    struct Case
    {
        const char* name;
        std::vector<float> posts;
        float applied;
        long batches;
        std::uint32_t accepted;
    };
    // The rows run in order on one rig, so each starts from the value the row before left applied.
    // In the fourth, 0.25 is applied; 0.75, 0.5 and 0.25 each differ from the post before and
    // count as three, yet the last equals the applied value, so no batch goes out. The fifth ends
    // on 0.75 and sends one.
    const Case cases[] = {
        { "first value", { 0.5f }, 0.5f, 1, 1 },
        { "the value applied last", { 0.5f }, 0.5f, 0, 0 },
        { "twice the same value", { 0.25f, 0.25f }, 0.25f, 1, 1 },
        { "a, b, a back to the applied value", { 0.75f, 0.5f, 0.25f }, 0.25f, 0, 3 },
        { "a, b, a to a new value", { 0.75f, 0.5f, 0.75f }, 0.75f, 1, 3 },
    };
    for (const auto& c : cases)
    {
        // Both counters run on through the table, so the rows compare differences.
        const auto batchesBefore = target->batches;
        const auto postsBefore = rig.runtime->slots[0].postCount;
        // Posted on the audio thread between two ticks, so each post meets the ring in turn.
        {
            Engine::ScopedCurrentControlRuntime current(rig.runtime.get());
            for (const float v : c.posts)
                knob->outputSlot.post(v, GraphCore::ParameterChangeUser);
        }
        rig.tick(1);
        EXPECT_EQ(target->a->value, c.applied) << c.name;
        EXPECT_EQ(target->b->value, c.applied) << c.name;
        // Both parameters belong to one module, so a change of both counts as a single batch; two
        // would mean that they were flushed apart.
        EXPECT_EQ(target->batches - batchesBefore, c.batches) << c.name;
        EXPECT_EQ(rig.runtime->slots[0].postCount - postsBefore, c.accepted) << c.name;
    }
    EXPECT_EQ(target->lastSource, GraphCore::ParameterChangeDriven) << "a user edit reaches targets as driven";
    EXPECT_EQ(slot, 0);
}

// What the slot applied last may no longer be what its targets hold (an inspector edit, an undo, a restore set
// one since): an editor's post of that value lands again, while an automatic source's is still dropped.
TEST(CompiledControlRuntime, AnEditorsPostOfTheValueAppliedLastLandsWhereATargetNoLongerHoldsIt)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto knob = rig.add<TestControlSource>(0, false, false);
    knob->servesValue = false;
    rig.audioPath({ target.get() });
    connect(rig.graph, knob->outputPin, parameterPin(*target, "a"));
    connect(rig.graph, knob->outputPin, parameterPin(*target, "b"));
    rig.compileAll(1);
    // Posts as the audio thread would, then runs one tick. The scope closes before the tick, which
    // sets the current runtime itself.
    const auto postAndTick = [&](float value, std::int32_t source) {
        {
            Engine::ScopedCurrentControlRuntime current(rig.runtime.get());
            knob->outputSlot.post(value, source);
        }
        rig.tick(1);
    };
    postAndTick(0.5f, GraphCore::ParameterChangeUser);
    ASSERT_EQ(target->a->value, 0.5f);

    // Moves one target behind the slot's back: the slot still remembers 0.5 as applied and the
    // first parameter still holds it, but the second now holds -2.
    target->setParameterFloat(target->b, -2.0f, GraphCore::ParameterChangeUser);
    postAndTick(0.5f, GraphCore::ParameterChangeDriven);
    EXPECT_EQ(target->b->value, -2.0f) << "a driven post of the value applied last is dropped";
    postAndTick(0.5f, GraphCore::ParameterChangeUser);
    EXPECT_EQ(target->a->value, 0.5f);
    EXPECT_EQ(target->b->value, 0.5f) << "an editor's post lands";

    // Mailed from another thread, as a knob face on the canvas posts.
    target->setParameterFloat(target->a, 3.0f, GraphCore::ParameterChangeUser);
    // Posted without a current runtime on this thread, so the value takes the mailbox route. The
    // rule for editor posts has to hold there as well as in the ring.
    knob->outputSlot.post(0.5f, GraphCore::ParameterChangeUser);
    rig.tick(1);
    EXPECT_EQ(target->a->value, 0.5f);
}

TEST(CompiledControlRuntime, AChangedTargetRipplesOnThroughItsOwnOutputInTheSameTick)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto knob = rig.add<TestControlSource>(0, false, false);
    auto scaler = rig.add<TestControlSource>(0, true, false);
    knob->offset = 3.0f;
    scaler->scale = 2.0f;
    rig.audioPath({ target.get() });
    connect(rig.graph, knob->outputPin, parameterPin(*scaler, "in"));
    connect(rig.graph, scaler->outputPin, parameterPin(*target, "a"));
    rig.compileAll(4);

    const auto knobSlot = rig.slotOf(knob->outputPin);
    ASSERT_GE(knobSlot, 0);
    const auto& state = rig.runtime->slots[static_cast<std::size_t>(knobSlot)];
    // The scaler's output depends on its input parameter, which the knob drives, so the knob's
    // slot lists the scaler's slot as a dependent. That link tells the runtime what to read again
    // after a change.
    ASSERT_EQ(state.dependentCount, 1u);
    EXPECT_EQ(rig.runtime->dependents[state.firstDependent].slot, rig.slotOf(scaler->outputPin));

    rig.tick(1);
    EXPECT_EQ(scaler->inParameter->value, 3.0f);
    // The knob's 3 reaches the scaler, whose output is then 3 times 2, so the target holds 6 after
    // a single tick.
    EXPECT_EQ(target->a->value, 6.0f) << "the scaler's output was read again and applied in a second pass";

    knob->outputSlot.post(5.0f, GraphCore::ParameterChangeUser);
    // The divider is 4 and sample 0 has already ticked, so four more samples are needed to reach
    // the tick on sample 4. The posted 5 then gives 10, although the knob would still answer a
    // read with 3.
    rig.tick(4);
    EXPECT_EQ(target->a->value, 10.0f);
}

TEST(CompiledControlRuntime, ACycleOfSourcesThatNeverSettlesDoesNotHoldTheTick)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto first = rig.add<TestControlSource>(0, true, false);
    auto second = rig.add<TestControlSource>(0, true, false);
    // Each source adds 1 to what the other sends, so no pair of values satisfies both and every
    // round raises them further. Only a limit on the passes can end the tick.
    first->offset = 1.0f;
    second->offset = 1.0f;
    rig.audioPath({ target.get() });
    connect(rig.graph, first->outputPin, parameterPin(*second, "in"));
    connect(rig.graph, second->outputPin, parameterPin(*first, "in"));
    connect(rig.graph, first->outputPin, parameterPin(*target, "a"));
    rig.compileAll(1);

    rig.tick(1);
    const float afterOne = target->a->value;
    // More than 1 shows that the values went round the loop, and the upper bound, tied to the pass
    // limit, shows that the tick broke off.
    EXPECT_GT(afterOne, 1.0f);
    EXPECT_LE(afterOne, static_cast<float>(4 * Engine::CompiledControlRuntime::maxChangePasses + 2));
    EXPECT_NE(rig.runtime->ringRead, rig.runtime->ringWrite) << "the rest waits for the next tick";

    rig.tick(1);
    EXPECT_GT(target->a->value, afterOne) << "and is taken up there";
}

TEST(CompiledControlRuntime, ValuesPostedFromAnotherThreadArriveWholeAndTheLatestWins)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto knob = rig.add<TestControlSource>(0, false, false);
    knob->servesValue = false;
    rig.audioPath({ target.get() });
    connect(rig.graph, knob->outputPin, parameterPin(*target, "a"));
    rig.compileAll(1);

    constexpr int postCount = 20000;
    std::atomic<bool> done { false };
    // Whole numbers from 1 to 20000 are sent with sources 0, 1 and 2 in turn. A value mixed from
    // two posts would probably show as a fraction or fall outside the range.
    std::thread editor([&] {
        for (int i = 1; i <= postCount; ++i)
            knob->outputSlot.post(static_cast<float>(i), i % 3);
        done = true;
    });
    bool torn = false;
    while (! done.load())
    {
        rig.tick(1);
        const float v = target->a->value;
        // Zero is allowed because the target may be checked before the first post has arrived.
        // Skipped numbers are fine too, since the mailbox owes the reader just the latest value.
        torn = torn || v != std::floor(v) || v < 0.0f || v > static_cast<float>(postCount);
        torn = torn || target->lastSource > GraphCore::ParameterChangeDriven;
    }
    editor.join();
    // The last post may have come after the loop's final tick, so one more tick is needed once the
    // thread has ended.
    rig.tick(1);
    EXPECT_FALSE(torn);
    EXPECT_EQ(target->a->value, static_cast<float>(postCount));
    // 20000 % 3 is 2, so the last post should arrive with source 2. The other branch keeps the
    // check right if postCount changes: source 0 reaches targets as driven.
    EXPECT_EQ(target->lastSource, postCount % 3 == 0 ? GraphCore::ParameterChangeDriven : postCount % 3);
}

// --- Ticks and stepping ---

TEST(CompiledControlRuntime, TicksEveryDividerSamplesFromTheFirstSample)
{
    struct Case
    {
        int requested;
        std::uint32_t divider;
    };
    // Requests are held within 1 to 64: 100 becomes 64, while 0 and -3 become 1.
    const Case cases[] = { { 16, 16 }, { 4, 4 }, { 1, 1 }, { 64, 64 }, { 100, 64 }, { 0, 1 }, { -3, 1 } };
    for (const auto& c : cases)
    {
        ControlRig rig;
        auto target = rig.add<CountingTarget>();
        auto lfo = rig.add<TestControlSource>(GraphCore::CapabilityControlSource, false, false);
        lfo->clock = &rig.clock;
        // Recording stops at the reserved capacity, so the room has to cover the 64 steps that a
        // divider of 1 produces.
        lfo->stepClock.reserve(100);
        rig.audioPath({ target.get() });
        connect(rig.graph, lfo->outputPin, parameterPin(*target, "a"));
        rig.compileAll(c.requested);
        ASSERT_EQ(rig.runtime->steppedSources.size(), 1u);
        EXPECT_EQ(rig.runtime->divider, c.divider);

        rig.render(64, 1.0f, 48000.0f);
        std::vector<long> expected;
        // With a divider of 16 the expected samples are 0, 16, 32 and 48; with 64, or 100 cut to
        // 64, sample 0 alone.
        for (long t = 0; t < 64; t += c.divider)
            expected.push_back(t);
        EXPECT_EQ(lfo->stepClock, expected) << "divider " << c.requested;
        EXPECT_EQ(lfo->lastDivider, c.divider);
        EXPECT_EQ(lfo->lastRate, 48000.0f);
    }
}

TEST(CompiledControlRuntime, AnUnusableSampleRateMeans44100)
{
    // Zero, negative, NaN and infinite rates go through the same fallback; NaN matters because
    // ordinary comparisons with it come out false.
    for (const float rate : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity() })
    {
        ControlRig rig;
        auto target = rig.add<CountingTarget>();
        auto lfo = rig.add<TestControlSource>(GraphCore::CapabilityControlSource, false, false);
        rig.audioPath({ target.get() });
        connect(rig.graph, lfo->outputPin, parameterPin(*target, "a"));
        rig.compileAll(4);
        // One sample is enough, since the first sample of a runtime's life ticks whatever the
        // divider.
        rig.tick(1, rate);
        EXPECT_EQ(lfo->lastRate, 44100.0f) << rate;
    }
}

TEST(CompiledControlRuntime, SteppedSourcesPostIntoTheRingAndTheirValuesApplyInTheSameTick)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto lfo = rig.add<TestControlSource>(GraphCore::CapabilityControlSource, false, false);
    auto plain = rig.add<TestControlSource>(0, false, false);
    lfo->postOnStep = true;
    // The plain source is ready to post as well, but without the capability it is not stepped, so
    // its step count has to stay at 0.
    plain->postOnStep = true;
    rig.audioPath({ target.get() });
    connect(rig.graph, lfo->outputPin, parameterPin(*target, "a"));
    connect(rig.graph, plain->outputPin, parameterPin(*target, "b"));
    rig.compileAll(2);

    EXPECT_EQ(rig.runtime->steppedSources.size(), 1u) << "only sources reporting the stepped capability";
    rig.tick(5);
    // With a divider of 2, five samples tick on 0, 2 and 4. The source posts its step count, so
    // the target holds 3, the value posted in the last of these ticks.
    EXPECT_EQ(lfo->steps, 3);
    EXPECT_EQ(plain->steps, 0);
    EXPECT_EQ(target->a->value, 3.0f);
}

TEST(CompiledControlRuntime, ActivationSourcesAreSteppedWhileTheyAskToBe)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto envelope = rig.add<TestControlSource>(GraphCore::CapabilityControlSource, false, true);
    rig.audioPath({ target.get() });
    connect(rig.graph, envelope->outputPin, parameterPin(*target, "a"));
    rig.compileAll(1);
    // A source that has the stepped capability and also wants activation goes into this list and
    // not among the sources stepped on each tick.
    ASSERT_EQ(rig.runtime->activationSources.size(), 1u);
    EXPECT_TRUE(rig.runtime->steppedSources.empty());
    // Room for the one activation source is set aside at build time, so joining the list while
    // audio runs needs no allocation.
    EXPECT_EQ(rig.runtime->activeList.capacity(), 1u);

    rig.tick(3);
    EXPECT_EQ(envelope->steps, 0) << "not stepped before it asks";

    // From another thread: the request waits in the activation mailbox.
    envelope->activeStepsLeft = 2;
    EXPECT_TRUE(envelope->activation.request());
    EXPECT_EQ(envelope->steps, 0);
    rig.tick(5);
    EXPECT_EQ(envelope->steps, 3) << "stepped while it returns true, then once more to return false";
    EXPECT_TRUE(rig.runtime->activeList.empty());

    // Asking again during its last step keeps it for one more tick.
    envelope->requestAgainDuringStep = true;
    envelope->activation.request();
    rig.tick(4);
    EXPECT_EQ(envelope->steps, 5);
    EXPECT_TRUE(rig.runtime->activeList.empty());

    // On the audio thread a request joins the list at once; a second one only re-arms.
    {
        Engine::ScopedCurrentControlRuntime current(rig.runtime.get());
        envelope->activation.request();
        envelope->activation.request();
        // The source is listed once however often it asks; the second request is kept in the
        // re-arm flag instead.
        EXPECT_EQ(rig.runtime->activeList.size(), 1u);
        EXPECT_EQ(rig.runtime->rearmFlags[0], 1u);
    }

    // A source that is already running asks as soon as it is bound.
    envelope->runningWhenBound = true;
    // The new runtime is built while the old one still exists, as in a live exchange. Binding
    // makes the source ask at once, and that request belongs to the new runtime, so it survives
    // the old one being freed by the move.
    auto rebuilt = rig.buildRuntime(1);
    rig.runtime = std::move(rebuilt);
    // Read after the exchange, so the difference is what the new runtime did in its first tick.
    const auto before = envelope->steps;
    rig.tick(1);
    EXPECT_EQ(envelope->steps, before + 1);
}

TEST(CompiledControlRuntime, TransportGoesToTheModulesThatAskForIt)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto clockSource = rig.add<TestControlSource>(GraphCore::CapabilityNeedsTransport, false, false);
    auto other = rig.add<TestControlSource>(0, false, false);
    // This one asks for transport but feeds nothing, while the one above feeds the target but does
    // not ask. Both have to stay out of the log.
    auto unconnected = rig.add<TestControlSource>(GraphCore::CapabilityNeedsTransport, false, false);
    std::vector<const NodeProcessor*> log;
    clockSource->transportLog = &log;
    other->transportLog = &log;
    unconnected->transportLog = &log;
    rig.audioPath({ target.get() });
    connect(rig.graph, clockSource->outputPin, parameterPin(*target, "a"));
    connect(rig.graph, other->outputPin, parameterPin(*target, "b"));
    rig.compileAll(4);

    GraphCore::GraphTransportSnapshot snapshot;
    snapshot.bpm = 93.0f;
    // Transport is delivered directly by this call, without a tick and without a current runtime.
    Engine::dispatchTransport(rig.runtime.get(), snapshot);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], clockSource.get());
    EXPECT_EQ(clockSource->lastTransportBpm, 93.0f);
    // A null runtime is accepted and does nothing, so a caller need not check whether one is in
    // place.
    Engine::dispatchTransport(nullptr, snapshot);
    EXPECT_EQ(log.size(), 1u);
}

TEST(CompiledControlRuntime, PostsThatNameNoSlotOrNoRuntimeAreIgnored)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto knob = rig.add<TestControlSource>(0, false, false);
    rig.audioPath({ target.get() });
    connect(rig.graph, knob->outputPin, parameterPin(*target, "a"));
    rig.compileAll(1);
    rig.tick(1);

    // The graph has a single slot, 0, so 1 is the first index past the end; the others lie below
    // the range and far beyond it.
    for (const std::int32_t slot : { -1, 1, 64, std::numeric_limits<std::int32_t>::max() })
    {
        Engine::postControlValue(rig.runtime.get(), slot, 9.0f, 0);
        Engine::requestActivation(rig.runtime.get(), slot);
        // The position of this scope matters: the two calls before it run without a current
        // runtime, the two after it with this one, so both routes meet the bad index.
        Engine::ScopedCurrentControlRuntime current(rig.runtime.get());
        Engine::postControlValue(rig.runtime.get(), slot, 9.0f, 0);
        Engine::requestActivation(rig.runtime.get(), slot);
    }
    Engine::postControlValue(nullptr, 0, 9.0f, 0);
    Engine::requestActivation(nullptr, 0);
    Engine::tickControlRuntime(nullptr, 48000.0f);
    rig.tick(1);
    EXPECT_EQ(target->a->value, 0.0f);
    // A bad index must not leave a bit set either, since a later tick would take that for waiting
    // mail.
    EXPECT_EQ(rig.runtime->pendingBits[0].load(), 0u);
}

// --- Building ---

TEST(CompiledControlRuntime, OnlyParameterOutputsThatReachAParameterOfTheActivePathBecomeSlots)
{
    ControlRig rig;
    auto target = rig.add<CountingTarget>();
    auto knob = rig.add<TestControlSource>(0, false, false);
    auto idle = rig.add<TestControlSource>(0, false, false);
    // This target is not wired between input and output, so its parameter does not count as
    // reached and the knob driving it gets no slot.
    auto offPath = rig.add<CountingTarget>();
    auto offPathKnob = rig.add<TestControlSource>(0, false, false);
    rig.audioPath({ target.get() });
    connect(rig.graph, knob->outputPin, parameterPin(*target, "a"));
    connect(rig.graph, offPathKnob->outputPin, parameterPin(*offPath, "a"));
    rig.compileAll(4);

    ASSERT_EQ(rig.runtime->slots.size(), 1u);
    EXPECT_EQ(rig.slotOf(knob->outputPin), 0);
    EXPECT_EQ(rig.slotOf(idle->outputPin), -1);
    EXPECT_EQ(rig.slotOf(offPathKnob->outputPin), -1);
    EXPECT_EQ(rig.runtime->changeRing.size(), 2u);
    EXPECT_EQ(rig.runtime->slotCount, 1u);
    EXPECT_EQ(rig.runtime->pendingWordCount, 1u);
    // NaN compares unequal to every number, so a slot that has applied nothing cannot be mistaken
    // for one that already holds the first value.
    EXPECT_TRUE(std::isnan(rig.runtime->slots[0].appliedValue));
    EXPECT_EQ(rig.runtime->slots[0].changeSource, GraphCore::ParameterChangeDriven);
    EXPECT_EQ(rig.runtime->keepAlive.size(), 2u);
    EXPECT_EQ(rig.runtime->bindingTag, 1);

    // Every source of the graph is bound: to its slot or to nothing.
    const auto bound = knob->outputSlot.load();
    EXPECT_EQ(bound.runtime, rig.runtime.get());
    EXPECT_EQ(bound.slot, 0);
    // The binding carries the tag of the runtime that made it, here 1; a source that has been
    // unbound reads 0.
    EXPECT_EQ(bound.tag, 1);
    EXPECT_TRUE(bound.isCurrent != nullptr);
    // A source without a slot is cleared during the build as well, so that it cannot go on posting
    // through a binding from an earlier runtime.
    EXPECT_FALSE(idle->outputSlot.load().canPost());
    EXPECT_FALSE(offPathKnob->outputSlot.load().canPost());
}

TEST(CompiledControlRuntime, AGraphWithoutParameterEdgesStillClearsItsSources)
{
    ControlRig rig;
    auto knob = rig.add<TestControlSource>(GraphCore::CapabilityControlSource, false, true);
    // The address of a local variable serves as a runtime that does not exist. It may be stored
    // and compared but not followed, so nothing may be posted through these bindings before the
    // build replaces them.
    std::uint64_t standIn = 0;
    auto* fake = reinterpret_cast<Engine::CompiledControlRuntime*>(&standIn);
    knob->outputSlot.store({ fake, &Engine::postControlValue, nullptr, 3, 1 });
    knob->activation.store({ fake, &Engine::requestActivation, 0, 1 });

    // No edges exist, yet the build returns a usable runtime: it has no slots and no mailbox, but
    // keeps the requested divider and clears the sources.
    auto runtime = rig.buildRuntime(8);
    EXPECT_TRUE(runtime->slots.empty());
    EXPECT_FALSE(runtime->hasMailbox());
    EXPECT_EQ(runtime->changeRing.size(), 1u);
    EXPECT_EQ(runtime->divider, 8u);
    EXPECT_FALSE(knob->outputSlot.load().canPost());
    EXPECT_FALSE(knob->activation.load().canRequest());

    Engine::CompileSource empty;
    // An empty source also gives a runtime, with a divider of 4 instead of the 16 asked for.
    EXPECT_EQ(Engine::buildControlRuntime(empty, 1, 1, 16)->divider, 4u);
}

// --- Binding and freeing ---

struct BindingTest : ::testing::Test
{
    // Prepares a target driven by one activation source but compiles nothing, so that each test
    // decides how many runtimes exist and in which order they come and go.
    void SetUp() override
    {
        target = rig.add<CountingTarget>();
        knob = rig.add<TestControlSource>(GraphCore::CapabilityControlSource, false, true);
        knob->servesValue = true;
        // 0.25 is exact in binary, as are the other values used with this knob, so the tests can
        // compare for equality.
        knob->offset = 0.25f;
        rig.audioPath({ target.get() });
        connect(rig.graph, knob->outputPin, parameterPin(*target, "a"));
    }

    ControlRig rig;
    std::shared_ptr<CountingTarget> target;
    std::shared_ptr<TestControlSource> knob;
};

TEST_F(BindingTest, ANewerRuntimeTakesTheSourcesAndFreeingTheOlderLeavesThemThere)
{
    auto older = rig.buildRuntime();
    auto newer = rig.buildRuntime();
    EXPECT_EQ(knob->outputSlot.load().runtime, newer.get());
    EXPECT_EQ(knob->activation.load().runtime, newer.get());

    // The older runtime still knows the sources, but their bindings name the newer one. Freeing it
    // may therefore clear a binding only if it is its own.
    older.reset();
    EXPECT_EQ(knob->outputSlot.load().runtime, newer.get());
    EXPECT_EQ(knob->activation.load().runtime, newer.get());

    newer.reset();
    EXPECT_FALSE(knob->outputSlot.load().canPost()) << "the last runtime leaves its sources unbound";
    EXPECT_FALSE(knob->activation.load().canRequest());
    EXPECT_EQ(knob->outputSlot.load().tag, 0);
}

TEST_F(BindingTest, FreeingAStaleRuntimeGivesItsSourcesBackToTheOneThatRuns)
{
    rig.compileAll(1);
    rig.tick(1);
    EXPECT_EQ(target->a->value, 0.25f);

    // Built while another edit arrived, and thrown away unpublished. What the knob posted meanwhile went
    // to the stale runtime; the running one is offered the knob's value again.
    auto stale = rig.buildRuntime(1);
    // Changing the offset together with the post makes the knob's readable value 0.5 as well. The
    // post itself is lost with the stale runtime, so the running one can get 0.5 only by reading
    // it from the knob.
    knob->offset = 0.5f;
    knob->outputSlot.post(0.5f, GraphCore::ParameterChangeUser);
    stale.reset();

    const auto binding = knob->outputSlot.load();
    EXPECT_EQ(binding.runtime, rig.runtime.get());
    EXPECT_EQ(binding.slot, rig.slotOf(knob->outputPin));
    EXPECT_EQ(knob->activation.load().runtime, rig.runtime.get());
    rig.tick(1);
    EXPECT_EQ(target->a->value, 0.5f);

    knob->outputSlot.post(0.75f, GraphCore::ParameterChangeUser);
    // One step answers true and the next false, which uses both ticks. The earlier ticks did not
    // step the knob because it had not asked, so the total is 2.
    knob->activeStepsLeft = 1;
    knob->activation.request();
    rig.tick(2);
    EXPECT_EQ(target->a->value, 0.75f);
    EXPECT_EQ(knob->steps, 2);
}

TEST_F(BindingTest, ASourceThatLeftTheGraphIsClearedWhenItsLastRuntimeGoes)
{
    auto older = rig.buildRuntime();
    // The older runtime and the fixture still hold the knob, so it lives on outside the graph and
    // its binding can be checked.
    rig.graph.removeNode(knob->uuid);
    auto newer = rig.buildRuntime();
    EXPECT_EQ(knob->outputSlot.load().runtime, older.get()) << "the newer graph does not hold it";

    // It is held by the older runtime only; freeing that (retired after the newer one was adopted) leaves
    // nothing that names it.
    older.reset();
    EXPECT_FALSE(knob->outputSlot.load().canPost());
    EXPECT_FALSE(knob->activation.load().canRequest());
    EXPECT_FALSE(knob->outputSlot.post(1.0f, GraphCore::ParameterChangeUser));
}

TEST_F(BindingTest, ASourceWithoutSlotsInTheStaleRuntimeGoesBackToItsSlotInTheRunningOne)
{
    auto running = rig.buildRuntime();
    // The fixture connects the knob last, so the last edge in the order is the one from the knob
    // to the target.
    const auto edge = rig.graph.connectionOrder.back();
    rig.graph.removeEdge(edge);
    // Without the edge this build gives the knob no slot and leaves it unbound, though the running
    // runtime still has a slot for it.
    auto stale = rig.buildRuntime();
    EXPECT_FALSE(knob->outputSlot.load().canPost());
    // Giving sources back must therefore cover those the stale runtime merely cleared, not just
    // those it had slots for.
    stale.reset();
    EXPECT_EQ(knob->outputSlot.load().runtime, running.get());
    EXPECT_EQ(knob->outputSlot.load().slot, 0);
}

TEST_F(BindingTest, ARuntimeFreedWhileSourcesPostFromOtherThreadsIsNeverPostedIntoAfterwards)
{
    // Modules keep posting from the audio thread and the editor while the compile worker builds runtimes
    // and throws stale ones away.
    auto constant = std::static_pointer_cast<Processors::ControlConstantProcessor>(
        rig.addByType("ControlConstantProcessor"));
    connect(rig.graph, constant->outputPin->uuid, parameterPin(*target, "b"));
    auto running = rig.buildRuntime(1);

    std::atomic<bool> stop { false };
    // Writes the value and then calls the module's own change handler, so the post takes the path
    // of a real edit and reads its binding while the main thread replaces it.
    std::thread editor([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            constant->valueParameter->value = static_cast<float>(i % 100);
            constant->parameterChanged(constant->valueParameter, GraphCore::ParameterChangeUser);
        }
    });
    std::thread audio([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            knob->outputSlot.post(static_cast<float>(i % 50), GraphCore::ParameterChangeDriven);
            knob->activation.request();
        }
    });
    for (int i = 0; i < 300; ++i)
    {
        auto stale = rig.buildRuntime(1);
        // Even rounds throw the new runtime away, so the sources have to return to the running
        // one. Odd rounds swap, so the new one runs and the former one is freed at the end of the
        // round. Both orders of release thus meet posts in progress.
        if (i % 2 == 0)
            stale.reset();
        else
            std::swap(stale, running);
    }
    // Both threads have to end before the checks and before the last runtime is freed, so that
    // what follows sees settled bindings.
    stop = true;
    editor.join();
    audio.join();

    EXPECT_EQ(knob->outputSlot.load().runtime, running.get());
    EXPECT_EQ(constant->outputSlot.load().runtime, running.get());
    running.reset();
    EXPECT_FALSE(knob->outputSlot.load().canPost());
    EXPECT_FALSE(constant->outputSlot.load().canPost());
}

// A write of a binding returns only after calls still running through the binding it replaces.
TEST(CompiledBindingCell, AWriteWaitsForACallThroughTheOldBinding)
{
    // The function stored in a binding is a plain pointer, so the lambda cannot capture; statics
    // give it and the threads a common place to meet.
    static std::atomic<bool> callEntered { false };
    static std::atomic<bool> writerStarted { false };
    static std::atomic<int> order { 0 };
    static int callFinishedAt = 0;
    // Statics outlive one run, so they are reset for the case where the test is repeated in the
    // same process.
    callEntered = false;
    writerStarted = false;
    order = 0;
    const auto slowPost = [](Engine::CompiledControlRuntime*, std::int32_t, float, std::int32_t) {
        callEntered = true;
        // The call stays open until the writer thread is running, so the write really meets a call
        // in progress.
        while (! writerStarted.load())
            std::this_thread::yield();
        // Long enough for a write that did not wait to be over first.
        for (int i = 0; i < 200; ++i)
            std::this_thread::yield();
        // Both sides take a number from one counter: if the write waits, the call gets 1 and the
        // writer 2.
        callFinishedAt = ++order;
    };

    Host::CompiledControlSlotCell cell;
    std::uint64_t standIn = 0;
    cell.store({ reinterpret_cast<Engine::CompiledControlRuntime*>(&standIn), slowPost, nullptr, 0, 1 });

    std::thread poster([&] { cell.post(1.0f, 0); });
    // The writer may start only once the call is inside the old binding; started sooner, it could
    // clear the cell first and the post would find nothing to call.
    while (! callEntered.load())
        std::this_thread::yield();
    int writeReturnedAt = 0;
    std::thread writer([&] {
        writerStarted = true;
        cell.clear();
        writeReturnedAt = ++order;
    });
    // The numbers are plain ints written by the two threads; joining both makes it safe to read
    // them.
    poster.join();
    writer.join();
    EXPECT_LT(callFinishedAt, writeReturnedAt);
    EXPECT_FALSE(cell.post(1.0f, 0));
}

// --- Real-time behaviour ---

TEST(CompiledControlRuntime, TheSteadyStateNeitherAllocatesNorLocks)
{
    ControlRig rig;
    auto gain = rig.addByType("GainProcessor");
    auto target = rig.add<CountingTarget>();
    auto constant = std::static_pointer_cast<Processors::ControlConstantProcessor>(
        rig.addByType("ControlConstantProcessor"));
    auto lfo = rig.add<TestControlSource>(GraphCore::CapabilityControlSource | GraphCore::CapabilityNeedsTransport,
                                          false, false);
    auto envelope = rig.add<TestControlSource>(GraphCore::CapabilityControlSource, false, true);
    auto scaler = rig.add<TestControlSource>(0, true, false);
    // Both sources post on their steps, the scaler adds a ripple to a second slot, and the
    // envelope joins and leaves the active list, so the measured stretch covers ring, dependents
    // and activation together.
    lfo->postOnStep = true;
    envelope->postOnStep = true;
    scaler->scale = -1.0f;
    rig.audioPath({ gain.get(), target.get() });
    connect(rig.graph, constant->outputPin->uuid, parameterPin(*gain, "gain"));
    connect(rig.graph, lfo->outputPin, parameterPin(*scaler, "in"));
    connect(rig.graph, scaler->outputPin, parameterPin(*target, "a"));
    connect(rig.graph, envelope->outputPin, parameterPin(*target, "b"));
    rig.compileAll(2);
    std::vector<float> block(64, 0.0f);
    // One block runs before the measurement, so memory set aside on first use is not counted.
    rig.renderInto(block.data(), 64, 0.5f, 48000.0f);

    // Every lock the runtime could reach is held elsewhere for the whole stretch: taking one would never
    // return.
    std::mutex handOver;
    std::unique_lock holdUntilDone(handOver);
    std::atomic<bool> graphHeld { false };
    // This thread takes the graph's mutex and then blocks on handOver, which the test holds. The
    // graph therefore stays locked until the test lets go.
    std::thread holder([&] {
        std::lock_guard graphLock(rig.graph.mutex);
        graphHeld = true;
        std::lock_guard wait(handOver);
    });
    // Measuring may begin only once the graph is really locked; otherwise a lock taken early could
    // still succeed unnoticed.
    while (! graphHeld.load())
        std::this_thread::yield();

    GraphCore::GraphTransportSnapshot snapshot;
    AllocationCounter::arm();
    for (int n = 0; n < 20; ++n)
    {
        // Posted straight to the slot rather than by setting the module's parameter, and from
        // outside the rendering scope, so it takes the mailbox route.
        Engine::postControlValue(rig.runtime.get(), rig.slotOf(constant->outputPin->uuid),
                                 -static_cast<float>(n % 7), GraphCore::ParameterChangeUser);
        // Three steps answer true and a fourth false. A block of 64 samples has 32 ticks at a
        // divider of 2, so the source falls idle well before the next round asks again.
        envelope->activeStepsLeft = 3;
        envelope->activation.request();
        snapshot.bpm = 100.0f + static_cast<float>(n);
        Engine::dispatchTransport(rig.runtime.get(), snapshot);
        rig.renderInto(block.data(), 64, 0.5f, 48000.0f);
    }
    // Counting ends before the helper thread is released and joined, so its shutdown does not
    // enter the totals.
    AllocationCounter::disarm();
    // Has to come before the join, since the helper cannot finish while handOver is held.
    holdUntilDone.unlock();
    holder.join();

    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);
    // The last round posts -(19 % 7), which is -5.
    EXPECT_EQ(gain->getFloatParameterById("gain", 99.0f), -static_cast<float>(19 % 7));
    // The source posts its step count and the scaler negates it: 21 blocks of 32 ticks make 672
    // steps, so the target ends at -672. A value one tick behind would show here.
    EXPECT_EQ(target->a->value, -static_cast<float>(lfo->steps));
}

} // namespace
