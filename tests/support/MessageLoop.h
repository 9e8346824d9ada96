#pragma once

// Letting posted messages run in a test. The test main's thread is the message thread and JUCE is
// built without modal loops, so a test steps JUCE's own run loop itself.

#include <juce_events/juce_events.h>

namespace zelto::test
{

// Lets one posted message run, if there is one.
bool dispatchOneMessage();

// Runs the message loop until done() holds; false when it did not within timeoutMs.
template <typename Predicate>
bool pumpMessagesUntil (Predicate done, juce::uint32 timeoutMs = 60000)
{
    const auto giveUp = juce::Time::getMillisecondCounter() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > giveUp)
            return false;
        if (! dispatchOneMessage())
            juce::Thread::sleep (1);
    }
    return true;
}

// Runs whatever is posted now (and what that posts) for a short while.
void pumpMessagesFor (juce::uint32 ms);

} // namespace zelto::test
