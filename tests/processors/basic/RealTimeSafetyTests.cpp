/*
 * Drives a list of basic modules through resets, parameter changes and samples while allocations
 * are counted, and expects both counts to be zero. The modules and their drivers are all built
 * before counting starts, and one armed span covers the whole list, so a failing count does not
 * say which module caused it.
 */
#include "processors/ModuleSampleDriver.h"
#include "support/AllocationCounter.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace Vostrelle::GraphCore;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Everything these modules do on the audio thread: DSP resets, values driven by the control runtime,
// and the per-sample run, including the odd inputs that take the slower paths.
TEST(BasicModuleRealTimeSafety, AudioThreadOperationsNeitherAllocateNorFree)
{
    const char* typeIds[] = { "MixProcessor",        "AddProcessor",      "MultiplyProcessor",
                              "SubtractProcessor",   "DivideProcessor",   "Lin2DbProcessor",
                              "ClampProcessor",      "ClipProcessor",     "BitReducerProcessor",
                              "SampleRateReducerProcessor", "ScaleProcessor", "InvertProcessor",
                              "ConstantProcessor",   "ControlConstantProcessor" };

    Graph graph;
    std::vector<std::shared_ptr<NodeProcessor>> modules;
    std::vector<std::unique_ptr<ModuleSampleDriver>> drivers;
    for (const char* typeId : typeIds)
    {
        auto module = createProcessorByType(&graph, typeId);
        ASSERT_NE(module, nullptr) << typeId;
        // The driver is bound to the module object itself, so moving the shared pointer into the
        // vector afterwards leaves that binding intact.
        drivers.push_back(std::make_unique<ModuleSampleDriver>(*module));
        modules.push_back(std::move(module));
    }
    const GraphEngineValues engine;
    const float inputs[] = { 0.5f, -2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 3.0e38f };

    // From here to disarm() nothing may touch the heap, the driver's run() included.
    AllocationCounter::arm();
    for (std::size_t m = 0; m < modules.size(); ++m)
    {
        auto& module = *modules[m];
        module.resetDsp(&engine);
        module.reset();
        for (const auto& id : module.parameters.parameterOrder)
        {
            auto* parameter = module.parameters.find(id);
            // Both ends of the range are set back to back, so the samples below run with the
            // parameters left at their minimum.
            module.setParameterFloat(parameter, parameter->maximum, ParameterChangeDriven);
            module.setParameterFloat(parameter, parameter->minimum, ParameterChangeHostAutomation);
        }
        // 300 samples pass through the five inputs 60 times, with the second value of each pair
        // negated.
        for (int n = 0; n < 300; ++n)
        {
            const float x = inputs[static_cast<std::size_t>(n) % std::size(inputs)];
            drivers[m]->run({ x, -x });
        }
    }
    AllocationCounter::disarm();

    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);
}

} // namespace
