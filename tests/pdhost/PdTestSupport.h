#pragma once

#include "pdhost/PdPatchProcessor.h"

#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

inline std::shared_ptr<Processors::PdPatchProcessor> addPdModule(GraphCore::Graph& graph)
{
    auto module = std::dynamic_pointer_cast<Processors::PdPatchProcessor>(
        GraphCore::createProcessorByType(&graph, "PdPatchProcessor"));
    EXPECT_NE(module, nullptr);
    if (module != nullptr)
        graph.addNode(module);
    return module;
}

// A Pure Data module driven sample by sample as the chain drives it, with the test thread as its audio
// thread. Compiles finish on their own threads and reach it through the compile service, so waiting for
// one means processing until it arrives.
struct PdDriver
{
    explicit PdDriver(Processors::PdPatchProcessor& pdModule) : module(pdModule), driver(pdModule) {}

    // One sample: the audio inputs, then the modulation inputs; gives audio output 0.
    float run(std::initializer_list<float> audio, std::initializer_list<float> modulation = {})
    {
        return driver.run(audio, modulation);
    }

    // Processes silence until a compiled patch runs, or a compile fails; false on a time-out.
    bool runUntilRunning(std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until)
        {
            for (int i = 0; i < 64; ++i)
            {
                run({ 0.0f });
                if (module.isRunningPatch())
                    return true;
            }
            if (module.hasCompileFailed())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Processes until the compile under way has finished either way and the audio thread has taken its
    // result; false on a time-out.
    bool runUntilSettled(std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until)
        {
            const bool settled = module.getStatusText() != "Compiling..." && ! module.isCompilePending();
            for (int i = 0; i < 64; ++i)
                run({ 0.0f });
            if (settled)
            {
                // What was published is taken at a block start; a patch that compiled then runs.
                while (! module.isRunningPatch() && ! module.hasCompileFailed() && std::chrono::steady_clock::now() < until)
                    for (int i = 0; i < 64; ++i)
                        run({ 0.0f });
                for (int i = 0; i < 256; ++i)
                    run({ 0.0f });
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    Processors::PdPatchProcessor& module;
    ModuleSampleDriver driver;
};

// A one-line Pure Data patch of a canvas and the given object and connect lines.
inline std::string pdPatch(std::initializer_list<const char*> lines)
{
    std::string text = "#N canvas 0 0 450 300 10;\n";
    for (const auto* line : lines)
        text += std::string(line) + "\n";
    return text;
}

} // namespace Vostrelle::Quillmere::Testing
