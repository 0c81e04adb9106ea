// The process-wide knob settings: written on the message thread while the canvas's knobs read them on the
// OpenGL thread. Named for the thread-sanitizer run's filter.

#include "ui/editors/GlobalKnobSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Vostrelle::Quillmere::UI;

TEST(GraphViewStress, KnobSettingsAreReadWhileTheMessageThreadWritesThem)
{
    std::atomic<bool> stop { false };
    std::atomic<int> outOfRange { 0 };
    std::thread reader([&] {
        while (! stop.load())
        {
            const float fine = getGlobalFineTuningFactor();
            const float wheel = getGlobalKnobWheelSensitivity();
            (void) getGlobalLinearKnobDrag();
            if (fine < 0.01f || fine > 1.0f || wheel < 0.01f || wheel > 0.5f)
                outOfRange.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000; ++i)
    {
        setGlobalFineTuningFactor(static_cast<float>(i % 150) * 0.01f);
        setGlobalKnobWheelSensitivity(static_cast<float>(i % 70) * 0.01f);
        setGlobalLinearKnobDrag(i % 2 == 0);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(outOfRange.load(), 0);

    setGlobalFineTuningFactor(0.1f);
    setGlobalKnobWheelSensitivity(0.1f);
    setGlobalLinearKnobDrag(false);
}
