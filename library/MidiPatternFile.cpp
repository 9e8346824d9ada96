#include "MidiPatternFile.h"

#include "HexText.h"
#include "UserFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <sys/stat.h>
 #include <sys/types.h>
#endif

namespace zelto
{

const char* const kMidiExportTitle = "Export MIDI";
const char* const kMidiExportPatterns = "*.mid";
const char* const kMidiImportTitle = "Import MIDI";
const char* const kMidiImportPatterns = "*.mid;*.midi";

const char* const kMidiImported = "Imported";
const char* const kMidiNotAMidiFile = "Not a MIDI file";
const char* const kMidiTimingNotBeats = "MIDI timing not in beats";
const char* const kMidiNoNotes = "No Zelto notes in the file";
const char* const kMidiCantRead = "Can't read the file";

namespace
{

const char* const kProduct = "Zelto";
const char* const kDragFolderPrefix = "Fennick Zelto ";
constexpr int kTrackNameMeta = 3;
constexpr int kMinFileBytes = 14; // header chunk alone
constexpr int kStepsPerBar = 16;   // import quantises to sixteenths
constexpr int kUntouchedVelocity = 110;
constexpr double kMaxFileBpm = 1000.0;
constexpr double kMaxTextBpm = 1.0e9; // keeps absurd host tempos printable

// A lane's step must last at least one tick; anything shorter cannot be written (and would make the
// step loop run for ever).
bool writableStep (double stepBeats)
{
    return std::isfinite (stepBeats) && stepBeats * kMidiTicksPerQuarter >= 1.0;
}

int laneSteps (const ExportLane& lane)
{
    return std::min<int> (lane.length, kMaxSteps);
}

bool laneSounds (const ExportLane& lane)
{
    const int n = laneSteps (lane);
    return n >= 1 && std::any_of (lane.steps, lane.steps + n, [] (std::uint8_t s) { return s != 0; });
}

int patternBars (const PatternExport& pattern)
{
    double longest = 0.0;
    for (const auto& lane : pattern.lanes)
        if (writableStep (lane.stepBeats) && laneSounds (lane))
            longest = std::max (longest, double (lane.length) * lane.stepBeats);

    const double bars = std::ceil (longest / 4.0 - 1e-9);
    if (bars < 2.0)
        return 1;
    return bars > kMidiMaxBars ? kMidiMaxBars : int (bars);
}

int tempoMicroseconds (double bpm)
{
    if (! (bpm >= 1.0)) // also NaN
        return kMidiMaxTempoMicroseconds;
    const double micros = std::round (60000000.0 / std::min (bpm, kMaxFileBpm));
    return int (std::min (micros, double (kMidiMaxTempoMicroseconds)));
}

int writtenVelocity (std::uint8_t step, int stored)
{
    int v = step == 2 ? stored + kMidiAccentBoost : stored;
    return std::clamp (v, 1, 127);
}

// Events of the drum track with the order they were made in: at a common tick, earlier lanes first.
struct TimedEvent
{
    int tick;
    juce::MidiMessage message;
};

void addLaneNotes (std::vector<TimedEvent>& events, const ExportLane& lane, int note, double swing, int endTick)
{
    const double ticksPerStep = lane.stepBeats * kMidiTicksPerQuarter;
    const double swingTicks = lane.swingOn ? (2.0 * swing - 1.0) * ticksPerStep : 0.0;
    const int cycle = lane.length < 1 ? 1 : laneSteps (lane);

    for (int g = 0; g * ticksPerStep < endTick - 1e-9; ++g)
    {
        const int index = g % cycle;
        const std::uint8_t s = lane.steps[index];
        if (s == 0)
            continue;
        const int tick = int (std::round (g * ticksPerStep + ((g & 1) != 0 ? swingTicks : 0.0)));
        if (tick >= endTick)
            continue;

        const auto velocity = juce::uint8 (writtenVelocity (s, lane.vels[index]));
        events.push_back ({ tick, juce::MidiMessage::noteOn (kMidiDrumChannel, note, velocity) });
        events.push_back ({ std::min (tick + kMidiNoteTicks, endTick),
                            juce::MidiMessage::noteOff (kMidiDrumChannel, note, juce::uint8 (0)) });
    }
}

juce::MidiMessage at (juce::MidiMessage message, int tick)
{
    message.setTimeStamp (tick);
    return message;
}

} // namespace

juce::MemoryBlock writeMidiPattern (const PatternExport& pattern, const MidiNoteForLane& noteFor)
{
    const int endTick = patternBars (pattern) * kMidiTicksPerBar;

    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent (at (juce::MidiMessage::textMetaEvent (kTrackNameMeta, kProduct), 0));
    tempoTrack.addEvent (at (juce::MidiMessage::tempoMetaEvent (tempoMicroseconds (pattern.bpm)), 0));
    tempoTrack.addEvent (at (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0));
    tempoTrack.addEvent (at (juce::MidiMessage::endOfTrack(), endTick));

    // Swing outside its range would move notes before their step or past the next one.
    const double swing = std::isfinite (pattern.swing) ? std::clamp (pattern.swing, kStraightSwing, kMaxSwing)
                                                       : kStraightSwing;
    std::vector<TimedEvent> events;
    for (int i = 0; i < kVoiceCount; ++i)
    {
        const int note = noteFor ? noteFor (i) : -1;
        const auto& lane = pattern.lanes[i];
        if (note < 0 || note > 127 || ! writableStep (lane.stepBeats))
            continue;
        addLaneNotes (events, lane, note, swing, endTick);
    }
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });

    juce::MidiMessageSequence drumTrack;
    drumTrack.addEvent (at (juce::MidiMessage::textMetaEvent (kTrackNameMeta, juce::String (kProduct) + " drums"), 0));
    for (auto& event : events)
        drumTrack.addEvent (at (event.message, event.tick));
    drumTrack.updateMatchedPairs();
    drumTrack.addEvent (at (juce::MidiMessage::endOfTrack(), endTick));

    juce::MidiFile file;
    file.setTicksPerQuarterNote (kMidiTicksPerQuarter);
    file.addTrack (tempoTrack);
    file.addTrack (drumTrack);

    juce::MemoryOutputStream out;
    if (! file.writeTo (out, 1))
        return {};
    return out.getMemoryBlock();
}

juce::String bpmText (double bpm)
{
    if (! std::isfinite (bpm))
        return "0";
    bpm = std::clamp (bpm, -kMaxTextBpm, kMaxTextBpm);
    const double whole = std::round (bpm);
    if (std::abs (bpm - whole) < 0.05)
        return juce::String (juce::int64 (whole));
    return juce::String (bpm, 1);
}

MidiExport makeMidiExport (const Instrument& instrument)
{
    const auto pattern = instrument.patternExport();
    const bool gm = instrument.isNoteMapGm();
    MidiExport result;
    result.bytes = writeMidiPattern (pattern, [&instrument, gm] (int lane) { return instrument.noteOfVoice (lane, gm); });
    result.fileName = juce::String (kProduct) + " pattern " + bpmText (pattern.bpm) + " BPM.mid";
    return result;
}

namespace
{

juce::String randomFolderSuffix()
{
    std::random_device system;
    const auto high = std::uint64_t (system()) << 32;
    return hexText (high | std::uint64_t (system()), 16);
}

// Creates the folder for this user only, refusing anything already at that path (a folder or a
// link left there by someone else in the shared temporary directory).
bool createPrivateFolder (const juce::File& folder)
{
#if JUCE_WINDOWS
    return ! folder.exists() && folder.createDirectory().wasOk();
#else
    return ::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU) == 0;
#endif
}

// The drag name always carries a whole tempo, rounded half to even.
juce::String dragTempoText (double bpm)
{
    if (! std::isfinite (bpm))
        return "0";
    return juce::String (juce::int64 (std::nearbyint (std::clamp (bpm, -kMaxTextBpm, kMaxTextBpm))));
}

} // namespace

juce::String writeDragMidi (const Instrument& instrument, juce::File& dragFolder)
{
    if (dragFolder == juce::File())
        dragFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile (kDragFolderPrefix + randomFolderSuffix());

    removeDragFolder (dragFolder);
    if (! createPrivateFolder (dragFolder))
        return {};

    const auto pattern = instrument.patternExport();
    const bool gm = instrument.isNoteMapGm();
    const auto bytes = writeMidiPattern (pattern, [&instrument, gm] (int lane) { return instrument.noteOfVoice (lane, gm); });

    const auto file = dragFolder.getChildFile (juce::String (kProduct) + " pattern " + dragTempoText (pattern.bpm)
                                               + " BPM.mid");
    if (bytes.isEmpty() || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
        return {};
    return file.getFullPathName();
}

void removeDragFolder (const juce::File& dragFolder)
{
    // Links inside are removed, never followed.
    if (dragFolder != juce::File())
        dragFolder.deleteRecursively (false);
}

namespace
{

// Reads big-endian numbers without passing the end of the bytes.
struct ByteReader
{
    const std::uint8_t* p;
    size_t left;

    bool read (std::uint32_t& value, int bytes)
    {
        if (left < size_t (bytes))
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | *p++;
        left -= size_t (bytes);
        return true;
    }
};

constexpr std::uint32_t chunkId (const char (&id)[5])
{
    return std::uint32_t (std::uint8_t (id[0])) << 24 | std::uint32_t (std::uint8_t (id[1])) << 16
           | std::uint32_t (std::uint8_t (id[2])) << 8 | std::uint32_t (std::uint8_t (id[3]));
}

// A variable-length number of at most four bytes, ending within the first `left` bytes; how many
// bytes it took, or 0.
size_t variableLength (const std::uint8_t* d, size_t left, std::uint32_t& value)
{
    value = 0;
    for (size_t used = 0; used < std::min<size_t> (left, 4); ++used)
    {
        value = (value << 7) | (d[used] & 0x7fu);
        if ((d[used] & 0x80) == 0)
            return used + 1;
    }
    return 0;
}

// Whether JUCE's reader reads a track's events as the file holds them: every event complete within
// the track, a status for every event, data bytes below 0x80, a system-exclusive event ending at its
// stated length with F7. The reader takes an F7 escape event for a one-byte message (and asserts),
// and would read whatever follows a damaged event as other events.
bool trackReadsCleanly (const std::uint8_t* d, size_t n)
{
    std::uint8_t running = 0;
    size_t i = 0;
    while (i < n)
    {
        std::uint32_t delta = 0;
        const size_t deltaBytes = variableLength (d + i, n - i, delta);
        if (deltaBytes == 0 || (i += deltaBytes) >= n)
            return false;

        std::uint8_t status = d[i];
        if (status < 0x80)
        {
            if (running == 0)
                return false;
            status = running; // running status: the data bytes start here
        }
        else
            ++i;

        if (status == 0xff || status == 0xf0)
        {
            if (status == 0xff && i++ >= n) // the meta event's type
                return false;
            std::uint32_t length = 0;
            const size_t lengthBytes = variableLength (d + i, n - i, length);
            if (lengthBytes == 0 || length > n - i - lengthBytes)
                return false;
            i += lengthBytes;
            if (status == 0xf0)
            {
                // the reader finds a system-exclusive event's end by its F7, not by its length
                if (length == 0 || d[i + length - 1] != 0xf7 || std::memchr (d + i - lengthBytes, 0xf7, lengthBytes) != nullptr)
                    return false;
                if (std::any_of (d + i, d + i + length - 1, [] (std::uint8_t b) { return b >= 0x80; }))
                    return false;
            }
            i += length;
            continue;
        }
        if (status == 0xf7)
            return false;

        // data bytes after the status, as MIDI sizes each message
        size_t dataBytes = 0;
        if (status < 0xf0)
            dataBytes = (status & 0xe0) == 0xc0 ? 1 : 2;
        else if (status == 0xf1 || status == 0xf3)
            dataBytes = 1;
        else if (status == 0xf2)
            dataBytes = 2;
        if (n - i < dataBytes || std::any_of (d + i, d + i + dataBytes, [] (std::uint8_t b) { return b >= 0x80; }))
            return false;
        i += dataBytes;
        if (status < 0xf0)
            running = status;
    }
    return true;
}

// The file's chunks walked as JUCE's reader walks them (a header, possibly inside a RIFF wrapper, then
// as many chunks as the header names tracks), every track chunk checked before the reader sees it.
// Whatever the reader refuses by itself (lengths past the end, bytes left over) is left to it.
bool tracksReadCleanly (const juce::MemoryBlock& bytes)
{
    ByteReader in { static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize() };
    std::uint32_t id = 0;
    if (! in.read (id, 4))
        return false;
    if (id != chunkId ("MThd"))
    {
        if (id != chunkId ("RIFF"))
            return false;
        for (int i = 0; i < 8 && id != chunkId ("MThd"); ++i)
            if (! in.read (id, 4))
                return false;
        if (id != chunkId ("MThd"))
            return false;
    }
    std::uint32_t headerLength = 0, format = 0, tracks = 0, division = 0;
    if (! in.read (headerLength, 4) || ! in.read (format, 2) || ! in.read (tracks, 2) || ! in.read (division, 2))
        return false;

    for (std::uint32_t t = 0; t < tracks; ++t)
    {
        std::uint32_t type = 0, length = 0;
        if (! in.read (type, 4) || ! in.read (length, 4) || length > in.left)
            return false;
        if (type == chunkId ("MTrk") && ! trackReadsCleanly (in.p, length))
            return false;
        in.p += length;
        in.left -= length;
    }
    return true;
}

struct ImportedNote
{
    double tick;
    int note;
    int velocity;
};

// Seconds per quarter note of a tempo event, or nothing when the event is damaged (shorter than its
// three data bytes).
std::optional<double> tempoOf (const juce::MidiMessage& m)
{
    if (m.getRawDataSize() < 2 || ! m.isMetaEvent() || m.getMetaEventType() != 0x51 || m.getMetaEventLength() < 3)
        return {};
    const auto* d = m.getMetaEventData();
    return double ((int (d[0]) << 16) | (int (d[1]) << 8) | int (d[2])) / 1000000.0;
}

struct ImportedLanes
{
    std::uint8_t steps[kVoiceCount][kMaxSteps];
    std::uint8_t vels[kVoiceCount][kMaxSteps];
};

// Several notes on one step: an accent wins over plain notes, and each kind keeps its loudest.
void mergeNote (std::uint8_t& step, std::uint8_t& stored, int velocity)
{
    constexpr int kAccentFrom = kMidiAccentCap + 1;
    if (velocity >= kAccentFrom)
    {
        const int v = velocity - kMidiAccentBoost;
        if (step != 2 || stored < v)
            stored = std::uint8_t (std::clamp (v, 1, 127));
        step = 2;
    }
    else if (step != 2)
    {
        if (step == 0 || stored < velocity)
            stored = std::uint8_t (std::clamp (velocity, 1, 127));
        step = 1;
    }
}

} // namespace

juce::var parseMidi (const Instrument& instrument, const juce::MemoryBlock& bytes)
{
    const auto pattern = instrument.patternExport();
    const bool gmNow = instrument.isNoteMapGm();
    const int maxSteps = std::clamp<int> (pattern.maxSteps, 1, kMaxSteps);

    if (juce::int64 (bytes.getSize()) > kMidiMaxReadBytes)
        return messageReply (kMidiCantRead);
    if (bytes.getSize() < size_t (kMinFileBytes))
        return messageReply (kMidiNotAMidiFile);
    if (! tracksReadCleanly (bytes))
        return messageReply (kMidiNotAMidiFile);

    juce::MidiFile file;
    {
        juce::MemoryInputStream in (bytes, false);
        if (! file.readFrom (in, false))
            return messageReply (kMidiNotAMidiFile);
    }

    const int ticksPerQuarter = file.getTimeFormat();
    if (ticksPerQuarter <= 0)
        return messageReply (kMidiTimingNotBeats);

    std::vector<ImportedNote> notes;
    double endTime = 0.0;
    std::optional<double> tempoTick;
    double secondsPerQuarter = 0.0;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto& track = *file.getTrack (t);
        bool trackTempoSeen = false;
        for (const auto* event : track)
        {
            const auto& m = event->message;
            const double time = m.getTimeStamp();
            if (m.isNoteOn (false))
                notes.push_back ({ time, m.getNoteNumber(), int (m.getVelocity()) });
            else if (m.isEndOfTrackMetaEvent())
                endTime = std::max (endTime, time);
            else if (! trackTempoSeen)
                if (const auto tempo = tempoOf (m))
                {
                    // A track's events are in time order: its first tempo is its earliest.
                    trackTempoSeen = true;
                    if (! tempoTick || time < *tempoTick)
                    {
                        tempoTick = time;
                        secondsPerQuarter = *tempo;
                    }
                }
        }
    }

    int rackCount = 0, gmCount = 0;
    for (const auto& n : notes)
    {
        rackCount += instrument.voiceOfNote (n.note, false) >= 0 ? 1 : 0;
        gmCount += instrument.voiceOfNote (n.note, true) >= 0 ? 1 : 0;
    }
    const bool gm = gmCount != rackCount ? gmCount > rackCount : gmNow;
    if ((gm ? gmCount : rackCount) == 0)
        return messageReply (kMidiNoNotes);

    // The nearest sixteenth; a note exactly halfway goes to the earlier step.
    const double stepTicks = ticksPerQuarter * 0.25;
    const auto stepOf = [stepTicks] (double tick) { return std::ceil (tick / stepTicks - 0.5); };

    double lastStep = 0.0;
    for (const auto& n : notes)
        if (instrument.voiceOfNote (n.note, gm) >= 0)
            lastStep = std::max (lastStep, stepOf (n.tick));
    const double noteBars = std::floor (lastStep / kStepsPerBar) + 1.0;
    const double endBars = std::floor ((endTime + stepTicks / 2.0) / (kStepsPerBar * stepTicks));
    const int capacityBars = std::max (1, maxSteps / kStepsPerBar);
    const int length = std::min (maxSteps, kStepsPerBar * int (std::min (double (capacityBars), std::max (endBars, noteBars))));

    ImportedLanes lanes;
    std::fill (&lanes.steps[0][0], &lanes.steps[0][0] + kVoiceCount * kMaxSteps, std::uint8_t (0));
    std::fill (&lanes.vels[0][0], &lanes.vels[0][0] + kVoiceCount * kMaxSteps, std::uint8_t (kUntouchedVelocity));

    for (const auto& n : notes)
    {
        const int lane = instrument.voiceOfNote (n.note, gm);
        if (lane < 0 || lane >= kVoiceCount)
            continue;
        const double step = stepOf (n.tick);
        if (! (step >= 0.0 && step < length))
            continue;
        mergeNote (lanes.steps[lane][int (step)], lanes.vels[lane][int (step)], n.velocity);
    }

    juce::Array<juce::var> laneTexts, velTexts;
    for (int lane = 0; lane < kVoiceCount; ++lane)
    {
        juce::String steps;
        steps.preallocateBytes (size_t (maxSteps + 1));
        for (int s = 0; s < maxSteps; ++s)
            steps += juce::String::charToString (juce::juce_wchar ('0' + lanes.steps[lane][s]));
        laneTexts.add (steps);
        velTexts.add (juce::String (hexBytes (lanes.vels[lane], size_t (maxSteps))));
    }

    auto* seq = new juce::DynamicObject();
    seq->setProperty ("lanes", laneTexts);
    seq->setProperty ("vels", velTexts);
    seq->setProperty ("length", length);
    if (secondsPerQuarter > 0.0 && ! instrument.tempoFollowsHost())
        seq->setProperty ("bpm", 60.0 / secondsPerQuarter);

    auto result = messageReply (kMidiImported);
    result.getDynamicObject()->setProperty ("seq", juce::var (seq));
    return result;
}

} // namespace zelto
