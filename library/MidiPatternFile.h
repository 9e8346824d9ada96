#pragma once

// The step pattern as a Standard MIDI File, and a MIDI file read back into a step pattern.
//
// Written files are format 1 at 96 ticks per quarter note: a tempo track (name, tempo, 4/4) and a
// drum track on channel 10, as long as the longest lane rounded up to whole bars (1 to 16), with
// every lane cycled over that length so polymetric lanes come out as they sound.
//
// Reading quantises every note-on to sixteenth steps, picks the note map that explains more of the
// notes, and merges notes that land on the same step; the panel applies the returned pattern.
//
// Threads: message thread (the file actions and the drag). The pattern snapshot is taken through
// Instrument, which holds the sequencer lock only while copying.

#include "Instrument.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace zelto
{

constexpr int kMidiTicksPerQuarter = 96;
constexpr int kMidiTicksPerBar = 4 * kMidiTicksPerQuarter;
constexpr int kMidiMaxBars = 16;
constexpr int kMidiNoteTicks = 6;      // every written note lasts 6 ticks
constexpr int kMidiDrumChannel = 10;   // 1-based, as the user sees it
constexpr int kMidiPlainVelocity = 100; // used when a lane carries no velocity for a step
constexpr int kMidiAccentVelocity = 127;
constexpr int kMidiAccentBoost = 17;    // an accent is written 17 above its stored velocity (capped at 110)
constexpr int kMidiAccentCap = 110;
// A tempo event holds 24 bits: the slowest tempo a file can state is about 3.58 BPM.
constexpr int kMidiMaxTempoMicroseconds = 0xffffff;
// Files are read whole; anything larger is not a pattern file (and would only cost memory).
constexpr juce::int64 kMidiMaxReadBytes = 4194304;

// Texts of the "midiExport" and "midiImport" actions.
extern const char* const kMidiExportTitle;  // "Export MIDI"
extern const char* const kMidiExportPatterns; // "*.mid"
extern const char* const kMidiImportTitle;  // "Import MIDI"
extern const char* const kMidiImportPatterns; // "*.mid;*.midi"

// Messages of the importer's reply.
extern const char* const kMidiImported;       // "Imported"
extern const char* const kMidiNotAMidiFile;   // "Not a MIDI file"
extern const char* const kMidiTimingNotBeats; // "MIDI timing not in beats"
extern const char* const kMidiNoNotes;        // "No Zelto notes in the file"
extern const char* const kMidiCantRead;       // "Can't read the file"

// Note number written for a lane; a value outside 0 .. 127 leaves the lane out.
using MidiNoteForLane = std::function<int (int lane)>;

// The bytes of the Standard MIDI File for a pattern snapshot.
juce::MemoryBlock writeMidiPattern (const PatternExport& pattern, const MidiNoteForLane& noteFor);

// The tempo as file names show it: whole numbers without decimals ("120"), others with one ("98.6").
juce::String bpmText (double bpm);

// What the "midiExport" action saves: the pattern under the current note map, and its file name
// ("Zelto pattern 98.6 BPM.mid").
struct MidiExport
{
    juce::MemoryBlock bytes;
    juce::String fileName;
};
MidiExport makeMidiExport (const Instrument& instrument);

// Writes the pattern for dragging out of the window and returns the file's full path, or "" when the
// folder or the file cannot be written. `dragFolder` is the caller's private folder in the temporary
// directory: chosen on the first call (a random name, kept for the caller's lifetime), emptied and
// created again, readable by this user only, on every call, so it holds only the latest drag's file.
juce::String writeDragMidi (const Instrument& instrument, juce::File& dragFolder);

// Deletes the drag folder with its file; for the owner's destructor.
void removeDragFolder (const juce::File& dragFolder);

// The reply of the "midiImport" action for a file's bytes: {msg: "Imported", seq: {lanes, vels,
// length[, bpm]}} or {msg: what is wrong}. A file whose tracks JUCE's reader would not read as the
// file holds them (an F7 escape event, an event cut off or running past its track, a data byte
// without a status) is "Not a MIDI file".
juce::var parseMidi (const Instrument& instrument, const juce::MemoryBlock& bytes);

} // namespace zelto
