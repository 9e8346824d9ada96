#include "MessageLoop.h"

// JUCE's own step of the Linux run loop.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace zelto::test
{

bool dispatchOneMessage()
{
    return juce::dispatchNextMessageOnSystemQueue (true);
}

void pumpMessagesFor (juce::uint32 ms)
{
    const auto end = juce::Time::getMillisecondCounter() + ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (! dispatchOneMessage())
            juce::Thread::sleep (1);
}

} // namespace zelto::test
