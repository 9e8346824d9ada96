#include "Denormals.h"
#include "EngineHelpers.h"
#include "HostRateAdapter.h"

#include <gtest/gtest.h>

using namespace zelto;
using namespace zelto::test;

namespace
{
constexpr int SD = 1, CY = 4, HH = 3;

std::unique_ptr<DrumEngine> hitEngine()
{
    auto e = DrumEngine::create();
    set (*e, "cy_rev", "80");
    e->trigger (SD, 127, 1.0f);
    e->trigger (CY, 110, 1.0f);
    return e;
}

// Host output rendered in blocks of the given size, with separate voice frames.
struct HostTake
{
    std::vector<float> left, right, frames;
};

HostTake renderAtHostRate (double rate, int total, int block)
{
    auto engine = hitEngine();
    HostRateAdapter adapter;
    adapter.prepare (rate);
    HostTake t { std::vector<float> (size_t (total)), std::vector<float> (size_t (total)),
                 std::vector<float> (size_t (total) * kVoiceCount) };
    for (int i = 0; i < total; i += block)
    {
        const int n = std::min (block, total - i);
        adapter.render (*engine, &t.left[size_t (i)], &t.right[size_t (i)], &t.frames[size_t (i) * kVoiceCount], 0, n);
    }
    return t;
}
} // namespace

TEST (HostRateAdapter, At48kHzTheOutputIsTheEngineRenderLinearlyInterpolated)
{
    const ScopedFlushDenormals flush;
    const int engineSamples = 30000;
    auto reference = hitEngine();
    std::vector<float> l (engineSamples), r (engineSamples), frames (size_t (engineSamples) * kVoiceCount);
    reference->renderStereoWithOutputs (l.data(), r.data(), frames.data(), 0, engineSamples);

    const int hostSamples = 32000;
    const auto host = renderAtHostRate (48000.0, hostSamples, 128);
    const double step = 44100.0 / 48000.0;
    auto at = [&] (const std::vector<float>& x, int stride, int offset, double t) {
        // the engine signal at time t (engine samples), with silence before sample 0
        const auto k = long (std::floor (t));
        const double frac = t - double (k);
        const double a = k < 0 ? 0.0 : double (x[size_t (k * stride + offset)]);
        const double b = double (x[size_t ((k + 1) * stride + offset)]);
        return a + (b - a) * frac;
    };
    for (int i = 0; i < hostSamples; ++i)
    {
        const double t = i * step - 1.0; // one engine sample behind
        ASSERT_NEAR (host.left[size_t (i)], at (l, 1, 0, t), 2e-6) << i;
        ASSERT_NEAR (host.right[size_t (i)], at (r, 1, 0, t), 2e-6) << i;
        ASSERT_NEAR (host.frames[size_t (i) * kVoiceCount + CY], at (frames, kVoiceCount, CY, t), 2e-6) << i;
    }
}

TEST (HostRateAdapter, BlockSizeDoesNotChangeTheResult)
{
    const ScopedFlushDenormals flush;
    for (double rate : { 48000.0, 96000.0, 22050.0 })
    {
        const auto one = renderAtHostRate (rate, 9000, 1);
        const auto many = renderAtHostRate (rate, 9000, 509);
        EXPECT_EQ (one.left, many.left) << rate;
        EXPECT_EQ (one.frames, many.frames) << rate;
    }
}

TEST (HostRateAdapter, TriggersLandOnTheEngineSampleDueAtTheHostPosition)
{
    // the adapter never renders ahead: a hit made after host sample h starts at the same engine
    // sample whatever the batching
    const ScopedFlushDenormals flush;
    std::vector<float> takes[2];
    for (int variant = 0; variant < 2; ++variant)
    {
        auto engine = DrumEngine::create();
        HostRateAdapter adapter;
        adapter.prepare (48000.0);
        std::vector<float> l (4000), r (4000);
        const int split = variant == 0 ? 1000 : 1;
        int done = 0;
        auto run = [&] (int n) {
            for (int end = done + n; done < end;)
            {
                const int k = std::min (split, end - done);
                adapter.render (*engine, &l[size_t (done)], &r[size_t (done)], nullptr, 0, k);
                done += k;
            }
        };
        run (1000);
        engine->trigger (HH, 127, 1.0f);
        run (3000);
        takes[variant] = l;
    }
    EXPECT_EQ (takes[0], takes[1]);
    EXPECT_TRUE (std::all_of (takes[0].begin(), takes[0].begin() + 1000, [] (float x) { return x == 0.0f; }));
    EXPECT_GT (peakOf (takes[0], 1000), 0.01f);
}

TEST (HostRateAdapter, LatencyAndPassthrough)
{
    HostRateAdapter adapter;
    adapter.prepare (44100.0);
    EXPECT_TRUE (adapter.passthrough());
    EXPECT_EQ (adapter.latencySamples(), 0);
    adapter.prepare (48000.0);
    EXPECT_EQ (adapter.latencySamples(), 2);
    adapter.prepare (96000.0);
    EXPECT_EQ (adapter.latencySamples(), 3);
    adapter.prepare (22050.0);
    EXPECT_EQ (adapter.latencySamples(), 1);

    const ScopedFlushDenormals flush;
    auto direct = hitEngine();
    const auto expected = renderStereo (*direct, 5000);
    const auto passed = renderAtHostRate (44100.0, 5000, 100);
    EXPECT_EQ (passed.left, expected.left);
}
