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

    // Up to n ticks while the activity test passes (pulse running or still sounding), each output
    // written as float; returns the number of ticks. The glide's coefficients and the soft limit
    // feed nothing back, so they are worked out for the whole run at once, with the same arithmetic.
    int render (float* out, int n)
    {
        Run run;
        begin (run, n);
        int i = 0;
        while (i < n && step (run, i))
            ++i;
        return end (run, i, out);
    }

    // render() of two voices, their ticks interleaved while both run so that their recursions overlap.
    static void render (MembraneVoice& a, float* outA, int nA, int& ranA, MembraneVoice& b, float* outB, int nB, int& ranB)
    {
        Run runA, runB;
        a.begin (runA, nA);
        b.begin (runB, nB);
        const int both = nA < nB ? nA : nB;
        int i = 0;
        for (; i < both; ++i)
        {
            const bool stepA = a.step (runA, i);
            const bool stepB = b.step (runB, i);
            if (! stepA || ! stepB)
            {
                // the one that stopped has stopped for good; the other has ticked sample i
                int j = stepA ? i + 1 : i;
                while (j < nA && stepA && a.step (runA, j))
                    ++j;
                ranA = a.end (runA, j, outA);
                int k = stepB ? i + 1 : i;
                while (k < nB && stepB && b.step (runB, k))
                    ++k;
                ranB = b.end (runB, k, outB);
                return;
            }
        }
        int j = i;
        while (j < nA && a.step (runA, j))
            ++j;
        ranA = a.end (runA, j, outA);
        int k = i;
        while (k < nB && b.step (runB, k))
            ++k;
        ranB = b.end (runB, k, outB);
    }

private:
    // One render's working state: the coefficients for each sample, the soft limit's inputs, and
    // copies of the recursions' states (locals, so two runs side by side stay in registers).
    struct Run
    {
        double shares[kMaxBlock], b0[kMaxBlock], a1[kMaxBlock], a2[kMaxBlock], m[kMaxBlock];
        int gliding;
        bool lastLoud, beforeLastLoud;
        double s1, s2;
        Exciter exciter;
        OnePoleHighPass click;
    };

    void begin (Run& run, int n) const
    {
        int gliding = 0;
        for (double p = sweep; gliding < n && p > kSweepEnd; ++gliding)
        {
            p *= sweepCoefficient;
            run.shares[gliding] = p;
        }
        glide.design (run.shares, run.b0, run.a1, run.a2, gliding);
        for (int i = gliding; i < n; ++i)
        {
            run.b0[i] = gliding > 0 ? run.b0[gliding - 1] : body.b0;
            run.a1[i] = gliding > 0 ? run.a1[gliding - 1] : body.a1;
            run.a2[i] = gliding > 0 ? run.a2[gliding - 1] : body.a2;
        }
        run.gliding = gliding;
        // the activity test on the soft limit's input: see softLimitExceeds
        run.lastLoud = std::fabs (last) > kSounding;
        run.beforeLastLoud = std::fabs (beforeLast) > kSounding;
        run.s1 = body.s1;
        run.s2 = body.s2;
        run.exciter = exciter;
        run.click = click;
    }

    // Sample i, if the activity test passes.
    bool step (Run& run, int i) const
    {
        if (! (run.exciter.count > 0 || run.lastLoud || run.beforeLastLoud))
            return false;
        const double k = run.exciter.tick();
        const double drive = k * preset->drive * 3.2;
        const double ring = run.b0[i] * drive + run.s1;
        run.s1 = run.s2 - run.a1[i] * ring;
        run.s2 = -run.b0[i] * drive - run.a2[i] * ring;
        const double c = run.click.process (drive);
        run.m[i] = 0.55 * c + norm * ring;
        run.beforeLastLoud = run.lastLoud;
        run.lastLoud = softLimitExceeds (run.m[i], kSounding);
        return true;
    }

    // After `ran` samples: the state back, and the soft limit over the run.
    int end (Run& run, int ran, float* out)
    {
        exciter = run.exciter;
        click = run.click;
        body.s1 = run.s1;
        body.s2 = run.s2;
        const int designed = ran < run.gliding ? ran : run.gliding;
        if (designed > 0)
        {
            sweep = run.shares[designed - 1];
            body.b0 = run.b0[designed - 1];
            body.a1 = run.a1[designed - 1];
            body.a2 = run.a2[designed - 1];
        }

        double y[kMaxBlock];
        softLimit (run.m, y, ran);
        for (int j = 0; j < ran; ++j)
            out[j] = float (y[j]);
        if (ran > 0)
        {
            beforeLast = ran > 1 ? y[ran - 2] : last;
            last = y[ran - 1];
        }
        return ran;
    }

public:
    // Two samples, not one: a loud ring can land within a millionth of zero as it crosses, and
    // must not be cut off there.
    bool sounding() const { return std::fabs (last) > kSounding || std::fabs (beforeLast) > kSounding; }
};

} // namespace zelto
