#include "processors/control/GainRig.h"
#include "support/ChainTestModules.h"

#include "processors/control/RandomParameterGeneratorProcessor.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Testing;
using Processors::RandomParameterGeneratorProcessor;

namespace
{

// "Generate Random" as the graph view runs it: the command is built for the node and applied on the
// message thread (here, the test's: not the thread running the control runtime) between blocks of the real
// chain and runtime. A free-running generator is stepped at every control step anyway; a triggered one only
// once the command has asked the runtime to step it. Either way the new value drives the gain from the
// next control step on, and not before.
TEST_F(GainRig, GenerateRandomFromTheMenuIsHeardAtTheNextControlStep)
{
    constexpr int divider = 4;
    for (const bool triggered : { false, true })
    {
        SCOPED_TRACE(triggered ? "triggered" : "free-running");
        graph.randomSeed = 0x5EED5EED5EED5EEDull;
        auto generator = add<RandomParameterGeneratorProcessor>(graph, "RandomParameterGeneratorProcessor");
        set(*generator, "min", -24.0f);
        set(*generator, "max", 0.0f);
        set(*generator, "interval", 60000.0f); // nothing else draws during the test
        connect(graph, generator->valuePin, gain->gainParameter->pinUuid);
        if (triggered)
        {
            auto idle = addProbe(graph, "IdleTrigger", { ProbePins::modOut }, CapabilitySignalSource);
            connect(graph, idle->pinId("modout"), generator->triggerPin);
        }
        compileAll(divider);
        const float held = render(400);
        EXPECT_EQ(render(400), held);

        // An edit of the interval leaves a restart of the countdown pending; the request's draw restarts
        // it instead.
        set(*generator, "interval", 50000.0f);
        auto generate = generator->createContextMenuCommand("generate-random", NodeContextMenuQuery {});
        ASSERT_TRUE(generate.has_value());
        EXPECT_TRUE(generate->apply(*generator));
        EXPECT_EQ(generator->countdownResetPending.load(), 0);

        std::vector<float> heard;
        for (int i = 0; i < 3 * divider; ++i)
            heard.push_back(render(1));
        std::size_t firstNew = 0;
        while (firstNew < heard.size() && heard[firstNew] == held)
            ++firstNew;
        ASSERT_LT(firstNew, heard.size()) << "a new value";
        EXPECT_LE(firstNew, static_cast<std::size_t>(divider)) << "within one control step";
        for (std::size_t i = firstNew; i < heard.size(); ++i)
            EXPECT_EQ(heard[i], heard[firstNew]) << "then held";

        graph.removeNode(generator->uuid);
    }
}

} // namespace
