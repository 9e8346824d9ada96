// The written pattern file, read back with mido (a reader that shares no code with ours): layout,
// tempo, channel, note numbers under both maps, swing, velocities, note lengths, cycling lanes and
// the bar count.

#include "MidiTestSupport.h"

#include <cmath>
#include <limits>

using namespace zelto;
using namespace zelto::test;

namespace
{

// Collects start ticks in file order. A negative note, the default, matches every event given, so
// callers pass a list already filtered by type when they leave it out.
std::vector<int> ticksOf (const std::vector<MidoEvent>& events, int note = -1)
{
    std::vector<int> ticks;
    for (const auto& e : events)
        if (note < 0 || e.note == note)
            ticks.push_back (e.tick);
    return ticks;
}

// Gives -1 when the track is empty or its last event is something else, so a misplaced or absent
// end mark fails the caller's comparison with a real tick.
int endOfTrack (const std::vector<MidoEvent>& track)
{
    return ! track.empty() && track.back().type == "end_of_track" ? track.back().tick : -1;
}

} // namespace

TEST (MidiExport, FileHasATempoTrackAndADrumTrackOnChannelTen)
{
    ZeltoProcessor processor;
    // A quarter note has 96 ticks and a sixteenth step 24, so steps 0, 4, 8 and 12 land on ticks
    // 0, 96, 192 and 288.
    setLane (processor, 0, { 0, 4, 8, 12 });
    setLane (processor, 1, { 4, 12 }, { 12 });

    const auto file = readWithMido (makeMidiExport (processor).bytes);
    EXPECT_EQ (file.type, 1);
    EXPECT_EQ (file.ticksPerBeat, 96);
    ASSERT_EQ (file.tracks.size(), 2u);

    const auto& tempoTrack = file.tracks[0];
    ASSERT_EQ (tempoTrack.size(), 4u);
    EXPECT_EQ (tempoTrack[0].type, "track_name");
    EXPECT_EQ (tempoTrack[0].name, "Zelto");
    EXPECT_EQ (tempoTrack[1].type, "set_tempo");
    // The event states microseconds per quarter note: 60,000,000 / 120 BPM = 500,000. The test
    // sets no tempo, so this is the processor's initial one.
    EXPECT_EQ (tempoTrack[1].tempo, 500000);
    EXPECT_EQ (tempoTrack[2].type, "time_signature");
    EXPECT_EQ (tempoTrack[2].numerator, 4);
    EXPECT_EQ (tempoTrack[2].denominator, 4);
    EXPECT_EQ (tempoTrack[2].clocksPerClick, 1);
    EXPECT_EQ (tempoTrack[2].thirtySecondsPerBeat, 96);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (tempoTrack[size_t (i)].tick, 0) << i;
    // Both tracks end on the bar line, 4 quarters of 96 ticks, and not at the last event before
    // it.
    EXPECT_EQ (endOfTrack (tempoTrack), 384);

    const auto& drums = file.tracks[1];
    ASSERT_GE (drums.size(), 2u);
    EXPECT_EQ (drums.front().type, "track_name");
    EXPECT_EQ (drums.front().name, "Zelto drums");
    EXPECT_EQ (drums.front().tick, 0);
    EXPECT_EQ (endOfTrack (drums), 384);

    int ons = 0, offs = 0;
    for (const auto& e : drums)
        if (e.type == "note_on" || e.type == "note_off")
        {
            EXPECT_EQ (e.channel, 9) << "channel 10, counted from 0";
            // The low half of the status byte is the channel and the high half the kind of
            // message, so 0x89 demands a real note-off; a note-on with velocity 0 would not pass.
            EXPECT_EQ (e.status, e.type == "note_on" ? 0x99 : 0x89);
            if (e.type == "note_off")
            {
                EXPECT_EQ (e.velocity, 0);
            }
            (e.type == "note_on" ? ons : offs)++;
        }
    // Four steps of lane 0 plus two of lane 1. The accent on step 12 changes how that step is
    // played and adds no note.
    EXPECT_EQ (ons, 6);
    EXPECT_EQ (offs, 6);

    EXPECT_EQ (ticksOf (file.notes ("note_on"), 36), (std::vector<int> { 0, 96, 192, 288 }));
    EXPECT_EQ (ticksOf (file.notes ("note_on"), 37), (std::vector<int> { 96, 288 }));
}

TEST (MidiExport, TempoEventCarriesTheBpm)
{
    // Expected values are 60,000,000 / bpm, rounded: 98.6 gives 608,519.27 and so 608519. At 4 BPM
    // the 15,000,000 still fits into 24 bits (at most 16,777,215), while 3 BPM would need
    // 20,000,000.
    struct Case
    {
        double bpm;
        int microseconds;
    };
    const Case cases[] = {
        { 120.0, 500000 },  { 98.6, 608519 }, { 30.0, 2000000 }, { 300.0, 200000 },
        { 1000.0, 60000 },  { 2500.0, 60000 }, // tempos above 1000 are written as 1000
        { 4.0, 15000000 },
        // The event holds 24 bits: slower tempos, and a tempo below 1 or none at all, are written
        // as the slowest it can state instead of a wrapped-around value.
        { 3.0, 0xffffff },  { 0.5, 0xffffff }, { std::numeric_limits<double>::quiet_NaN(), 0xffffff },
    };
    for (const auto& c : cases)
    {
        auto pattern = emptyPattern();
        // Set on the pattern directly, so the writer itself has to deal with extreme and NaN
        // tempos, whatever the sequencer would accept.
        pattern.bpm = c.bpm;
        const auto file = readWithMido (writeMidiPattern (pattern, rackNote));
        ASSERT_EQ (file.tracks.size(), 2u);
        EXPECT_EQ (file.tracks[0][1].tempo, c.microseconds) << c.bpm;
    }
}

TEST (MidiExport, NoteNumbersFollowTheNoteMap)
{
    // One note per lane, in lane order: the rack map is simply 36 + lane, the GM map follows no
    // such formula and has to be listed.
    const std::vector<int> rack { 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49 };
    const std::vector<int> gm { 36, 38, 37, 46, 49, 42, 40, 45, 43, 41, 56, 54, 48, 50 };
    for (const bool useGm : { false, true })
    {
        ZeltoProcessor processor;
        setNoteMap (processor, useGm);
        for (int lane = 0; lane < kVoiceCount; ++lane)
            setLane (processor, lane, { 0 });

        const auto file = readWithMido (makeMidiExport (processor).bytes);
        std::vector<int> notes;
        for (const auto& e : file.notes ("note_on"))
        {
            // All lanes start together, so the comparison below also pins the order of events that
            // share a tick: they stay in lane order.
            EXPECT_EQ (e.tick, 0);
            notes.push_back (e.note);
        }
        EXPECT_EQ (notes, useGm ? gm : rack) << "lanes in order, GM " << useGm;
    }
}

TEST (MidiExport, LanesWithoutANoteAreLeftOut)
{
    auto pattern = emptyPattern();
    for (auto& lane : pattern.lanes)
        lane.steps[0] = 1;
    // Two ways of having no note: odd lanes return -1, and lane 2 returns 128, one above the
    // highest MIDI note number. Lanes 0, 4, 6, 8, 10 and 12 remain and give 60 + lane.
    const auto file = readWithMido (writeMidiPattern (pattern, [] (int lane) {
        return lane % 2 == 1 ? -1 : lane == 2 ? 128 : 60 + lane;
    }));
    std::vector<int> notes;
    for (const auto& e : file.notes ("note_on"))
        notes.push_back (e.note);
    EXPECT_EQ (notes, (std::vector<int> { 60, 64, 66, 68, 70, 72 }));
}

// An odd step is late by (swing - 0.5) * 2 * B, where B is the straight step in ticks. For
// sixteenths at 0.6 that is 0.2 * 24 = 4.8, so step 1 goes from 24 to 28.8, written as 29, and
// step 3 from 72 to 76.8, written as 77. Even steps stay in place, and a swing of 0.5 moves
// nothing.
TEST (MidiExport, SwingDelaysOddStepsOfSwungRates)
{
    struct Case
    {
        int rate;
        double swing;
        std::vector<int> firstOns;
    };
    const Case cases[] = {
        { kRateSixteenth, 0.75, { 0, 36, 48, 84 } }, // B = 24, odd steps 12 late
        { kRateSixteenth, 0.5, { 0, 24, 48, 72 } },
        { kRateSixteenth, 0.6, { 0, 29, 48, 77 } },  // 4.8 ticks late, rounded
        { kRateEighth, 0.75, { 0, 72, 96, 168 } },
        { kRateThirtySecond, 0.75, { 0, 18, 24, 42 } },
        { kRateQuarter, 0.75, { 0, 96, 192, 288 } },        // not swung
        { kRateEighthTriplet, 0.75, { 0, 32, 64, 96 } },    // not swung
        { kRateSixteenthTriplet, 0.75, { 0, 16, 32, 48 } }, // not swung
    };
    for (const auto& c : cases)
    {
        ZeltoProcessor processor;
        processor.sequencer().setSwing (c.swing);
        setLane (processor, 0, { 0, 1, 2, 3 }, {}, 4, c.rate);
        const auto ons = ticksOf (readWithMido (makeMidiExport (processor).bytes).notes ("note_on"));
        // The four-step lane repeats until the bar is full, so faster rates yield more notes; just
        // the first pass is compared.
        ASSERT_GE (ons.size(), 4u) << c.rate;
        EXPECT_EQ (std::vector<int> (ons.begin(), ons.begin() + 4), c.firstOns) << "rate " << c.rate << " swing " << c.swing;
    }
}

TEST (MidiExport, VelocitiesAndAccents)
{
    struct Case
    {
        std::uint8_t step; // 1 on, 2 accented
        std::uint8_t stored;
        int written;
    };
    // An accent adds 17 to the stored velocity, and the result is held to 1..127: 94 becomes 111,
    // while 120 would be 137 and becomes 127. A stored 0 is written as 1, since a note-on with
    // velocity 0 counts as a note-off. Accented, it gives 17 and not 18, so the lower limit is
    // applied after the accent is added.
    const Case cases[] = {
        { 1, 110, 110 }, { 1, 127, 127 }, { 1, 1, 1 },   { 1, 0, 1 },     { 1, 200, 127 },
        { 2, 110, 127 }, { 2, 120, 127 }, { 2, 94, 111 }, { 2, 50, 67 }, { 2, 0, 17 },
    };
    auto pattern = emptyPattern();
    auto& lane = pattern.lanes[0];
    lane.length = 16;
    int i = 0;
    for (const auto& c : cases)
    {
        lane.steps[i] = c.step;
        lane.vels[i] = c.stored;
        ++i;
    }
    // Steps are written in time order and the lane fills the bar exactly once, so note k belongs
    // to case k.
    const auto ons = readWithMido (writeMidiPattern (pattern, rackNote)).notes ("note_on");
    ASSERT_EQ (ons.size(), std::size (cases));
    for (size_t k = 0; k < ons.size(); ++k)
        EXPECT_EQ (ons[k].velocity, cases[k].written) << "step value " << int (cases[k].step) << " stored " << int (cases[k].stored);
}

TEST (MidiExport, AccentedStepsOfTheSequencerPlayAt127)
{
    ZeltoProcessor processor;
    std::array<std::uint8_t, kMaxSteps> vels {};
    // The same velocity on every step, so the accents alone can make a difference between the
    // notes.
    vels.fill (120);
    setLane (processor, 3, { 0, 2, 4, 6 }, { 2, 6 }, 16, kRateSixteenth, vels);
    std::vector<int> velocities;
    for (const auto& e : readWithMido (makeMidiExport (processor).bytes).notes ("note_on"))
        velocities.push_back (e.velocity);
    EXPECT_EQ (velocities, (std::vector<int> { 120, 127, 120, 127 }));
}

// Swung thirty-seconds are the tight case: step 1 starts at tick 18 and ends at 24, just where
// step 2 starts with the same note. The note-off has to come before that note-on; otherwise the
// search below would meet a second note-on first and the type check would fail.
TEST (MidiExport, NotesLastSixTicksAndEndWithTheFile)
{
    // Every rate, swung, all steps on: each note-on is answered by its note-off 6 ticks later.
    ZeltoProcessor processor;
    processor.sequencer().setSwing (0.75);
    for (int lane = 0; lane < kVoiceCount; ++lane)
    {
        LaneEdit e;
        e.lane = lane;
        e.steps = ~std::uint64_t (0);
        e.length = 64;
        // Spreads the rates over the lanes. Under the rack map each lane has its own note number,
        // so the next event with the same note belongs to the same lane.
        e.rate = lane % kRateCount;
        processor.sequencer().setLane (e);
    }
    const auto file = readWithMido (makeMidiExport (processor).bytes);
    ASSERT_EQ (file.tracks.size(), 2u);
    const auto& drums = file.tracks[1];
    int checked = 0;
    for (size_t i = 0; i < drums.size(); ++i)
    {
        if (drums[i].type != "note_on")
            continue;
        size_t j = i + 1;
        while (j < drums.size() && drums[j].note != drums[i].note)
            ++j;
        ASSERT_LT (j, drums.size()) << "note-on at " << drums[i].tick << " never ends";
        EXPECT_EQ (drums[j].type, "note_off") << drums[i].tick;
        EXPECT_EQ (drums[j].tick - drums[i].tick, 6) << "note " << drums[i].note << " at " << drums[i].tick;
        ++checked;
    }
    // Guards against a loop that passes because it found few or no notes to check.
    EXPECT_GT (checked, 1000);

    // A step that starts less than 6 ticks before the end is cut at the end.
    auto pattern = emptyPattern();
    pattern.lanes[0].length = 4;
    // The lane has four steps, so the fifth is step 0 again: 4 * 95.04 = 380.16, written as 380.
    // Its end would be 386, two ticks past the bar line, and is drawn in to 384.
    pattern.lanes[0].stepBeats = 0.99; // 95.04 ticks: the fifth step starts at 380
    pattern.lanes[0].swingOn = false;
    pattern.lanes[0].steps[0] = 1;
    const auto cut = readWithMido (writeMidiPattern (pattern, rackNote));
    EXPECT_EQ (ticksOf (cut.notes ("note_on")), (std::vector<int> { 0, 380 }));
    EXPECT_EQ (ticksOf (cut.notes ("note_off")), (std::vector<int> { 6, 384 }));
    EXPECT_EQ (endOfTrack (cut.tracks[1]), 384);
}

TEST (MidiExport, ShorterLanesCycleOverTheWholeFile)
{
    ZeltoProcessor processor;
    setLane (processor, 0, { 0 }, {}, 16);
    // Steps 0 and 5 give ticks 0 and 120, and the second pass starts at 12 * 24 = 288. Its step 5
    // would fall on 408, beyond the bar, and is left out.
    setLane (processor, 1, { 0, 5 }, {}, 12);
    auto file = readWithMido (makeMidiExport (processor).bytes);
    EXPECT_EQ (endOfTrack (file.tracks[1]), 384);
    EXPECT_EQ (ticksOf (file.notes ("note_on"), 37), (std::vector<int> { 0, 120, 288 })) << "step 12 is step 0 again";

    // A four-bar lane makes the 12-step lane repeat over all four bars.
    setLane (processor, 2, { 63 }, {}, 64);
    file = readWithMido (makeMidiExport (processor).bytes);
    EXPECT_EQ (endOfTrack (file.tracks[0]), 1536);
    EXPECT_EQ (endOfTrack (file.tracks[1]), 1536);
    std::vector<int> expected;
    // The 12-step lane runs on across bar lines instead of restarting at each bar. 64 is no
    // multiple of 12, so the last pass starts at step 60 and is cut off before its step 5.
    for (int step = 0; step < 64; ++step)
        if (step % 12 == 0 || step % 12 == 5)
            expected.push_back (step * 24);
    EXPECT_EQ (ticksOf (file.notes ("note_on"), 37), expected);
    EXPECT_EQ (ticksOf (file.notes ("note_on"), 36), (std::vector<int> { 0, 384, 768, 1152 }));
    EXPECT_EQ (ticksOf (file.notes ("note_on"), 38), (std::vector<int> { 1512 }));
}

TEST (MidiExport, FileLastsTheLongestLaneInWholeBars)
{
    struct Case
    {
        const char* name;
        int length;
        int rate;
        std::vector<int> steps;
        int endTick;
        size_t noteOns;
    };
    // Lengths are rounded up to whole bars of 384 ticks, with one bar as the least. 17 sixteenths
    // are 408 ticks and so make two bars, in which step 0 sounds at 0 and again at 408. In the
    // last case 8 quarters would fill two bars, yet step 20 lies outside the lane and never
    // sounds; a lane without a sounding step does not lengthen the file, so one bar remains.
    const Case cases[] = {
        { "empty pattern", 16, kRateSixteenth, {}, 384, 0 },
        { "one bar of sixteenths", 16, kRateSixteenth, { 0 }, 384, 1 },
        { "17 sixteenths", 17, kRateSixteenth, { 0 }, 768, 2 },
        { "64 sixteenths", 64, kRateSixteenth, { 0 }, 1536, 1 },
        { "64 quarters", 64, kRateQuarter, { 0 }, 6144, 1 },
        { "64 thirty-seconds", 64, kRateThirtySecond, { 63 }, 768, 1 },
        { "12 eighth triplets", 12, kRateEighthTriplet, { 11 }, 384, 1 },
        { "a step beyond the lane's length", 8, kRateQuarter, { 20 }, 384, 0 },
    };
    for (const auto& c : cases)
    {
        ZeltoProcessor processor;
        LaneEdit e;
        e.lane = 4;
        // Each step is one bit of a 64-bit mask; the cast comes before the shift because shifting
        // a plain int by 32 or more would be undefined.
        for (int s : c.steps)
            e.steps |= std::uint64_t (1) << s;
        e.length = c.length;
        e.rate = c.rate;
        processor.sequencer().setLane (e);

        const auto file = readWithMido (makeMidiExport (processor).bytes);
        ASSERT_EQ (file.tracks.size(), 2u) << c.name;
        EXPECT_EQ (endOfTrack (file.tracks[0]), c.endTick) << c.name;
        EXPECT_EQ (endOfTrack (file.tracks[1]), c.endTick) << c.name;
        EXPECT_EQ (file.notes ("note_on").size(), c.noteOns) << c.name;
        if (c.steps.empty())
        {
            EXPECT_EQ (file.tracks[1].size(), 2u) << "only the name and the end";
        }
    }

    // More than 16 bars is cut to 16.
    auto pattern = emptyPattern();
    // 100 steps of one beat are 25 bars; the limit gives 16 * 384 = 6144 ticks.
    pattern.lanes[0].length = 100;
    pattern.lanes[0].stepBeats = 1.0;
    pattern.lanes[0].steps[0] = 1;
    const auto file = readWithMido (writeMidiPattern (pattern, rackNote));
    EXPECT_EQ (endOfTrack (file.tracks[1]), 6144);
}

TEST (MidiExport, LanesThatCannotBeWrittenAreSkipped)
{
    // Steps shorter than a tick, or of no length at all, would never end the step loop.
    for (const double stepBeats : { 0.0, -0.25, 1e-9, std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity() })
    {
        // Lane 0 gets the unusable step length while lane 1 stays playable, so the test can tell
        // skipping one lane from giving up on the whole file.
        auto pattern = emptyPattern();
        pattern.lanes[0].stepBeats = stepBeats;
        pattern.lanes[0].steps[0] = 1;
        pattern.lanes[1].steps[0] = 1;
        const auto file = readWithMido (writeMidiPattern (pattern, rackNote));
        EXPECT_EQ (ticksOf (file.notes ("note_on")), (std::vector<int> { 0 })) << stepBeats;
        EXPECT_EQ (file.notes ("note_on").at (0).note, 37);
        // The skipped lane has no say in the length either: even an infinite step leaves the file
        // at one bar.
        EXPECT_EQ (endOfTrack (file.tracks[1]), 384);
    }
}

TEST (MidiExport, HostTempoIsWrittenWhileTheHostLeads)
{
    // Declared before the processor and therefore destroyed after it, so the host outlives the
    // processor that uses it.
    HostAtTempo host (140.0);
    ZeltoProcessor processor;
    processor.sequencer().setTempo (98.6);
    // No block has been played yet, so the processor's own tempo counts. This name keeps one
    // decimal, unlike the name of a dragged file, which has 99 for the same tempo.
    EXPECT_EQ (makeMidiExport (processor).fileName, "Zelto pattern 98.6 BPM.mid");

    playOneBlockUnder (processor, host);
    ASSERT_TRUE (processor.tempoFollowsHost());

    const auto exported = makeMidiExport (processor);
    EXPECT_EQ (exported.fileName, "Zelto pattern 140 BPM.mid");
    // 60,000,000 / 140 = 428,571.43: the host's tempo reaches the tempo event as well as the file
    // name.
    EXPECT_EQ (readWithMido (exported.bytes).tracks.at (0).at (1).tempo, 428571);
    processor.setPlayHead (nullptr);
}

TEST (MidiExport, BpmTextShowsWholeTempiWithoutDecimals)
{
    // The tempo is rounded to one decimal first, and a zero decimal is dropped after that: 119.96
    // becomes 120.0 and shows as 120, while 119.94 becomes 119.9 and keeps its decimal.
    const std::pair<double, const char*> cases[] = {
        { 120.0, "120" },   { 98.6, "98.6" },  { 119.96, "120" }, { 119.94, "119.9" },
        { 120.04, "120" },  { 120.06, "120.1" }, { 30.0, "30" },  { 300.0, "300" },
        { 99.5, "99.5" },   { 0.0, "0" },
    };
    for (const auto& [bpm, text] : cases)
        EXPECT_EQ (bpmText (bpm), text) << bpm;
}
