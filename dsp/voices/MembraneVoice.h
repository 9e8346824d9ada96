#pragma once

// Bass drum and the hand drums: a struck band-pass resonator that starts 3.5 % sharp and glides down,
// plus a click path, through an asymmetric soft limit.

#include "Primitives.h"

namespace zelto
{

struct MembranePreset
{
    double baseHz;
    double drive;
};

constexpr MembranePreset kBassDrumPreset { 62.5, 2.05 };
constexpr MembranePreset kLowCongaPreset { 208.0, 1.0 };
constexpr MembranePreset kLowBongoPreset { 400.0, 1.0 };
constexpr MembranePreset kHiBongoPreset { 600.0, 1.0 };

struct MembraneVoice
{
    static constexpr double kMinQ = 0.612;
    static constexpr double kSweepStart = 0.035;     // 3.5 % sharp at the strike
    static constexpr double kSweepSeconds = 0.03;    // glide time constant
    static constexpr double kSweepEnd = 0.000001;    // below this the coefficients stay put
    static constexpr double kClickHz = 700.0;
    static constexpr double kSounding = 0.000001;

    const MembranePreset* preset;
    double fs;
    Exciter exciter;
    BandPass body;
    BandPassGlide glide;
    OnePoleHighPass click;
    double fc, decay, q, norm;
    double last, beforeLast;
    double sweep, sweepCoefficient;

    void init (const MembranePreset& p, double sampleRate)
    {
        preset = &p;
        fs = sampleRate;
        exciter.init (fs);
        click.setCorner (kClickHz, fs);
        sweepCoefficient = std::exp (-1.0 / (kSweepSeconds * fs));
    }

    void strike (double ratio, double decaySeconds, double b)
    {
        fc = clampRatio (ratio) * preset->baseHz;
        decay = decaySeconds;
        q = std::fmax (ringQ (fc, decay), kMinQ);
        norm = q / kMinQ; // keeps short rings as loud as long ones
        body.design (fc, q, fs);
        glide.prepare (fc, q, fs, kSweepStart);
        exciter.arm (0.5 + 0.5 * b);
        sweep = kSweepStart;
    }

    double tick()
    {
        const double k = exciter.tick();
        if (sweep > kSweepEnd)
        {
            sweep *= sweepCoefficient;
            glide.design (body, sweep);
        }
        const double drive = k * preset->drive * 3.2;
        const double ring = body.process (drive);
        const double c = click.process (drive);   // click path: high-passed drive
        const double m = 0.55 * c + norm * ring;
        beforeLast = last;
        last = softLimit (m);
        return last;
    }

    // Two samples, not one: a loud ring can land within a millionth of zero as it crosses, and
    // must not be cut off there.
    bool sounding() const { return std::fabs (last) > kSounding || std::fabs (beforeLast) > kSounding; }
};

} // namespace zelto
