/*
 * Checks the previews that voiceWave renders from a request of the form voice|id=value,id=value
 * and a point count, mostly by their length in milliseconds. The preview keeps parameter values
 * from one call to the next, so the order of calls within a test matters. The test framework
 * builds a new fixture, and with it a new preview, for each test, so nothing carries over between
 * tests.
 */
#include "VoicePreview.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zelto;

class Preview : public ::testing::Test
{
protected:
    VoicePreview preview;
};

TEST_F (Preview, AudibleLengthsAtTheDefaults)
{
    struct Case
    {
        const char* request;
        double ms;
    };
    const Case cases[] = { { "0|", 178.5 }, { "1|", 101.0 }, { "3|", 104.5 }, { "4|", 592.3 }, { "6|", 32.4 } };
    for (const auto& c : cases)
        EXPECT_NEAR (preview.voiceWave (c.request, 100).ms, c.ms, 0.15) << c.request;
}

TEST_F (Preview, TwoPointsCoverTheWholeHitAndTouchThePeak)
{
    const auto w = preview.voiceWave ("0|", 2);
    ASSERT_EQ (w.y.size(), 4u);
    const bool touches = std::any_of (w.y.begin(), w.y.end(), [] (double v) { return v == 1.0 || v == -1.0; });
    EXPECT_TRUE (touches);
    for (size_t j = 0; j < 2; ++j)
        EXPECT_GE (w.y[2 * j], w.y[2 * j + 1]);
}

TEST_F (Preview, LevelInTheSpecIsOverriddenAndAssignmentsApply)
{
    const auto quiet = preview.voiceWave ("0|bd_level=0", 50);
    EXPECT_GT (quiet.ms, 100.0);
    EXPECT_TRUE (std::any_of (quiet.y.begin(), quiet.y.end(), [] (double v) { return v != 0.0; }));

    // With default values voice 0 lasts 178.5 ms, so only an applied bd_decay can bring the length
    // above 400 ms.
    const auto longer = preview.voiceWave ("0|bd_decay=127,junk,nope=3,bd_tune=64", 50);
    EXPECT_GT (longer.ms, 400.0) << "malformed items are skipped, the rest apply";
}

TEST_F (Preview, BadArgumentsRenderNothing)
{
    // The accepted counts run from 2 to 2000, both of which other tests use, so 1 and 2001 are the
    // nearest refused ones.
    for (int points : { 1, 2001, 0, -5 })
    {
        const auto w = preview.voiceWave ("0|", points);
        EXPECT_EQ (w.ms, 0.0);
        EXPECT_TRUE (w.y.empty());
    }
    // The second number does not fit a 32-bit int. The third has no bar and must be read whole,
    // since taking its first digit alone would render voice 1.
    for (const char* request : { "14|", "99999999999|", "140" })
    {
        const auto w = preview.voiceWave (request, 10);
        EXPECT_EQ (w.ms, 0.0) << request;
        EXPECT_TRUE (w.y.empty()) << request;
    }
    EXPECT_NEAR (preview.voiceWave ("x|", 10).ms, 178.5, 0.15) << "no digits reads as voice 0";
    EXPECT_NEAR (preview.voiceWave ("4", 10).ms, 592.3, 0.15) << "the bar may be missing";
}

TEST_F (Preview, LongCymbalIsCappedAtTwoSecondsAndShortClavesAtThirtyMilliseconds)
{
    EXPECT_EQ (preview.voiceWave ("4|cy_decay=127", 10).ms, 2000.0);
    EXPECT_NEAR (preview.voiceWave ("6|cl_decay=0", 10).ms, 30.0, 0.01);
}

TEST_F (Preview, SameCallTwiceGivesTheSameResultAndValuesCarryOver)
{
    // The first call sets the decay, the second has to inherit it, and the third puts the default
    // back, which changes the length.
    const auto a = preview.voiceWave ("5|ma_decay=90", 300);
    const auto b = preview.voiceWave ("5|", 300);
    EXPECT_EQ (a.y, b.y) << "unmentioned parameters keep what the last call gave them";
    EXPECT_EQ (a.ms, b.ms);
    const auto c = preview.voiceWave ("5|ma_decay=default", 300);
    EXPECT_NE (a.ms, c.ms);
}

TEST_F (Preview, ManyPointsShareSamplesAndValuesAreRoundedToThousandths)
{
    const auto w = preview.voiceWave ("6|cl_decay=0", 2000); // 1323 samples for 2000 points
    ASSERT_EQ (w.y.size(), 4000u);
    for (double v : w.y)
    {
        EXPECT_LE (std::fabs (v), 1.0);
        // The product can miss a whole number by a floating-point error, hence the small
        // tolerance.
        EXPECT_NEAR (v * 1000.0, std::round (v * 1000.0), 1e-6);
    }
}
