#include "processors/ModuleSampleDriver.h"
#include "processors/diffusion/DiffusionTestRig.h"
#include "support/AllocationCounter.h"

#include "processors/diffusion/DiffusorProcessor.h"
#include "processors/diffusion/ModDiffuserProcessor.h"
#include "processors/diffusion/ModDisperserProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Everything these modules do on the audio thread, on a thread standing in for it: runtime snapshots from
// every parameter driven along its pin (as the control runtime and host automation drive them), structural
// ones after the editing thread changed the section count, crossfades of the disperser, DSP resets, and
// the per-sample run with the odd inputs that take the slower paths.
TEST(DiffusionRealTimeSafety, SnapshotsSectionCountChangesAndCrossfadesNeitherAllocateNorFree)
{
    Graph graph;
    graph.setSampleRate(48000.0f);
    auto diffusor = makeModule<DiffusorProcessor>(graph, "DiffusorProcessor");
    auto diffuser = makeModule<ModDiffuserProcessor>(graph, "ModDiffuserProcessor");
    auto disperser = makeModule<ModDisperserProcessor>(graph, "ModDisperserProcessor");
    const std::vector<NodeProcessor*> modules { diffusor.get(), diffuser.get(), disperser.get() };
    std::vector<std::unique_ptr<ModuleSampleDriver>> drivers;
    for (auto* module : modules)
    {
        graph.addNode(module->shared_from_this());
        drivers.push_back(std::make_unique<ModuleSampleDriver>(*module));
    }
    setParameter(*disperser, "motion", static_cast<float>(ModDisperserCrossfade));
    const GraphEngineValues engine;
    const float inputs[] = { 0.5f, -2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 3.0e38f, 100.0f };

    std::size_t allocations = 0;
    std::size_t deallocations = 0;
    int crossfades = 0;
    for (const int sections : { 3, 32, 2, 17 })
    {
        // The editing thread changes the count; the lines for it are made there.
        diffusor->setPinFamilySize("delays", sections);
        diffuser->setPinFamilySize("delays", sections);

        std::thread audio([&] {
            AllocationCounter::arm();
            for (std::size_t m = 0; m < modules.size(); ++m)
            {
                auto& module = *modules[m];
                for (int n = 0; n < 600; ++n)
                {
                    const float x = inputs[static_cast<std::size_t>(n) % std::size(inputs)];
                    drivers[m]->run({ x }, { n % 3 == 0 ? -x : 0.25f });
                    crossfades += m == 2 && disperser->crossfading && disperser->crossfadeCounter == 1 ? 1 : 0;
                    if (n == 300)
                        module.resetDsp(&engine);
                    if (n == 450)
                        module.reset();
                    if (n % 100 == 50)
                        for (const auto& id : module.parameters.parameterOrder)
                        {
                            auto* parameter = module.parameters.find(id);
                            const bool high = n % 200 == 50;
                            if (parameter->type == ParameterType::Float)
                                module.setParameterFloat(parameter, high ? parameter->maximum : parameter->minimum,
                                                         high ? ParameterChangeDriven : ParameterChangeHostAutomation);
                            else if (id == "stages")
                                module.setParameterInt(parameter, high ? 128 : 30, ParameterChangeDriven);
                        }
                }
            }
            AllocationCounter::disarm();
            allocations += AllocationCounter::allocations();
            deallocations += AllocationCounter::deallocations();
        });
        audio.join();
        EXPECT_EQ(diffusor->activeSections, sections);
        EXPECT_EQ(diffusor->bank->lines.size(), static_cast<std::size_t>(sections));
        EXPECT_EQ(diffuser->activeSections, sections);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
    EXPECT_GT(crossfades, 4);
}

// The section-count change on its own: the audio thread takes the new lines and frees nothing; the lines
// it gave back are freed by the editing thread's next preparation.
TEST(DiffusionRealTimeSafety, LinesForANewSectionCountAreMadeAndFreedOffTheAudioThread)
{
    DiffusionRig<DiffusorProcessor> rig("DiffusorProcessor", 96000.0f);
    auto& diffusor = *rig.module;
    rig.render(noise(2000, 5));
    const auto* before = diffusor.bank.get();

    diffusor.setPinFamilySize("delays", 9);
    HostBuffers buffers(1, 1, 64);
    AllocationCounter::arm();
    buffers.render(*rig.chain, 0, 64);
    AllocationCounter::disarm();
    const auto& out = buffers.outputs[0];
    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);
    EXPECT_NE(diffusor.bank.get(), before);
    EXPECT_EQ(diffusor.bank->lines.size(), 9u);
    EXPECT_EQ(diffusor.bank->lines.front().length, DelayLineBank::lineLengthFor(660.0f, 96000.0f));
    for (std::size_t i = RuntimeSnapshotPath::samplesBetweenApplications; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "the new lines are silent";
}

} // namespace
