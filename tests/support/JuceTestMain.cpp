// main for tests that use JUCE: a message manager exists (the parameter tree's timers need one; no
// display is opened), and a failed jassert (logged, since JUCE only logs assertions) fails the running
// test.

#include <gtest/gtest.h>

#include <cstdlib>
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
    // Without a DISPLAY, JUCE would try ":0.0", which may be the virtual display of another test
    // running at the same time and gone a moment later. Tests that need a display start their own
    // and set DISPLAY before JUCE first connects; the others get none.
    setenv ("DISPLAY", ":32766", 0);
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialised;
    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
