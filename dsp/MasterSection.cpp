/*
 * Turns the effect settings into reverb and delay coefficients, redoing the filter designs and the
 * delay time only when their inputs differ from the remembered ones.
 */
#include "MasterSection.h"

#include "ParameterSet.h"

#include <algorithm>

namespace zelto
{

void MasterSection::update (const EffectSettings& s, double fs)
{
    // every effect runs again until it has proved silent anew
    reverb[0].silent = reverb[1].silent = false;
    delay.silent = false;

    for (auto& r : reverb)
    {
        r.feedback = s.revDecay;
        r.tone = s.revTone;
        r.hpf = s.revHpf;
        r.level = s.revLevel;
    }
    delay.feedback = s.dlyFeedback;
    delay.tone = s.dlyTone;
    delay.hpf = s.dlyHpf;
    delay.level = s.dlyLevel;

    // init() remembers -1, so the first non-negative corner is designed.
    if (s.revHpf != lastRevHpf)
    {
        for (auto& r : reverb)
            r.input.design (double (s.revHpf), fs); // same coefficients, states kept
        lastRevHpf = s.revHpf;
    }
    if (s.dlyHpf != lastDlyHpf)
    {
        delay.input.design (double (s.dlyHpf), fs);
        lastDlyHpf = s.dlyHpf;
    }

    // Only the change from off to on clears.
    if (s.pingPong && ! lastPingPong)
        delay.clearRight();
    lastPingPong = s.pingPong;

    if (s.dlyDivision != delay.divisionApplied || delay.tempo != lastTempo)
    {
        const int division = std::clamp (s.dlyDivision, 0, kDelayDivisionCount - 1);
        // A tempo of exactly 20 also counts as 120.
        const double bpm = delay.tempo <= kMinTempo ? double (kDefaultTempo) : double (delay.tempo);
        const double ms = kDelayDivisions[division].beats * 60000.0 / bpm;
        // At 44100 Hz the cap is about 1994.2 ms: two beats at 60 bpm, 2000 ms, are shortened.
        delay.timeMs = std::min (ms, kLongestDelaySamples * 1000.0 / fs);
        // Stored unclamped, so an out-of-range division isn't recomputed each update.
        delay.divisionApplied = s.dlyDivision;
        lastTempo = delay.tempo;
    }
}

} // namespace zelto
