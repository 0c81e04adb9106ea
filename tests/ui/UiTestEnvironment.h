#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace Vostrelle::Quillmere::UI::Testing
{

// Hands JUCE the X server's events that Xlib has already read from the connection. JUCE reads the server's
// events when the connection turns readable, and a round trip made meanwhile (the OpenGL thread's, a pointer
// query on the message thread) can read them first into Xlib's queue, leaving nothing to make the connection
// readable until the server sends more: under load a pointer motion waited there for good. No-op without a
// display.
void deliverEventsReadAheadFromTheWindowSystem();

// Hands JUCE every event the X server has sent for the requests made so far: a round trip to the server
// brings them all into Xlib's queue first. No-op without a display.
void deliverEverythingTheWindowSystemSent();

// One short round of the message loop, as a host's run loop would turn it, events read ahead included.
inline void runOneMessageRound()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    deliverEventsReadAheadFromTheWindowSystem();
}

// How long a wait for a condition may take before it counts as failed: generous, since under load the X
// server, the OpenGL thread and posted messages are late by no fixed number of rounds.
inline constexpr std::chrono::seconds conditionBound { 30 };

// Runs the message loop until `done` holds or `conditionBound` has passed; true when it held. Messages
// posted from other threads and the X server's events arrive here; nothing waits on a timer.
inline bool pumpMessagesUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + conditionBound;
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        runOneMessageRound();
    }
    return true;
}

// Runs the message loop until `done` holds or `rounds` short rounds have passed; true when it held. For a
// test that paces its own steps by rounds, not for a wait.
inline bool pumpMessagesUntil(const std::function<bool()>& done, int rounds)
{
    for (int round = 0; round < rounds; ++round)
    {
        if (done())
            return true;
        runOneMessageRound();
    }
    return done();
}

// Runs the message loop until every message posted before the call has been delivered: a marker posted now
// arrives after them, JUCE's queue keeping their order. True when it arrived within the bound.
inline bool deliverPostedMessages()
{
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([arrived] { *arrived = true; });
    return pumpMessagesUntil([&] { return arrived->load(); });
}

} // namespace Vostrelle::Quillmere::UI::Testing
