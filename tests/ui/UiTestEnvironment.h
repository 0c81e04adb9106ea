#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace Vostrelle::Quillmere::UI::Testing
{

// Hands JUCE the X server's events that Xlib has already read from the connection; how many there were.
// JUCE reads the server's events when the connection turns readable, and a round trip on another thread
// (the OpenGL thread's, every frame) can read them first, leaving nothing to make the connection readable
// until the server sends more: a pointer motion could wait there for ever. No-op without a display.
int deliverEventsReadAheadFromTheWindowSystem();

// Hands JUCE every event the X server has sent for the requests made so far: a round trip to the server
// brings them all into Xlib's queue first. No-op without a display.
void deliverEverythingTheWindowSystemSent();

// One short round of the message loop, as a host's run loop would turn it, events read ahead included.
inline void runOneMessageRound()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    deliverEventsReadAheadFromTheWindowSystem();
}

// Runs the message loop until `done` holds or `maximumRounds` short rounds have passed; true when it held.
// Messages posted from other threads arrive here; nothing waits on a timer.
inline bool pumpMessagesUntil(const std::function<bool()>& done, int maximumRounds = 200)
{
    for (int round = 0; round < maximumRounds; ++round)
    {
        if (done())
            return true;
        runOneMessageRound();
    }
    return done();
}

// Runs the message loop until `done` holds or `bound` of wall-clock time has passed; true when it held. For
// what the X server or another thread brings, whose delay under load no count of rounds bounds.
inline bool pumpMessagesWithin(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        runOneMessageRound();
    }
    return true;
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
