#pragma once

// Helpers of the MIDI file tests: a second, independent reader (mido, run by python3), a builder of
// hand-made MIDI files, and short ways to set lanes and parameters of a processor.

#include "MidiPatternFile.h"
#include "ZeltoProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelto::test
{

// One message as mido reads it; fields a message does not have stay at -1 or "".
struct MidoEvent
{
    juce::String type; // "note_on", "note_off", "set_tempo", "track_name", "time_signature", "end_of_track" ...
    int tick = -1;     // absolute
    int status = -1;   // first byte of channel messages
    int channel = -1;  // 0-based, as mido counts
    int note = -1;
    int velocity = -1;
    int tempo = -1;
    juce::String name;
    int numerator = -1, denominator = -1, clocksPerClick = -1, thirtySecondsPerBeat = -1;
};

struct MidoFile
{
    int type = -1;
    int ticksPerBeat = -1;
    std::vector<std::vector<MidoEvent>> tracks;

    std::vector<MidoEvent> notes (const char* type) const; // of every track, in file order
};

// Reads the bytes with mido. A file mido refuses fails the calling test and gives an empty result.
MidoFile readWithMido (const juce::MemoryBlock& bytes);

// A note for a hand-made file.
struct FileNote
{
    int tick;
    int note;
    int velocity;
};

// A format-1 file with one track holding the notes (channel 10, each 6 ticks long), an optional tempo
// event at tick 0 and its end-of-track at endTick (or after the last event when endTick < 0).
juce::MemoryBlock midiFileWithNotes (const std::vector<FileNote>& notes, int ticksPerQuarter = 96,
                                     int endTick = -1, std::optional<int> tempoMicroseconds = {});

// A whole file from tracks of messages whose timestamps are ticks.
juce::MemoryBlock midiFileWithTracks (const std::vector<std::vector<juce::MidiMessage>>& tracks, int ticksPerQuarter = 96);

// Sets one lane: steps and accents as lists of step indices, every step at `velocity` unless `vels`
// says otherwise.
void setLane (ZeltoProcessor& processor, int lane, std::initializer_list<int> steps,
              std::initializer_list<int> accents = {}, int length = 16, int rate = kRateSixteenth,
              std::optional<std::array<std::uint8_t, kMaxSteps>> vels = {});

void setNoteMap (ZeltoProcessor& processor, bool gm);

// The reply's members.
juce::String replyMsg (const juce::var& reply);
juce::String laneText (const juce::var& reply, int lane);
juce::String velText (const juce::var& reply, int lane);
int velocityAt (const juce::var& reply, int lane, int step);

// A host that reports a tempo (and beat 0) for the processor to follow.
struct HostAtTempo : juce::AudioPlayHead
{
    explicit HostAtTempo (double tempo) : bpm (tempo) {}
    juce::Optional<PositionInfo> getPosition() const override;
    double bpm;
};

// Hands the processor to the host and runs one block, after which its tempo follows the host's.
// The caller takes the play head back (setPlayHead (nullptr)) before the host goes.
void playOneBlockUnder (ZeltoProcessor& processor, HostAtTempo& host);

// A snapshot of empty 16-step sixteenth lanes at 120 BPM, straight.
PatternExport emptyPattern();

// Rack 36 note numbers, for writer tests that do not need a processor.
inline int rackNote (int lane) { return 36 + lane; }

} // namespace zelto::test
