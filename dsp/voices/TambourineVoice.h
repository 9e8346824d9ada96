/*
 * Feeds caller-supplied noise and the exciter's pulse through one envelope, so both fade together.
 * strike tunes the two filters by the same ratio and arms the exciter; each tick then charges,
 * reads and decays the envelope before filtering.
 */
#pragma once

// Tambourine: noise plus the strike's click under a peak-hold envelope, through a band-pass
// and a high-pass.

#include "PeakEnvelope.h"

namespace zelto
{

struct TambourineVoice
{
    static constexpr double kBandPassHz = 3498.8827666903194;
    static constexpr double kBandPassQ = 2.2;
    static constexpr double kHighPassHz = 2000.0;
    static constexpr double kPeak = 1.6;
    static constexpr double kDecayFloorSeconds = 0.005;
    static constexpr double kNoiseMix = 0.62;
    static constexpr double kClickMix = 1.5;

    double fs;
    Exciter exciter;
    PeakEnvelope envelope;
    BandPass band;
    OnePoleHighPass output;

    void init (double sampleRate)
    {
        fs = sampleRate;
        exciter.init (fs);
    }

    void strike (double ratio, double decaySeconds, double b)
    {
        const double r = clampRatio (ratio);
        output.setCorner (kHighPassHz * r, fs);
        output.clear();
        band.design (kBandPassHz * r, kBandPassQ, fs);
        envelope.setDecay (decaySeconds, kDecayFloorSeconds, fs);
        exciter.arm (0.33 + 0.67 * b);
    }

    double tick (double noise)
    {
        const double k = exciter.tick();
        envelope.charge (k, kPeak);
        const double e = envelope.value;
        envelope.decay();
        // k also sets the peak, so the click grows with its square: from a silent envelope, k of
        // 0.5 gives e of 0.8 and a click term of 0.6, against 2.4 for k of 1.
        const double x = (kNoiseMix * noise + kClickMix * k) * e;
        return output.process (band.process (x));
    }

    void choke() { envelope.value = 0.0; }
    bool sounding() const { return envelope.sounding(); }
};

} // namespace zelto
