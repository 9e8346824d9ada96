// The host-rate adapter: a flat band and clean spectrum at every host rate, hits on the engine sample
// the timing rule gives whatever the block sizes, the latency it reports, voice frames that start from
// silence, and a silence skip that changes nothing.

#include "Denormals.h"
#include "EngineHelpers.h"
#include "HostRateAdapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

using namespace zelto;
using namespace zelto::test;

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int SD = 1, HH = 3, CY = 4, CL = 6, CB = 10;

double db (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

// Engine samples per host sample as a reduced fraction a / b.
std::pair<std::int64_t, std::int64_t> ratio (int hostRate)
{
    const std::int64_t g = std::gcd (std::int64_t (kEngineRate), std::int64_t (hostRate));
    return { kEngineRate / g, hostRate / g };
}

// A tone at 44100 Hz: left sine, right the same at half amplitude, voice v at (v + 1) / 16 of it.
class ToneSource final : public EngineRateSource
{
public:
    ToneSource (double hz, double amplitude) : step_ (2.0 * kPi * hz / kEngineRate), amplitude_ (amplitude) {}

    void render (float* left, float* right, float* frames, std::uint16_t, int n) override
    {
        for (int i = 0; i < n; ++i, ++k_)
        {
            const double x = amplitude_ * std::sin (step_ * double (k_));
            left[i] = float (x);
            right[i] = float (0.5 * x);
            if (frames != nullptr)
                for (int v = 0; v < kVoiceCount; ++v)
                    frames[i * kVoiceCount + v] = float (x * (v + 1) / 16.0);
        }
    }

private:
    double step_, amplitude_;
    long k_ = 0;
};

// Plays back recorded 44100 Hz audio, then silence.
class RecordedSource final : public EngineRateSource
{
public:
    std::vector<float> left, right, frames;

    void render (float* l, float* r, float* f, std::uint16_t, int n) override
    {
        for (int i = 0; i < n; ++i, ++k_)
        {
            const bool in = k_ < left.size();
            l[i] = in ? left[k_] : 0.0f;
            r[i] = in ? right[k_] : 0.0f;
            if (f != nullptr)
                for (int v = 0; v < kVoiceCount; ++v)
                    f[i * kVoiceCount + v] = in && ! frames.empty() ? frames[k_ * kVoiceCount + size_t (v)] : 0.0f;
        }
    }

private:
    size_t k_ = 0;
};

struct HostTake
{
    std::vector<float> left, right, frames;
};

// voices: convert the voice frames too, of the voices in mask
HostTake convert (HostRateAdapter& adapter, EngineRateSource& source, int total, int block, bool voices = false,
                  std::uint16_t mask = kAllVoicesMask)
{
    HostTake t { std::vector<float> (size_t (total)), std::vector<float> (size_t (total)),
                 std::vector<float> (voices ? size_t (total) * kVoiceCount : 0) };
    for (int i = 0; i < total; i += block)
        adapter.render (source, &t.left[size_t (i)], &t.right[size_t (i)], voices ? &t.frames[size_t (i) * kVoiceCount] : nullptr,
                        voices ? mask : 0, std::min (block, total - i));
    return t;
}

// Least-squares fit of a sinusoid at cycles-per-sample f over x[from, to): its amplitude and the RMS
// of what is left (images, aliases, filter error).
struct ToneFit
{
    double amplitude, residue;
};

ToneFit fitTone (const std::vector<float>& x, size_t from, size_t to, double f, size_t stride = 1, size_t offset = 0)
{
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double c = std::cos (2.0 * kPi * f * double (i)), s = std::sin (2.0 * kPi * f * double (i));
        const double v = x[i * stride + offset];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += v * c;
        xs += v * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    double residue = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double e = double (x[i * stride + offset]) - a * std::cos (2.0 * kPi * f * double (i)) - b * std::sin (2.0 * kPi * f * double (i));
        residue += e * e;
    }
    return { std::hypot (a, b), std::sqrt (residue / double (to - from)) };
}

// Host rates across the range: common ones (one filter row per phase) and odd ones (interpolated rows).
constexpr int kRates[] = { 48000, 96000, 88200, 32000, 22050, 8000, 11025, 192000, 176400, 47999, 44101, 30011 };

double passbandEdge (int rate)
{
    return rate > kEngineRate ? 20000.0 : 0.45 * rate;
}
} // namespace

TEST (HostRateAdapter, TonesKeepTheirLevelAndNothingElseAppears)
{
    // every tone in the band comes out at its level (within 0.01 dB) with images and aliases of it
    // more than 90 dB down, on the main channels and on the voice frames
    constexpr double amplitude = 0.5;
    for (int rate : kRates)
    {
        HostRateAdapter adapter;
        adapter.prepare (rate);
        const double edge = passbandEdge (rate);
        const auto [a, b] = ratio (rate);
        const size_t from = size_t (adapter.latencySamples()) + size_t (300 * b / a) + 8, to = from + 3000;
        for (double hz : { 40.0, 440.0, 0.1 * edge, 0.25 * edge, 0.5 * edge, 0.7 * edge, 0.85 * edge, 0.95 * edge, edge })
        {
            adapter.reset();
            ToneSource tone (hz, amplitude);
            const auto out = convert (adapter, tone, int (to), 256, true);
            const double f = hz / rate;
            const auto main = fitTone (out.left, from, to, f);
            EXPECT_NEAR (db (main.amplitude / amplitude), 0.0, 0.01) << rate << " Hz host, tone " << hz;
            EXPECT_LT (db (main.residue / (amplitude / std::sqrt (2.0))), -90.0) << rate << " Hz host, tone " << hz;
            const auto voice = fitTone (out.frames, from, to, f, kVoiceCount, 13);
            EXPECT_NEAR (db (voice.amplitude / (amplitude * 14.0 / 16.0)), 0.0, 0.01) << rate << " Hz host, tone " << hz;
            EXPECT_LT (db (voice.residue / (amplitude * 14.0 / 16.0 / std::sqrt (2.0))), -90.0) << rate << " Hz host, tone " << hz;
        }
    }
}

TEST (HostRateAdapter, DownsamplingSuppressesEverythingAboveTheHostNyquist)
{
    constexpr double amplitude = 0.5;
    for (int rate : { 8000, 11025, 22050, 30011, 32000, 44000 })
    {
        HostRateAdapter adapter;
        adapter.prepare (rate);
        const auto [a, b] = ratio (rate);
        const size_t from = size_t (adapter.latencySamples()) + size_t (300 * b / a) + 8, to = from + 3000;
        for (double share : { 0.502, 0.52, 0.6, 0.8, 1.0, 1.5, 2.2 })
        {
            const double hz = share * rate;
            if (hz > 22000.0)
                continue;
            adapter.reset();
            ToneSource tone (hz, amplitude);
            const auto out = convert (adapter, tone, int (to), 512);
            double sum = 0;
            for (size_t i = from; i < to; ++i)
                sum += double (out.left[i]) * double (out.left[i]);
            EXPECT_LT (db (std::sqrt (sum / double (to - from)) / (amplitude / std::sqrt (2.0))), -90.0) << rate << " Hz host, tone " << hz;
        }
    }
}

TEST (HostRateAdapter, TheReportedLatencyIsWhereAnEngineImpulseComesOut)
{
    // an impulse at engine time k comes out centred on host time k × H / 44100 + latency: with k a
    // multiple of a, the host sample there is the peak and the response is symmetric around it
    for (int rate : { 48000, 96000, 192000, 88200, 22050, 32000, 8000, 47999 })
    {
        HostRateAdapter adapter;
        adapter.prepare (rate);
        const int latency = adapter.latencySamples();
        EXPECT_GT (latency, 0) << rate;
        const auto [a, b] = ratio (rate);
        for (std::int64_t m : { 0, 1, 3 })
        {
            adapter.reset();
            RecordedSource impulse;
            impulse.left.assign (size_t (a * m + 1), 0.0f);
            impulse.right = impulse.left;
            impulse.left.back() = 1.0f;
            const int total = int (b * m) + 3 * latency + 10;
            const auto out = convert (adapter, impulse, total, 100);
            const auto centre = size_t (b * m + latency);
            const auto peak = size_t (std::max_element (out.left.begin(), out.left.end(), [] (float x, float y) { return std::fabs (x) < std::fabs (y); }) - out.left.begin());
            EXPECT_EQ (peak, centre) << rate << " Hz host, impulse at " << a * m;
            for (size_t j = 1; j <= size_t (latency) && j <= centre; ++j)
                ASSERT_NEAR (out.left[centre + j], out.left[centre - j], 1e-6) << rate << " Hz host, " << j << " from the centre";
            EXPECT_TRUE (allZero (out.right)) << rate;
        }
    }
}

TEST (HostRateAdapter, AHitLandsOnTheEngineSampleDueAtItsHostPositionWhateverTheBlocks)
{
    // a hit made before host sample h starts at engine sample ceil (h × 44100 / H): the adapter's
    // output equals the conversion of an engine render with the hits placed there, sample for sample,
    // for any split into blocks
    const ScopedFlushDenormals flush;
    struct Hit
    {
        int at, voice, velocity;
    };
    const Hit hits[] = { { 0, SD, 127 }, { 1, CL, 100 }, { 700, HH, 90 }, { 701, CB, 110 }, { 2049, CY, 80 }, { 5000, HH, 127 } };
    constexpr std::uint16_t separate = (1u << HH) | (1u << CY); // on outputs of their own
    std::mt19937 random (7);
    for (int rate : { 48000, 96000, 22050, 8000, 47999 })
    {
        const auto [a, b] = ratio (rate);
        const int total = 9000;
        const auto engineTotal = size_t ((total * a + b - 1) / b);

        // the engine at 44100 Hz with each hit on its engine sample, recorded and converted in one go
        RecordedSource recorded;
        recorded.left.resize (engineTotal);
        recorded.right.resize (engineTotal);
        recorded.frames.resize (engineTotal * kVoiceCount);
        {
            auto engine = DrumEngine::create();
            size_t done = 0;
            for (size_t h = 0; h <= std::size (hits); ++h)
            {
                const auto until = h < std::size (hits) ? size_t ((hits[h].at * a + b - 1) / b) : engineTotal;
                engine->renderStereoWithOutputs (&recorded.left[done], &recorded.right[done], &recorded.frames[done * kVoiceCount],
                                                 separate, int (until - done));
                done = until;
                if (h < std::size (hits))
                    engine->trigger (hits[h].voice, hits[h].velocity, 1.0f);
            }
        }
        HostRateAdapter reference;
        reference.prepare (rate);
        const auto expected = convert (reference, recorded, total, total, true, separate);

        // the engine through the adapter, hits between calls, blocks of random sizes
        for (int take = 0; take < 3; ++take)
        {
            auto engine = DrumEngine::create();
            HostRateAdapter adapter;
            adapter.prepare (rate);
            std::vector<float> left (static_cast<size_t> (total)), right (static_cast<size_t> (total)),
                frames (static_cast<size_t> (total) * kVoiceCount);
            std::uniform_int_distribution<int> blockSize (1, 700);
            int done = 0;
            size_t next = 0;
            while (done < total)
            {
                for (; next < std::size (hits) && hits[next].at == done; ++next)
                    engine->trigger (hits[next].voice, hits[next].velocity, 1.0f);
                int n = std::min (blockSize (random), total - done);
                if (next < std::size (hits))
                    n = std::min (n, hits[next].at - done);
                adapter.render (*engine, &left[size_t (done)], &right[size_t (done)], &frames[size_t (done) * kVoiceCount], separate, n);
                done += n;
            }
            EXPECT_EQ (left, expected.left) << rate;
            EXPECT_EQ (right, expected.right) << rate;
            EXPECT_EQ (frames, expected.frames) << rate;
        }
        EXPECT_GT (peakOf (expected.left, 0, 500), 0.01f) << rate;
        // the separate voices are converted, the others left at zero
        float hat = 0.0f, snare = 0.0f;
        for (size_t i = 0; i < size_t (total); ++i)
        {
            hat = std::max (hat, std::fabs (expected.frames[i * kVoiceCount + HH]));
            snare = std::max (snare, std::fabs (expected.frames[i * kVoiceCount + SD]));
        }
        EXPECT_GT (hat, 0.01f) << rate;
        EXPECT_EQ (snare, 0.0f) << rate;
    }
}

TEST (HostRateAdapter, AVoiceFrameStartsFromSilenceAfterResetVoice)
{
    // voices 2 and 5 carry a tone that stops; resetting voice 5 there leaves no filter tail on it,
    // while voice 2 rings out through the filter as before
    for (int rate : { 48000, 22050 })
    {
        HostRateAdapter adapter;
        adapter.prepare (rate);
        const auto [a, b] = ratio (rate);
        const int firstPart = 2000; // host samples
        const auto stop = size_t ((firstPart * a + b - 1) / b); // engine samples rendered by then
        RecordedSource source;
        source.left.assign (stop, 0.0f);
        source.right = source.left;
        source.frames.assign (stop * kVoiceCount, 0.0f);
        for (size_t k = 0; k < stop; ++k)
            source.frames[k * kVoiceCount + 2] = source.frames[k * kVoiceCount + 5] = float (0.5 * std::sin (0.05 * double (k)));

        std::vector<float> left (4000), right (4000), frames (4000 * kVoiceCount);
        constexpr std::uint16_t separate = (1u << 2) | (1u << 5);
        adapter.render (source, left.data(), right.data(), frames.data(), separate, firstPart);
        adapter.resetVoice (5);
        adapter.render (source, &left[firstPart], &right[firstPart], &frames[firstPart * kVoiceCount], separate, 2000);

        float tail2 = 0.0f, tail5 = 0.0f, before5 = 0.0f;
        for (size_t i = 0; i < 4000; ++i)
        {
            const float v2 = std::fabs (frames[i * kVoiceCount + 2]), v5 = std::fabs (frames[i * kVoiceCount + 5]);
            (i < size_t (firstPart) ? before5 : tail5) = std::max (i < size_t (firstPart) ? before5 : tail5, v5);
            if (i >= size_t (firstPart))
                tail2 = std::max (tail2, v2);
        }
        EXPECT_GT (before5, 0.4f) << rate;
        EXPECT_EQ (tail5, 0.0f) << rate;
        EXPECT_GT (tail2, 0.1f) << rate; // what voice 5 would have played without the reset
    }
}

TEST (HostRateAdapter, VoiceFramesLeftOutForAWhileComeBackFromSilence)
{
    // after calls without voice frames the voices' filter memory holds silence up to the engine
    // sample where they return, not what came before the gap
    const int rate = 48000;
    const auto [a, b] = ratio (rate);
    const auto back = size_t ((400 * a + b - 1) / b); // engine samples rendered by host sample 400
    const size_t length = 2000;
    RecordedSource source, expectedSource;
    for (auto* s : { &source, &expectedSource })
    {
        s->left.resize (length);
        s->right.resize (length);
        s->frames.resize (length * kVoiceCount);
    }
    for (size_t k = 0; k < length; ++k)
    {
        const float x = float (0.5 * std::sin (0.1 * double (k)));
        source.left[k] = source.right[k] = expectedSource.left[k] = expectedSource.right[k] = x;
        for (size_t v = 0; v < kVoiceCount; ++v)
        {
            source.frames[k * kVoiceCount + v] = x;
            expectedSource.frames[k * kVoiceCount + v] = k < back ? 0.0f : x;
        }
    }

    HostRateAdapter adapter;
    adapter.prepare (rate);
    std::vector<float> left (600), right (600), frames (600 * kVoiceCount);
    adapter.render (source, left.data(), right.data(), frames.data(), kAllVoicesMask, 200);
    adapter.render (source, &left[200], &right[200], nullptr, 0, 200);
    adapter.render (source, &left[400], &right[400], &frames[400 * kVoiceCount], kAllVoicesMask, 200);

    HostRateAdapter reference;
    reference.prepare (rate);
    const auto expected = convert (reference, expectedSource, 600, 200, true);
    EXPECT_EQ (left, expected.left);
    EXPECT_TRUE (std::equal (frames.begin() + 400 * kVoiceCount, frames.end(), expected.frames.begin() + 400 * kVoiceCount));
    EXPECT_GT (peakOf (frames, 500 * kVoiceCount), 0.3f);
}

TEST (HostRateAdapter, SkippingSilenceChangesNoSample)
{
    // a pattern with long gaps, the claves on an output of its own: the skip must neither drop an
    // onset nor cut a tail
    const ScopedFlushDenormals flush;
    for (int rate : { 48000, 22050, 96000 })
    {
        HostTake takes[2];
        for (int skip = 0; skip < 2; ++skip)
        {
            auto engine = DrumEngine::create();
            HostRateAdapter adapter;
            adapter.prepare (rate);
            adapter.setSilenceSkip (skip == 1);
            const int total = rate * 3;
            HostTake& t = takes[skip];
            t.left.resize (size_t (total));
            t.right.resize (size_t (total));
            t.frames.resize (size_t (total) * kVoiceCount);
            // a claves hit, a snare hit a second later, the claves again a second after that
            for (int i = 0; i < total; i += 333)
            {
                if (i / 333 == rate / 20 / 333)
                    engine->trigger (CL, 127, 1.0f);
                if (i / 333 == (rate + rate / 20) / 333)
                    engine->trigger (SD, 100, 1.0f);
                if (i / 333 == (2 * rate + rate / 20) / 333)
                    engine->trigger (CL, 90, 1.0f);
                const int n = std::min (333, total - i);
                adapter.render (*engine, &t.left[size_t (i)], &t.right[size_t (i)], &t.frames[size_t (i) * kVoiceCount],
                                std::uint16_t (1u << CL), n);
            }
        }
        EXPECT_EQ (takes[0].left, takes[1].left) << rate;
        EXPECT_EQ (takes[0].right, takes[1].right) << rate;
        EXPECT_EQ (takes[0].frames, takes[1].frames) << rate;
        // each hit sounds on its channel, after silence long enough for the skip to act
        const auto& t = takes[1];
        auto peak = [&] (bool claves, size_t from, size_t to) {
            float p = 0.0f;
            for (size_t i = from; i < to; ++i)
                p = std::max (p, std::fabs (claves ? t.frames[i * kVoiceCount + CL] : t.left[i]));
            return p;
        };
        for (int second : { 0, 1, 2 })
        {
            const auto hit = size_t ((second * rate + rate / 20) / 333 * 333);
            EXPECT_GT (peak (second != 1, hit, hit + size_t (rate / 10)), 0.02f) << rate << " " << second;
            if (second > 0)
            {
                EXPECT_EQ (std::max (peak (true, hit - size_t (rate / 4), hit), peak (false, hit - size_t (rate / 4), hit)), 0.0f) << rate;
            }
        }
    }
}

TEST (HostRateAdapter, At44100TheEngineRendersStraightThrough)
{
    const ScopedFlushDenormals flush;
    HostRateAdapter adapter;
    adapter.prepare (44100.0);
    EXPECT_TRUE (adapter.passthrough());
    EXPECT_EQ (adapter.latencySamples(), 0);

    auto direct = DrumEngine::create();
    direct->trigger (CY, 110, 1.0f);
    const auto expected = renderStereo (*direct, 5000);
    auto engine = DrumEngine::create();
    engine->trigger (CY, 110, 1.0f);
    std::vector<float> left (5000), right (5000);
    for (int i = 0; i < 5000; i += 100)
        adapter.render (*engine, &left[size_t (i)], &right[size_t (i)], nullptr, 0, 100);
    EXPECT_EQ (left, expected.left);
    EXPECT_EQ (right, expected.right);
}

TEST (HostRateAdapter, AnyRateGivenIsUsable)
{
    // odd values from a host never crash and always produce finite, sounding output
    const ScopedFlushDenormals flush;
    for (double rate : { 0.0, -5.0, 1.0, 999.0, 44100.4, 1.0e7, std::nan (""), HUGE_VAL })
    {
        HostRateAdapter adapter;
        adapter.prepare (rate);
        auto engine = DrumEngine::create();
        engine->trigger (SD, 127, 1.0f);
        std::vector<float> left (2000), right (2000);
        adapter.render (*engine, left.data(), right.data(), nullptr, 0, 2000);
        EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float x) { return std::isfinite (x); })) << rate;
        EXPECT_GT (peakOf (left), 0.01f) << rate;
    }
}
