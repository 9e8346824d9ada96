/*
 * Shapes noise passed in by the caller into one decaying hit, with a preset choosing the filter
 * corners and level. init comes first, then strike retunes the filters and arms the exciter, and
 * tick draws on both for each sample. sounding() reads only the envelope, which tick charges and
 * strike leaves alone.
 */
#pragma once

// Hi-hat, cymbal and maracas: white noise under a peak-hold envelope, through a high-pass
// (and, for the cymbal only, a band-pass around 9.1 kHz).

#include "PeakEnvelope.h"

namespace zelto
{

struct MetalNoisePreset
{
    double bandPassHz; // 0: no band-pass
    double bandPassQ;
    double highPassHz;
    double level;
};

constexpr MetalNoisePreset kHiHatPreset { 0.0, 0.0, 6500.0, 0.82 };
constexpr MetalNoisePreset kCymbalPreset { 9098.282519565522, 1.8, 1200.0, 1.0 };
constexpr MetalNoisePreset kMaracasPreset { 0.0, 0.0, 3200.0, 0.48 };

struct MetalNoiseVoice
{
    static constexpr double kPeak = 1.6;
    static constexpr double kDecayFloorSeconds = 0.002;

    // Held by address, not copied, so the preset must outlive the voice; strike and tick read it
    // again.
    const MetalNoisePreset* preset;
    double fs;
    Exciter exciter;
    PeakEnvelope envelope;
    BandPass band;
    OnePoleHighPass output;
    double baseHz, centreHz, decay;

    void init (const MetalNoisePreset& p, double sampleRate)
    {
        preset = &p;
        fs = sampleRate;
        baseHz = p.bandPassHz;
        exciter.init (fs);
    }

    void strike (double ratio, double decaySeconds, double b)
    {
        const double r = clampRatio (ratio);
        output.setCorner (preset->highPassHz * r, fs);
        output.clear();
        if (baseHz > 0.0)
        {
            centreHz = baseHz * r;
            band.design (centreHz, preset->bandPassQ, fs);
        }
        decay = decaySeconds;
        envelope.setDecay (decay, kDecayFloorSeconds, fs);
        exciter.arm (0.35 + 0.65 * b);
    }

    double tick (double noise)
    {
        envelope.charge (exciter.tick(), kPeak);
        // Read before decay() so the peak reaches the filters in full: a knee value of 0.5 charges
        // at least 0.8.
        double x = noise * envelope.value * preset->level;
        envelope.decay();
        if (baseHz > 0.0)
            x = band.process (x);
        return output.process (x);
    }

    void choke() { envelope.value = 0.0; }
    bool sounding() const { return envelope.sounding(); }
};

} // namespace zelto
