#pragma once

// Building blocks shared by the voice models and the effects. Plain structs, zero-initialised by the
// engine; no allocation, double precision unless stated.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace zelto
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn10 = 2.302585092994045684;

// Longest run the block functions below take at once: the engine's chunk.
constexpr int kMaxBlock = 64;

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

    // The band-pass coefficients for n shares at once, into coefficient arrays.
    void design (const double* p, double* b0, double* a1, double* a2, int n) const
    {
        if (! inRange)
        {
            BandPass bp {};
            for (int i = 0; i < n; ++i)
            {
                bp.design ((1.0 + p[i]) * f, q, fs);
                b0[i] = bp.b0;
                a1[i] = bp.a1;
                a2[i] = bp.a2;
            }
            return;
        }
        for (int i = 0; i < n; ++i) // nothing carried from one share to the next: vectorises
            coefficients (p[i], b0[i], a1[i], a2[i]);
    }

private:
    void coefficients (double p, double& b0, double& a1, double& a2) const
    {
        const double d = w0 * p; // below 0.02 rad
        const double d2 = d * d;
        const double sinD = d * (1.0 - d2 * (1.0 / 6.0) * (1.0 - d2 * (1.0 / 20.0) * (1.0 - d2 * (1.0 / 42.0))));
        const double cosD = 1.0 - d2 * 0.5 * (1.0 - d2 * (1.0 / 12.0) * (1.0 - d2 * (1.0 / 30.0) * (1.0 - d2 * (1.0 / 56.0))));
        const double sinW = sinW0 * cosD + cosW0 * sinD;
        const double cosW = cosW0 * cosD - sinW0 * sinD;
        const double alpha = sinW / (2.0 * q);
        const double norm = 1.0 / (1.0 + alpha);
        b0 = alpha * norm;
        a1 = -2.0 * cosW * norm;
        a2 = (1.0 - alpha) * norm;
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

// e^x for x <= 0 without a library call, within an ulp or two: the soft limits need one per sample.
// Arguments below -40 count as -40; e^-40 is already far below half an ulp of 1, so every use here
// (1 ± t) rounds exactly as it would with the true value. One lane at a time or two with SSE2, with
// the same operations in the same order, so both give the same bits.
namespace expDetail
{
constexpr double kFloor = -40.0;
constexpr double kLog2e = 1.4426950408889634074;
constexpr double kRoundShift = 6755399441055744.0; // 1.5 × 2^52: adding it rounds to a whole number
constexpr double kLn2Hi = 6.93147180369123816490e-01; // ln 2 in 32 bits: k × kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10; // the rest of ln 2
constexpr std::uint64_t kOneBits = 0x3ff0000000000000ull;
// Taylor terms 1/13! .. 1/2!; |r| <= 0.35 after the reduction, where the 14th term is below 1e-17.
constexpr double kTerms[] = { 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                              1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                              1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,        1.0 / 2.0 };
} // namespace expDetail

inline double expNonPositive (double x)
{
    using namespace expDetail;
    x = x < kFloor ? kFloor : x;
    // x = k ln 2 + r
    const double shifted = x * kLog2e + kRoundShift;
    const double k = shifted - kRoundShift;
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;
    double p = kTerms[0];
    for (int i = 1; i < 12; ++i)
        p = p * r + kTerms[i];
    p = p * r + 1.0;
    p = p * r + 1.0;
    // 2^k from the low bits of the shifted sum, moved into the exponent field
    std::uint64_t bits;
    std::memcpy (&bits, &shifted, sizeof (bits));
    bits = (bits << 52) + kOneBits;
    double scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

// Asymmetric soft limit L tanh (x / L), with L = 12 above zero and 4.5 below: the membranes' output
// stage. tanh from one exp; its absolute error stays within a few 1e-16 L.
inline double softLimit (double x)
{
    const bool positive = x >= 0.0;
    const double limit = positive ? 12.0 : 4.5;
    const double t = expNonPositive (std::fabs (x) * (positive ? -2.0 / 12.0 : -2.0 / 4.5));
    const double magnitude = limit * (1.0 - t) / (1.0 + t);
    return positive ? magnitude : -magnitude;
}

#if defined(__SSE2__)
namespace expDetail
{
inline __m128d select (__m128d mask, __m128d ifTrue, __m128d ifFalse)
{
    return _mm_or_pd (_mm_and_pd (mask, ifTrue), _mm_andnot_pd (mask, ifFalse));
}

inline __m128d expNonPositive2 (__m128d x)
{
    const __m128d floor = _mm_set1_pd (kFloor);
    x = select (_mm_cmplt_pd (x, floor), floor, x);
    const __m128d shift = _mm_set1_pd (kRoundShift);
    const __m128d shifted = _mm_add_pd (_mm_mul_pd (x, _mm_set1_pd (kLog2e)), shift);
    const __m128d k = _mm_sub_pd (shifted, shift);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (k, _mm_set1_pd (kLn2Hi))), _mm_mul_pd (k, _mm_set1_pd (kLn2Lo)));
    __m128d p = _mm_set1_pd (kTerms[0]);
    for (int i = 1; i < 12; ++i)
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (kTerms[i]));
    const __m128d one = _mm_set1_pd (1.0);
    p = _mm_add_pd (_mm_mul_pd (p, r), one);
    p = _mm_add_pd (_mm_mul_pd (p, r), one);
    const __m128i bits = _mm_add_epi64 (_mm_slli_epi64 (_mm_castpd_si128 (shifted), 52),
                                        _mm_set1_epi64x (static_cast<long long> (kOneBits)));
    return _mm_mul_pd (p, _mm_castsi128_pd (bits));
}
} // namespace expDetail
#endif

// softLimit of n values.
inline void softLimit (const double* x, double* y, int n)
{
    int i = 0;
#if defined(__SSE2__)
    using namespace expDetail;
    const __m128d zero = _mm_setzero_pd();
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d one = _mm_set1_pd (1.0);
    for (; i + 2 <= n; i += 2)
    {
        const __m128d v = _mm_loadu_pd (x + i);
        const __m128d positive = _mm_cmpge_pd (v, zero);
        const __m128d limit = select (positive, _mm_set1_pd (12.0), _mm_set1_pd (4.5));
        const __m128d factor = select (positive, _mm_set1_pd (-2.0 / 12.0), _mm_set1_pd (-2.0 / 4.5));
        const __m128d t = expNonPositive2 (_mm_mul_pd (_mm_andnot_pd (signBit, v), factor));
        const __m128d magnitude = _mm_div_pd (_mm_mul_pd (limit, _mm_sub_pd (one, t)), _mm_add_pd (one, t));
        _mm_storeu_pd (y + i, select (positive, magnitude, _mm_xor_pd (magnitude, signBit)));
    }
#endif
    for (; i < n; ++i)
        y[i] = softLimit (x[i]);
}

// Whether |softLimit (x)| > level, for a level near a millionth, mostly without the soft limit:
// that small, the limit is the identity to within 1e-13, so only a narrow band around the level
// needs the real thing.
inline bool softLimitExceeds (double x, double level)
{
    const double a = std::fabs (x);
    if (a > level * 1.000001)
        return true;
    if (a < level * 0.999999)
        return false;
    return std::fabs (softLimit (x)) > level;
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

// Four floats operated on lane by lane: one SSE2 register, or a plain array elsewhere. Each lane
// sees exactly the single-precision operation its scalar counterpart would.
struct Float4
{
#if defined(__SSE2__)
    __m128 v;

    static Float4 set (float a, float b, float c, float d) { return { _mm_setr_ps (a, b, c, d) }; }
    static Float4 fill (float x) { return { _mm_set1_ps (x) }; }
    static Float4 load (const float* p) { return { _mm_loadu_ps (p) }; }
    void store (float* p) const { _mm_storeu_ps (p, v); }
    friend Float4 operator+ (Float4 a, Float4 b) { return { _mm_add_ps (a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) { return { _mm_sub_ps (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) { return { _mm_mul_ps (a.v, b.v) }; }
    bool anyNonZero() const { return _mm_movemask_ps (_mm_cmpneq_ps (v, _mm_setzero_ps())) != 0; }
    bool allZero() const { return _mm_movemask_ps (_mm_cmpeq_ps (v, _mm_setzero_ps())) == 0xf; }
#else
    float v[4];

    static Float4 set (float a, float b, float c, float d) { return { { a, b, c, d } }; }
    static Float4 fill (float x) { return { { x, x, x, x } }; }
    static Float4 load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
    void store (float* p) const
    {
        for (int k = 0; k < 4; ++k)
            p[k] = v[k];
    }
    friend Float4 operator+ (Float4 a, Float4 b) { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
    friend Float4 operator- (Float4 a, Float4 b) { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
    friend Float4 operator* (Float4 a, Float4 b) { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
    bool anyNonZero() const { return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f || v[3] != 0.0f; }
    bool allZero() const { return ! anyNonZero(); }
#endif
};

// quantiseToLine of each lane. Beyond 1e9 a float is a whole number already, so the truncation
// there is the value itself (infinities and NaN included).
inline Float4 quantiseToLine (Float4 x)
{
#if defined(__SSE2__)
    const __m128 scaled = _mm_mul_ps (x.v, _mm_set1_ps (2048.0f));
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), scaled);
    const __m128 inRange = _mm_cmplt_ps (magnitude, _mm_set1_ps (1.0e9f));
    const __m128 truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (scaled));
    const __m128 whole = _mm_or_ps (_mm_and_ps (inRange, truncated), _mm_andnot_ps (inRange, scaled));
    return { _mm_mul_ps (whole, _mm_set1_ps (1.0f / 2048.0f)) };
#else
    return { { quantiseToLine (x.v[0]), quantiseToLine (x.v[1]), quantiseToLine (x.v[2]), quantiseToLine (x.v[3]) } };
#endif
}

// The silence bypass of an effect. Once the effect has fallen `silent`, samples with nothing coming
// in are not run, only counted; before it runs again the effect moves its line positions on by the
// count (Effect::catchUp, which clears `skipped`), so skipping changes nothing in the output. The
// effect itself decides when it is silent (silentCount is its own bookkeeping).
template <class Effect>
struct SilenceBypass
{
    static constexpr int kSkipFold = (1 << 30) - 2; // catch up before the count could overflow

    int silentCount, skipped;
    bool silent;

    // Whether this sample can be skipped: silent and nothing coming in.
    bool skip (float x)
    {
        if (! silent || x != 0.0f)
            return false;
        if (++skipped > kSkipFold)
            static_cast<Effect&> (*this).catchUp();
        return true;
    }

    // n silent samples with nothing coming in.
    void skipSilence (int n)
    {
        skipped += n;
        if (skipped > kSkipFold)
            static_cast<Effect&> (*this).catchUp();
    }
};

} // namespace zelto
