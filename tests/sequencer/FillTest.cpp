/*
 * Drives a sequencer clock in small blocks, requests fills at chosen sixteenths and then checks
 * which sixteenths the lane voice and the fill voice played. Both voices have all 16 steps set, so
 * a fill shows as hits moving from voice 0 to voice 4, and the two sets of sixteenths complement
 * each other. Time counts from the first rendered sample: the helpers turn a sixteenth into a
 * sample position before a press and turn hit samples back into sixteenths afterwards. Requests
 * are read at a block start, so a press or a switch change has to be followed by a block.
 */
#include "RecordingTarget.h"
#include "SequencerClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace zelto
{
namespace
{

using test::ClockRig;
using test::Hit;

constexpr int kLaneVoice = 0; // plays every sixteenth of its lane
constexpr int kFillVoice = 4; // plays every sixteenth of the fill pattern
constexpr double kSixteenth = 5512.5; // samples at 120 BPM and 44100 Hz

// The bass drum on every sixteenth, the cymbal on every fill step.
struct FillRig : ClockRig
{
    FillRig()
    {
        state.lane[kLaneVoice] = 0xffff;
        state.fill[kFillVoice] = 0xffff;
    }

    // Renders in small blocks until the bar clock's next sixteenth is `c`.
    void runUntilNextSixteenthIs (int c)
    {
        // Stops one sample past the start of sixteenth c - 1, so that step has sounded and c is
        // pending. For c = 4 this is ceil (3 x 5512.5) + 1 = 16539, and sixteenth 3 sits on sample
        // 16538. The count holds for straight timing and a transport that started at position 0.
        // For c = 0 the end is negative and nothing is rendered.
        const auto end = static_cast<std::int64_t> (std::ceil ((c - 1) * kSixteenth)) + 1;
        while (target.position < end)
            block (static_cast<int> (std::min<std::int64_t> (64, end - target.position)));
    }

    void press()
    {
        // A press is a counter going up, not a flag that must be cleared. The one-sample block
        // lets the clock see the new count while moving time by far less than a sixteenth.
        ++state.fillPresses;
        block (1);
    }

    // The sixteenths (counted from the start) on which `voice` played.
    std::set<int> sixteenthsOf (int voice) const
    {
        std::set<int> out;
        // A hit lands on the first whole sample at or after its exact time, so rounding recovers
        // the index: 5513 / 5512.5 is just over 1. With swing 0.75 an odd step would lie half way
        // between two indices, which is why the swing test compares samples instead. The set also
        // merges a lane hit and a rhythm hit on the same sixteenth.
        for (const Hit& h : target.hits)
            if (h.voice == voice)
                out.insert (static_cast<int> (std::lround (static_cast<double> (h.sample) / kSixteenth)));
        return out;
    }

    std::set<int> fillSixteenths() const { return sixteenthsOf (kFillVoice); }
};

std::set<int> range (int from, int to) // from .. to - 1
{
    std::set<int> out;
    for (int i = from; i < to; ++i)
        out.insert (i);
    return out;
}

std::set<int> without (std::set<int> all, const std::set<int>& gone)
{
    for (int i : gone)
        all.erase (i);
    return all;
}

TEST (FillButton, APressFillsFromTheNextQuarterToTheEndOfThatBar)
{
    struct Case
    {
        int nextSixteenth; // the bar clock's next step when the press arrives
        int from, to;
    };
    const Case cases[] = {
        { 0, 0, 16 },   // pressed before the first step: the whole first bar
        { 4, 4, 16 },
        { 12, 12, 16 }, // the last quarter of the current bar
        { 13, 16, 32 }, // too late for the last quarter: all of the next bar
        { 14, 16, 32 },
        { 15, 16, 32 },
        { 22, 24, 32 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.nextSixteenth);
        FillRig rig;
        if (c.nextSixteenth > 0)
            rig.runUntilNextSixteenthIs (c.nextSixteenth);
        rig.press();
        // If the pending step is itself on a quarter, the fill counts as playing right away, even
        // when, as for a press at 4, that step has not sounded yet. A press at 13 has to wait for
        // 16 and is armed meanwhile.
        EXPECT_EQ (rig.clock.fillState(), c.from == c.nextSixteenth ? kFillPlaying : kFillArmed);
        rig.runUntilNextSixteenthIs (48);
        EXPECT_EQ (rig.fillSixteenths(), range (c.from, c.to));
        EXPECT_EQ (rig.sixteenthsOf (kLaneVoice), without (range (0, 48), range (c.from, c.to)));
    }
}

TEST (FillButton, ASecondPressBeforeTheFillStartsCancelsIt)
{
    FillRig rig;
    rig.runUntilNextSixteenthIs (13);
    rig.press();
    EXPECT_EQ (rig.clock.fillState(), kFillArmed);
    // The armed fill would start at 16, so at 15 it can still be withdrawn. Running on to 48
    // covers the two bars in which a fill that survived would be heard.
    rig.runUntilNextSixteenthIs (15);
    rig.press();
    EXPECT_EQ (rig.clock.fillState(), kFillNone);
    rig.runUntilNextSixteenthIs (48);
    EXPECT_TRUE (rig.fillSixteenths().empty());
    EXPECT_EQ (rig.sixteenthsOf (kLaneVoice), range (0, 48));
}

TEST (FillButton, APressDuringAFillStartsANewOneAtTheNextQuarter)
{
    struct Case
    {
        int pressAt;
        std::set<int> fill;
    };
    const Case cases[] = {
        { 21, without (range (16, 32), range (21, 24)) }, // 21 .. 23 play normally, 24 .. 31 fill
        { 29, without (range (16, 48), range (29, 32)) }, // the new fill covers the following bar
        { 20, range (16, 32) },                           // already on a quarter: nothing changes
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.pressAt);
        FillRig rig;
        // The press at 13 gives a fill from 16, which the second press then interrupts. For
        // pressAt 29 the fill has 16 to 28, the lane 29 to 31 and the new fill 32 to 47, so the
        // run must go past 48 to see it end.
        rig.runUntilNextSixteenthIs (13);
        rig.press();
        rig.runUntilNextSixteenthIs (c.pressAt);
        EXPECT_EQ (rig.clock.fillState(), kFillPlaying);
        rig.press();
        rig.runUntilNextSixteenthIs (64);
        EXPECT_EQ (rig.fillSixteenths(), c.fill);
        EXPECT_EQ (rig.sixteenthsOf (kLaneVoice), without (range (0, 64), c.fill));
    }
}

TEST (FillButton, StatePlayheadAndEndOfAFill)
{
    FillRig rig;
    rig.runUntilNextSixteenthIs (13);
    rig.press();
    EXPECT_EQ (rig.clock.fillState(), kFillArmed);
    // The bar lane's playhead shows the fill step, so it stays at -1 while the fill is merely
    // armed.
    EXPECT_EQ (rig.clock.playhead (SequencerClock::kBarLane), -1);

    rig.runUntilNextSixteenthIs (19); // sixteenth 18 played: fill step 2
    EXPECT_EQ (rig.clock.fillState(), kFillPlaying);
    EXPECT_EQ (rig.clock.playhead (SequencerClock::kBarLane), 2);

    rig.runUntilNextSixteenthIs (32);
    EXPECT_EQ (rig.clock.fillState(), kFillPlaying) << "the fill's last step has just played";
    rig.runUntilNextSixteenthIs (34);
    EXPECT_EQ (rig.clock.fillState(), kFillNone);
    EXPECT_EQ (rig.clock.playhead (SequencerClock::kBarLane), -1);
}

TEST (FillButton, TheFillSwitchCountsEachRise)
{
    FillRig rig;
    rig.runUntilNextSixteenthIs (13);
    // The switch is a level sampled at block starts and its rise is what counts, so every change
    // below gets a block of its own. All of them happen before sixteenth 16, while the request can
    // still be cancelled.
    rig.inputs.fillSwitch = true;
    rig.block (1);
    EXPECT_EQ (rig.clock.fillState(), kFillArmed);
    rig.runUntilNextSixteenthIs (14); // held on: still one request
    EXPECT_EQ (rig.clock.fillState(), kFillArmed);
    rig.inputs.fillSwitch = false;
    rig.block (1);
    EXPECT_EQ (rig.clock.fillState(), kFillArmed);
    rig.inputs.fillSwitch = true; // the second rise cancels
    rig.block (1);
    EXPECT_EQ (rig.clock.fillState(), kFillNone);
}

TEST (FillButton, PressesWhileStoppedAreNotReplayedLater)
{
    FillRig rig;
    rig.inputs.running = false;
    // The count is odd on purpose: taken as three toggles it would end armed and a fill would
    // follow. The clock starts at sample 5000, so running to 32 still leaves almost two bars for
    // it to show.
    rig.state.fillPresses = 3;
    rig.run (5000);
    rig.inputs.running = true;
    rig.runUntilNextSixteenthIs (32);
    EXPECT_TRUE (rig.fillSixteenths().empty());
}

TEST (FillButton, AResetDropsTheScheduledFillWithoutReplayingPresses)
{
    FillRig rig;
    rig.runUntilNextSixteenthIs (13);
    rig.press();
    ASSERT_EQ (rig.clock.fillState(), kFillArmed);
    // fillPresses still holds 1 after the reset, and the clock must not take that old count for a
    // new press. The 40 sixteenths that follow are two and a half bars, and the last check shows
    // that the lane did go on playing.
    rig.clock.reset();
    const std::int64_t restart = rig.target.position;
    rig.run (static_cast<std::int64_t> (40 * kSixteenth));
    EXPECT_TRUE (rig.fillSixteenths().empty());
    EXPECT_EQ (rig.clock.fillState(), kFillNone);
    EXPECT_GT (rig.target.hits.back().sample, restart);
}

TEST (FillButton, StoppingClearsTheScheduledFill)
{
    FillRig rig;
    rig.runUntilNextSixteenthIs (13);
    rig.press();
    rig.inputs.running = false;
    // The stop is noticed at a block start, so a block has to pass before the state is read. The
    // restart then falls on sample 66216, which leaves nearly 27 sixteenths up to the end of the
    // run.
    rig.block (64);
    EXPECT_EQ (rig.clock.fillState(), kFillNone);
    rig.inputs.running = true;
    rig.runUntilNextSixteenthIs (40);
    EXPECT_TRUE (rig.fillSixteenths().empty());
}

TEST (FillEvery, EveryFourBarsWithEmptyFillMasksIsSilent)
{
    FillRig rig;
    rig.state.fill[kFillVoice] = 0;
    rig.inputs.fillEvery = 2; // 4 bars
    rig.inputs.rhythmOn = true;
    rig.run (static_cast<std::int64_t> (128 * kSixteenth));

    // Bars count from 0 and the last of each four is the fill bar: bar 3 is sixteenths 48 to 63.
    // An empty fill pattern leaves it silent instead of letting the lanes through.
    std::set<int> expected = without (range (0, 128), range (48, 64));
    expected = without (expected, range (112, 128)); // bar 7
    EXPECT_EQ (rig.sixteenthsOf (kLaneVoice), expected);
    for (const Hit& h : rig.target.hits)
    {
        const int bar = static_cast<int> (static_cast<double> (h.sample) / (16 * kSixteenth));
        EXPECT_NE (bar % 4, 3) << "voice " << h.voice << " at " << h.sample << ": the rhythm rests in fill bars too";
    }
}

TEST (FillEvery, FillBarsPlayTheFillPatternWithItsAccents)
{
    FillRig rig;
    rig.inputs.fillEvery = 1; // 2 bars
    rig.state.fillAccent[kFillVoice] = 0x0001;
    rig.state.fillVel[kFillVoice][0] = 120;
    rig.state.fillVel[kFillVoice][1] = 100;
    rig.state.accentAmount = 0.25;
    rig.run (static_cast<std::int64_t> (64 * kSixteenth));

    std::set<int> fillBars = range (16, 32); // bars 1 and 3
    for (int i : range (48, 64))
        fillBars.insert (i);
    EXPECT_EQ (rig.fillSixteenths(), fillBars);
    const std::vector<Hit> fills = rig.target.hitsOf (kFillVoice);
    ASSERT_GE (fills.size(), 2u);
    // Step 0 is accented: min (120, 110) + 17 = 127 at level 1 + 0.25. Step 1 keeps its own
    // velocity at level 1.
    EXPECT_EQ (fills[0].velocity, 127);
    EXPECT_FLOAT_EQ (fills[0].level, 1.25f);
    EXPECT_EQ (fills[1].velocity, 100);
    EXPECT_FLOAT_EQ (fills[1].level, 1.0f);
}

TEST (FillEvery, TheBarClockAlwaysSwings)
{
    FillRig rig;
    rig.inputs.fillEvery = 1;
    rig.state.swing = 0.75;
    rig.state.rate[kLaneVoice] = kRateEighthTriplet; // an unswung lane does not change the bar clock
    rig.run (static_cast<std::int64_t> (32 * kSixteenth));
    std::vector<std::int64_t> expected;
    // With swing 0.75 an odd sixteenth comes half a step late: 17.5 x 5512.5 = 96468.75, so sample
    // 96469. The small subtraction keeps a rounding error in the product from lifting a whole
    // result to the next sample.
    for (int k = 16; k < 32; ++k)
        expected.push_back (static_cast<std::int64_t> (std::ceil ((k + (k % 2 == 1 ? 0.5 : 0.0)) * kSixteenth - 1e-8)));
    EXPECT_EQ (rig.target.samplesOf (kFillVoice), expected);
}

} // namespace
} // namespace zelto
