// The GPU canvas reads the node and pin components on its own thread while it holds the view's lock; the
// message thread rebuilds pins meanwhile. The test command also runs this in a ThreadSanitizer build.

#include "GraphViewTestSupport.h"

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
