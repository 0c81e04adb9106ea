#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace Vostrelle::Quillmere::UI::Testing
{

// Runs the message loop until `done` holds or `maximumRounds` short rounds have passed; true when it held.
// Messages posted from other threads arrive here; nothing waits on a timer.
inline bool pumpMessagesUntil(const std::function<bool()>& done, int maximumRounds = 200)
{
    for (int round = 0; round < maximumRounds; ++round)
    {
        if (done())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return done();
}

} // namespace Vostrelle::Quillmere::UI::Testing
