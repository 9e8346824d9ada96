#pragma once

// The fourteen voices: ids, names, labels and MIDI note numbers.
// Plain constant data, read by the sound engine, the sequencer, the processor and the file code.

#include <cstdint>

namespace zelto
{

constexpr int kVoiceCount = 14;
constexpr std::uint16_t kAllVoicesMask = (1u << kVoiceCount) - 1; // 0x3fff

struct VoiceInfo
{
    const char* id;    // "bd"
    const char* name;  // "Bass Drum"
    const char* label; // "BD", the prefix of its parameter display names
    int gmNote;        // note written for the voice under the GM map
};

// Index order is fixed: bit k of every voice mask is voice k.
constexpr VoiceInfo kVoices[kVoiceCount] = {
    { "bd", "Bass Drum", "BD", 36 },  { "sd", "Snare Drum", "SD", 38 }, { "rs", "Rim Shot", "RS", 37 },
    { "hh", "Hi-Hat", "HH", 46 },     { "cy", "Cymbal", "CY", 49 },     { "ma", "Maracas", "M", 42 },
    { "cl", "Claves", "C", 40 },      { "hb", "Hi Bongo", "HB", 45 },   { "lb", "Low Bongo", "LB", 43 },
    { "lc", "Low Conga", "LC", 41 },  { "cb", "Cowbell", "CB", 56 },    { "tb", "Tambourine", "TB", 54 },
    { "gu", "Guiro", "G", 48 },       { "mb", "Metal Beat", "MB", 50 },
};

// "Rack 36" map: voice k is note 36 + k.
constexpr int kRackBaseNote = 36;

// Empty string for an index outside 0 .. 13.
const char* voiceId (int voice);
const char* voiceName (int voice);

// Voice index for an id such as "sd", or -1.
int voiceIndexForId (const char* id);

// Note written for a voice under the chosen map; -1 for an index outside 0 .. 13.
int noteForVoice (int voice, bool gm);

// Voice played by an incoming note under the chosen map; -1 when the note is unassigned.
int voiceForNote (int note, bool gm);

} // namespace zelto
