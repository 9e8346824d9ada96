/*
 * Builds two pitched metallic voices from sums of square waves of value plus or minus one. init
 * sets the starting phases, strike sets the increments, filters and decay, and each tick moves the
 * phases on and takes the envelope down one step. strike must come before the first tick, since
 * init leaves the increments unset.
 */
#pragma once

// Cowbell and metal beat: free-running square-wave oscillators under a peak-hold envelope.
// The oscillators are never restarted at a hit; they advance only while the voice is active.

#include "PeakEnvelope.h"

namespace zelto
{

// Moves phase on and returns the square's sign. One subtraction keeps phase from 0 up to 1 only
// while increment stays below 1: 0.9 plus 0.2 wraps to 0.1 and gives 1.
inline double advancePhase (double& phase, double increment)
{
    phase += increment;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase < 0.5 ? 1.0 : -1.0;
}

struct CowbellVoice
{
    static constexpr double kOscHz[2] = { 800.0, 555.0 };
    static constexpr double kInitialPhase[2] = { 0.0, 0.5 };
    static constexpr double kBandPassHz = 1900.0;
    static constexpr double kBandPassQ = 1.1;
    static constexpr double kHighPassHz = 500.0;
    static constexpr double kPeak = 1.5;
    static constexpr double kDecayFloorSeconds = 0.002;

    double fs;
    Exciter exciter;
    PeakEnvelope envelope;
    BandPass band;
    OnePoleHighPass output;
    double phase[2], increment[2];

    void init (double sampleRate)
    {
        fs = sampleRate;
        exciter.init (fs);
        phase[0] = kInitialPhase[0];
        phase[1] = kInitialPhase[1];
    }

    void strike (double ratio, double decaySeconds, double b)
    {
        const double r = clampRatio (ratio);
        output.setCorner (kHighPassHz * r, fs);
        output.clear();
        band.design (kBandPassHz * r, kBandPassQ, fs);
        envelope.setDecay (decaySeconds, kDecayFloorSeconds, fs);
        exciter.arm (0.4 + 0.6 * b);
        for (int i = 0; i < 2; ++i)
            increment[i] = kOscHz[i] * r / fs;
    }

    double tick()
    {
        envelope.charge (exciter.tick(), kPeak);
        // The half keeps the pair within plus or minus 1; when the squares disagree they cancel to
        // 0.
        const double x = (advancePhase (phase[0], increment[0]) + advancePhase (phase[1], increment[1])) * 0.5;
        const double y = band.process (x);
        const double e = envelope.value;
        envelope.decay();
        // The envelope acts after the band-pass, so that filter hears the squares at constant
        // level whatever the decay.
        return output.process (y * e);
    }

    bool sounding() const { return envelope.sounding(); }
};

struct MetalBeatVoice
{
    static constexpr double kOscHz[3] = { 6170.0, 5620.0, 4080.0 };
    static constexpr double kInitialPhase[3] = { 0.0, 0.37, 0.71 };
    static constexpr double kHighPassHz = 2500.0;
    static constexpr double kPeak = 1.5;
    static constexpr double kDecayFloorSeconds = 0.002;

    double fs;
    Exciter exciter;
    PeakEnvelope envelope;
    OnePoleHighPass output;
    double phase[3], increment[3];

    void init (double sampleRate)
    {
        fs = sampleRate;
        exciter.init (fs);
        for (int i = 0; i < 3; ++i)
            phase[i] = kInitialPhase[i];
    }

    void strike (double ratio, double decaySeconds, double b)
    {
        const double r = clampRatio (ratio);
        output.setCorner (kHighPassHz * r, fs);
        output.clear();
        envelope.setDecay (decaySeconds, kDecayFloorSeconds, fs);
        exciter.arm (0.4 + 0.6 * b);
        for (int i = 0; i < 3; ++i)
            increment[i] = kOscHz[i] * r / fs;
    }

    double tick()
    {
        envelope.charge (exciter.tick(), kPeak);
        double sum = 0.0;
        for (int i = 0; i < 3; ++i)
            sum += advancePhase (phase[i], increment[i]);
        // At 48 kHz with r at 1, the first tick after init and strike has phases near 0.129, 0.487
        // and 0.795, so the signs sum to 1 and x is a third of the envelope.
        const double x = sum / 3.0 * envelope.value;
        envelope.decay();
        return output.process (x);
    }

    bool sounding() const { return envelope.sounding(); }
};

} // namespace zelto
