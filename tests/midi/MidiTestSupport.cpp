/*
 * Builds MIDI files, sets up processors and takes replies apart for the MIDI tests. Files come
 * from JUCE messages: a list of notes becomes a track of messages, which the track builder turns
 * into bytes in memory. Going the other way, bytes are written to a temporary file and passed to a
 * Python process, whose JSON output is copied into plain structs, so exported files are judged by
 * a reader other than JUCE. Problems there are reported as failures of the running test and yield
 * an empty result. The reply readers go through the same nested members that the importer fills.
 */
#include "MidiTestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace zelto::test
{

std::vector<MidoEvent> MidoFile::notes (const char* wanted) const
{
    std::vector<MidoEvent> result;
    for (const auto& track : tracks)
        for (const auto& e : track)
            if (e.type == wanted)
                result.push_back (e);
    return result;
}

namespace
{
// Gives -1 for a member that is missing or null, the same value the struct fields start with. A
// real 0, such as tick 0, stays distinct from "not there".
int intMember (const juce::var& object, const char* name)
{
    const auto value = object.getProperty (name, juce::var());
    return value.isVoid() ? -1 : int (value);
}
} // namespace

MidoFile readWithMido (const juce::MemoryBlock& bytes)
{
    MidoFile result;
    // The file is deleted when this object goes out of scope. It therefore has to live until the
    // Python process has finished reading.
    const juce::TemporaryFile temp (".mid");
    if (! temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()))
    {
        ADD_FAILURE() << "cannot write " << temp.getFile().getFullPathName();
        return result;
    }

    juce::ChildProcess python;
    if (! python.start (juce::StringArray { ZELTO_MIDO_PYTHON, ZELTO_MIDO_DUMP, temp.getFile().getFullPathName() },
                        juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "cannot start " << ZELTO_MIDO_PYTHON;
        return result;
    }
    // The output is read to its end before waiting for the exit. A child with more to print than
    // the pipe can hold would otherwise block on writing while this side waits for it. The 30
    // seconds below start only after the output has ended.
    const auto output = python.readAllProcessOutput();
    python.waitForProcessToFinish (30000);
    if (python.getExitCode() != 0)
    {
        ADD_FAILURE() << "mido could not read the file (exit " << python.getExitCode() << ")";
        return result;
    }

    // Text that is not JSON parses to an empty value, so the result keeps -1 for its type and has
    // no tracks.
    const auto json = juce::JSON::parse (output);
    result.type = intMember (json, "type");
    result.ticksPerBeat = intMember (json, "ticks_per_beat");
    if (const auto* tracks = json.getProperty ("tracks", {}).getArray())
        for (const auto& track : *tracks)
        {
            // The track is added before its messages are looked at, so track numbers match the
            // file even for a track without events.
            auto& events = result.tracks.emplace_back();
            if (const auto* messages = track.getArray())
                for (const auto& m : *messages)
                {
                    MidoEvent e;
                    e.type = m.getProperty ("type", {}).toString();
                    e.tick = intMember (m, "tick");
                    e.status = intMember (m, "status");
                    e.channel = intMember (m, "channel");
                    e.note = intMember (m, "note");
                    e.velocity = intMember (m, "velocity");
                    e.tempo = intMember (m, "tempo");
                    e.name = m.getProperty ("name", {}).toString();
                    e.numerator = intMember (m, "numerator");
                    e.denominator = intMember (m, "denominator");
                    e.clocksPerClick = intMember (m, "clocks_per_click");
                    e.thirtySecondsPerBeat = intMember (m, "notated_32nd_notes_per_beat");
                    events.push_back (e);
                }
        }
    return result;
}

// Timestamps are absolute ticks, and JUCE turns them into delta times when writing.
juce::MemoryBlock midiFileWithTracks (const std::vector<std::vector<juce::MidiMessage>>& tracks, int ticksPerQuarter)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    for (const auto& messages : tracks)
    {
        juce::MidiMessageSequence track;
        // addEvent inserts by time, so a test may list messages out of order. Messages at the same
        // tick keep the order in which they were listed.
        for (const auto& m : messages)
            track.addEvent (m);
        file.addTrack (track);
    }
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    return out.getMemoryBlock();
}

juce::MemoryBlock midiFileWithNotes (const std::vector<FileNote>& notes, int ticksPerQuarter, int endTick,
                                     std::optional<int> tempoMicroseconds)
{
    std::vector<juce::MidiMessage> track;
    // The tempo goes in first, so it stays ahead of a note at tick 0.
    if (tempoMicroseconds)
        track.push_back (juce::MidiMessage::tempoMetaEvent (*tempoMicroseconds).withTimeStamp (0));
    for (const auto& n : notes)
    {
        track.push_back (juce::MidiMessage::noteOn (10, n.note, juce::uint8 (n.velocity)).withTimeStamp (n.tick));
        track.push_back (juce::MidiMessage::noteOff (10, n.note).withTimeStamp (n.tick + 6));
    }
    if (endTick >= 0)
        track.push_back (juce::MidiMessage::endOfTrack().withTimeStamp (endTick));
    return midiFileWithTracks ({ track }, ticksPerQuarter);
}

void setLane (ZeltoProcessor& processor, int lane, std::initializer_list<int> steps, std::initializer_list<int> accents,
              int length, int rate, std::optional<std::array<std::uint8_t, kMaxSteps>> vels)
{
    LaneEdit e;
    e.lane = lane;
    // The one is widened to 64 bits before shifting, because steps go up to 63 and an int would be
    // too narrow from step 32 on. Steps 0 and 2 give the mask 5.
    for (int s : steps)
        e.steps |= std::uint64_t (1) << s;
    std::uint64_t accentMask = 0;
    for (int s : accents)
        accentMask |= std::uint64_t (1) << s;
    e.accents = accentMask;
    e.length = length;
    e.rate = rate;
    e.vels = vels;
    processor.sequencer().setLane (e);
}

// The parameter takes a normalised value, so 0 and 1 are the two ends of its range: Rack 36 and
// GM. A missing parameter fails the test but returns only from this helper.
void setNoteMap (ZeltoProcessor& processor, bool gm)
{
    auto* p = processor.parameters().getParameter ("note_map");
    ASSERT_NE (p, nullptr);
    p->setValueNotifyingHost (gm ? 1.0f : 0.0f);
}

juce::String replyMsg (const juce::var& reply) { return reply.getProperty ("msg", {}).toString(); }

juce::String laneText (const juce::var& reply, int lane)
{
    return reply.getProperty ("seq", {}).getProperty ("lanes", {})[lane].toString();
}

juce::String velText (const juce::var& reply, int lane)
{
    return reply.getProperty ("seq", {}).getProperty ("vels", {})[lane].toString();
}

int velocityAt (const juce::var& reply, int lane, int step)
{
    // Step 3 reads characters 6 and 7, and "6e" gives 110. A step beyond the text gives an empty
    // string, which reads as 0.
    return velText (reply, lane).substring (2 * step, 2 * step + 2).getHexValue32();
}

PatternExport emptyPattern()
{
    return makePatternExport (SequencerState(), false, 0.0);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostAtTempo::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setPpqPosition (0.0);
    return info;
}

void playOneBlockUnder (ZeltoProcessor& processor, HostAtTempo& host)
{
    // The play head must be in place before the block is processed, since it is during that block
    // that the processor can ask it for the tempo.
    processor.setPlayHead (&host);
    processor.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

} // namespace zelto::test
