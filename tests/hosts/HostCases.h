#pragma once

// What the plug-in must play for a given MIDI input, shared by the LV2 and VST3 host tests.
//
// Each case is a list of MIDI events (absolute frame, bytes) and the engine actions they must cause
// (trigger voice v with velocity at frame f, or All Sound Off's reset at frame f). The expected main
// output is rendered by a private sound engine driven through the same host-rate adapter the plug-in
// uses, so a host's output is compared sample by sample: the right voice, at the right frame, with
// the right velocity, and nothing where nothing was asked for.

#include "DrumEngine.h"
#include "HostRateAdapter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zelto::hosts
{

struct MidiEvent
{
    int frame;
    std::array<std::uint8_t, 3> bytes;
};

struct Action
{
    enum Kind
    {
        Trigger,
        Reset
    };
    int frame;
    Kind kind;
    int voice = -1;
    int velocity = 0;
};

struct HostCase
{
    std::string name;
    bool gmMap; // the "Note Map" parameter set to GM before the first block
    std::vector<MidiEvent> events;
    std::vector<Action> expected;
};

struct RunSetup
{
    double rate;
    int block;
};

// Long enough for every voice's onset and a good part of its body; short enough to stay quick.
constexpr int kTakeLength = 6144;

inline std::uint8_t byte (int v) { return std::uint8_t (v); }

inline MidiEvent noteOn (int frame, int note, int velocity, int channel = 0)
{
    return { frame, { byte (0x90 | channel), byte (note), byte (velocity) } };
}

inline MidiEvent noteOff (int frame, int note) { return { frame, { 0x80, byte (note), 64 } }; }

inline MidiEvent allSoundOff (int frame, int channel = 0) { return { frame, { byte (0xb0 | channel), 120, 0 } }; }

inline Action hit (int frame, int voice, int velocity) { return { frame, Action::Trigger, voice, velocity }; }

inline Action reset (int frame) { return { frame, Action::Reset }; }

inline std::vector<HostCase> hostCases()
{
    std::vector<HostCase> cases;

    // "Rack 36": note 36 + k plays voice k, on whatever channel it comes
    for (int v = 0; v < kVoiceCount; ++v)
    {
        const int velocity = 40 + 6 * v;
        cases.push_back ({ std::string ("Rack36_note_") + std::to_string (36 + v) + "_" + voiceId (v), false,
                           { noteOn (100 + v, 36 + v, velocity, v % 16) },
                           { hit (100 + v, v, velocity) } });
    }

    cases.push_back ({ "Rack36_notes_outside_the_map_are_silent", false,
                       { noteOn (10, 35, 127), noteOn (20, 50, 127), noteOn (30, 0, 127), noteOn (40, 127, 127) },
                       {} });
    cases.push_back ({ "velocity_0_and_note_off_are_silent", false,
                       { noteOn (64, 36, 0), noteOff (128, 36), noteOff (200, 37) },
                       {} });
    cases.push_back ({ "two_notes_in_one_block_start_at_their_frames", false,
                       { noteOn (64, 36, 100), noteOn (301, 38, 90) },
                       { hit (64, 0, 100), hit (301, 2, 90) } });
    cases.push_back ({ "notes_in_later_blocks", false,
                       { noteOn (700, 37, 127), noteOn (2100, 39, 70), noteOn (2100, 40, 30) },
                       { hit (700, 1, 127), hit (2100, 3, 70), hit (2100, 4, 30) } });
    cases.push_back ({ "all_sound_off_mid_block_silences_and_later_notes_play", false,
                       { noteOn (0, 36, 127), noteOn (5, 48, 100), allSoundOff (200, 9), noteOn (1500, 42, 80) },
                       { hit (0, 0, 127), hit (5, 12, 100), reset (200), hit (1500, 6, 80) } });

    // GM: 37 is the rim shot, 38 the snare, 42 the maracas, 44 and 46 the hi-hat; 39 and 47 nothing
    cases.push_back ({ "GM_note_37_is_the_rim_shot_and_38_the_snare", true,
                       { noteOn (50, 37, 110), noteOn (400, 38, 90) },
                       { hit (50, 2, 110), hit (400, 1, 90) } });
    cases.push_back ({ "GM_maracas_and_hi_hat", true,
                       { noteOn (10, 42, 100), noteOn (900, 44, 100), noteOn (1800, 46, 60) },
                       { hit (10, 5, 100), hit (900, 3, 100), hit (1800, 3, 60) } });
    cases.push_back ({ "GM_unassigned_notes_are_silent", true,
                       { noteOn (10, 39, 127), noteOn (20, 47, 127), noteOn (30, 34, 127), noteOn (40, 82, 127) },
                       {} });
    return cases;
}

inline std::vector<RunSetup> runSetups()
{
    return { { 44100.0, 512 }, { 48000.0, 128 } };
}

inline std::string setupName (const RunSetup& s)
{
    return std::to_string (int (s.rate)) + "Hz_" + std::to_string (s.block);
}

struct Take
{
    std::vector<float> left, right;
    std::vector<std::vector<float>> voices; // each voice's own output, for the voices asked for
};

// The plug-in's latency at a host rate, what the host should be told: the rate adapter's delay.
inline int expectedLatency (double rate)
{
    HostRateAdapter adapter;
    adapter.prepare (rate);
    return adapter.latencySamples();
}

// The main output the plug-in must produce for the case's expected actions, and with separate
// outputs on for the voices in separateMask, what each of those voices' buses must carry.
inline Take referenceTake (const HostCase& c, double rate, int length, std::uint16_t separateMask = 0)
{
    auto engine = DrumEngine::create();
    // what the plug-in sends before its first block: every parameter at its default, the tempo
    engine->setParameter ("note_map", c.gmMap ? "1" : "0");
    engine->setParameter ("dly_bpm", "120.000000");
    HostRateAdapter adapter;
    adapter.prepare (rate);

    Take t { std::vector<float> (size_t (length), 0.0f), std::vector<float> (size_t (length), 0.0f), {} };
    if (separateMask != 0)
        t.voices.assign (size_t (kVoiceCount), std::vector<float> (size_t (length), 0.0f));
    constexpr int kPiece = 256;
    std::vector<float> frames (size_t (kPiece * kVoiceCount));
    int position = 0;
    const auto renderTo = [&] (int frame) {
        frame = std::min (frame, length);
        while (frame > position)
        {
            const int n = std::min (kPiece, frame - position);
            adapter.render (*engine, t.left.data() + position, t.right.data() + position,
                            separateMask != 0 ? frames.data() : nullptr, separateMask, n);
            if (separateMask != 0)
                for (int i = 0; i < n; ++i)
                    for (int v = 0; v < kVoiceCount; ++v)
                        t.voices[size_t (v)][size_t (position + i)] = frames[size_t (i * kVoiceCount + v)];
            position += n;
        }
    };
    for (const auto& a : c.expected)
    {
        renderTo (a.frame);
        if (a.kind == Action::Trigger)
            engine->trigger (a.voice, a.velocity, 1.0f);
        else
        {
            engine->reset();
            adapter.reset();
        }
    }
    renderTo (length);
    return t;
}

inline float peak (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < x.size() && i < to; ++i)
        p = std::max (p, std::fabs (x[i]));
    return p;
}

inline int firstSound (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return int (i);
    return -1;
}

// Empty when `got` matches `want` within a tiny tolerance, else where and by how much it differs.
inline std::string compareChannel (const char* channel, const std::vector<float>& got, const std::vector<float>& want)
{
    if (got.size() != want.size())
        return std::string (channel) + ": " + std::to_string (got.size()) + " samples, wanted " + std::to_string (want.size());
    const float tolerance = 1.0e-5f * std::max (1.0f, peak (want));
    for (size_t i = 0; i < got.size(); ++i)
        if (! (std::fabs (got[i] - want[i]) <= tolerance))
        {
            char text[200];
            std::snprintf (text, sizeof (text), "%s differs first at frame %zu: %.8g, wanted %.8g (first sound at %d, wanted at %d)",
                           channel, i, double (got[i]), double (want[i]), firstSound (got), firstSound (want));
            return text;
        }
    return {};
}

// The case whose voices play on their own outputs in the separate-output tests: several voices,
// two of them on one frame, one with a long ring.
inline HostCase separateOutputsCase()
{
    return { "separate_outputs", false,
             { noteOn (40, 36, 120), noteOn (300, 38, 90), noteOn (300, 48, 100), noteOn (2000, 40, 70) },
             { hit (40, 0, 120), hit (300, 2, 90), hit (300, 12, 100), hit (2000, 4, 70) } };
}

// Every output of a plug-in with all fourteen voice buses on and separate outputs on, against the
// reference: the main pair, then each voice's pair, whose two channels both carry the voice. One
// text per mismatch; none when everything matches.
inline std::vector<std::string> compareSeparateOutputs (const std::vector<std::vector<float>>& out, const Take& want)
{
    std::vector<std::string> wrong;
    if (out.size() != size_t (2 * (1 + kVoiceCount)) || want.voices.size() != size_t (kVoiceCount))
        return { "expected " + std::to_string (2 * (1 + kVoiceCount)) + " outputs, got " + std::to_string (out.size()) };
    for (auto text : { compareChannel ("main left", out[0], want.left), compareChannel ("main right", out[1], want.right) })
        if (! text.empty())
            wrong.push_back (text);
    for (int v = 0; v < kVoiceCount; ++v)
        for (int side = 0; side < 2; ++side)
        {
            const auto name = std::string (voiceId (v)) + (side == 0 ? " left" : " right");
            const auto text = compareChannel (name.c_str(), out[size_t (2 + 2 * v + side)], want.voices[size_t (v)]);
            if (! text.empty())
                wrong.push_back (text);
        }
    return wrong;
}

} // namespace zelto::hosts
