#pragma once

// Building blocks shared by the voice models and the effects. Plain structs, zero-initialised by the
// engine; no allocation, double precision unless stated.

#include <cmath>
#include <cstdint>

namespace zelto
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn10 = 2.302585092994045684;

// Shared white noise: xorshift32, one value per engine sample, -1 .. just below 1.
inline double nextNoise (std::uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return double (std::int32_t (s)) * (1.0 / 2147483648.0);
}

// Envelope coefficient for a 20 dB fall over T seconds.
inline double decayCoefficient (double seconds, double fs)
{
    const double tau = seconds / kLn10;
    return std::exp (-1.0 / (std::fmax (tau, 0.0001) * fs));
}

// Quality factor that makes a resonance at f ring for T seconds.
inline double ringQ (double f, double seconds)
{
    return kPi * f * std::fmax (seconds, 0.0001) / kLn10;
}

inline double clampRatio (double r)
{
    return r < 0.25 ? 0.25 : (r > 4.0 ? 4.0 : r);
}

// The strike of every voice: a 1 ms pulse, high-passed, through a knee. The knee steps at 0.55
// (0.275 just below, 0 just above), which is why drive is not monotonic in velocity.
struct Exciter
{
    static constexpr int kPulseSamples = 44; // trunc (0.001 s × 44100)
    static constexpr double kTimeConstantSeconds = 0.00729;

    int count;
    double height;
    double a;
    double xPrev, yPrev;

    void init (double fs) { a = std::exp (-1.0 / (kTimeConstantSeconds * fs)); }

    void arm (double pulseHeight)
    {
        count = kPulseSamples;
        height = pulseHeight;
    }

    double tick()
    {
        double x = 0.0;
        if (count > 0)
        {
            x = height;
            --count;
        }
        const double y = a * (yPrev + x - xPrev);
        xPrev = x;
        yPrev = y;
        if (y <= 0.0)
            return 0.0;
        if (y <= 0.55)
            return y * y / 1.1;
        return y - 0.55;
    }
};

// One-pole high-pass, y = a (y' + x - x').
struct OnePoleHighPass
{
    double a;
    double xPrev, yPrev;

    void setCorner (double fc, double fs) { a = std::exp (-2.0 * kPi * fc / fs); }
    void clear() { xPrev = yPrev = 0.0; }

    double process (double x)
    {
        const double y = a * (yPrev + x - xPrev);
        xPrev = x;
        yPrev = y;
        return y;
    }
};

// Second-order band-pass with a 0 dB peak, transposed direct form II.
struct BandPass
{
    double b0, a1, a2;
    double s1, s2;

    void design (double f, double q, double fs)
    {
        const double fc = f < 20.0 ? 20.0 : std::fmin (f, 0.45 * fs);
        const double qc = q < 0.3 ? 0.3 : (q > 200.0 ? 200.0 : q);
        const double w = 2.0 * kPi * fc / fs;
        const double alpha = std::sin (w) / (2.0 * qc);
        b0 = alpha / (1.0 + alpha);
        a1 = -2.0 * std::cos (w) / (1.0 + alpha);
        a2 = (1.0 - alpha) / (1.0 + alpha);
    }

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = s2 - a1 * y;
        s2 = -b0 * x - a2 * y;
        return y;
    }
};

// Band-pass redesigns for a frequency gliding down onto a base frequency f, at (1 + p) f with
// 0 <= p <= maxShare. The extra angle w0 p is small, so its sine and cosine come from short series
// (exact to double precision) instead of a sin and cos per sample.
struct BandPassGlide
{
    double f, q, fs;
    double w0, sinW0, cosW0;
    bool inRange; // no clamping anywhere along the glide

    void prepare (double baseHz, double quality, double sampleRate, double maxShare)
    {
        f = baseHz;
        q = quality;
        fs = sampleRate;
        inRange = f >= 20.0 && (1.0 + maxShare) * f <= 0.45 * fs && q >= 0.3 && q <= 200.0;
        w0 = 2.0 * kPi * f / fs;
        sinW0 = std::sin (w0);
        cosW0 = std::cos (w0);
    }

    void design (BandPass& bp, double p) const
    {
        if (! inRange)
        {
            bp.design ((1.0 + p) * f, q, fs);
            return;
        }
        const double d = w0 * p; // below 0.02 rad
        const double d2 = d * d;
        const double sinD = d * (1.0 - d2 * (1.0 / 6.0) * (1.0 - d2 * (1.0 / 20.0) * (1.0 - d2 * (1.0 / 42.0))));
        const double cosD = 1.0 - d2 * 0.5 * (1.0 - d2 * (1.0 / 12.0) * (1.0 - d2 * (1.0 / 30.0) * (1.0 - d2 * (1.0 / 56.0))));
        const double sinW = sinW0 * cosD + cosW0 * sinD;
        const double cosW = cosW0 * cosD - sinW0 * sinD;
        const double alpha = sinW / (2.0 * q);
        const double norm = 1.0 / (1.0 + alpha);
        bp.b0 = alpha * norm;
        bp.a1 = -2.0 * cosW * norm;
        bp.a2 = (1.0 - alpha) * norm;
    }
};

// Second-order high-pass, Q = 1/sqrt 2, transposed direct form II (the effects' input filters).
struct HighPass2
{
    double b0, b1, b2, a1, a2;
    double s1, s2;

    void design (double f, double fs)
    {
        const double fc = f < 10.0 ? 10.0 : std::fmin (f, 0.45 * fs);
        const double w = 2.0 * kPi * fc / fs;
        const double cw = std::cos (w);
        const double alpha = std::sin (w) * 0.5 * std::sqrt (2.0);
        b0 = b2 = (1.0 + cw) / 2.0 / (1.0 + alpha);
        b1 = -(1.0 + cw) / (1.0 + alpha);
        a1 = -2.0 * cw / (1.0 + alpha);
        a2 = (1.0 - alpha) / (1.0 + alpha);
    }

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x + s2 - a1 * y;
        s2 = b2 * x - a2 * y;
        return y;
    }

    // A zero input gives an exact zero and leaves the states alone.
    bool holdsSignal() const { return s1 != 0.0 || s2 != 0.0; }
};

// Asymmetric soft limit L tanh (x / L), with L = 12 above zero and 4.5 below: the membranes' output
// stage. tanh from one exp; its absolute error stays near 1e-16.
inline double softLimit (double x)
{
    const double limit = x >= 0.0 ? 12.0 : 4.5;
    const double t = std::exp (-2.0 * std::fabs (x) / limit);
    const double magnitude = limit * (1.0 - t) / (1.0 + t);
    return x >= 0.0 ? magnitude : -magnitude;
}

// Quantise to steps of 1/2048, toward zero: what the effects write into their lines, so tails end
// in exact zeros.
inline float quantiseToLine (float x)
{
    const float scaled = x * 2048.0f;
    if (std::fabs (scaled) < 1.0e9f)
        return float (int (scaled)) / 2048.0f; // the int conversion truncates toward zero
    return std::trunc (scaled) / 2048.0f;
}

} // namespace zelto
