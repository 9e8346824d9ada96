// Reading a MIDI file into the pattern reply: round trips of our own files, the note-map choice, the
// accent merge, quantising to sixteenths, the length, the tempo, and files that are not patterns.

#include "MidiTestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

using namespace zelto;
using namespace zelto::test;

namespace
{

// Zero times gives an empty string. The tests mostly use it to build a full-capacity lane of equal
// characters.
juce::String repeat (const char* text, int times)
{
    juce::String result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// The reply's lane as the user set it: digits for 64 steps, "0" outside `length`.
juce::String expectedLane (const std::vector<std::pair<int, char>>& steps)
{
    // The lane starts with every step off and at full capacity, so comparing it also checks the
    // steps nobody listed. An empty list therefore means a silent lane.
    juce::String lane = repeat ("0", kMaxSteps);
    // Replacing exactly one character keeps the text at kMaxSteps characters, provided each step
    // index lies inside the lane. When a step is listed twice, the later digit wins.
    for (const auto& [step, digit] : steps)
        lane = lane.replaceSection (step, 1, juce::String::charToString (digit));
    return lane;
}

// Checks the shape that holds for any successful import, whatever the notes were. The ASSERT
// macros leave only this helper when they fail, so the calling test goes on with its own checks.
void expectWellFormed (const juce::var& reply)
{
    const auto seq = reply.getProperty ("seq", {});
    ASSERT_TRUE (seq.isObject());
    const auto* lanes = seq.getProperty ("lanes", {}).getArray();
    // getArray gives null for a value that is not an array, so both pointers are asserted before
    // the loop dereferences them.
    const auto* vels = seq.getProperty ("vels", {}).getArray();
    ASSERT_NE (lanes, nullptr);
    ASSERT_NE (vels, nullptr);
    ASSERT_EQ (lanes->size(), kVoiceCount);
    ASSERT_EQ (vels->size(), kVoiceCount);
    for (int i = 0; i < kVoiceCount; ++i)
    {
        EXPECT_EQ ((*lanes)[i].toString().length(), kMaxSteps);
        EXPECT_TRUE ((*lanes)[i].toString().containsOnly ("012"));
        // A velocity takes two hex digits per step, so this text is twice as long as the lane
        // text. Step 3 sits at characters 6 and 7.
        EXPECT_EQ ((*vels)[i].toString().length(), 2 * kMaxSteps);
        EXPECT_TRUE ((*vels)[i].toString().containsOnly ("0123456789abcdef"));
    }
    // The length is counted in whole bars of 16 steps: 16, 32, 48 or 64 when the capacity is 64. A
    // missing member reads as 0 and fails the check.
    const int length = seq.getProperty ("length", 0);
    EXPECT_TRUE (length >= 16 && length <= kMaxSteps && length % 16 == 0) << length;
}

// Appends the low eight bits of each value, so callers can mix character literals, numbers and
// shifted lengths in one list.
void appendBytes (juce::MemoryBlock& block, std::initializer_list<int> values)
{
    for (int v : values)
    {
        const auto byte = juce::uint8 (v);
        block.append (&byte, 1);
    }
}

// A reply without a pattern gives 0, which is no valid length, so a refused import cannot match an
// expected length by accident.
int importedLength (const juce::var& reply) { return reply.getProperty ("seq", {}).getProperty ("length", 0); }

juce::MemoryBlock bytesOf (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    appendBytes (block, values);
    return block;
}

// A format-1 header naming `tracks` tracks.
juce::MemoryBlock header (int tracks, int division)
{
    // MIDI files store numbers with the high byte first: a division of 96 becomes 0x00 0x60. The
    // track count fills only the low byte of its field, so it must stay below 256. A division with
    // its top bit set, such as 0xe728, means SMPTE timing instead of ticks per quarter.
    return bytesOf ({ 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, tracks, (division >> 8) & 0xff, division & 0xff });
}

// Appends one track chunk to a copy of the header. The events are raw bytes, delta times included,
// and are written as given, so a test can hold sequences that JUCE's own writer would not produce.
juce::MemoryBlock withTrack (juce::MemoryBlock head, std::initializer_list<int> events)
{
    // The chunk's length is taken from the list itself, so it is right even when the events are
    // damaged. A refusal is then due to the events, not to a wrong length. Two length bytes are
    // filled, which is enough for 65535 bytes.
    const auto size = int (events.size());
    appendBytes (head, { 'M', 'T', 'r', 'k', 0, 0, (size >> 8) & 0xff, size & 0xff });
    appendBytes (head, events);
    return head;
}

} // namespace

// Sets lanes, exports them and parses the export again, once under each note map. The expected
// lanes are built by hand from the steps set here, so the writer and the reader are not merely
// compared with each other.
TEST (MidiImport, ExportedPatternComesBackUnderEitherMap)
{
    for (const bool gm : { false, true })
    {
        ZeltoProcessor processor;
        setNoteMap (processor, gm);
        processor.sequencer().setTempo (98.6);
        processor.sequencer().setSwing (0.75);
        // Velocities differ from step to step, so a value read back from the wrong step shows up.
        // Step 0 holds 94, step 16 holds 110 and step 17 starts again at 94. An accent is 17
        // louder in the file, which puts this range at 111 to 127, the velocities that are read
        // back as accents.
        std::array<std::uint8_t, kMaxSteps> vels {};
        for (int s = 0; s < kMaxSteps; ++s)
            vels[size_t (s)] = std::uint8_t (94 + s % 17); // accents that survive: stored 94 .. 110
        setLane (processor, 0, { 0, 8, 40 }, { 0, 40 }, 64, kRateSixteenth, vels);
        setLane (processor, 1, { 4, 12, 13 }, { 12 }, 16, kRateSixteenth, vels);
        setLane (processor, 3, { 0, 2, 4, 6, 8, 10, 12, 14 }, { 2, 6, 10, 14 }, 16, kRateSixteenth, vels);
        setLane (processor, 13, { 1, 3 }, {}, 16, kRateSixteenth, vels);

        const auto reply = parseMidi (processor, makeMidiExport (processor).bytes);
        ASSERT_EQ (replyMsg (reply), "Imported") << "GM " << gm;
        expectWellFormed (reply);
        // Lane 0 is 64 steps long, so the exported file spans four bars although the other lanes
        // are one bar long.
        EXPECT_EQ (importedLength (reply), 64);

        // 16-step lanes repeat over the file's four bars.
        EXPECT_EQ (laneText (reply, 0), expectedLane ({ { 0, '2' }, { 8, '1' }, { 40, '2' } }));
        std::vector<std::pair<int, char>> snare, hat, metal;
        for (int bar = 0; bar < 4; ++bar)
        {
            // For bar 1 this gives steps 20, 28 and 29, of which 28 carries the accent, as step 12
            // does in the lane that was set.
            snare.insert (snare.end(), { { 16 * bar + 4, '1' }, { 16 * bar + 12, '2' }, { 16 * bar + 13, '1' } });
            // The even steps of a bar, accented where the remainder by 4 is 2: steps 2, 6, 10 and
            // 14, the accents set on lane 3.
            for (int s = 0; s < 16; s += 2)
                hat.push_back ({ 16 * bar + s, s % 4 == 2 ? '2' : '1' });
            metal.insert (metal.end(), { { 16 * bar + 1, '1' }, { 16 * bar + 3, '1' } });
        }
        EXPECT_EQ (laneText (reply, 1), expectedLane (snare));
        EXPECT_EQ (laneText (reply, 3), expectedLane (hat));
        EXPECT_EQ (laneText (reply, 13), expectedLane (metal)) << "odd steps swung by half a step stay put";
        for (int lane : { 2, 4, 5, 6, 7, 8, 9, 10, 11, 12 })
            EXPECT_EQ (laneText (reply, lane), repeat ("0", kMaxSteps)) << lane;

        for (int lane : { 0, 1, 3, 13 })
            for (int s = 0; s < kMaxSteps; ++s)
            {
                const bool on = laneText (reply, lane)[s] != '0';
                // A 16-step lane repeats its velocities together with its steps, so step 17 of
                // lane 13 is compared with vels[1], which is 95. Lane 0 runs through all 64
                // values, so its step 40 is compared with vels[40], which is 100. Steps that are
                // off read as 110.
                EXPECT_EQ (velocityAt (reply, lane, s), on ? vels[size_t (s % (lane == 0 ? 64 : 16))] : 110)
                    << "lane " << lane << " step " << s;
            }
        EXPECT_EQ (velText (reply, 5), repeat ("6e", kMaxSteps)) << "untouched steps hold 110";
        // The file stores whole microseconds per quarter note. 98.6 BPM is about 608519.27, stored
        // as 608519, which reads back as roughly 98.60004, so an exact comparison would fail.
        EXPECT_NEAR (double (reply["seq"]["bpm"]), 98.6, 1e-4);
    }
}

// Shows the two ends where an accent does not return as it was set. The accent stored at 50 is
// written as 50 + 17 = 67, which is not above 110 and so reads as a plain step at 67. The one
// stored at 120 would need 137, more than a MIDI velocity can hold.
TEST (MidiImport, QuietAccentComesBackAsALouderPlainStep)
{
    ZeltoProcessor processor;
    std::array<std::uint8_t, kMaxSteps> vels {};
    vels.fill (50);
    vels[1] = 120;
    setLane (processor, 0, { 0, 1 }, { 0, 1 }, 16, kRateSixteenth, vels);
    const auto reply = parseMidi (processor, makeMidiExport (processor).bytes);
    // The lane has 16 steps and only the first two are set, so the first two characters tell the
    // whole story: a plain step, then an accent.
    EXPECT_EQ (laneText (reply, 0).substring (0, 2), "12");
    EXPECT_EQ (velocityAt (reply, 0, 0), 67);
    EXPECT_EQ (velocityAt (reply, 0, 1), 110) << "an accent stored at 120 is written 127 and read as 110";
}

// Several notes may round to one step, and the step then has room for one digit and one velocity.
// The table fixes which note decides them, with each pair listed in both orders to show that file
// order does not matter.
TEST (MidiImport, NotesOnTheSameStepMerge)
{
    struct Case
    {
        std::vector<int> velocities; // in file order, all on step 0
        char step;
        int stored;
    };
    // A velocity above 110 is an accent and is stored 17 lower: 111 gives 94, 120 gives 103 and
    // 127 gives 110. On one step the loudest file velocity decides. For 120 with 110 the result is
    // an accent at 103, even though the plain note's own stored value, 110, would be the larger
    // number.
    const Case cases[] = {
        { { 100 }, '1', 100 },      { { 120 }, '2', 103 },      { { 111 }, '2', 94 },
        { { 110 }, '1', 110 },      { { 1 }, '1', 1 },          { { 100, 120 }, '2', 103 },
        { { 120, 100 }, '2', 103 }, { { 120, 110 }, '2', 103 }, { { 115, 127 }, '2', 110 },
        { { 127, 115 }, '2', 110 }, { { 90, 100 }, '1', 100 },  { { 100, 90 }, '1', 100 },
    };
    // One processor serves the whole table, because parsing leaves it unchanged and no case can
    // affect the next.
    ZeltoProcessor processor;
    for (const auto& c : cases)
    {
        std::vector<FileNote> notes;
        int tick = 0;
        for (int v : c.velocities)
            notes.push_back ({ tick++, 36, v }); // ticks 0, 1: both nearest to step 0
        const auto reply = parseMidi (processor, midiFileWithNotes (notes));
        ASSERT_EQ (replyMsg (reply), "Imported");
        juce::String velocities;
        for (int v : c.velocities)
            velocities << v << " ";
        EXPECT_EQ (laneText (reply, 0)[0], juce::juce_wchar (c.step)) << velocities;
        EXPECT_EQ (velocityAt (reply, 0, 0), c.stored) << velocities;
    }
}

// A note number can mean different lanes under the two maps, and the file does not say which map
// wrote it. The table shows that the map which places more notes wins, and that the selected map
// decides only a tie.
TEST (MidiImport, NoteMapIsTheOneThatPlaysMoreNotes)
{
    struct Case
    {
        const char* name;
        std::vector<int> notes;
        bool gmSelected;
        std::vector<int> lanes; // lane of each note, step = its index; -1 when left out
    };
    // Rack 36 puts note n on lane n - 36, so 36 to 49 fill lanes 0 to 13. Of 35, 42, 46, 51 and 75
    // it places just 42 and 46, while GM places all five. Note 38 plays under both, on lane 2 or
    // lane 1, so the selection decides. In the last row 39 and 47 go to lanes 3 and 11 although GM
    // is selected, and 60 is dropped.
    const Case cases[] = {
        { "36 to 49 read as Rack 36 although GM is selected",
          { 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49 }, true,
          { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 } },
        { "GM-only notes read as GM", { 35, 42, 46, 51, 75 }, false, { 0, 5, 3, 4, 6 } },
        { "tie keeps Rack 36", { 38 }, false, { 2 } },
        { "tie keeps GM", { 38 }, true, { 1 } },
        { "notes GM leaves out", { 39, 47, 60 }, true, { 3, 11, -1 } },
    };
    for (const auto& c : cases)
    {
        // Each case needs its own selected map, so it starts from a fresh processor.
        ZeltoProcessor processor;
        setNoteMap (processor, c.gmSelected);
        std::vector<FileNote> notes;
        // At 96 ticks per quarter a sixteenth is 24 ticks, so note i falls exactly on step i and
        // no rounding is involved.
        for (size_t i = 0; i < c.notes.size(); ++i)
            notes.push_back ({ int (i) * 24, c.notes[i], 100 });
        const auto reply = parseMidi (processor, midiFileWithNotes (notes));
        ASSERT_EQ (replyMsg (reply), "Imported") << c.name;

        std::vector<juce::String> expected (kVoiceCount, repeat ("0", kMaxSteps));
        // A note marked -1 must not turn on a step in any lane. The loop below compares every
        // lane, so a note placed somewhere unexpected is noticed too.
        for (size_t i = 0; i < c.lanes.size(); ++i)
            if (c.lanes[i] >= 0)
                expected[size_t (c.lanes[i])] = expected[size_t (c.lanes[i])].replaceSection (int (i), 1, "1");
        for (int lane = 0; lane < kVoiceCount; ++lane)
            EXPECT_EQ (laneText (reply, lane), expected[size_t (lane)]) << c.name << ", lane " << lane;
    }
}

// Fixes the rounding at the exact midpoints and one tick to either side of them, and the
// conversion for other resolutions, down to one tick per quarter.
TEST (MidiImport, NotesAreQuantisedToTheNearestSixteenth)
{
    struct Case
    {
        int tick;
        int ticksPerQuarter;
        int step;
    };
    // At 96 ticks per quarter a step is 24 ticks: 36 is halfway between steps 1 and 2 and stays on
    // 1, 37 moves to 2, and 372 is 15.5 steps and stays on 15. At 480 a step is 120 ticks, so 60
    // stays and 61 moves. One tick at one per quarter is a whole quarter, which is step 4. Three
    // ticks at two per quarter are step 6.
    const Case cases[] = {
        { 0, 96, 0 },    { 11, 96, 0 },   { 12, 96, 0 }, // halfway goes to the earlier step
        { 13, 96, 1 },   { 35, 96, 1 },   { 36, 96, 1 },   { 37, 96, 2 },
        { 371, 96, 15 }, { 372, 96, 15 }, { 373, 96, 16 },
        { 60, 480, 0 },  { 61, 480, 1 },  { 240, 480, 2 }, { 1, 1, 4 }, { 3, 2, 6 },
    };
    ZeltoProcessor processor;
    for (const auto& c : cases)
    {
        const auto reply = parseMidi (processor, midiFileWithNotes ({ { c.tick, 36, 100 } }, c.ticksPerQuarter));
        ASSERT_EQ (replyMsg (reply), "Imported");
        EXPECT_EQ (laneText (reply, 0), expectedLane ({ { c.step, '1' } })) << "tick " << c.tick << " of " << c.ticksPerQuarter;
    }
}

// The length has two sources, the last note and the end of the track, and the longer result counts
// up to the capacity. Silence after the last note is therefore kept as empty bars.
TEST (MidiImport, LengthCoversTheNotesAndTheEndOfTrack)
{
    struct Case
    {
        const char* name;
        std::vector<int> noteTicks;
        int endTick;
        int length;
    };
    // One bar is 384 ticks. The end of the track may fall up to 12 ticks, half a step, short of a
    // bar line and still count as reaching it: 1524 gives 64 steps, 1523 gives 48. A note makes
    // its whole bar count: tick 480 is step 20, so the length is 32 even though the track ends at
    // 490, inside the second bar.
    const Case cases[] = {
        { "one bar", { 0 }, 384, 16 },
        { "end of track at four bars", { 0 }, 1536, 64 },
        { "end of track half a step short of four bars", { 0 }, 1524, 64 },
        { "end of track further short of four bars", { 0 }, 1523, 48 },
        { "notes into the second bar", { 0, 480 }, 490, 32 },
        { "end of track beyond the capacity", { 0 }, 384 * 40, 64 },
        { "notes beyond the capacity", { 0, 384 * 5 }, 384 * 5 + 10, 64 },
    };
    ZeltoProcessor processor;
    for (const auto& c : cases)
    {
        std::vector<FileNote> notes;
        for (int t : c.noteTicks)
            notes.push_back ({ t, 36, 100 });
        const auto reply = parseMidi (processor, midiFileWithNotes (notes, 96, c.endTick));
        ASSERT_EQ (replyMsg (reply), "Imported") << c.name;
        EXPECT_EQ (importedLength (reply), c.length) << c.name;
    }
}

// Tempo events may stand in any track and at any time, and the pattern holds a single tempo. The
// table shows which one is taken and when the reply leaves the tempo out.
TEST (MidiImport, TempoIsTheEarliestTempoEvent)
{
    using juce::MidiMessage;
    // Each file needs a note that a map can place, otherwise the reply would be a refusal and say
    // nothing about the tempo.
    const auto note = MidiMessage::noteOn (10, 36, juce::uint8 (100)).withTimeStamp (0);
    // The event holds microseconds per quarter note, so the tempo in BPM is 60000000 divided by
    // it: 500000 is 120 and 400000 is 150.
    const auto tempo = [] (int micros, int tick) { return MidiMessage::tempoMetaEvent (micros).withTimeStamp (tick); };
    const juce::uint8 oneByteTempo[] = { 0xff, 0x51, 0x01, 0x07 }; // a tempo event needs three bytes
    const MidiMessage damagedTempo (oneByteTempo, 4, 0.0);
    struct Case
    {
        const char* name;
        std::vector<std::vector<MidiMessage>> tracks;
        double bpm; // 0: no "bpm" member
    };
    // Time comes before track order: the tempo at tick 0 of the second track beats the one at tick
    // 10 of the first. The damaged event stands at tick 0, ahead of the good one at tick 5, and
    // must not hide it.
    const Case cases[] = {
        { "tempo at the start", { { tempo (608519, 0), note } }, 98.6 },
        { "no tempo", { { note } }, 0.0 },
        { "earliest in time wins over track order", { { tempo (500000, 10), note }, { tempo (400000, 0) } }, 150.0 },
        { "at equal times the earlier track wins", { { note, tempo (500000, 0) }, { tempo (400000, 0) } }, 120.0 },
        { "later tempo of the same track ignored", { { tempo (1000000, 0), tempo (500000, 96), note } }, 60.0 },
        { "zero tempo is unusable", { { tempo (0, 0), note } }, 0.0 },
        { "a damaged tempo event is not a tempo",
          { { damagedTempo, tempo (400000, 5), note } }, 150.0 },
    };
    ZeltoProcessor processor;
    for (const auto& c : cases)
    {
        const auto reply = parseMidi (processor, midiFileWithTracks (c.tracks));
        ASSERT_EQ (replyMsg (reply), "Imported") << c.name;
        const auto seq = reply.getProperty ("seq", {});
        // No usable tempo has to show as a missing member. A 0 or a default value in its place
        // would read like a tempo from the file.
        if (c.bpm > 0.0)
            EXPECT_NEAR (double (seq.getProperty ("bpm", 0.0)), c.bpm, 1e-4) << c.name;
        else
            EXPECT_FALSE (seq.hasProperty ("bpm")) << c.name;
    }
}

// While the processor follows a host, a tempo in the file has no say, so the reply must not offer
// one. The file does carry 500000 microseconds, or 120 BPM, and would otherwise yield a tempo.
TEST (MidiImport, NoTempoWhileTheHostLeads)
{
    // The host is declared before the processor, so it is destroyed after it and the play head
    // pointer stays valid for as long as the processor lives.
    HostAtTempo host (140.0);
    ZeltoProcessor processor;
    playOneBlockUnder (processor, host);
    ASSERT_TRUE (processor.tempoFollowsHost());

    const auto reply = parseMidi (processor, midiFileWithNotes ({ { 0, 36, 100 } }, 96, -1, 500000));
    ASSERT_EQ (replyMsg (reply), "Imported");
    EXPECT_FALSE (reply["seq"].hasProperty ("bpm"));
    processor.setPlayHead (nullptr);
}

TEST (MidiImport, FilesThatAreNotPatterns)
{
    // A correct file to cut and pad in the cases below, so that each of them differs from a
    // readable file in one respect.
    const auto valid = midiFileWithNotes ({ { 0, 36, 100 }, { 96, 38, 100 } });
    const juce::String text ("MThd is how this text starts, but it is not a MIDI file");
    const juce::MemoryBlock textBytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* msg;
    };
    // A header chunk has 14 bytes, so 13 are one too few. Cutting five bytes off the end leaves a
    // track whose length field promises more than follows. By the MIDI standard a note-on of
    // velocity 0 is a note-off, so a file with nothing else holds no notes. The message tells
    // unreadable files, unusable timing and files without fitting notes apart.
    const Case cases[] = {
        { "empty", {}, "Not a MIDI file" },
        { "13 bytes of a header", juce::MemoryBlock (valid.getData(), 13), "Not a MIDI file" },
        { "text", textBytes, "Not a MIDI file" },
        { "cut short inside a track", juce::MemoryBlock (valid.getData(), valid.getSize() - 5), "Not a MIDI file" },
        { "SMPTE timing", withTrack (header (1, 0xe728), { 0, 0x99, 36, 100, 0, 0xff, 0x2f, 0 }), "MIDI timing not in beats" },
        { "zero ticks per quarter", withTrack (header (1, 0), { 0, 0x99, 36, 100, 0, 0xff, 0x2f, 0 }), "MIDI timing not in beats" },
        { "header without tracks", header (0, 96), "No Zelto notes in the file" },
        { "only notes outside both maps", midiFileWithNotes ({ { 0, 90, 100 }, { 24, 100, 100 } }), "No Zelto notes in the file" },
        { "note-ons of velocity 0 only", withTrack (header (1, 96), { 0, 0x99, 36, 0, 0, 0xff, 0x2f, 0 }), "No Zelto notes in the file" },

    };
    ZeltoProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ (replyMsg (parseMidi (processor, c.bytes)), c.msg) << c.name;

    // One byte over the limit, with a readable file at the front and zeros behind it. Since the
    // start would parse, the size must be what brings the refusal.
    juce::MemoryBlock huge (size_t (kMidiMaxReadBytes) + 1, true);
    huge.copyFrom (valid.getData(), 0, valid.getSize());
    EXPECT_EQ (replyMsg (parseMidi (processor, huge)), "Can't read the file");
}

TEST (MidiImport, TracksMustReadAsTheFileHoldsThem)
{
    // JUCE's reader takes an F7 escape for a one-byte message and reads whatever follows a damaged
    // event as other events: such files are refused before it sees them.
    const struct
    {
        const char* name;
        std::initializer_list<int> events;
    } refused[] = {
        { "an F7 escape event", { 0, 0xf7, 0x02, 0x01, 0x02, 0, 0x99, 36, 100, 0, 0xff, 0x2f, 0 } },
        { "running status without a status", { 0, 36, 100, 0, 0xff, 0x2f, 0 } },
        { "a status byte as velocity", { 0, 0x99, 36, 0x99, 0, 0xff, 0x2f, 0 } },
        { "a note cut off by the track's end", { 0, 0xff, 0x2f, 0, 0, 0x99, 36 } },
        { "a meta event longer than its track", { 0, 0x99, 36, 100, 0, 0xff, 0x01, 0x20, 'a' } },
        { "a system-exclusive event not ending with F7 at its length", { 0, 0xf0, 0x03, 0x7e, 0x7f, 0x09, 0, 0x99, 36, 100 } },
        { "a delta time of five bytes", { 0x81, 0x81, 0x81, 0x81, 0x01, 0x99, 36, 100 } },
        { "a delta time and no event", { 0, 0x99, 36, 100, 0 } },
    };
    ZeltoProcessor processor;
    for (const auto& c : refused)
        EXPECT_EQ (replyMsg (parseMidi (processor, withTrack (header (1, 96), c.events))), "Not a MIDI file") << c.name;

    // The counterpart of the table above: unusual but correctly framed events that must not get
    // the file refused.
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        // In the first file the second note follows 24 ticks later without a status byte of its
        // own, so it reuses 0x99 and lands on step 1. In the second file the one-byte tempo and
        // the text are passed over by their lengths, and the note after them is still found.
        juce::String lane0, lane3; // 39 plays lane 3 under "Rack 36" only
    } read[] = {
        { "a system-exclusive event, then running status",
          withTrack (header (1, 96), { 0, 0xf0, 0x04, 0x7e, 0x7f, 0x09, 0xf7, 0, 0x99, 36, 100, 24, 39, 100, 0, 0xff, 0x2f, 0 }),
          expectedLane ({ { 0, '1' } }), expectedLane ({ { 1, '1' } }) },
        { "a damaged tempo and a text event",
          withTrack (header (1, 96), { 0, 0xff, 0x51, 0x01, 0x07, 0, 0xff, 0x01, 0x02, 'h', 'i', 0, 0x99, 39, 100, 0, 0xff, 0x2f, 0 }),
          expectedLane ({}), expectedLane ({ { 0, '1' } }) },
    };
    for (const auto& c : read)
    {
        const auto reply = parseMidi (processor, c.bytes);
        ASSERT_EQ (replyMsg (reply), "Imported") << c.name;
        EXPECT_EQ (laneText (reply, 0), c.lane0) << c.name;
        EXPECT_EQ (laneText (reply, 3), c.lane3) << c.name;
    }

    // inside a RIFF wrapper, as JUCE's reader finds the header there too
    const auto plain = withTrack (header (1, 96), { 0, 0x99, 36, 100, 0, 0xff, 0x2f, 0 });
    // The RIFF size counts everything after its own field: 4 bytes of form name, 8 of chunk header
    // and the 30 of the MIDI file, 42 in all. RIFF stores the low byte first, unlike the MIDI file
    // inside it.
    const auto size = int (plain.getSize()) + 12;
    auto riff = bytesOf ({ 'R', 'I', 'F', 'F', size & 0xff, size >> 8, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a',
                           int (plain.getSize()) & 0xff, int (plain.getSize()) >> 8, 0, 0 });
    riff.append (plain.getData(), plain.getSize());
    const auto reply = parseMidi (processor, riff);
    ASSERT_EQ (replyMsg (reply), "Imported");
    EXPECT_EQ (laneText (reply, 0), expectedLane ({ { 0, '1' } }));
}

TEST (MidiImport, HugeTimesAreSkippedNotWrapped)
{
    // Deltas of 0x0fffffff ticks, the largest a file can hold, many times over: far beyond any int.
    juce::MemoryBlock bytes;
    const auto add = [&bytes] (std::initializer_list<int> values) { appendBytes (bytes, values); };
    const int events = 200;
    // Each event takes four bytes of delta time and three of note, and the end of track takes
    // four: 200 * 7 + 4 = 1404, which fits the two length bytes filled below.
    const int size = events * 7 + 4;
    // One tick per quarter makes a single tick four steps long, so positions counted in steps grow
    // four times as fast as the ticks.
    add ({ 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, 'M', 'T', 'r', 'k', 0, 0, (size >> 8) & 0xff, size & 0xff });
    // The four delta bytes stand for 268435455 ticks. Eight of them still fit a 32-bit int and the
    // ninth does not; counted in steps, the third is already too far. A wrapped sum could come out
    // small or negative and place a note inside the pattern.
    for (int i = 0; i < events; ++i)
        add ({ 0xff, 0xff, 0xff, 0x7f, 0x99, 36, 100 });
    add ({ 0, 0xff, 0x2f, 0 });

    ZeltoProcessor processor;
    const auto reply = parseMidi (processor, bytes);
    ASSERT_EQ (replyMsg (reply), "Imported");
    expectWellFormed (reply);
    // The notes belong to a map, so the import succeeds and the length goes to the capacity. None
    // of them lies within the 64 steps, so the lane stays off.
    EXPECT_EQ (importedLength (reply), 64);
    EXPECT_EQ (laneText (reply, 0), repeat ("0", kMaxSteps));
}

// Parsing only describes a pattern in its reply. The file differs from the processor in lane,
// accent and tempo (300000 microseconds are 200 BPM), and the snapshots taken before and after
// must still be equal.
TEST (MidiImport, ImportChangesNothingByItself)
{
    ZeltoProcessor processor;
    setLane (processor, 2, { 1, 5 });
    const auto before = processor.sequencer().snapshot();
    const auto reply = parseMidi (processor, midiFileWithNotes ({ { 0, 36, 127 } }, 96, -1, 300000));
    ASSERT_EQ (replyMsg (reply), "Imported");
    EXPECT_TRUE (processor.sequencer().snapshot() == before);
}
