/*
 * Checks the sequencer's plain state and the functions that work on it: the defaults, the rate
 * table, sanitise and the export of a pattern. Each test builds its own SequencerState, changes a
 * few fields, runs one function and compares the result, so the tests share nothing and can run in
 * any order. Where many inputs matter, a local table of cases is looped over, with SCOPED_TRACE
 * naming the row in a failure message.
 */
#include "SequencerState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace zelto
{
namespace
{

TEST (SequencerState, DefaultsAreEmptySixteenStepLanesOfSixteenthsAt120Bpm)
{
    const SequencerState s;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        EXPECT_EQ (s.lane[v], 0u);
        EXPECT_EQ (s.length[v], 16);
        EXPECT_EQ (s.rate[v], kRateSixteenth);
        // The first and last entries stand for the whole array: step 63 lies beyond the default
        // length of 16, so lengthening a lane later brings in steps that already have a usable
        // velocity.
        EXPECT_EQ (s.vel[v][0], 110);
        EXPECT_EQ (s.vel[v][63], 110);
        EXPECT_EQ (s.fillVel[v][15], 110);
    }
    EXPECT_EQ (s.bpm, 120.0);
    EXPECT_EQ (s.swing, 0.5);
    EXPECT_EQ (s.accentAmount, 0.5);
    EXPECT_TRUE (s.enabled);
    EXPECT_FALSE (s.playing);
}

TEST (RateTable, BeatsPerStepAndSwingFollowTheNoteValues)
{
    struct Case
    {
        int index;
        double beats;
        bool swung;
    };
    // Rows 0 to 5 are the whole table; only the 1/2, 1/4 and 1/8 beat steps swing, while quarters
    // and triplets stay straight. The last two rows hold an index outside the table to its nearest
    // end: -4 reads entry 0 and 9 reads entry 5.
    const Case cases[] = { { 0, 1.0, false },      { 1, 0.5, true },        { 2, 1.0 / 3.0, false },
                           { 3, 0.25, true },      { 4, 1.0 / 6.0, false }, { 5, 0.125, true },
                           { -4, 1.0, false },     { 9, 0.125, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.index);
        EXPECT_DOUBLE_EQ (rateAt (c.index).beatsPerStep, c.beats);
        EXPECT_EQ (rateAt (c.index).swung, c.swung);
    }
}

// Each case damages one field and says what sanitising must make of it.
TEST (Sanitise, RepairsEveryFieldIntoItsRange)
{
    // Non-finite values need rows of their own: NaN compares false with both limits, so a plain
    // clamp would let it through. Infinity is expected to give the default as well, not the upper
    // limit: tempo 1000 becomes 300, but infinite tempo becomes 120.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        std::function<void (SequencerState&)> damage;
        std::function<bool (const SequencerState&)> repaired;
    };
    // Finite numbers out of range go to the nearest limit, while masks lose only their stray bits.
    // Accents 0b1111 over lane 0b0101 leave 0b0101, as an accent may exist only on a step that is
    // set. Solo and mute masks keep bits 0 to 13, so 0xc001 loses bits 14 and 15 and leaves
    // 0x0001.
    const Case cases[] = {
        { "length 0 becomes 1", [] (auto& s) { s.length[3] = 0; }, [] (auto& s) { return s.length[3] == 1; } },
        { "negative length becomes 1", [] (auto& s) { s.length[3] = -7; }, [] (auto& s) { return s.length[3] == 1; } },
        { "length 100 becomes 64", [] (auto& s) { s.length[13] = 100; }, [] (auto& s) { return s.length[13] == 64; } },
        { "rate 9 becomes 5", [] (auto& s) { s.rate[2] = 9; }, [] (auto& s) { return s.rate[2] == 5; } },
        { "rate -1 becomes 0", [] (auto& s) { s.rate[2] = -1; }, [] (auto& s) { return s.rate[2] == 0; } },
        { "accents outside the lane are dropped",
          [] (auto& s) { s.lane[1] = 0b0101; s.accent[1] = 0b1111; },
          [] (auto& s) { return s.accent[1] == 0b0101u; } },
        { "fill accents outside the fill are dropped",
          [] (auto& s) { s.fill[4] = 0x00f0; s.fillAccent[4] = 0x0ff0; },
          [] (auto& s) { return s.fillAccent[4] == 0x00f0; } },
        { "velocity 0 becomes 1", [] (auto& s) { s.vel[0][5] = 0; }, [] (auto& s) { return s.vel[0][5] == 1; } },
        { "velocity 200 becomes 127", [] (auto& s) { s.vel[0][63] = 200; }, [] (auto& s) { return s.vel[0][63] == 127; } },
        { "fill velocity 0 becomes 1", [] (auto& s) { s.fillVel[9][0] = 0; }, [] (auto& s) { return s.fillVel[9][0] == 1; } },
        { "fill velocity 255 becomes 127", [] (auto& s) { s.fillVel[9][15] = 255; }, [] (auto& s) { return s.fillVel[9][15] == 127; } },
        { "solo bits above 13 are dropped", [] (auto& s) { s.solos = 0xffff; }, [] (auto& s) { return s.solos == 0x3fff; } },
        { "mute bits above 13 are dropped", [] (auto& s) { s.mutes = 0xc001; }, [] (auto& s) { return s.mutes == 0x0001; } },
        { "tempo 1000 becomes 300", [] (auto& s) { s.bpm = 1000; }, [] (auto& s) { return s.bpm == 300.0; } },
        { "tempo 5 becomes 30", [] (auto& s) { s.bpm = 5; }, [] (auto& s) { return s.bpm == 30.0; } },
        { "tempo NaN becomes 120", [] (auto& s) { s.bpm = kNaN; }, [] (auto& s) { return s.bpm == 120.0; } },
        { "tempo infinity becomes 120", [] (auto& s) { s.bpm = kInf; }, [] (auto& s) { return s.bpm == 120.0; } },
        { "swing 0.2 becomes 0.5", [] (auto& s) { s.swing = 0.2; }, [] (auto& s) { return s.swing == 0.5; } },
        { "swing 0.9 becomes 0.75", [] (auto& s) { s.swing = 0.9; }, [] (auto& s) { return s.swing == 0.75; } },
        { "swing NaN becomes 0.5", [] (auto& s) { s.swing = kNaN; }, [] (auto& s) { return s.swing == 0.5; } },
        { "swing infinity becomes 0.5", [] (auto& s) { s.swing = kInf; }, [] (auto& s) { return s.swing == 0.5; } },
        { "accent amount 3 becomes 1", [] (auto& s) { s.accentAmount = 3; }, [] (auto& s) { return s.accentAmount == 1.0; } },
        { "accent amount -1 becomes 0", [] (auto& s) { s.accentAmount = -1; }, [] (auto& s) { return s.accentAmount == 0.0; } },
        { "accent amount NaN becomes 0.5", [] (auto& s) { s.accentAmount = kNaN; }, [] (auto& s) { return s.accentAmount == 0.5; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh state for each row keeps one row's damage from hiding or causing the result of
        // the next.
        SequencerState s;
        c.damage (s);
        sanitise (s);
        EXPECT_TRUE (c.repaired (s));
    }
}

TEST (Sanitise, LeavesValidValuesAlone)
{
    SequencerState s;
    s.lane[5] = 0xf0f0f0f0f0f0f0f0u;
    s.accent[5] = 0x00f000f000f000f0u;
    s.length[5] = 64;
    s.rate[5] = 0;
    s.vel[5][7] = 1;
    s.vel[5][8] = 127;
    s.swing = 0.75;
    s.bpm = 30;
    s.accentAmount = 0;
    const SequencerState before = s;
    sanitise (s);
    // Comparing whole states also catches a change to a field this test never set.
    EXPECT_EQ (s, before);
}

TEST (PatternExport, WritesStepsVelocitiesAndTheLaneTiming)
{
    SequencerState s;
    // Bit n of the mask is step n, so steps 0, 1 and 3 are set and only step 1 is accented. The
    // export merges both masks into one number per step: 0 for off, 1 for plain and 2 for
    // accented, here 1, 2, 0, 1.
    s.lane[1] = 0b1011;
    s.accent[1] = 0b0010;
    s.vel[1][3] = 77;
    s.length[1] = 12;
    // One triplet lane and one straight lane show that swing is decided per lane: with the same
    // swing of 0.6, only the thirty-second lane is marked as swung.
    s.rate[1] = kRateEighthTriplet;
    s.rate[2] = kRateThirtySecond;
    s.swing = 0.6;

    const PatternExport e = makePatternExport (s, false, 0.0);
    EXPECT_EQ (e.lanes[1].steps[0], 1);
    EXPECT_EQ (e.lanes[1].steps[1], 2);
    EXPECT_EQ (e.lanes[1].steps[2], 0);
    EXPECT_EQ (e.lanes[1].steps[3], 1);
    EXPECT_EQ (e.lanes[1].vels[3], 77);
    EXPECT_EQ (e.lanes[1].length, 12);
    EXPECT_DOUBLE_EQ (e.lanes[1].stepBeats, 1.0 / 3.0);
    EXPECT_FALSE (e.lanes[1].swingOn);
    EXPECT_DOUBLE_EQ (e.lanes[2].stepBeats, 0.125);
    EXPECT_TRUE (e.lanes[2].swingOn);
    EXPECT_TRUE (e.lanes[1].pitch.empty());
    EXPECT_EQ (e.lanes[1].channel, 0);
    EXPECT_EQ (e.swing, 0.6);
    // The step capacity stays 64 although lane 1 plays only 12 steps.
    EXPECT_EQ (e.maxSteps, 64);
    EXPECT_FALSE (e.mode);
}

TEST (PatternExport, TempoIsTheHostsOnlyWhenSyncedWithATempo)
{
    struct Case
    {
        bool synced;
        double hostTempo;
        double expected;
    };
    // Just the first row meets both conditions and takes the host's 97.5. A host tempo of zero or
    // NaN counts as no tempo, and without sync even a good one is ignored; these rows fall back to
    // the pattern's own 140.
    const Case cases[] = { { true, 97.5, 97.5 }, { true, 0.0, 140.0 }, { false, 97.5, 140.0 },
                           { true, std::numeric_limits<double>::quiet_NaN(), 140.0 } };
    SequencerState s;
    s.bpm = 140;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.hostTempo);
        EXPECT_EQ (makePatternExport (s, c.synced, c.hostTempo).bpm, c.expected);
    }
}

} // namespace
} // namespace zelto
