// The X server's events that Xlib has read ahead, and JUCE's run loop would not see, handed to JUCE. Compiled
// on its own: Xlib's macros (None, Bool, Status...) must not reach the tests' sources.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "UiTestEnvironment.h"

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
::Display* displayOfJuce()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

void deliverQueuedEvents(::Display* display, bool afterRoundTrip)
{
    auto* x = juce::X11Symbols::getInstance();
    int waiting = 0;
    int connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (afterRoundTrip)
            x->xSync(display, False);
        // QueuedAlready: only what Xlib holds, without reading the connection (JUCE's own poll does that).
        waiting = x->xEventsQueued(display, QueuedAlready);
        connection = x->xConnectionNumber(display);
    }
    // JUCE's callback for the connection drains Xlib's queue and returns once it is empty, whether or not the
    // connection was readable.
    if (waiting > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
}
} // namespace

void deliverEventsReadAheadFromTheWindowSystem()
{
    if (auto* display = displayOfJuce())
        deliverQueuedEvents(display, false);
}

void deliverEverythingTheWindowSystemSent()
{
    if (auto* display = displayOfJuce())
        deliverQueuedEvents(display, true);
}

} // namespace Vostrelle::Quillmere::UI::Testing
