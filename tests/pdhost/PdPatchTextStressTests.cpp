#include "pdhost/PdPatchProcessor.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Vostrelle;

// Another thread (a compile, an editor) copies the patch and status texts while the message thread applies
// new ones: each copy is one whole text. Run in the thread-sanitizer build too.
TEST(PdHostStress, PatchAndStatusTextsAreCopiedWholeWhileTheMessageThreadApplies)
{
    GraphCore::Graph graph;
    auto module = std::dynamic_pointer_cast<Quillmere::Processors::PdPatchProcessor>(
        GraphCore::createProcessorByType(&graph, "PdPatchProcessor"));
    ASSERT_NE(module, nullptr);
    graph.addNode(module);

    const std::string shortPatch = "#N canvas 0 0 1 1 10;\n";
    const std::string longPatch(4096, 'x');
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::thread reader([&] {
        while (! done.load())
        {
            const auto patch = module->getPatchText();
            if (patch != shortPatch && patch != longPatch && patch != Quillmere::Processors::PdPatchProcessor::defaultPatchText)
                ++torn;
            const auto status = module->getStatusText();
            if (status != "Ready" && status != "Compiling..." && status != "Not compiled")
                ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i)
        module->applyPatchAndManifest(i % 2 == 0 ? shortPatch : longPatch, module->getManifestText(), i % 3 == 0);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
