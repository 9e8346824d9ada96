// main for tests that use JUCE: a message manager exists (the parameter tree's timers need one; no
// display is opened), and a failed jassert (logged, since JUCE only logs assertions) fails the running
// test.

#include "NoDisplay.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class AssertionsFailTests : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.contains ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
        else
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
    }
};
} // namespace

int main (int argc, char** argv)
{
    // Whatever display the caller has is not the tests': those that need one start their own
    // (VirtualDisplay.h) and set DISPLAY before JUCE first connects; the others get none.
    zelto::test::useNoDisplay();
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialised;
    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
