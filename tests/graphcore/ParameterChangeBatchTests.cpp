/*
 * Puts the calling thread's batch of parameter changes through its rules: what waits, what merges,
 * what a module's handler is told, and when. The tests post changes to small modules, let the
 * outermost scope close and then compare the stored values with the log that the handlers filled.
 * The batch belongs to the thread and outlives a single test, so a scope left open would hold back
 * the posts of the next one. The closing tests leave the fixture aside and count heap use, both on
 * the calling thread and on a new one.
 */
#include "graphcore/ParameterChangeBatch.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace Vostrelle::GraphCore;
using Vostrelle::Testing::AllocationCounter;

namespace
{

using ChangeList = std::vector<std::pair<Parameter*, int>>;

// One handler call as the log keeps it. The span given to a handler is only a view, so parameter
// and source are copied out for checks made after the flush. Values are not recorded; tests read
// them from the parameters.
struct HandlerCall
{
    NodeProcessor* module = nullptr;
    ChangeList changes;
};

// A module with one parameter of each value kind whose batch handler counts its calls and, when given a
// log, records them.
struct BatchModule : NodeProcessor
{
    explicit BatchModule(Graph* g) : NodeProcessor(g) {}

    std::string getDisplayName() const override { return "Batch"; }
    std::string getTypeName() const override { return "BatchModule"; }

    std::shared_ptr<NodeProcessor> clone() const override
    {
        // Only the graph pointer is taken over: the copy starts with default values and without
        // log or callback. initialiseNode runs after construction because virtual calls from a
        // base constructor would not reach the declare overrides here.
        auto copy = std::make_shared<BatchModule>(graph);
        copy->initialiseNode();
        return copy;
    }

    void declarePins() override {}

    // The tests rely on these ranges and on the zero starts: posting 0.0 to level is no change,
    // posting 3.0 clamps to 1, and steps has room for values up to 1000.
    void declareParameters() override
    {
        level = addFloatParameterWithoutPin("level", "Level", 0.0f, 1.0f, "", 0.0f);
        spread = addFloatParameterWithoutPin("spread", "Spread", 0.0f, 1.0f, "", 0.0f);
        steps = addIntParameterWithoutPin("steps", "Steps", 0, 1000, 0);
        enabled = registerParameter(makeBoolParameterSpec("enabled", "Enabled", false));
        title = registerParameter(makeTextParameterSpec("title", "Title", ""));
    }

    void parametersChanged(std::span<const ParameterChange> changes) override
    {
        // Counted whether or not a log is set, so tests that must not let a vector grow can still
        // check the number of calls.
        ++handlerCalls;
        if (log != nullptr)
        {
            HandlerCall call { this, {} };
            for (const auto& change : changes)
                call.changes.emplace_back(change.parameter, change.source);
            log->push_back(std::move(call));
        }
        // Runs after the call is logged, so calls set off by what the callback posts come later in
        // the log.
        if (onChanges)
            onChanges(changes);
    }

    // These five stay null until initialiseNode has led to declareParameters. They are plain
    // pointers to parameters that the module's registry holds.
    Parameter* level = nullptr;
    Parameter* spread = nullptr;
    Parameter* steps = nullptr;
    Parameter* enabled = nullptr;
    Parameter* title = nullptr;
    int handlerCalls = 0;
    // Not owned, and null means that nothing is recorded. Recording allocates, so the heap tests
    // leave it null.
    std::vector<HandlerCall>* log = nullptr;
    std::function<void(std::span<const ParameterChange>)> onChanges;
};

// The kind says how the 32 payload bits were packed, not what type the parameter has, so it must
// go with the parameterPayload overload used here.
void postFloat(BatchModule& module, Parameter* parameter, float value, int source = ParameterChangeUser)
{
    postParameterChange(&module, parameter, ParameterValueFloat, parameterPayload(value), source);
}

void postInt(BatchModule& module, Parameter* parameter, int value, int source = ParameterChangeUser)
{
    postParameterChange(&module, parameter, ParameterValueInt, parameterPayload(value), source);
}

// Looks at the batch of the calling thread only. A depth above 0 would make later posts wait for a
// close that never comes.
void expectBatchIdle()
{
    const auto& batch = ParameterChangeBatch::current();
    EXPECT_EQ(batch.depth, 0);
    EXPECT_FALSE(batch.flushing);
}

// Modules hold plain pointers to graph and log. Tests keep their modules in local variables, which
// are destroyed before these fixture members, so the pointers stay valid.
struct ParameterChangeBatchTest : ::testing::Test
{
    std::shared_ptr<BatchModule> makeModule()
    {
        auto module = std::make_shared<BatchModule>(&graph);
        module->initialiseNode();
        // Attached after initialisation, so the log starts with what the test itself posts.
        module->log = &log;
        return module;
    }

    void TearDown() override { expectBatchIdle(); }

    Graph graph;
    std::vector<HandlerCall> log;
};

TEST_F(ParameterChangeBatchTest, RepeatedPostsInNestedScopesApplyTheLastValueOnceWhenTheOutermostCloses)
{
    auto module = makeModule();
    {
        ParameterChangeScope outer;
        postFloat(*module, module->level, 0.1f, ParameterChangeUser);
        {
            ParameterChangeScope inner;
            postFloat(*module, module->level, 0.2f, ParameterChangeStateApplied);
        }
        // Closing the inner scope takes the depth from 2 to 1, which must not flush: the value is
        // still the initial 0 and no handler has run.
        EXPECT_EQ(module->level->value, 0.0f);
        EXPECT_TRUE(log.empty());
        postFloat(*module, module->level, 0.3f, ParameterChangeHostAutomation);
    }
    EXPECT_EQ(module->level->value, 0.3f);
    ASSERT_EQ(log.size(), 1u);
    // Three posts leave one entry, and the source comes from the last post just as the value 0.3
    // does.
    EXPECT_EQ(log[0].changes, (ChangeList { { module->level, ParameterChangeHostAutomation } }));

    // Closing a scope that was never opened changes nothing.
    ParameterChangeBatch::current().leaveScope();
    // The depth has to stay at 0 here and not drop to -1, or the count of open scopes would no
    // longer match.
    expectBatchIdle();
}

TEST_F(ParameterChangeBatchTest, EachModuleIsCalledOnceWithItsChangesInOrderOfItsFirstChange)
{
    auto a = makeModule();
    auto b = makeModule();
    {
        ParameterChangeScope scope;
        postFloat(*a, a->level, 0.5f);
        postFloat(*b, b->spread, 0.25f, ParameterChangeDriven);
        postInt(*a, a->steps, 12, ParameterChangeStateApplied);
        postFloat(*a, a->level, 0.75f); // a's level keeps its first place
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].module, a.get());
    // The posts came as a, b, a, a, yet a hears of both its parameters in one call. Level stays
    // ahead of steps although its final value, 0.75, was posted last.
    EXPECT_EQ(log[0].changes, (ChangeList { { a->level, ParameterChangeUser }, { a->steps, ParameterChangeStateApplied } }));
    EXPECT_EQ(log[1].module, b.get());
    EXPECT_EQ(log[1].changes, (ChangeList { { b->spread, ParameterChangeDriven } }));
    EXPECT_EQ(a->level->value, 0.75f);
    EXPECT_EQ(a->steps->intValue, 12);
}

TEST_F(ParameterChangeBatchTest, PostOutsideAScopeIsAppliedBeforeItReturns)
{
    auto module = makeModule();
    // With no scope open the post does its own flush, so the value and the handler call can be
    // checked on the very next lines.
    postFloat(*module, module->level, 0.4f, ParameterChangeHostAutomation);
    EXPECT_EQ(module->level->value, 0.4f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].changes, (ChangeList { { module->level, ParameterChangeHostAutomation } }));
    expectBatchIdle();
}

TEST_F(ParameterChangeBatchTest, EntriesTakeEffectThroughTheSetterOfTheirKind)
{
    struct Case
    {
        const char* name;
        // A pointer to member lets the table name a parameter before a module exists; the loop
        // applies it to a new module for each row.
        Parameter* BatchModule::*parameter;
        std::uint8_t kind;
        std::uint32_t payload;
        // Whether the handler is to be called. What counts is the stored result, not the input: -5
        // on steps clamps to 0, which is already there, so that row expects no call.
        bool changes;
        // Compared with the parameter's float value, which also mirrors int and bool parameters: 7
        // on steps reads 7.0, and 7 on enabled reads 1.0 because nonzero means true.
        float value;
    };
    const Case cases[] = {
        { "float in range", &BatchModule::level, ParameterValueFloat, parameterPayload(0.25f), true, 0.25f },
        { "float clamped", &BatchModule::level, ParameterValueFloat, parameterPayload(3.0f), true, 1.0f },
        { "float equal to the stored value", &BatchModule::level, ParameterValueFloat, parameterPayload(0.0f), false, 0.0f },
        { "int", &BatchModule::steps, ParameterValueInt, parameterPayload(7), true, 7.0f },
        { "negative int clamped to the stored minimum", &BatchModule::steps, ParameterValueInt, parameterPayload(-5), false, 0.0f },
        { "float on an int rounds", &BatchModule::steps, ParameterValueFloat, parameterPayload(2.5f), true, 3.0f },
        { "bool", &BatchModule::enabled, ParameterValueBool, parameterPayload(true), true, 1.0f },
        { "int on a bool", &BatchModule::enabled, ParameterValueInt, parameterPayload(7), true, 1.0f },
        { "unknown kind", &BatchModule::level, 9, parameterPayload(0.5f), false, 0.0f },
        { "text position that names no text", &BatchModule::title, ParameterValueText, 0, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        log.clear();
        // A new module puts the values back to 0 for each row. Without it "float equal to the
        // stored value" would meet the 1.0 left by the clamped row and count as a change.
        auto module = makeModule();
        auto* parameter = (*module).*c.parameter;
        postParameterChange(module.get(), parameter, c.kind, c.payload, ParameterChangeStateApplied);
        EXPECT_EQ(parameter->value, c.value) << c.name;
        if (c.changes)
        {
            ASSERT_EQ(log.size(), 1u) << c.name;
            EXPECT_EQ(log[0].changes, (ChangeList { { parameter, ParameterChangeStateApplied } })) << c.name;
        }
        else
        {
            EXPECT_TRUE(log.empty()) << c.name;
        }
    }
}

TEST_F(ParameterChangeBatchTest, EntriesWithoutModuleOrParameterAreSkipped)
{
    auto module = makeModule();
    {
        ParameterChangeScope scope;
        // The parameter is real but the module is null. The entry is dropped and level stays at 0,
        // so the module is not worked out from the parameter.
        postParameterChange(nullptr, module->level, ParameterValueFloat, parameterPayload(0.5f), ParameterChangeUser);
        postParameterChange(module.get(), nullptr, ParameterValueFloat, parameterPayload(0.5f), ParameterChangeUser);
        // A valid post after the two bad ones shows that a skipped entry does not end the flush.
        postFloat(*module, module->spread, 0.5f);
    }
    EXPECT_EQ(module->level->value, 0.0f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].changes, (ChangeList { { module->spread, ParameterChangeUser } }));
}

TEST_F(ParameterChangeBatchTest, TextValues)
{
    auto module = makeModule();

    // A text does not fit into the payload, so it goes into the batch's text list and the entry
    // carries its position there.
    postTextParameterChange(module.get(), module->title, "a title longer than a short string holds", ParameterChangeUser);
    EXPECT_EQ(module->title->textValue, "a title longer than a short string holds");
    EXPECT_EQ(log.size(), 1u);

    // The text list keeps its strings between flushes; a shorter text must not keep the old one's tail.
    postTextParameterChange(module.get(), module->title, "short", ParameterChangeUser);
    EXPECT_EQ(module->title->textValue, "short");
    EXPECT_EQ(log.size(), 2u);

    postTextParameterChange(module.get(), module->title, "short", ParameterChangeUser);
    EXPECT_EQ(log.size(), 2u) << "the same text is no change";

    // A text position that this flush did not fill names a leftover string, not a value.
    postParameterChange(module.get(), module->title, ParameterValueText, 0, ParameterChangeUser);
    EXPECT_EQ(module->title->textValue, "short");
    EXPECT_EQ(log.size(), 2u);

    // More texts than the list reserves, and the last text per parameter wins.
    std::vector<std::shared_ptr<BatchModule>> modules;
    for (int i = 0; i < 6; ++i)
        modules.push_back(makeModule());
    // The six modules share the fixture's log with the first part of the test, so it is emptied to
    // make the indexes below match the module numbers.
    log.clear();
    {
        ParameterChangeScope scope;
        for (int i = 0; i < 6; ++i)
            postTextParameterChange(modules[i].get(), modules[i]->title, "first " + std::to_string(i), ParameterChangeUser);
        // The seventh text is for a parameter that already has an entry. It replaces "first 2" and
        // its source, while the module keeps its third place in the call order.
        postTextParameterChange(modules[2].get(), modules[2]->title, "second", ParameterChangeStateApplied);
    }
    ASSERT_EQ(log.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(modules[i]->title->textValue, i == 2 ? "second" : "first " + std::to_string(i));
    EXPECT_EQ(log[2].changes, (ChangeList { { modules[2]->title, ParameterChangeStateApplied } }));
}

TEST_F(ParameterChangeBatchTest, ChangesPostedByHandlersAreAppliedInTheNextPassOfTheSameFlush)
{
    auto a = makeModule();
    auto b = makeModule();
    // Each mirrors its level into the other; the second mirror is no change, which ends the flush.
    a->onChanges = [&](std::span<const ParameterChange>) { postFloat(*b, b->level, a->level->value, ParameterChangeDriven); };
    b->onChanges = [&](std::span<const ParameterChange>) { postFloat(*a, a->level, b->level->value, ParameterChangeDriven); };

    // Pass 1 stores 0.6 in a, whose handler posts to b. Pass 2 stores 0.6 in b, whose handler
    // posts 0.6 back to a, where it equals the stored value and calls nobody. All of this ends
    // before the post returns.
    postFloat(*a, a->level, 0.6f);
    EXPECT_EQ(b->level->value, 0.6f);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].module, a.get());
    EXPECT_EQ(log[1].module, b.get());
    EXPECT_EQ(log[1].changes, (ChangeList { { b->level, ParameterChangeDriven } }));
}

// "spread" may go as high as "steps" says, as a delay's delay goes as far as its longest delay: values that
// arrive together land whole whatever their order, and what lies outside every range still clamps.
TEST_F(ParameterChangeBatchTest, AValueCutByARangeItsModuleMovesInTheSameFlushLandsWhole)
{
    auto module = makeModule();
    // Steps sets the upper end of spread. The setter call after it pulls a stored value that is
    // now too high down to the new maximum; it goes straight to the parameter and posts nothing.
    module->onChanges = [&](std::span<const ParameterChange> changes) {
        for (const auto& change : changes)
            if (change.parameter == module->steps)
            {
                module->spread->maximum = static_cast<float>(module->steps->intValue);
                module->spread->setFloatValue(module->spread->value);
            }
    };

    struct Case
    {
        const char* what;
        float spread;
        int steps;
        float landed;
        // Two calls mean that the value was cut at first and landed again once the handler had
        // moved the range.
        std::size_t calls;
    };
    // The rows share one module, so each starts with the range the row before left. Row 1: 5 is
    // cut to 1, steps raises the maximum to 10, and 5 lands. Row 2: 50 is cut to 10, then to 20.
    // Row 3: 3 fits both 20 and 4. Row 4: 7 is cut to 4, and steps is already 4, so no range moves
    // and nothing lands again.
    const Case cases[] = {
        { "the range widened after the value came", 5.0f, 10, 5.0f, 2 },
        { "beyond the widened range as well", 50.0f, 20, 20.0f, 2 },
        { "the range narrowed", 3.0f, 4, 3.0f, 1 },
        { "the range left where it was", 7.0f, 4, 4.0f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        log.clear();
        {
            ParameterChangeScope scope;
            postFloat(*module, module->spread, c.spread, ParameterChangeStateApplied);
            postInt(*module, module->steps, c.steps, ParameterChangeStateApplied);
        }
        EXPECT_EQ(module->spread->value, c.landed);
        EXPECT_EQ(module->steps->intValue, c.steps);
        ASSERT_EQ(log.size(), c.calls);
        // The module hears of the value again only when it lands anew, so its handler always sees it last.
        if (c.calls == 2)
            EXPECT_EQ(log[1].changes, (ChangeList { { module->spread, ParameterChangeStateApplied } }));
    }

    // A handler that cuts the value again itself is not answered with another landing.
    module->onChanges = [&](std::span<const ParameterChange>) {
        module->spread->maximum = static_cast<float>(module->steps->intValue);
        // value is atomic, so it is loaded first to give std::min two floats.
        module->spread->setFloatValue(std::min(module->spread->value.load(), 2.0f));
    };
    log.clear();
    {
        ParameterChangeScope scope;
        // 9 first meets the maximum of 4 left by the last row. The handler raises that to 30, so 9
        // lands again and the handler is called a second time, cutting it to 2. A third landing
        // would repeat this without end.
        postFloat(*module, module->spread, 9.0f);
        postInt(*module, module->steps, 30);
    }
    EXPECT_EQ(module->spread->value, 2.0f);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(ParameterChangeBatchTest, HandlersThatNeverSettleAreCutOffAfterTheLastPass)
{
    auto a = makeModule();
    auto b = makeModule();
    a->log = b->log = nullptr;
    // -1 is a value steps cannot hold, so a handler that never ran would show in the checks below.
    int seenByA = -1;
    int seenByB = -1;
    a->onChanges = [&](std::span<const ParameterChange>) {
        seenByA = a->steps->intValue;
        postInt(*b, b->steps, seenByA + 1, ParameterChangeDriven);
    };
    b->onChanges = [&](std::span<const ParameterChange>) {
        seenByB = b->steps->intValue;
        postInt(*a, a->steps, seenByB + 1, ParameterChangeDriven);
    };

    auto& batch = ParameterChangeBatch::current();
    // The depth is raised by hand instead of through a scope, so the post waits and the test can
    // call flush itself and read its result.
    ++batch.depth;
    postInt(*a, a->steps, 1);
    // False reports that changes were still coming when the passes ran out.
    EXPECT_FALSE(batch.flush());
    // Takes the depth back from 1 to 0. The leftover post has been dropped by then, so this close
    // must not call a handler again; the count below would show it.
    batch.leaveScope();

    // Pass n applies the value n; what the last pass posted is dropped, so every module has been told of
    // the value its parameter holds.
    const int passes = ParameterChangeBatch::maxFlushPasses;
    EXPECT_EQ(a->handlerCalls + b->handlerCalls, passes);
    // Odd passes go to a and even ones to b: a gets 1, b gets 2, a gets 3. That b holds the last
    // value therefore needs an even number of passes, and one below 1000, where steps would clamp.
    EXPECT_EQ(b->steps->intValue, passes);
    EXPECT_EQ(a->steps->intValue, passes - 1);
    EXPECT_EQ(seenByA, a->steps->intValue);
    EXPECT_EQ(seenByB, b->steps->intValue);
    expectBatchIdle();

    // The batch works as before afterwards.
    a->onChanges = nullptr;
    // a no longer answers, so this change must stay alone. b still has its callback and would post
    // again if anything dropped above had survived to reach it.
    postInt(*a, a->steps, 500);
    EXPECT_EQ(a->steps->intValue, 500);
    EXPECT_EQ(b->steps->intValue, passes);
}

TEST_F(ParameterChangeBatchTest, BurstsBeyondTheReservesStillCoalescePerParameter)
{
    std::vector<std::shared_ptr<BatchModule>> modules;
    for (int i = 0; i < 70; ++i)
        modules.push_back(makeModule());

    {
        // 70 modules with two parameters each make 140 entries out of 210 posts. The third round
        // meets entries made long before, so finding them must still work after the storage has
        // grown.
        ParameterChangeScope scope;
        for (auto& m : modules)
            postFloat(*m, m->level, 0.1f);
        for (int i = 0; i < 70; ++i)
            postInt(*modules[i], modules[i]->steps, i + 1, ParameterChangeDriven);
        for (auto& m : modules)
            postFloat(*m, m->level, 0.9f, ParameterChangeStateApplied);
    }
    ASSERT_EQ(log.size(), 70u);
    for (int i = 0; i < 70; ++i)
    {
        EXPECT_EQ(log[i].module, modules[i].get());
        // Level stands before steps because it was posted first, yet it carries the source of the
        // third round.
        EXPECT_EQ(log[i].changes, (ChangeList { { modules[i]->level, ParameterChangeStateApplied },
                                                { modules[i]->steps, ParameterChangeDriven } }));
        EXPECT_EQ(modules[i]->level->value, 0.9f);
        EXPECT_EQ(modules[i]->steps->intValue, i + 1);
    }

    // A smaller burst afterwards sees none of the larger pass's table entries.
    log.clear();
    {
        ParameterChangeScope scope;
        postFloat(*modules[3], modules[3]->spread, 0.3f);
        postFloat(*modules[1], modules[1]->spread, 0.1f);
        postFloat(*modules[3], modules[3]->spread, 0.4f);
    }
    ASSERT_EQ(log.size(), 2u);
    // Module 3 was posted to first, so it comes before module 1; the order follows the posts and
    // not the modules' age. Its two spread posts merge into 0.4.
    EXPECT_EQ(log[0].module, modules[3].get());
    EXPECT_EQ(log[0].changes, (ChangeList { { modules[3]->spread, ParameterChangeUser } }));
    EXPECT_EQ(log[1].module, modules[1].get());
    EXPECT_EQ(modules[3]->spread->value, 0.4f);
}

// Writing the pointer to a volatile keeps the compiler from removing a new and delete pair whose
// result is not used. Two threads write it, but the stage counter below makes them take turns.
void* volatile allocationSink = nullptr;

TEST(AllocationCounter, CountsAllocationsAndFreesOfTheArmedThreadOnly)
{
    // Goes from 0 to 1 when this thread has done its pair and to 2 when the other has done its
    // own.
    std::atomic<int> stage { 0 };
    std::thread other([&] {
        while (stage.load() != 1)
            std::this_thread::yield();
        allocationSink = new int(2);
        delete static_cast<int*>(allocationSink);
        stage.store(2);
    });

    // Armed after the thread is started, since starting one may allocate on this thread.
    AllocationCounter::arm();
    allocationSink = new int(1);
    delete static_cast<int*>(allocationSink);
    stage.store(1);
    // Waits while still armed, so the other thread's pair falls inside the counted period and
    // would show as 2 if threads were not told apart.
    while (stage.load() != 2)
        std::this_thread::yield();
    AllocationCounter::disarm();
    other.join();

    EXPECT_EQ(AllocationCounter::allocations(), 1u);
    EXPECT_EQ(AllocationCounter::deallocations(), 1u);
}

struct AllocationCounts
{
    std::size_t allocations = 0;
    std::size_t deallocations = 0;
};

// Two bursts within the reserves through this thread's batch, the first right after the batch is made:
// 100 changes to 16 parameters of four modules each, plus a text equal to the stored one.
AllocationCounts postBurstsCounted(const std::array<BatchModule*, 4>& modules)
{
    // Makes this thread's batch before counting starts, so the cost of creating it stays out of
    // the result.
    ParameterChangeBatch::current();
    AllocationCounter::arm();
    for (int round = 0; round < 2; ++round)
    {
        ParameterChangeScope scope;
        for (int i = 0; i < 100; ++i)
        {
            // i % 4 picks the module and (i / 4) % 4 the parameter, so i from 0 to 3 posts level
            // to all four modules and 4 to 7 posts spread. After 16 steps the pairs repeat and
            // must merge.
            auto& m = *modules[static_cast<std::size_t>(i % 4)];
            // Runs from 0 to 99 and then from 100 to 199. Divided by 200 it stays below 1, so no
            // value is clamped, and the second round differs from what the first stored.
            const int value = i + round * 100;
            switch ((i / 4) % 4)
            {
                case 0: postFloat(m, m.level, static_cast<float>(value) / 200.0f, ParameterChangeHostAutomation); break;
                case 1: postFloat(m, m.spread, static_cast<float>(value) / 200.0f, ParameterChangeHostAutomation); break;
                case 2: postInt(m, m.steps, value, ParameterChangeHostAutomation); break;
                default:
                    postParameterChange(&m, m.enabled, ParameterValueBool, parameterPayload(round == 0),
                                        ParameterChangeHostAutomation);
                    break;
            }
        }
        // Takes the text path through the batch without changing anything, so it adds no reason
        // for a handler call.
        postTextParameterChange(modules[0], modules[0]->title, modules[0]->title->textValue, ParameterChangeStateApplied);
    }
    AllocationCounter::disarm();
    return { AllocationCounter::allocations(), AllocationCounter::deallocations() };
}

TEST(ParameterChangeBatchAllocations, BurstsWithinTheReservesTouchNoHeap)
{
    struct Case
    {
        const char* thread;
        bool separate;
    };
    for (const auto& c : { Case { "calling thread", false }, Case { "thread standing in for the audio thread", true } })
    {
        Graph graph;
        std::array<std::shared_ptr<BatchModule>, 4> owners;
        std::array<BatchModule*, 4> modules {};
        for (std::size_t i = 0; i < owners.size(); ++i)
        {
            owners[i] = std::make_shared<BatchModule>(&graph);
            owners[i]->initialiseNode();
            modules[i] = owners[i].get();
        }
        // Set directly and not posted, so no handler hears of it. The length matters: copying such
        // a text into a string without enough capacity would allocate.
        owners[0]->title->textValue = "a title longer than a short string holds";

        AllocationCounts counts;
        // The batch belongs to the thread, so the new thread starts with one of its own. The join
        // comes before counts is read.
        if (c.separate)
            std::thread([&] { counts = postBurstsCounted(modules); }).join();
        else
            counts = postBurstsCounted(modules);

        EXPECT_EQ(counts.allocations, 0u) << c.thread;
        EXPECT_EQ(counts.deallocations, 0u) << c.thread;
        for (auto* m : modules)
        {
            // One call for each round, although a module gets 25 or more posts in it.
            EXPECT_EQ(m->handlerCalls, 2) << c.thread;
            EXPECT_FALSE(m->enabled->boolValue) << c.thread;
        }
        // For module 2 the steps posts fall on i = 10, 26 and so on up to 90, so the last value of
        // the second round is 90 + 100.
        EXPECT_EQ(modules[2]->steps->intValue, 190) << c.thread;
    }
}

} // namespace

namespace
{
// A thread's first batch comes from the spares made in advance, so that thread allocates nothing for it.
TEST(ParameterChangeBatchSpares, ANewThreadTakesASpareInsteadOfAllocating)
{
    using Vostrelle::GraphCore::ParameterChangeBatch;
    // Runs on this thread and before the other one starts, so whatever it allocates is not counted
    // there.
    ParameterChangeBatch::reserveSpareBatches(1);
    // Starts at 1 so that the check fails if the thread never writes its count.
    std::size_t allocated = 1;
    std::thread audio([&] {
        Vostrelle::Testing::AllocationCounter::arm();
        // The first use of the batch on this thread, which is the moment it needs one; only this
        // call lies between arm and disarm.
        auto& batch = ParameterChangeBatch::current();
        Vostrelle::Testing::AllocationCounter::disarm();
        (void) batch;
        allocated = Vostrelle::Testing::AllocationCounter::allocations();
    });
    audio.join();
    EXPECT_EQ(allocated, 0u);
}
} // namespace
