/*
 * Checks that edits made through SequencerModel are repaired, kept in the model and published so
 * that a reader can copy out one consistent state. The model tests apply an edit and read it back
 * through acquire(), the reader's path, or through snapshot(). The later tests drive
 * PublishedState directly, splitting a publish into beginPublish, storeFields and endPublish, and
 * a read into beginRead, loadFields and endRead. That lets one thread replay exact interleavings
 * of writer and reader.
 */
#include "SequencerModel.h"

#include <gtest/gtest.h>

#include <array>

namespace zelto
{
namespace
{

// What the audio thread sees after an edit.
SequencerState published (const SequencerModel& model)
{
    SequencerState copy;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE (model.acquire (copy));
    return copy;
}

TEST (SequencerModel, StartsWithTheDefaultsPublished)
{
    SequencerModel model;
    SequencerState copy;
    // A tempo unlike the default, so that the comparison below passes only if acquire() really
    // overwrote the copy.
    copy.bpm = 99;
    ASSERT_TRUE (model.acquire (copy));
    EXPECT_EQ (copy, SequencerState());
}

TEST (SequencerModel, SetLaneReplacesMasksAndRepairsLengthAndRate)
{
    SequencerModel model;
    LaneEdit e;
    e.lane = 2;
    e.steps = 0b1001;
    e.accents = 0b1111; // only the bits inside the lane survive
    e.length = 0;
    e.rate = 9;
    model.setLane (e);

    const SequencerState s = published (model);
    // Step 3 stays set although the length is repaired to 1: the step mask is not cut down to the
    // length.
    EXPECT_EQ (s.lane[2], 0b1001u);
    EXPECT_EQ (s.accent[2], 0b1001u);
    EXPECT_EQ (s.length[2], 1);
    EXPECT_EQ (s.rate[2], 5);
    // The edit copy and the published copy must agree after an edit.
    EXPECT_EQ (model.snapshot(), s);
}

TEST (SequencerModel, SetLaneClampsTheLaneIndex)
{
    SequencerModel model;
    LaneEdit e;
    e.steps = 1;
    e.lane = 40;
    model.setLane (e);
    e.lane = -3;
    e.steps = 2;
    model.setLane (e);
    const SequencerState s = model.snapshot();
    // Lane 40 lands on the last lane, 13, and lane -3 on lane 0; an index out of range is moved to
    // the nearest lane, not ignored.
    EXPECT_EQ (s.lane[13], 1u);
    EXPECT_EQ (s.lane[0], 2u);
}

TEST (SequencerModel, AbsentPartsOfASetLaneKeepTheLaneExceptTheAccents)
{
    SequencerModel model;
    LaneEdit full;
    full.lane = 6;
    full.steps = 0xff;
    full.accents = 0x0f;
    std::array<std::uint8_t, kMaxSteps> vels {};
    vels.fill (0); // sanitised to 1
    vels[3] = 99;
    full.vels = vels;
    full.fill = LaneEdit::FillMasks { 0x00ff, 0x0f0f };
    std::array<std::uint8_t, kFillSteps> fillVels {};
    fillVels.fill (200); // sanitised to 127
    fillVels[0] = 5;
    full.fillVels = fillVels;
    model.setLane (full);

    SequencerState s = model.snapshot();
    EXPECT_EQ (s.vel[6][3], 99);
    EXPECT_EQ (s.vel[6][4], 1);
    EXPECT_EQ (s.fill[6], 0x00ff);
    // Fill accents survive only where the fill has a step: 0x0f0f & 0x00ff = 0x000f.
    EXPECT_EQ (s.fillAccent[6], 0x000f);
    EXPECT_EQ (s.fillVel[6][0], 5);
    EXPECT_EQ (s.fillVel[6][1], 127);

    // Sets nothing but lane and steps, so velocities, fill masks and fill velocities must come
    // through from the previous edit.
    LaneEdit bare;
    bare.lane = 6;
    bare.steps = 0x3;
    model.setLane (bare);
    s = model.snapshot();
    EXPECT_EQ (s.lane[6], 0x3u);
    EXPECT_EQ (s.accent[6], 0u) << "an absent accent mask clears the accents";
    EXPECT_EQ (s.vel[6][3], 99);
    EXPECT_EQ (s.fill[6], 0x00ff);
    EXPECT_EQ (s.fillAccent[6], 0x000f);
    EXPECT_EQ (s.fillVel[6][0], 5);
}

TEST (SequencerModel, ScalarEditsAreRepairedAndPublished)
{
    SequencerModel model;
    model.setTempo (1000);
    model.setSwing (0.2);
    model.setAccentAmount (0.8);
    model.setSolos (0xffff);
    model.setEnabled (false);
    const SequencerState s = published (model);
    EXPECT_EQ (s.bpm, 300.0);
    EXPECT_EQ (s.swing, 0.5);
    EXPECT_EQ (s.accentAmount, 0.8);
    // One bit per voice: the 14 low bits of 0xffff are kept.
    EXPECT_EQ (s.solos, 0x3fff);
    EXPECT_FALSE (s.enabled);
}

TEST (SequencerModel, TransportRequestsBumpTheirCounters)
{
    SequencerModel model;
    model.play();
    SequencerState s = published (model);
    EXPECT_TRUE (s.playing);
    EXPECT_EQ (s.transportGeneration, 1u);

    model.play(); // already playing: nothing changes
    EXPECT_EQ (published (model).transportGeneration, 1u);

    model.stop();
    s = published (model);
    EXPECT_FALSE (s.playing);
    EXPECT_EQ (s.transportGeneration, 2u);

    model.stop(); // every stop starts a new generation
    EXPECT_EQ (published (model).transportGeneration, 3u);

    // Presses are counted, so two that arrive between reads both reach the reader, where a plain
    // flag would merge them.
    model.pressFill();
    model.pressFill();
    model.reAnchor();
    s = published (model);
    EXPECT_EQ (s.fillPresses, 2);
    EXPECT_EQ (s.anchorCount, 1u);
}

TEST (SequencerModel, ReplaceAllKeepsFillPressesStopsAndStartsANewGeneration)
{
    SequencerModel model;
    model.pressFill();
    model.play();

    SequencerState loaded;
    loaded.lane[0] = 0x1111;
    loaded.bpm = 1000; // repaired on the way in
    loaded.playing = true;
    loaded.fillPresses = 50;
    loaded.transportGeneration = 77;
    loaded.fillEvery = 4;
    loaded.mutes = 0x0003;
    model.replaceAll (loaded);

    // Pattern data comes from the loaded state, but the transport does not: the one earlier press
    // stays instead of 50, and the generation goes from 1, set by play(), to 2 instead of 77.
    const SequencerState s = model.snapshot();
    EXPECT_EQ (s.lane[0], 0x1111u);
    EXPECT_EQ (s.bpm, 300.0);
    EXPECT_FALSE (s.playing);
    EXPECT_EQ (s.fillPresses, 1);
    EXPECT_EQ (s.transportGeneration, 2u);
    EXPECT_EQ (s.fillEvery, 4);
    EXPECT_EQ (s.mutes, 0x0003);
}

TEST (SequencerModel, PatternExportReadsTheEditCopy)
{
    SequencerModel model;
    LaneEdit e;
    e.lane = 0;
    e.steps = 0b11;
    e.accents = 0b10;
    model.setLane (e);
    model.setTempo (90);
    const PatternExport x = model.exportPattern (false, 0.0);
    // A plain step exports as 1 and an accented one as 2.
    EXPECT_EQ (x.lanes[0].steps[0], 1);
    EXPECT_EQ (x.lanes[0].steps[1], 2);
    EXPECT_EQ (x.bpm, 90.0);
    // With the flag set, the tempo passed in replaces the model's 90; without it, the 0.0 above
    // was ignored.
    EXPECT_EQ (model.exportPattern (true, 128.0).bpm, 128.0);
}

// The sequence lock, step by step: the interleavings the stress test can only hope to hit.

SequencerState stateWithTempo (double bpm)
{
    SequencerState s;
    s.bpm = bpm;
    // Ties a second field to the tempo, so that a copy mixing two publishes equals neither state.
    s.lane[3] = static_cast<std::uint64_t> (bpm);
    return s;
}

TEST (PublishedState, ARoundTripCopiesEveryField)
{
    SequencerState s;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        // Unsigned multiplication wraps, which gives each voice its own 64-bit pattern; a swapped
        // lane or a lost upper half would show in the comparison.
        s.lane[v] = 0x0123456789abcdefu * static_cast<std::uint64_t> (v + 1);
        s.accent[v] = s.lane[v] & 0xff00ff00ff00ff00u;
        s.length[v] = 1 + 4 * v;
        s.rate[v] = v % kRateCount;
        for (int i = 0; i < kMaxSteps; ++i)
            s.vel[v][i] = static_cast<std::uint8_t> (1 + (v * 7 + i) % 127);
        s.fill[v] = static_cast<std::uint16_t> (0xa5a5 ^ v);
        s.fillAccent[v] = static_cast<std::uint16_t> (s.fill[v] & 0x0ff0);
        for (int i = 0; i < kFillSteps; ++i)
            s.fillVel[v][i] = static_cast<std::uint8_t> (127 - (v + i));
    }
    s.fillPresses = 12;
    s.mutes = 0x1234;
    s.solos = 0x0321;
    s.bpm = 133.25;
    s.accentAmount = 0.3;
    s.swing = 0.61;
    s.playing = true;
    s.enabled = false;
    // Both counters need more than 32 bits, so a narrowed copy would not compare equal.
    s.transportGeneration = 0x1122334455667788u;
    s.anchorCount = 0x8877665544332211u;

    PublishedState p;
    p.publish (s);
    SequencerState copy;
    ASSERT_TRUE (p.acquire (copy));
    EXPECT_EQ (copy, s);
}

TEST (PublishedState, FillEveryStaysWithTheReadersCopy)
{
    SequencerState s;
    s.fillEvery = 8;
    PublishedState p;
    p.publish (s);
    SequencerState copy;
    // The reader's own 2 must survive, although 8 was published: acquire() leaves this field
    // alone.
    copy.fillEvery = 2;
    ASSERT_TRUE (p.acquire (copy));
    EXPECT_EQ (copy.fillEvery, 2);
}

TEST (PublishedState, AReadDuringAPublishKeepsThePreviousCopyUntilTheNextBlock)
{
    PublishedState p;
    p.publish (stateWithTempo (100));
    SequencerState audio;
    ASSERT_TRUE (p.acquire (audio));

    // Stops the writer halfway: all fields are stored, but the publish is not closed, so acquire()
    // must refuse and leave the reader's state untouched.
    p.beginPublish();
    p.storeFields (stateWithTempo (200));
    EXPECT_FALSE (p.acquire (audio));
    EXPECT_EQ (audio, stateWithTempo (100)) << "half a publish must not leak";

    p.endPublish();
    ASSERT_TRUE (p.acquire (audio));
    EXPECT_EQ (audio, stateWithTempo (200));
}

TEST (PublishedState, APublishThatLandsDuringTheCopyIsDetectedByTheCounter)
{
    PublishedState p;
    p.publish (stateWithTempo (100));

    std::uint64_t sequence = 0;
    // Records the counter value that endRead() later checks; a publish in between makes that check
    // fail.
    ASSERT_TRUE (p.beginRead (sequence));
    SequencerState scratch;
    p.loadFields (scratch);
    p.publish (stateWithTempo (200)); // the writer slips in between the copy and the check
    EXPECT_FALSE (p.endRead (sequence));

    // The old counter value is stale, so the retry starts again from beginRead() and reloads every
    // field; what scratch held after the failed check must not be used.
    ASSERT_TRUE (p.beginRead (sequence));
    p.loadFields (scratch);
    EXPECT_TRUE (p.endRead (sequence));
    EXPECT_EQ (scratch, stateWithTempo (200));
}

} // namespace
} // namespace zelto
