#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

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

// Runs the message loop until every message posted before the call has been delivered: a marker posted now
// arrives after them, JUCE's queue keeping their order. True when it arrived within the bound.
inline bool deliverPostedMessages(int maximumRounds = 2000)
{
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([arrived] { *arrived = true; });
    return pumpMessagesUntil([&] { return arrived->load(); }, maximumRounds);
}

} // namespace Vostrelle::Quillmere::UI::Testing
