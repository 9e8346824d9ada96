#pragma once

// A processor with an empty pattern and a home folder of its own, a file exchange on a scripted
// chooser, and the tools the exchange tests share: parameters in their own units, lanes, the
// message loop, and sox as a WAV reader that shares no code with the program.

#include "FileExchange.h"
#include "MessageLoop.h"
#include "PresetFiles.h"
#include "ScriptedChoosers.h"
#include "UserFiles.h"
#include "ZeltoProcessor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace zelto::test
{

// What sox makes of a WAV file.
struct SoxInfo
{
    juce::String rate, channels, frames, bits, encoding;
};
SoxInfo soxInfo (const juce::File& wav);
// The samples of a WAV file as sox decodes them, interleaved; empty when sox fails.
std::vector<float> soxSamples (const juce::File& wav);

class ExchangeTest : public ::testing::Test
{
protected:
    ZeltoProcessor processor;
    std::shared_ptr<ChooserScript> script = std::make_shared<ChooserScript>();
    std::unique_ptr<FileExchange> exchange = std::make_unique<FileExchange> (processor, std::make_unique<ScriptedChoosers> (script));
    std::vector<juce::var> replies;
    juce::File elsewhere = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Elsewhere");

    void SetUp() override
    {
        settingsFolder().deleteRecursively();
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).deleteRecursively();
        elsewhere.deleteRecursively();
        ASSERT_TRUE (elsewhere.createDirectory().wasOk());
        clearPattern (processor);
    }

    void run (std::initializer_list<juce::var> args)
    {
        juce::Array<juce::var> list (args);
        exchange->run (juce::var (list), [this] (const juce::var& reply) { replies.push_back (reply); });
    }

    juce::String lastMsg() const
    {
        return replies.empty() ? juce::String ("(no reply)") : replies.back().getProperty ("msg", "(no msg)").toString();
    }

    ChooserScript::Request& lastRequest()
    {
        if (script->requests.empty())
        {
            ADD_FAILURE() << "no chooser was opened";
            static ChooserScript::Request none;
            return none;
        }
        return script->requests.back();
    }

    juce::File fileElsewhere (const juce::String& name, const juce::String& content) const
    {
        auto file = elsewhere.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (content, false, false, "\n"));
        return file;
    }

public:
    static void clearPattern (ZeltoProcessor& p);
    static void setLane (ZeltoProcessor& p, int lane, std::initializer_list<int> steps, int length = 16);
    static float raw (ZeltoProcessor& p, const juce::String& id);
    static void setRaw (ZeltoProcessor& p, const juce::String& id, float value);
};

} // namespace zelto::test
