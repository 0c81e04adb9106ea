// The GPU canvas reads the node and pin components on its own thread while it holds the view's lock; the
// message thread rebuilds pins meanwhile. The test command also runs this in a ThreadSanitizer build.

#include "GraphViewTestSupport.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using namespace Vostrelle::GraphCore;

namespace
{

TEST(GraphViewStress, PinRebuildsAreNeverSeenHalfDone)
{
    GraphWithStates patch;
    const auto module = patch.add("Mixer", { 0.0f, 0.0f });
    const auto view = makeEditGraphView(patch);
    auto& node = *view->getNodeComponent(module->uuid);

    std::atomic<bool> stop { false };
    std::atomic<long> framesRead { 0 };
    std::thread frames([&] {
        while (! stop.load())
        {
            const juce::ScopedLock lock(view->getViewLock());
            int kinds = 0;
            for (const auto* pins : { &node.inputPins, &node.outputPins })
                for (const auto* pin : *pins)
                    kinds += pin->pin.kind + pin->getBounds().getHeight();
            if (kinds >= 0)
                ++framesRead;
        }
    });

    // A loaded machine may start the reader late: the writes begin once it reads.
    while (framesRead.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 300; ++i)
    {
        if (i % 3 == 0)
            module->addNamedInputPin(PinKindAudio, "in" + std::to_string(i), "In");
        module->onPinLayoutChanged();
    }
    stop = true;
    frames.join();
    EXPECT_GT(framesRead.load(), 0);
    EXPECT_EQ(node.inputPins.size(), module->inputPins.size());
}

} // namespace

namespace
{

// The canvas's frame reads the front panel and module names under the view's lock while the message
// thread adds controls and renames the module they name.
TEST(GraphViewStress, FrontPanelAddsAndRenamesAreMadeUnderTheViewLock)
{
    GraphWithStates patch;
    auto module = createProcessorByType(&patch.graph, "ConstantProcessor");
    ASSERT_NE(module, nullptr);
    module->name = "Level";
    patch.graph.addNode(module);
    patch.place(module, { 0.0f, 0.0f });
    const auto view = makeEditGraphView(patch);
    Vostrelle::Quillmere::Serialization::FrontPanelModel panel;
    view->setFrontPanelModel(&panel);
    view->getNodeComponent(module->uuid)->selected = true;

    std::atomic<bool> stop { false };
    std::atomic<long> framesRead { 0 };
    std::thread frames([&] {
        while (! stop.load())
        {
            const juce::ScopedLock lock(view->getViewLock());
            std::size_t length = module->name.size();
            for (const auto& item : panel.items)
                length += static_cast<std::size_t>(item.id.length() + item.targetNodeName.length());
            if (length > 0)
                ++framesRead;
        }
    });

    while (framesRead.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
    {
        view->addFrontPanelControls("main");
        view->renameNode(*module, "Level" + std::to_string(i));
    }
    stop = true;
    frames.join();
    EXPECT_GT(framesRead.load(), 0);
    ASSERT_EQ(panel.items.size(), 1u);
    EXPECT_EQ(panel.items.front().id, "fp-level199-value");
}

} // namespace
