/*
 * Checks a control-rate source that holds one number and posts each change to a slot in a compiled
 * runtime. Binding the output pin hands the module a runtime address, a post function and a slot
 * number, and from then on parameter changes call that function until the output is cleared. The
 * tests replace the post function with recordPost, which collects the calls in the global posts
 * list, so no real runtime is needed. Reading the held value works without any binding. One test
 * rebinds from a second thread during changes, since a post must not mix the parts of two
 * bindings.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/ControlConstantProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;

namespace
{

// The arguments of one post call, kept in the order in which the module passes them.
struct Post
{
    Engine::CompiledControlRuntime* runtime;
    std::int32_t slot;
    float value;
    std::int32_t source;
};

// Global because the post function is a plain function pointer and has no object to store into.
// SetUp must empty it before each test.
std::vector<Post> posts;

void recordPost(Engine::CompiledControlRuntime* runtime, std::int32_t slot, float value, std::int32_t source)
{
    posts.push_back({ runtime, slot, value, source });
}

// Stands in for a runtime: only its address is handed around.
Engine::CompiledControlRuntime* fakeRuntime(std::uint64_t& storage)
{
    // The result must never be dereferenced, since there is no runtime object behind it; the tests
    // only compare it.
    return reinterpret_cast<Engine::CompiledControlRuntime*>(&storage);
}

struct ControlConstantProcessorTest : ::testing::Test
{
    void SetUp() override
    {
        posts.clear();
        constant = std::static_pointer_cast<ControlConstantProcessor>(
            createProcessorByType(&graph, "ControlConstantProcessor"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // module and its pin without checking them again.
        ASSERT_NE(constant, nullptr);
        ASSERT_NE(constant->outputPin, nullptr);
    }

    // Builds a binding whose runtime address is unique to this fixture, with a slot number chosen
    // by the test.
    Host::CompiledControlSlot bindingFor(std::int32_t slot)
    {
        return { fakeRuntime(runtimeStorage), &recordPost, nullptr, slot, 1 };
    }

    Graph graph;
    std::shared_ptr<ControlConstantProcessor> constant;
    std::uint64_t runtimeStorage = 0;
};

// The range is far wider than that of an audio signal: 1000 is kept as it is, 1e9 is cut to
// 16777216 and NaN becomes 0.
TEST_F(ControlConstantProcessorTest, HoldsItsValueWithinPlusMinusTwoToThe24)
{
    struct Case
    {
        float stored, held;
    };
    const Case cases[] = { { 0.5f, 0.5f }, { 1.0e9f, 16777216.0f }, { -1.0e9f, -16777216.0f }, { 1000.0f, 1000.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f } };
    for (const auto& c : cases)
    {
        constant->valueParameter->value = c.stored;
        constant->parameterChanged(constant->valueParameter, ParameterChangeUser);
        EXPECT_EQ(constant->value.load(), c.held) << c.stored;
        // The query by pin must return the corrected value, not the number stored in the
        // parameter.
        EXPECT_EQ(constant->getCompiledOutputValue(constant->outputPin->uuid), c.held) << c.stored;
    }
    EXPECT_TRUE(posts.empty()) << "an unbound output posts nothing";
}

// Each change gives exactly one post, carrying the slot of the binding and the source of the
// change.
TEST_F(ControlConstantProcessorTest, PostsEachChangeThroughItsBoundSlot)
{
    constant->bindCompiledOutput(constant->outputPin->uuid, bindingFor(3));
    constant->setParameterFloat(constant->valueParameter, 0.75f, ParameterChangeUser);
    constant->setParameterFloat(constant->valueParameter, 1.0e9f, ParameterChangeStateApplied);

    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].runtime, fakeRuntime(runtimeStorage));
    EXPECT_EQ(posts[0].slot, 3);
    EXPECT_EQ(posts[0].value, 0.75f);
    EXPECT_EQ(posts[0].source, ParameterChangeUser);
    // The post carries the limited value, so the receiver never sees the 1e9 that was requested.
    EXPECT_EQ(posts[1].value, 16777216.0f);
    EXPECT_EQ(posts[1].source, ParameterChangeStateApplied);

    constant->clearCompiledOutput();
    // The module keeps accepting values after clearing; only the posting stops.
    constant->setParameterFloat(constant->valueParameter, 2.0f, ParameterChangeUser);
    EXPECT_EQ(posts.size(), 2u) << "a cleared output posts nothing";
}

TEST_F(ControlConstantProcessorTest, IgnoresBindingsAndQueriesForForeignPins)
{
    // An id that belongs to none of the module's pins. Binding to it must have no effect, and a
    // query for it returns an empty optional, which differs from a held value of 0.
    const auto foreignPin = graph.generateUuid();
    constant->bindCompiledOutput(foreignPin, bindingFor(0));
    constant->setParameterFloat(constant->valueParameter, 0.5f, ParameterChangeUser);
    EXPECT_TRUE(posts.empty());
    EXPECT_FALSE(constant->getCompiledOutputValue(foreignPin).has_value());

    // A slot of -1 or a missing post function is as good as unbound.
    constant->bindCompiledOutput(constant->outputPin->uuid, bindingFor(-1));
    constant->setParameterFloat(constant->valueParameter, 0.25f, ParameterChangeUser);
    // Slot 2 is valid here, so the missing function is the only reason for silence. Calling it
    // unchecked would crash.
    auto withoutPost = bindingFor(2);
    withoutPost.post = nullptr;
    constant->bindCompiledOutput(constant->outputPin->uuid, withoutPost);
    constant->setParameterFloat(constant->valueParameter, 0.125f, ParameterChangeUser);
    EXPECT_TRUE(posts.empty());
}

TEST_F(ControlConstantProcessorTest, IsANeverSteppedSourceWithOneParameterOutput)
{
    EXPECT_EQ(constant->name, "ControlConstant");
    EXPECT_EQ(constant->getTypeName(), "ControlConstantProcessor");
    EXPECT_EQ(constant->capabilityFlags(), 0);
    // The value changes only through its parameter, so there is nothing to compute per step and no
    // activation to ask for.
    EXPECT_FALSE(constant->stepCompiledControl(4, 44100.0f));
    EXPECT_FALSE(constant->wantsCompiledActivation());

    EXPECT_TRUE(constant->inputPins.empty());
    ASSERT_EQ(constant->outputPins.size(), 1u);
    const auto& outputs = constant->pinLayout(PinSide::Output);
    const auto& builtin = outputs.groups.at(outputs.builtinGroup);
    EXPECT_EQ(builtin.kind, PinKindParameter);
    ASSERT_EQ(builtin.pins.size(), 1u);
    EXPECT_EQ(builtin.pins[0], constant->outputPin->uuid);
    // outputPin must point at the element inside the outputPins map and not at a copy, or the two
    // could drift apart.
    EXPECT_EQ(constant->outputPin, &constant->outputPins.at(builtin.pins[0]));
    EXPECT_EQ(constant->outputPin->kind, PinKindParameter);

    const auto* value = constant->parameters.find("value");
    ASSERT_EQ(value, constant->valueParameter);
    EXPECT_EQ(value->label, "Value");
    EXPECT_TRUE(value->unit.empty());
    EXPECT_EQ(value->minimum, -16777216.0f);
    EXPECT_EQ(value->maximum, 16777216.0f);
    EXPECT_FALSE(value->hasPin);

    // As a control source it can be destroyed through its interface.
    Host::ICompiledControlSource* source = constant.get();
    // The cast back from the interface works only if the interface is polymorphic, and it must
    // lead to the same object.
    EXPECT_EQ(dynamic_cast<ControlConstantProcessor*>(source), constant.get());
}

// Changes run on the test thread while a worker binds A, binds B and clears in turn. Every post
// must see the runtime and slot of the same binding.
TEST_F(ControlConstantProcessorTest, ChangesPostThroughWholeBindingsWhileTheWorkerRebinds)
{
    // Static so that the lambda below can use them without a capture; only a lambda without
    // captures converts to a plain function pointer.
    static std::uint64_t storageA = 0, storageB = 0;
    static std::atomic<int> torn { 0 };
    static std::atomic<int> delivered { 0 };
    torn = 0;
    delivered = 0;
    const auto check = [](Engine::CompiledControlRuntime* runtime, std::int32_t slot, float, std::int32_t) {
        // A pairs with slot 1 and B with slot 2, so storage A together with slot 2 would reveal a
        // binding read while half replaced.
        const bool whole = (runtime == fakeRuntime(storageA) && slot == 1) || (runtime == fakeRuntime(storageB) && slot == 2);
        if (! whole)
            ++torn;
        ++delivered;
    };
    const Host::CompiledControlSlot bindingA { fakeRuntime(storageA), check, nullptr, 1, 1 };
    const Host::CompiledControlSlot bindingB { fakeRuntime(storageB), check, nullptr, 2, 1 };
    const auto pin = constant->outputPin->uuid;

    std::atomic<bool> stop { false };
    std::thread worker([&] {
        // Steps 0, 1 and 2 of each round bind A, bind B and clear, so the changes meet both
        // replacement and removal.
        for (int i = 0; ! stop.load(); ++i)
        {
            if (i % 3 == 2)
                constant->clearCompiledOutput();
            else
                constant->bindCompiledOutput(pin, i % 3 == 0 ? bindingA : bindingB);
        }
    });
    for (int i = 0; i < 50000; ++i)
    {
        // The value cycles through 0 to 999, well within the range. Its size does not matter here,
        // since the callback ignores it.
        constant->valueParameter->value = static_cast<float>(i % 1000);
        constant->parameterChanged(constant->valueParameter, ParameterChangeUser);
    }
    stop = true;
    // The worker uses locals of this test by reference, so it has to end before they go out of
    // scope.
    worker.join();

    // How many posts arrive depends on thread timing, so the count only appears in the message.
    EXPECT_EQ(torn.load(), 0) << "of " << delivered.load() << " posts";
}

TEST_F(ControlConstantProcessorTest, CloneCopiesTheValueButNotTheBinding)
{
    graph.addNode(constant);
    constant->bindCompiledOutput(constant->outputPin->uuid, bindingFor(0));
    constant->setParameterFloat(constant->valueParameter, 42.0f, ParameterChangeUser);
    constant->muted = true;
    // Drops the post made by the edit above, so that anything found later must come from cloning
    // or from the copy.
    posts.clear();

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<ControlConstantProcessor>(constant->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "ControlConstant1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->valueParameter->value, 42.0f);
    EXPECT_EQ(copy->getCompiledOutputValue(copy->outputPin->uuid), 42.0f);
    // The copy has a pin id of its own, which keeps connections and bindings of the two modules
    // apart.
    EXPECT_NE(copy->outputPin->uuid, constant->outputPin->uuid);

    copy->setParameterFloat(copy->valueParameter, 7.0f, ParameterChangeUser);
    // The copy was changed while the original is still bound to slot 0. An empty list shows that
    // the copy did not inherit that binding.
    EXPECT_TRUE(posts.empty());
}

} // namespace
