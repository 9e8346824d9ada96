/*
 * Runs the sequencer clock against a recording target and compares the sample, voice, velocity and
 * level of the hits with values worked out by hand or taken from a second run. Each test sets the
 * state and inputs of a rig, then renders blocks; beginBlock takes in changes of state and host
 * position, and render places the hits inside the block. The tests go from free-running lanes to
 * lanes that follow a host, then to transport, accents, mutes and the rhythm clock, and end with
 * damaged inputs. Many of them use a lane that plays all its steps with velocity 1 + position, so
 * the order of hits shows any repeated or dropped step.
 */
#include "RecordingTarget.h"
#include "SequencerClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace zelto
{
namespace
{

using test::ClockRig;
using test::Hit;

constexpr std::uint64_t kSixteenSteps = 0xffff;

// Lane `v` plays every step; the velocity of position i is 1 + i, so a hit tells its position.
void playEveryStep (SequencerState& s, int v, int length = 16)
{
    // Shifting a 64-bit value by 64 is undefined in C++, so a full lane gets its mask separately.
    // Length 5 gives binary 11111. The velocities are filled in for all 64 positions, so a test
    // may change the length later and still read positions from them.
    s.lane[v] = length >= 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << length) - 1;
    s.length[v] = length;
    for (int i = 0; i < kMaxSteps; ++i)
        s.vel[v][i] = static_cast<std::uint8_t> (1 + i);
}

TEST (LaneClock, StepsFallOnTheirExactSampleWithSwing)
{
    struct Case
    {
        double sampleRate;
        double swing;
        int rate;
        std::vector<std::int64_t> samples;
    };
    // A step sounds on the first whole sample at or after its exact time, and the fraction is not
    // lost from one step to the next: steps 1, 2 and 3 at 5512.5 samples fall on 5513, 11025 and
    // 16538. Swing sets where the second step of a pair begins: 0.6 of a pair of 11025 samples is
    // 6615. At 48000 Hz a pair of 32nds lasts 6000 samples, so 0.75 gives 4500.
    const Case cases[] = {
        // Sixteenths at 120 BPM: 5512.5 samples a step at 44100; 8268.75 and 2756.25 with swing 0.75.
        { 44100, 0.5, kRateSixteenth, { 0, 5513, 11025, 16538, 22050 } },
        { 44100, 0.75, kRateSixteenth, { 0, 8269, 11025, 19294, 22050 } },
        { 44100, 0.6, kRateSixteenth, { 0, 6615, 11025, 17640, 22050 } },
        { 48000, 0.5, kRateSixteenth, { 0, 6000, 12000, 18000, 24000 } },
        { 48000, 0.75, kRateSixteenth, { 0, 9000, 12000, 21000, 24000 } },
        { 48000, 0.75, kRateEighth, { 0, 18000, 24000, 42000, 48000 } },
        { 48000, 0.75, kRateThirtySecond, { 0, 4500, 6000, 10500, 12000 } },
        // Triplets and quarters ignore swing.
        { 44100, 0.75, kRateEighthTriplet, { 0, 7350, 14700, 22050, 29400 } },
        { 48000, 0.75, kRateSixteenthTriplet, { 0, 4000, 8000, 12000, 16000 } },
        { 44100, 0.75, kRateQuarter, { 0, 22050, 44100, 66150, 88200 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, swing " << c.swing << ", rate " << c.rate);
        ClockRig rig;
        rig.inputs.sampleRate = c.sampleRate;
        rig.state.swing = c.swing;
        rig.state.rate[0] = c.rate;
        playEveryStep (rig.state, 0);
        // The extra sample lets the last expected step fire; the run ends before the one after it.
        rig.run (c.samples.back() + 1);
        EXPECT_EQ (rig.target.samplesOf (0), c.samples);
    }
}

// The same music whatever the block size and however the block is cut between MIDI events.
TEST (LaneClock, BlockSizeAndStretchCutsDoNotMoveAnyHit)
{
    // Mixes three lane rates, odd and even lane lengths, swing, accents, fill bars and two layered
    // rhythms, so many hits share a sample or lie close together. That is where a different block
    // cut would change their order or place.
    const auto configure = [] (ClockRig& rig) {
        rig.inputs.sampleRate = 48000;
        rig.inputs.tempo = 133;
        rig.inputs.rhythmOn = true;
        rig.inputs.rhythmStyle = 8;
        rig.inputs.rhythmSecondStyle = 1;
        rig.inputs.fillEvery = 1;
        rig.state.swing = 0.66;
        playEveryStep (rig.state, 0, 16);
        playEveryStep (rig.state, 2, 7);
        rig.state.rate[2] = kRateSixteenthTriplet;
        playEveryStep (rig.state, 6, 64);
        rig.state.rate[6] = kRateThirtySecond;
        rig.state.accent[6] = 0x5555;
        rig.state.fill[12] = 0x1111;
    };
    constexpr std::int64_t kTotal = 200000;

    ClockRig reference;
    configure (reference);
    // The block size is larger than the whole run, so the reference is rendered as one single
    // block with no cuts.
    reference.run (kTotal, 1 << 20);
    ASSERT_GT (reference.target.hits.size(), 100u);

    for (const int blockSize : { 1, 7, 64, 441, 4096 })
    {
        SCOPED_TRACE (blockSize);
        ClockRig rig;
        configure (rig);
        rig.run (kTotal, blockSize);
        EXPECT_EQ (rig.target.hits, reference.target.hits);
        EXPECT_EQ (rig.target.emptyRenders, 0);
    }

    ClockRig cut; // blocks of 512 cut into stretches of 100, 1, 0 and 411 samples
    configure (cut);
    // The stretches add up to 512. 391 such blocks are needed to reach 200000 samples and they end
    // at 200192, so hits from the last 192 samples are removed before the comparison. The stretch
    // of 0 must neither fire a step twice nor lose one.
    for (std::int64_t done = 0; done < kTotal; done += 512)
    {
        cut.clock.beginBlock (cut.state, cut.inputs);
        for (const int stretch : { 100, 1, 0, 411 })
            cut.clock.render (cut.target, stretch, 0);
    }
    cut.target.hits.erase (std::remove_if (cut.target.hits.begin(), cut.target.hits.end(),
                                           [] (const Hit& h) { return h.sample >= kTotal; }),
                           cut.target.hits.end());
    EXPECT_EQ (cut.target.hits, reference.target.hits);
}

TEST (LaneClock, AFiveStepLaneRunsAgainstTheBar)
{
    ClockRig rig;
    rig.state.lane[0] = 1; // step 0 of a 5-step lane
    rig.state.length[0] = 5;
    rig.state.lane[1] = 1; // step 0 of a 16-step lane
    rig.run (88200);       // 16 sixteenths
    // The short lane starts over at sixteenths 0, 5, 10 and 15; 5 x 5512.5 = 27562.5 gives sample
    // 27563. Sixteenth 16 lies exactly on sample 88200, one past the end of this run, so the
    // playheads still show sixteenth 15: 15 % 5 = 0 and 15 % 16 = 15.
    EXPECT_EQ (rig.target.samplesOf (0), (std::vector<std::int64_t> { 0, 27563, 55125, 82688 }));
    EXPECT_EQ (rig.target.samplesOf (1), (std::vector<std::int64_t> { 0 }));
    EXPECT_EQ (rig.clock.playhead (0), 0);
    EXPECT_EQ (rig.clock.playhead (1), 15);

    rig.run (1); // the 17th sixteenth: the short lane is at position 1, the bar lane back at 0
    EXPECT_EQ (rig.clock.playhead (0), 1);
    EXPECT_EQ (rig.clock.playhead (1), 0);
    EXPECT_EQ (rig.target.samplesOf (1), (std::vector<std::int64_t> { 0, 88200 }));
}

TEST (LaneClock, StepBitsAtOrAboveTheLengthNeverPlay)
{
    ClockRig rig;
    // Lane 0 keeps its 16 steps, so bits 16 and 63 lie outside it. Lane 1 has the same top bit
    // within a length of 64 and must play it once per pass, at sixteenths 63 and 127. The 8 bars
    // hold exactly two passes.
    rig.state.lane[0] = (std::uint64_t { 1 } << 16) | (std::uint64_t { 1 } << 63);
    rig.state.lane[1] = std::uint64_t { 1 } << 63;
    rig.state.length[1] = 64;
    rig.run (8 * 88200 + 1);
    EXPECT_TRUE (rig.target.samplesOf (0).empty());
    EXPECT_EQ (rig.target.samplesOf (1), (std::vector<std::int64_t> { static_cast<std::int64_t> (std::ceil (63 * 5512.5)),
                                                                      static_cast<std::int64_t> (std::ceil (127 * 5512.5)) }));
}

TEST (LaneClock, HostPlacementAtABeatPosition)
{
    struct Case
    {
        double beat;
        double swing;
        int playheadBefore;
        std::int64_t firstSample;
        int firstPosition;
    };
    // A beat is four sixteenths. Beat 1.1 is sixteenth 4.4, so step 5 is 0.6 x 5512.5 = 3307.5
    // samples away and falls on 3308. With swing 0.75 it moves to 5.5, which makes 1.1 x 5512.5 =
    // 6063.75, so 6064. A step exactly on the block start has not sounded yet, so the playhead
    // shows the one before it. Negative beats wrap downwards: -0.25 is step -1, position 15.
    const Case cases[] = {
        { 1.0, 0.5, 3, 0, 4 },     // on step 4: it fires at the block's first sample
        { 1.1, 0.5, 4, 3308, 5 },  // sixteenth 4.4: step 5 is 0.6 steps away
        { 1.1, 0.75, 4, 6064, 5 }, // step 5 starts half a step late
        { 4.0, 0.5, 15, 0, 0 },    // bar 2 wraps the 16-step lane
        { -0.25, 0.5, 14, 0, 15 }, // a count-in before the first beat
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "beat " << c.beat << " swing " << c.swing);
        ClockRig rig;
        rig.state.swing = c.swing;
        playEveryStep (rig.state, 0);
        rig.inputs.hostSynced = true;
        rig.inputs.hostBeat = c.beat;
        // The block is opened and rendered separately so that the playhead can be read after the
        // host position is taken in but before a step fires.
        rig.clock.beginBlock (rig.state, rig.inputs);
        EXPECT_EQ (rig.clock.playhead (0), c.playheadBefore);
        rig.clock.render (rig.target, 8192, 0);
        ASSERT_FALSE (rig.target.hits.empty());
        EXPECT_EQ (rig.target.hits[0].sample, c.firstSample);
        EXPECT_EQ (rig.target.hits[0].velocity, c.firstPosition + 1);
    }
}

// Lanes at several rates with swing, a fill lane and the rhythm clock.
void busyPattern (ClockRig& rig)
{
    // At this rate and tempo a beat is 23040 samples, so unswung steps and rhythm ticks fall on
    // whole samples: a sixteenth is 5760, an eighth triplet 7680, a tick 1920. A tiny error in a
    // host position can then tip a hit across a sample boundary, which makes the pattern a strict
    // test for the host runs.
    rig.inputs.sampleRate = 48000;
    rig.inputs.tempo = 125;
    rig.inputs.rhythmOn = true;
    rig.inputs.fillEvery = 1;
    rig.state.swing = 0.62;
    playEveryStep (rig.state, 0);
    playEveryStep (rig.state, 3, 12);
    rig.state.rate[3] = kRateEighthTriplet;
    playEveryStep (rig.state, 5, 64);
    rig.state.rate[5] = kRateThirtySecond;
    rig.state.fill[4] = 0xffff;
}

// A host whose position advances with the blocks gives the same hits as the free-running clocks.
TEST (LaneClock, HostPositionEveryBlockMatchesFreeRunning)
{
    constexpr int kBlock = 480;
    constexpr int kBlocks = 600;

    ClockRig free;
    busyPattern (free);
    free.run (static_cast<std::int64_t> (kBlock) * kBlocks, kBlock);

    ClockRig host;
    busyPattern (host);
    host.inputs.hostSynced = true;
    const double samplesPerBeat = 48000.0 * 60.0 / 125.0;
    for (int b = 0; b < kBlocks; ++b)
    {
        // Each block gets its position anew as a floating-point beat, here b / 48, which is often
        // not exact. The clock must absorb that error: the comparison allows no hit to move by
        // even one sample.
        host.inputs.hostBeat = b * kBlock / samplesPerBeat;
        host.block (kBlock);
    }
    ASSERT_GT (free.target.hits.size(), 100u);
    EXPECT_EQ (host.target.hits, free.target.hits);
}

// Hosts that round their position (to whole ticks of their own grid) place nothing off the grid and
// play nothing twice; with a latency to make up for, every hit is rendered that much sooner, and what
// falls inside the latency at the start plays at once.
TEST (LaneClock, HostPositionsRoundedOrAheadOfTheOutput)
{
    struct Case
    {
        const char* name;
        double ticksPerBeat; // the host's rounding grid; 0 for exact positions
        int lookahead;       // samples
        int block;
    };
    // On a grid of 1/960 beat, 24 samples, the first block end at 333 samples is tick 13.875 and
    // is reported as 14, which is 3 samples ahead. On 1/1920 beat, 256 samples are tick 21.33,
    // reported as 21, 4 samples behind. Neither error may show in the hits. The 700-sample latency
    // spans several blocks of 256.
    const Case cases[] = {
        { "exact", 0.0, 0, 480 },
        { "rounded to 1/1920 beat", 1920.0, 0, 480 },
        { "rounded to 1/960 beat, odd blocks", 960.0, 0, 333 },
        { "35 samples of latency", 0.0, 35, 480 },
        { "latency and rounding", 1920.0, 35, 256 },
        { "latency longer than a block", 1920.0, 700, 256 },
    };
    constexpr std::int64_t kSamples = 288000;
    const double samplesPerBeat = 48000.0 * 60.0 / 125.0;

    ClockRig free;
    busyPattern (free);
    free.run (kSamples, 480);
    ASSERT_GT (free.target.hits.size(), 100u);

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockRig host;
        busyPattern (host);
        host.inputs.hostSynced = true;
        host.inputs.lookaheadSamples = c.lookahead;
        for (std::int64_t done = 0; done < kSamples; done += c.block)
        {
            const double beat = static_cast<double> (done) / samplesPerBeat;
            host.inputs.hostBeat = c.ticksPerBeat > 0.0 ? std::round (beat * c.ticksPerBeat) / c.ticksPerBeat : beat;
            host.block (static_cast<int> (std::min<std::int64_t> (c.block, kSamples - done)));
        }

        std::vector<Hit> wanted;
        for (Hit h : free.target.hits)
            if (h.sample - c.lookahead < kSamples - c.lookahead)
            {
                // With 35 samples of latency a hit at 5760 is expected at 5725. The hit at 0
                // cannot come earlier than the start of the output, so it stays at 0.
                h.sample = std::max<std::int64_t> (0, h.sample - c.lookahead);
                wanted.push_back (h);
            }
        // the free clocks stopped at kSamples: the host run also holds what sounds within the latency after it
        std::vector<Hit> got;
        for (const Hit& h : host.target.hits)
            if (h.sample < kSamples - c.lookahead)
                got.push_back (h);
        EXPECT_EQ (got, wanted);
    }
}

// A host that jumps elsewhere while playing, with a latency to make up for: the step at the target
// plays at once, and the lane goes on from there on its grid, ahead by the latency.
TEST (LaneClock, AJumpContinuesOnTheGridOfItsTarget)
{
    ClockRig rig;
    rig.inputs.sampleRate = 48000;
    playEveryStep (rig.state, 0);
    rig.inputs.hostSynced = true;
    rig.inputs.lookaheadSamples = 35;
    for (int b = 0; b < 100; ++b) // a little over two bars
    {
        rig.inputs.hostBeat = b * 1000 / 24000.0;
        rig.block (1000);
    }
    rig.target.hits.clear();
    for (int b = 0; b < 20; ++b)
    {
        // The block before this began at beat 4.125, so the position jumps back by well over three
        // beats. With the lookahead the clock aims 35 samples past step 2, yet that step must
        // still sound and not be skipped as already over.
        rig.inputs.hostBeat = 0.5 + b * 1000 / 24000.0; // from beat 0.5 on: step 2
        rig.block (1000);
    }
    ASSERT_GE (rig.target.hits.size(), 3u);
    EXPECT_EQ (rig.target.hits[0].sample, 100000) << "the step at the target, at once";
    EXPECT_EQ (rig.target.hits[0].velocity, 3) << "step 2";
    // Step 3 belongs one sixteenth, 6000 samples, after the target and is played 35 samples early.
    // The late start of step 2 must not push it back.
    EXPECT_EQ (rig.target.hits[1].sample, 100000 + 6000 - 35);
    EXPECT_EQ (rig.target.hits[1].velocity, 4);
}

// A lane playing every step (its velocity tells its position) under a host that moves as a DAW does:
// every step sounds once and in order, whatever the host does between blocks.
TEST (LaneClock, HostMovesNeitherRepeatNorDropAStep)
{
    struct Case
    {
        const char* name;
        int lookahead;
        // the host's beat at the start of a block, from the samples played so far (-1: the host loops)
        double (*beatAt) (std::int64_t done);
    };
    // Being constexpr, this can be read by the lambdas without a capture, which lets them convert
    // to the plain function pointers of the table.
    constexpr double kSamplesPerBeat = 24000.0; // 120 BPM at 48 kHz
    // The shifts are small against a step of 6000 samples: 0.04 beat is 960 samples, and the fast
    // host gains 400 samples over the whole run. The clock has to follow them without playing a
    // step twice or leaving one out.
    const Case cases[] = {
        { "a loop of one bar, on the grid", 35, [] (std::int64_t done) { return std::fmod (done / kSamplesPerBeat, 4.0); } },
        { "a loop of one bar without latency", 0, [] (std::int64_t done) { return std::fmod (done / kSamplesPerBeat, 4.0); } },
        { "the host a little ahead after a while", 35,
          [] (std::int64_t done) { return done / kSamplesPerBeat + (done > 100000 ? 0.04 : 0.0); } },
        { "the host a little behind after a while", 35,
          [] (std::int64_t done) { return done / kSamplesPerBeat - (done > 100000 ? 0.04 : 0.0); } },
        { "a host running fast by a hair", 35, [] (std::int64_t done) { return done / kSamplesPerBeat * 1.001; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockRig rig;
        rig.inputs.sampleRate = 48000;
        playEveryStep (rig.state, 0);
        rig.inputs.hostSynced = true;
        rig.inputs.lookaheadSamples = c.lookahead;
        // blocks of 500 samples, cut where a loop ends
        for (std::int64_t done = 0; done < 400000;)
        {
            const double beat = c.beatAt (done);
            const auto toLoopEnd = static_cast<std::int64_t> (std::llround ((4.0 - std::fmod (beat, 4.0)) * kSamplesPerBeat));
            // A block ends where a bar of four beats ends, so a loop wraps between blocks and not
            // inside one. If the position is just short of the bar line the distance rounds to 0;
            // the block then takes 500 samples, because a size of 0 would keep the loop from
            // moving on.
            const int n = static_cast<int> (std::min<std::int64_t> ({ 500, toLoopEnd > 0 ? toLoopEnd : 500, 400000 - done }));
            rig.inputs.hostBeat = beat;
            rig.block (n);
            done += n;
        }
        const auto hits = rig.target.hitsOf (0);
        ASSERT_GT (hits.size(), 60u);
        for (size_t i = 1; i < hits.size(); ++i)
        {
            // The velocity runs from 1 to 16 and back to 1, so a repeat, a gap or a wrong order
            // breaks the chain at the hit where it happens.
            EXPECT_EQ (hits[i].velocity, hits[i - 1].velocity % 16 + 1) << "after the hit at " << hits[i - 1].sample;
            // Half-step precision is not wanted here: a shift of the host by 960 samples may
            // shorten a gap of 6000 to about 5040, while a doubled step would leave far less than
            // 4000.
            EXPECT_GT (hits[i].sample - hits[i - 1].sample, 4000) << "two steps almost at once";
        }
    }
}

// Slower steps while a host plays: the lane goes on at its new rate, on the host's grid.
TEST (LaneClock, ARateChangeUnderAHostKeepsTheLanePlaying)
{
    ClockRig rig;
    rig.inputs.sampleRate = 48000;
    playEveryStep (rig.state, 0);
    rig.inputs.hostSynced = true;
    rig.inputs.lookaheadSamples = 35;
    for (std::int64_t done = 0; done < 480000; done += 480)
    {
        // Sample 240000 is beat 10, on both the sixteenth and the eighth grid. With the latency
        // its step is due at 239965, before the change, so the next eighth at 251965 leaves a gap
        // of exactly the 12000 allowed below.
        if (done == 240000)
            rig.state.rate[0] = kRateEighth;
        rig.inputs.hostBeat = done / 24000.0;
        rig.block (480);
    }
    const auto hits = rig.target.samplesOf (0);
    ASSERT_FALSE (hits.empty());
    std::int64_t longest = 0;
    for (size_t i = 1; i < hits.size(); ++i)
        longest = std::max (longest, hits[i] - hits[i - 1]);
    EXPECT_LE (longest, 12000) << "an eighth at most between two hits";
    // Adding the latency back turns an output sample into a host position, which must be a
    // multiple of an eighth.
    EXPECT_EQ ((hits.back() + 35) % 12000, 0) << "on the eighth-note grid";
}

// The clocks restarted while a host plays (All Sound Off) go back onto its grid with the next block.
TEST (LaneClock, ARestartUnderAHostReturnsToItsGrid)
{
    ClockRig rig;
    rig.inputs.sampleRate = 48000;
    playEveryStep (rig.state, 0);
    rig.inputs.hostSynced = true;
    for (std::int64_t done = 0; done < 96000; done += 500)
    {
        // Sample 51000 is step 8.5 of the host, so a restart here begins off the grid. The checks
        // look at the last two hits alone, since the ones right after the restart may lie between
        // grid points.
        if (done == 51000)
            rig.clock.reset();
        rig.inputs.hostBeat = done / 24000.0;
        rig.block (500);
    }
    const auto hits = rig.target.samplesOf (0);
    ASSERT_GE (hits.size(), 3u);
    EXPECT_EQ (hits[hits.size() - 1] % 6000, 0);
    EXPECT_EQ (hits[hits.size() - 2] % 6000, 0);
}

TEST (LaneClock, ReAnchoringAfterARateChangeWhilePlaying)
{
    ClockRig rig;
    playEveryStep (rig.state, 0);
    // Step 2 is due at 11025, which leaves 1025 samples at the end of this block.
    rig.block (10000); // sixteenths: steps 0 and 1

    rig.state.rate[0] = kRateEighth; // the pending step stretches with the new rate...
    rig.block (2100);
    ASSERT_EQ (rig.target.hits.size(), 3u);
    EXPECT_EQ (rig.target.hits[2].sample, 12050) << "10000 + 2 x the 1025 samples that were left";

    // beginBlock compares the count with the one it knows and works out the lane's position from
    // the elapsed time. 12100 samples are 1.10 eighths, so the playhead is at 1 and the next step
    // is eighth 2 at 22050. Without the new count the lane would go on from its stretched step at
    // 12050.
    ++rig.state.anchorCount; // ...and a re-anchor puts it back on the eighth-note grid
    rig.clock.beginBlock (rig.state, rig.inputs);
    EXPECT_EQ (rig.clock.playhead (0), 1);
    rig.clock.render (rig.target, 30000, 0);
    ASSERT_EQ (rig.target.hits.size(), 5u);
    EXPECT_EQ (rig.target.hits[3].sample, 22050); // beat 1 = eighth 2
    EXPECT_EQ (rig.target.hits[3].velocity, 3);
    EXPECT_EQ (rig.target.hits[4].sample, 33075);
    EXPECT_EQ (rig.target.hits[4].velocity, 4);
}

TEST (LaneClock, ReAnchoringUsesTheLaneLength)
{
    ClockRig rig;
    playEveryStep (rig.state, 0, 5);
    // Shortening the length leaves the step bits 3 and 4 set, so the lane can be made longer again
    // without setting them anew.
    rig.state.length[0] = 3;
    rig.run (100000); // 18.14 sixteenths: the 3-step lane is at step 19 -> position 1
    rig.state.length[0] = 5;
    ++rig.state.anchorCount;
    rig.clock.beginBlock (rig.state, rig.inputs);
    rig.target.hits.clear();
    rig.clock.render (rig.target, 6000, 0);
    ASSERT_EQ (rig.target.hits.size(), 1u);
    EXPECT_EQ (rig.target.hits[0].sample, 100000 + 4738) << "step 19 at 104737.5";
    // The position comes from the absolute step and the new length, 19 % 5 = 4. Carrying on from
    // the position in the 3-step lane would give a different velocity.
    EXPECT_EQ (rig.target.hits[0].velocity, 19 % 5 + 1);
}

TEST (LaneClock, ATempoChangeScalesThePendingTime)
{
    ClockRig rig;
    playEveryStep (rig.state, 0);
    rig.block (2756); // half way to step 1
    // Step 1 is due at 5512.5, so 2756.5 samples are left. Twice the tempo halves them to 1378.25,
    // which puts the step at 4134.25 and on sample 4135. The fraction stays in the count: the next
    // step comes 2756.25 later, at 6890.5, and falls on 6891.
    rig.inputs.tempo = 240;
    rig.block (5000);
    EXPECT_EQ (rig.target.samplesOf (0), (std::vector<std::int64_t> { 0, 4135, 6891 }));
}

TEST (Transport, StartingFiresStepZeroAndTickZeroAtTheBlocksFirstSample)
{
    ClockRig rig;
    playEveryStep (rig.state, 1);
    rig.inputs.rhythmOn = true;
    rig.inputs.running = false;
    rig.run (1000, 300);
    EXPECT_TRUE (rig.target.hits.empty());
    EXPECT_EQ (rig.clock.rhythmTick(), -1);

    rig.inputs.running = true;
    rig.block (100);
    ASSERT_EQ (rig.target.hits.size(), 3u); // Rock-1 tick 0: bass drum, hi-hat; then the snare lane
    // Hits on the same sample have a fixed order: the rhythm first, by rising voice number, then
    // the lanes. The snare lane therefore comes last although its voice number is below the hat's.
    EXPECT_EQ (rig.target.hits[0], (Hit { 1000, 0, 127, 1.0f }));
    EXPECT_EQ (rig.target.hits[1], (Hit { 1000, 3, 127, 1.0f }));
    EXPECT_EQ (rig.target.hits[2], (Hit { 1000, 1, 1, 1.0f }));
    EXPECT_EQ (rig.clock.rhythmTick(), 0);
}

TEST (Transport, ANewGenerationRestartsFromStepZero)
{
    ClockRig rig;
    playEveryStep (rig.state, 0);
    rig.run (7000);
    // Steps 0 and 1 have sounded by now. The new generation is seen at the next block start and
    // makes step 0 the third hit, on that block's first sample.
    ++rig.state.transportGeneration;
    rig.block (100);
    ASSERT_EQ (rig.target.hits.size(), 3u);
    EXPECT_EQ (rig.target.hits[2].sample, 7000);
    EXPECT_EQ (rig.target.hits[2].velocity, 1);
}

TEST (Transport, StoppingPublishesNothingPlayingAndPlaysNothing)
{
    ClockRig rig;
    playEveryStep (rig.state, 0);
    rig.inputs.rhythmOn = true;
    rig.run (20000);
    // 20000 samples are 3.63 sixteenths and 10.88 ticks, and the playhead and tick show the last
    // ones passed.
    EXPECT_EQ (rig.clock.playhead (0), 3);
    EXPECT_GE (rig.clock.rhythmTick(), 10);

    rig.inputs.running = false;
    rig.target.hits.clear();
    rig.run (50000);
    EXPECT_TRUE (rig.target.hits.empty());
    for (int l = 0; l < SequencerClock::kLaneCount; ++l)
        EXPECT_EQ (rig.clock.playhead (l), -1) << l;
    EXPECT_EQ (rig.clock.rhythmTick(), -1);
    EXPECT_EQ (rig.clock.fillState(), kFillNone);
    // A stopped clock still renders the samples asked for, so the target's time runs on through
    // the silence.
    EXPECT_EQ (rig.target.position, 70000);
}

TEST (Transport, PlayheadsStayOffWhileTheHostIsStopped)
{
    ClockRig rig;
    playEveryStep (rig.state, 0);
    rig.state.playing = true; // the internal play flag does not count under a host
    rig.inputs.hostSynced = true;
    rig.inputs.hostBeat = 2.5;
    rig.inputs.running = false;
    rig.run (10000);
    EXPECT_EQ (rig.clock.playhead (0), -1);
    EXPECT_TRUE (rig.target.hits.empty());
}

TEST (Transport, AResetMidBlockRestartsAtThatSample)
{
    ClockRig rig;
    playEveryStep (rig.state, 0);
    rig.inputs.rhythmOn = true;
    rig.block (3000);
    rig.clock.beginBlock (rig.state, rig.inputs);
    rig.clock.render (rig.target, 1000, 0);
    rig.target.hits.clear();
    // The restart comes between two stretches of one block, with no beginBlock after it. The reset
    // alone must therefore bring the next stretch to step 0 and tick 0 at its first sample, 4000.
    // Bass and hat of the rhythm come first there, then the lane, which also plays voice 0.
    rig.clock.reset();
    EXPECT_EQ (rig.clock.playhead (0), -1);
    EXPECT_EQ (rig.clock.rhythmTick(), -1);
    rig.clock.render (rig.target, 1000, 0);
    ASSERT_EQ (rig.target.hits.size(), 3u);
    for (const Hit& h : rig.target.hits)
        EXPECT_EQ (h.sample, 4000);
    EXPECT_EQ (rig.target.hits[2].velocity, 1) << "the lane starts again at step 0";
}

TEST (Accent, VelocityAndLevelOfAnAccentedStep)
{
    struct Case
    {
        int vel;
        bool accented;
        double amount;
        int velocity;
        float level;
    };
    // An accented step plays at min (vel, 110) + 17 and at level 1 + amount. The cap keeps the sum
    // at 127 or below, and the amount has no influence on the velocity. A step without an accent
    // keeps its velocity and level 1 whatever the amount.
    const Case cases[] = {
        { 120, true, 0.5, 127, 1.5f }, // min(120, 110) + 17
        { 50, true, 0.25, 67, 1.25f },
        { 110, true, 1.0, 127, 2.0f },
        { 127, true, 0.0, 127, 1.0f },
        { 50, false, 0.8, 50, 1.0f },
        { 127, false, 0.5, 127, 1.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "vel " << c.vel << " accented " << c.accented << " amount " << c.amount);
        ClockRig rig;
        rig.state.lane[2] = 1;
        rig.state.accent[2] = c.accented ? 1 : 0;
        rig.state.vel[2][0] = static_cast<std::uint8_t> (c.vel);
        rig.state.accentAmount = c.amount;
        rig.run (100);
        ASSERT_EQ (rig.target.hits.size(), 1u);
        EXPECT_EQ (rig.target.hits[0].velocity, c.velocity);
        EXPECT_FLOAT_EQ (rig.target.hits[0].level, c.level);
    }
}

TEST (Mutes, MutedVoicesAreNeverTriggeredButTheirLanesMoveOn)
{
    ClockRig rig;
    playEveryStep (rig.state, 0);
    playEveryStep (rig.state, 1);
    rig.state.fill[1] = 0xffff;
    rig.state.fill[4] = 0xffff;
    rig.inputs.rhythmOn = true; // Rock-1 has bass, snare and hat
    rig.inputs.fillEvery = 1;
    // Bits 1 and 3 silence snare and hat wherever they come from: a lane, the fill pattern or the
    // rhythm. The mask goes to render and not into the state, and the lane's playhead must keep
    // moving while its voice is silent.
    rig.muteMask = (1u << 1) | (1u << 3);
    rig.run (4 * 88200);
    EXPECT_TRUE (rig.target.samplesOf (1).empty());
    EXPECT_TRUE (rig.target.samplesOf (3).empty());
    EXPECT_FALSE (rig.target.samplesOf (0).empty());
    EXPECT_FALSE (rig.target.samplesOf (4).empty()) << "fill steps of other voices still play";
    EXPECT_NE (rig.clock.playhead (1), -1);
}

TEST (RhythmClock, TicksLast1837AndAHalfSamplesAt120BpmAnd44100Hz)
{
    ClockRig rig;
    rig.inputs.rhythmOn = true;
    rig.run (2 * 88200 + 1);
    // Rock-1 A: the hat every 6 ticks (11025 samples), accented on the beats.
    const std::vector<Hit> hats = rig.target.hitsOf (3);
    // Hats come at ticks 0, 6, up to 96, which makes 17. The last of them falls on sample 176400,
    // the final sample of the run.
    ASSERT_EQ (hats.size(), 17u);
    for (std::size_t k = 0; k < hats.size(); ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (hats[k].sample, static_cast<std::int64_t> (11025 * k));
        EXPECT_EQ (hats[k].velocity, k % 2 == 0 ? 127 : 88);
    }
    EXPECT_EQ (rig.target.samplesOf (0),
               (std::vector<std::int64_t> { 0, 33075, 44100, 66150, 88200, 121275, 132300, 154350, 176400 }));
    // The published tick counts on past the end of the pattern: two loops of 48 give 96, not 0.
    EXPECT_EQ (rig.clock.rhythmTick(), 96);
}

TEST (RhythmClock, TicksAreNotSwung)
{
    ClockRig straight;
    // No lane has a step set, so what is compared comes from the rhythm clock alone.
    straight.inputs.rhythmOn = true;
    straight.run (88200);
    ClockRig swung;
    swung.inputs.rhythmOn = true;
    swung.state.swing = 0.75;
    swung.run (88200);
    EXPECT_EQ (swung.target.hits, straight.target.hits);
}

TEST (RhythmClock, ALayeredStylePlaysBothLoopsTickByTick)
{
    struct Case
    {
        int style, second, variation;
    };
    // The second style is given plus 1: the first case lays style 0 over Rock-1, the second lays
    // Rock-1 over style 0, and the last has no second style.
    const Case cases[] = { { 11, 1, 0 }, { 0, 12, 1 }, { 4, 11, 1 }, { 7, 0, 0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "style " << c.style << " second " << c.second << " variation " << c.variation);
        ClockRig rig;
        rig.inputs.sampleRate = 48000; // 2000 samples a tick
        rig.inputs.rhythmOn = true;
        rig.inputs.rhythmStyle = c.style;
        rig.inputs.rhythmSecondStyle = c.second;
        rig.inputs.rhythmVariation = c.variation;
        rig.run (2 * kRhythmCycleTicks * 2000);

        std::vector<Hit> expected;
        for (int t = 0; t < 2 * kRhythmCycleTicks; ++t)
        {
            // Expected hits are listed tick by tick and by rising voice within a tick, the order
            // in which the clock must trigger them. An accent of either loop raises every voice on
            // that tick to 127.
            const TickHits hits = tickLookup (t, c.style, c.second, c.variation);
            for (int v = 0; v < kVoiceCount; ++v)
                if ((hits.voices >> v) & 1u)
                    expected.push_back ({ t * 2000, v, hits.accent ? 127 : 88, 1.0f });
        }
        EXPECT_EQ (rig.target.hits, expected);
    }
}

TEST (RhythmClock, PublishesTheTickThatPassedLastEvenWhenSilent)
{
    ClockRig rig;
    rig.inputs.sampleRate = 48000; // ticks every 2000 samples, sixteenths every 6000
    // Tick 24 lies on sample 48000, so the run needs one sample more for it to pass.
    rig.run (48001);
    EXPECT_TRUE (rig.target.hits.empty());
    EXPECT_EQ (rig.clock.rhythmTick(), 24);
}

// Nothing a host, the parameters or a damaged state can hand the clocks makes them crash, stall, or
// render a different number of samples than asked.
TEST (LaneClock, BadInputsStillRenderEveryRequestedSample)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        std::function<void (ClockRig&)> damage;
    };
    // The cases write straight into the rig's state and inputs, so the clock itself meets the
    // values. A damaged host beat stays the same in each block, as from a host that does not move.
    const Case cases[] = {
        { "tempo NaN", [] (ClockRig& r) { r.inputs.tempo = kNaN; } },
        { "tempo negative", [] (ClockRig& r) { r.inputs.tempo = -120; } },
        { "tempo huge", [] (ClockRig& r) { r.inputs.tempo = 1e300; } },
        { "tempo tiny", [] (ClockRig& r) { r.inputs.tempo = 1e-300; } },
        { "rate 0", [] (ClockRig& r) { r.inputs.sampleRate = 0; } },
        { "rate NaN", [] (ClockRig& r) { r.inputs.sampleRate = kNaN; } },
        { "rate infinite", [] (ClockRig& r) { r.inputs.sampleRate = kInf; } },
        { "host beat infinite", [] (ClockRig& r) { r.inputs.hostSynced = true; r.inputs.hostBeat = kInf; } },
        { "host beat huge", [] (ClockRig& r) { r.inputs.hostSynced = true; r.inputs.hostBeat = 1e300; } },
        { "host beat hugely negative", [] (ClockRig& r) { r.inputs.hostSynced = true; r.inputs.hostBeat = -1e300; } },
        { "host beat large", [] (ClockRig& r) { r.inputs.hostSynced = true; r.inputs.hostBeat = 9.9e11; } },
        { "lane length 0", [] (ClockRig& r) { r.state.length[0] = 0; } },
        { "lane length 1000", [] (ClockRig& r) { r.state.length[0] = 1000; } },
        { "rate index 99", [] (ClockRig& r) { r.state.rate[0] = 99; } },
        { "rate index -5", [] (ClockRig& r) { r.state.rate[0] = -5; } },
        { "swing NaN", [] (ClockRig& r) { r.state.swing = kNaN; } },
        { "accent amount NaN", [] (ClockRig& r) { r.state.accentAmount = kNaN; } },
        { "model tempo NaN", [] (ClockRig& r) { r.state.bpm = kNaN; r.inputs.tempo = 0; } },
        { "velocity 0", [] (ClockRig& r) { r.state.vel[0][0] = 0; } },
        { "fill every 99", [] (ClockRig& r) { r.inputs.fillEvery = 99; } },
        { "fill every -1", [] (ClockRig& r) { r.inputs.fillEvery = -1; } },
        { "style 99", [] (ClockRig& r) { r.inputs.rhythmStyle = 99; } },
        { "style -4", [] (ClockRig& r) { r.inputs.rhythmStyle = -4; } },
        { "second style 99", [] (ClockRig& r) { r.inputs.rhythmSecondStyle = 99; } },
        { "second style -7", [] (ClockRig& r) { r.inputs.rhythmSecondStyle = -7; } },
        { "fill presses negative", [] (ClockRig& r) { r.state.fillPresses = -5; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        ClockRig rig;
        playEveryStep (rig.state, 0);
        rig.state.accent[0] = 0xff;
        rig.state.fill[0] = 0xffff;
        rig.inputs.rhythmOn = true;
        rig.inputs.fillEvery = 1;
        // The damage comes after the setup; otherwise the setup would overwrite cases such as
        // velocity 0 or a bad fill interval.
        c.damage (rig);
        rig.run (3 * 512);
        rig.clock.beginBlock (rig.state, rig.inputs);
        // Stretches of 0 and -5 samples must neither move the target nor reach it as an empty
        // render, so the total is 3 x 512 + 300 = 1836. What the lanes play under damage is left
        // open; a hit just has to have a velocity from 1 to 127 and a finite level.
        rig.clock.render (rig.target, 0, 0);
        rig.clock.render (rig.target, -5, 0);
        rig.clock.render (rig.target, 300, 0);
        EXPECT_EQ (rig.target.position, 3 * 512 + 300);
        EXPECT_EQ (rig.target.emptyRenders, 0);
        for (const Hit& h : rig.target.hits)
        {
            EXPECT_GE (h.velocity, 1);
            EXPECT_LE (h.velocity, 127);
            EXPECT_TRUE (std::isfinite (h.level));
        }
    }
}

} // namespace
} // namespace zelto
