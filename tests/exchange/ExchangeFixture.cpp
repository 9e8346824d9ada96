/*
 * Runs the sox command line tools as child processes, and edits lanes and parameters of a
 * processor for the tests. A tool that cannot start or exits with an error adds a test failure but
 * does not stop the test, so callers may go on with empty text or samples. Parameter access
 * converts between the normalised 0 to 1 value and the parameter's own units.
 */
#include "ExchangeFixture.h"

#include <cstring>

namespace zelto::test
{

namespace
{
juce::String runTool (const juce::StringArray& command)
{
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "cannot start " << command[0];
        return {};
    }
    // Reading comes before waiting: a child that fills the pipe would block if nobody emptied it.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    if (child.getExitCode() != 0)
        ADD_FAILURE() << command.joinIntoString (" ") << " failed (exit " << int (child.getExitCode()) << ")";
    return output.trim();
}
} // namespace

SoxInfo soxInfo (const juce::File& wav)
{
    const auto path = wav.getFullPathName();
    return { runTool ({ ZELTO_SOXI, "-r", path }), runTool ({ ZELTO_SOXI, "-c", path }), runTool ({ ZELTO_SOXI, "-s", path }),
             runTool ({ ZELTO_SOXI, "-b", path }), runTool ({ ZELTO_SOXI, "-e", path }) };
}

std::vector<float> soxSamples (const juce::File& wav)
{
    const juce::TemporaryFile raw (".f32");
    runTool ({ ZELTO_SOX, wav.getFullPathName(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L",
               raw.getFile().getFullPathName() });
    juce::MemoryBlock bytes;
    if (! raw.getFile().loadFileAsData (bytes))
        return {};
    // The division drops an incomplete last float: 10 bytes give 2 samples.
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

void ExchangeTest::clearPattern (ZeltoProcessor& p)
{
    for (int lane = 0; lane < kVoiceCount; ++lane)
        setLane (p, lane, {});
}

void ExchangeTest::setLane (ZeltoProcessor& p, int lane, std::initializer_list<int> steps, int length)
{
    LaneEdit e;
    e.lane = lane;
    // Steps 0 and 4 give binary 10001. The one is 64 bits wide because steps from 32 up would not
    // fit an int; a step must lie in 0 to 63.
    for (int s : steps)
        e.steps |= std::uint64_t (1) << s;
    e.accents = 0;
    e.length = length;
    e.rate = kRateSixteenth;
    p.sequencer().setLane (e);
}

float ExchangeTest::raw (ZeltoProcessor& p, const juce::String& id)
{
    auto* param = p.parameters().getParameter (id);
    // A fatal assertion needs a void function, so a missing id is recorded here and -1 returned.
    EXPECT_NE (param, nullptr) << id;
    return param != nullptr ? param->convertFrom0to1 (param->getValue()) : -1.0f;
}

void ExchangeTest::setRaw (ZeltoProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

} // namespace zelto::test
