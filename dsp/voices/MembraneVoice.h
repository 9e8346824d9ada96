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

    // Up to n ticks while the activity test passes (pulse running or still sounding), each output
    // written as float; returns the number of ticks. The glide's coefficients and the soft limit
    // feed nothing back, so they are worked out for the whole run at once, with the same arithmetic.
    int render (float* out, int n)
    {
        double shares[kMaxBlock], b0[kMaxBlock], a1[kMaxBlock], a2[kMaxBlock];
        int gliding = 0;
        for (double p = sweep; gliding < n && p > kSweepEnd; ++gliding)
        {
            p *= sweepCoefficient;
            shares[gliding] = p;
        }
        glide.design (shares, b0, a1, a2, gliding);
        for (int i = gliding; i < n; ++i)
        {
            b0[i] = gliding > 0 ? b0[gliding - 1] : body.b0;
            a1[i] = gliding > 0 ? a1[gliding - 1] : body.a1;
            a2[i] = gliding > 0 ? a2[gliding - 1] : body.a2;
        }

        // the activity test on the soft limit's input: see softLimitExceeds
        bool lastLoud = std::fabs (last) > kSounding;
        bool beforeLastLoud = std::fabs (beforeLast) > kSounding;
        const double driveFactor = preset->drive;
        double s1 = body.s1, s2 = body.s2;
        double m[kMaxBlock];
        int i = 0;
        for (; i < n; ++i)
        {
            if (! (exciter.count > 0 || lastLoud || beforeLastLoud))
                break;
            const double k = exciter.tick();
            const double drive = k * driveFactor * 3.2;
            const double ring = b0[i] * drive + s1;
            s1 = s2 - a1[i] * ring;
            s2 = -b0[i] * drive - a2[i] * ring;
            const double c = click.process (drive);
            m[i] = 0.55 * c + norm * ring;
            beforeLastLoud = lastLoud;
            lastLoud = softLimitExceeds (m[i], kSounding);
        }
        const int ran = i;

        body.s1 = s1;
        body.s2 = s2;
        const int designed = ran < gliding ? ran : gliding;
        if (designed > 0)
        {
            sweep = shares[designed - 1];
            body.b0 = b0[designed - 1];
            body.a1 = a1[designed - 1];
            body.a2 = a2[designed - 1];
        }

        double y[kMaxBlock];
        softLimit (m, y, ran);
        for (int j = 0; j < ran; ++j)
            out[j] = float (y[j]);
        if (ran > 0)
        {
            beforeLast = ran > 1 ? y[ran - 2] : last;
            last = y[ran - 1];
        }
        return ran;
    }

    // Two samples, not one: a loud ring can land within a millionth of zero as it crosses, and
    // must not be cut off there.
    bool sounding() const { return std::fabs (last) > kSounding || std::fabs (beforeLast) > kSounding; }
};

} // namespace zelto
