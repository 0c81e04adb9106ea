/*
 * Runs mixers, switches and a crossfader through their audio-thread work while an allocation
 * counter is armed, and expects no allocation and no deallocation. Creating, resizing and binding
 * a module happens outside the counted span. Inside it come the resets, the parameter changes and
 * runSamples, which feeds the module directly instead of going through the driver.
 */
#include "processors/ModuleSampleDriver.h"
#include "support/AllocationCounter.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Opens the audio frame and the control frame before adding inputs to them, and updates the
// control rate after the sample is processed. The loops go by the module's current input counts,
// so a resized family is fed in full.
void runSamples(NodeProcessor& module, int count)
{
    // NaN and 3.0e38 reach the unusual paths: two inputs at 3.0e38 already add up to more than the
    // largest float, about 3.4e38.
    const float inputs[] = { 0.5f, -2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 3.0e38f };
    for (int n = 0; n < count; ++n)
    {
        const float x = inputs[static_cast<std::size_t>(n) % std::size(inputs)];
        module.beginAudioSample();
        for (std::size_t i = 0; i < module.audioInputs.size(); ++i)
            module.addAudioInput(static_cast<int>(i), x);
        module.beginControlSample();
        for (std::size_t i = 0; i < module.controlInputs.size(); ++i)
            module.addControlInput(static_cast<int>(i), -x);
        module.processSample();
        module.updateControlRate();
    }
}

// Everything the audio thread does with these modules: resets, parameters driven by the control runtime
// (a new selection, a new gain or pan), and the per-sample run, once as bound and again right after the
// family was resized on this thread, before any new binding.
TEST(MixersAndSwitchesRealTimeSafety, AudioThreadOperationsNeitherAllocateNorFree)
{
    struct Case
    {
        const char* typeId;
        const char* familyName;
    };
    const Case cases[] = { { "MixerProcessor", "inputs" },       { "StereoMixerProcessor", "inputs" },
                           { "SurroundMixerProcessor", "inputs" }, { "InputSwitchProcessor", "inputs" },
                           { "OutputSwitchProcessor", "outputs" }, { "CrossfadeProcessor", nullptr } };

    Graph graph;
    const GraphEngineValues engine;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typeId);
        auto module = createProcessorByType(&graph, c.typeId);
        ASSERT_NE(module, nullptr);
        if (c.familyName != nullptr)
            module->setPinFamilySize(c.familyName, 6);
        ModuleSampleDriver driver(*module);

        // The driver was bound at size 6; the family then grows to 9 and shrinks to 3 under that
        // same binding. The crossfader has no family and just repeats the run.
        for (const int familySize : { 6, 9, 3 })
        {
            if (c.familyName != nullptr)
                module->setPinFamilySize(c.familyName, familySize);
            // Gathered anew for each size, and before arming, because filling the vector
            // allocates.
            std::vector<Parameter*> parameters;
            for (const auto& id : module->parameters.parameterOrder)
                parameters.push_back(module->parameters.find(id));

            AllocationCounter::arm();
            module->resetDsp(&engine);
            module->reset();
            runSamples(*module, 100);
            for (auto* parameter : parameters)
            {
                module->setParameterFloat(parameter, parameter->maximum, ParameterChangeDriven);
                runSamples(*module, 50);
                module->setParameterFloat(parameter, parameter->minimum, ParameterChangeHostAutomation);
                runSamples(*module, 1000);
            }
            // Disarmed before the checks, since a failure message may allocate.
            AllocationCounter::disarm();

            EXPECT_EQ(AllocationCounter::allocations(), 0u) << "family size " << familySize;
            EXPECT_EQ(AllocationCounter::deallocations(), 0u) << "family size " << familySize;
        }
    }
}

} // namespace
