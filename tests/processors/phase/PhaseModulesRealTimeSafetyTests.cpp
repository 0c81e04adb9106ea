#include "processors/ModuleSampleDriver.h"
#include "support/AllocationCounter.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/phase/AllpassProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace Vostrelle::GraphCore;
using Vostrelle::Quillmere::Processors::AllpassProcessor;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Everything these modules do on the audio thread: taking a line made on the message thread, DSP resets,
// values driven by the control runtime or host automation (new pole and stage counts and maxima among them),
// and the per-sample run with the odd inputs that take the slower paths.
TEST(PhaseModuleRealTimeSafety, AudioThreadOperationsNeitherAllocateNorFree)
{
    Graph graph;
    std::vector<std::shared_ptr<NodeProcessor>> modules;
    std::vector<std::unique_ptr<ModuleSampleDriver>> drivers;
    for (const char* typeId : { "AllpassProcessor", "PhaseShiftProcessor", "DeepPhaseShiftProcessor" })
    {
        auto module = createProcessorByType(&graph, typeId);
        ASSERT_NE(module, nullptr) << typeId;
        drivers.push_back(std::make_unique<ModuleSampleDriver>(*module));
        modules.push_back(std::move(module));
    }
    auto& allpass = static_cast<AllpassProcessor&>(*modules[0]);
    const GraphEngineValues engine;
    const float inputs[] = { 0.5f, -2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 3.0e38f, 100.0f };

    std::size_t allocations = 0;
    std::size_t deallocations = 0;
    for (const float maxDelay : { 100.0f, 600.0f, 5.0f })
    {
        // The message thread makes a line of a new length for the next stretch to take.
        allpass.setParameterFloat(allpass.maxDelayParameter, maxDelay, ParameterChangeUser);
        const int expectedLength = Vostrelle::Quillmere::Processors::DelayLineBank::lineLengthFor(maxDelay, 44100.0f);

        AllocationCounter::arm();
        for (std::size_t m = 0; m < modules.size(); ++m)
        {
            auto& module = *modules[m];
            for (int n = 0; n < 300; ++n)
            {
                const float x = inputs[static_cast<std::size_t>(n) % std::size(inputs)];
                drivers[m]->run({ x }, { n % 3 == 0 ? -x : 0.25f });
                if (n == 100)
                    module.resetDsp(&engine);
                if (n == 200)
                    module.reset();
                if (n % 50 == 25)
                    for (const auto& id : module.parameters.parameterOrder)
                    {
                        auto* parameter = module.parameters.find(id);
                        const bool high = n % 100 == 25;
                        module.setParameterFloat(parameter, high ? parameter->maximum : parameter->minimum,
                                                 high ? ParameterChangeDriven : ParameterChangeHostAutomation);
                    }
            }
        }
        AllocationCounter::disarm();
        allocations += AllocationCounter::allocations();
        deallocations += AllocationCounter::deallocations();
        EXPECT_EQ(allpass.lineLength, expectedLength);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
}

} // namespace
