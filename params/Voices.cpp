/*
 * Looks up voices by index, id or note in constant tables, answering unknown input with an empty
 * string or -1. Under the GM map, writing uses gmNote in kVoices and reading uses kGmNoteVoice, so
 * the two must be changed together for a written note to play its own voice.
 */
#include "Voices.h"

#include <cstring>

namespace zelto
{

namespace
{
// Incoming GM notes 35 .. 81 and the voice each plays (-1: unassigned).
constexpr int kGmFirstNote = 35;
constexpr int kGmLastNote = 81;
constexpr signed char kGmNoteVoice[kGmLastNote - kGmFirstNote + 1] = {
    0,  0,  2,  1,  -1, 6,  9,  5,  8,  3,  7,  3,  -1, 12, 4,  13, 4,  4,  -1, 11, 4,  10, 4,  -1,
    4,  7,  8,  9,  9,  9,  -1, -1, -1, -1, -1, 5,  -1, -1, 12, 12, 6,  -1, -1, -1, -1, 13, 13,
};
static_assert (sizeof (kGmNoteVoice) == 47, "one entry per note 35 .. 81");
} // namespace

const char* voiceId (int voice)
{
    return voice >= 0 && voice < kVoiceCount ? kVoices[voice].id : "";
}

const char* voiceName (int voice)
{
    return voice >= 0 && voice < kVoiceCount ? kVoices[voice].name : "";
}

int voiceIndexForId (const char* id)
{
    if (id == nullptr)
        return -1;
    for (int v = 0; v < kVoiceCount; ++v)
        if (std::strcmp (kVoices[v].id, id) == 0)
            return v;
    return -1;
}

int noteForVoice (int voice, bool gm)
{
    if (voice < 0 || voice >= kVoiceCount)
        return -1;
    return gm ? kVoices[voice].gmNote : kRackBaseNote + voice;
}

int voiceForNote (int note, bool gm)
{
    if (! gm)
        return note >= kRackBaseNote && note < kRackBaseNote + kVoiceCount ? note - kRackBaseNote : -1;
    if (note < kGmFirstNote || note > kGmLastNote)
        return -1;
    // Several notes may share a voice: 44 and 46 read entries 9 and 11, both voice 3 (hh), while
    // noteForVoice() writes only 46.
    return kGmNoteVoice[note - kGmFirstNote];
}

} // namespace zelto
