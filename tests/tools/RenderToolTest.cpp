// zelto-render as a user runs it: arguments, messages, exit status and the file it writes.

#include "Denormals.h"
#include "DrumEngine.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace zelto;

namespace
{
class RenderTool : public ::testing::Test
{
protected:
    std::string dir;

    void SetUp() override
    {
        char pattern[] = "/tmp/zelto-render-test-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override { std::system (("rm -rf '" + dir + "'").c_str()); }

    // Runs the tool; returns its exit status, standard error in `err`.
    int run (const std::string& args, std::string& err)
    {
        const std::string errFile = dir + "/stderr.txt";
        const std::string cmd = "cd '" + dir + "' && '" ZELTO_RENDER_PATH "' " + args + " >/dev/null 2>'" + errFile + "'";
        const int status = std::system (cmd.c_str());
        std::ifstream in (errFile);
        std::stringstream s;
        s << in.rdbuf();
        err = s.str();
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    bool exists (const std::string& name) const { return access ((dir + "/" + name).c_str(), F_OK) == 0; }
};
} // namespace

TEST_F (RenderTool, BadArgumentsGiveAMessageAndStatusTwoAndNoFile)
{
    struct Case
    {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        { "--set nope=3", "unknown parameter 'nope'" },
        { "--set bd_tune", "--set needs ID=VALUE" },
        { "--set bd_tune=loud", "bad value 'loud' for bd_tune" },
        { "--set bd_tune=128", "bad value '128' for bd_tune" },
        { "--set dly_time=1/5", "bad value '1/5' for dly_time" },
        { "--set dly_bpm=20", "dly_bpm must be a tempo above 20" },
        { "--hit 10:xx:100", "unknown voice 'xx'" },
        { "--hit 10:sd", "--hit needs SAMPLE:VOICE:VELOCITY" },
        { "--hit -5:sd:100", "bad sample position" },
        { "--hit 10:sd:0", "velocity must be 1 .. 127" },
        { "--hit 10:sd:128", "velocity must be 1 .. 127" },
        { "--hit 88200:sd:100 --seconds 1", "past the end of the render (44100 samples)" },
        { "--seconds 0", "--seconds must be above 0" },
        { "--seconds", "--seconds needs a value" },
        { "--bogus", "unknown argument '--bogus'" },
    };
    for (const auto& c : cases)
    {
        std::string err;
        EXPECT_EQ (run ("-o out.wav " + std::string (c.args), err), 2) << c.args;
        EXPECT_NE (err.find (c.message), std::string::npos) << c.args << "\n" << err;
        EXPECT_FALSE (exists ("out.wav")) << c.args;
    }
}

TEST_F (RenderTool, RendersTheSameSamplesAsTheEngine)
{
    std::string err;
    ASSERT_EQ (run ("--set sd_rev=100 --set dly_time=1/16 --set sd_dly=default --hit 1000:sd:127 --hit 30:bd:90 "
                    "--hit 1000:hh:64 --seconds 0.5 -o take.wav",
                    err),
               0)
        << err;
    FloatWav wav;
    ASSERT_TRUE (readFloatWav (dir + "/take.wav", wav));
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.sampleRate, 44100);
    ASSERT_EQ (wav.samples.size(), 2u * 22050u);

    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    engine->setParameter ("sd_rev", "100");
    engine->setParameter ("dly_time", "2");
    engine->setParameter ("sd_dly", "default");
    engine->reset();
    std::vector<float> l (22050), r (22050);
    engine->renderStereo (l.data(), r.data(), 30);
    engine->trigger (0, 90, 1.0f);
    engine->renderStereo (l.data() + 30, r.data() + 30, 970);
    engine->trigger (1, 127, 1.0f);
    engine->trigger (3, 64, 1.0f);
    engine->renderStereo (l.data() + 1000, r.data() + 1000, 21050);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ (wav.samples[2 * i], l[i]) << i;
        ASSERT_EQ (wav.samples[2 * i + 1], r[i]) << i;
    }
    EXPECT_EQ (wav.samples[0], 0.0f);
}

TEST_F (RenderTool, WithoutHitsPlaysEveryVoiceOnce)
{
    std::string err;
    ASSERT_EQ (run ("-o demo.wav", err), 0) << err;
    FloatWav wav;
    ASSERT_TRUE (readFloatWav (dir + "/demo.wav", wav));
    const size_t spacing = 13230; // 0.3 s
    for (size_t v = 0; v < 14; ++v)
    {
        float peak = 0.0f;
        for (size_t i = v * spacing; i < v * spacing + 2000; ++i)
            peak = std::max (peak, std::fabs (wav.samples[2 * i]));
        EXPECT_GT (peak, 0.05f) << "voice " << v;
    }
}
