// main for tests that use JUCE: a failed jassert (logged, since JUCE only logs assertions) fails the
// running test.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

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
    ::testing::InitGoogleTest (&argc, argv);
    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
