// Sound-engine speed, as multiples of real time at the engine's 44100 Hz ("x_realtime"); the
// host-rate adapter's speed at the host rate, and the quality of its conversion in dB.

#include "Denormals.h"
#include "DrumEngine.h"
#include "HostRateAdapter.h"
#include "VoicePreview.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

using namespace zelto;

namespace
{
constexpr int kBlock = 64;

void reportRealtime (benchmark::State& state, long long samples)
{
    state.counters["x_realtime"] = benchmark::Counter (double (samples) / kEngineRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (samples);
}

// One voice, kept ringing: retriggered whenever it falls idle.
void BM_VoiceRinging (benchmark::State& state)
{
    const ScopedFlushDenormals flush;
    const int voice = int (state.range (0));
    auto engine = DrumEngine::create();
    float l[kBlock], r[kBlock];
    long long samples = 0;
    for (auto _ : state)
    {
        if (! ((engine->activeMask() >> voice) & 1u))
            engine->trigger (voice, 110, 1.0f);
        engine->renderStereo (l, r, kBlock);
        benchmark::DoNotOptimize (l);
        samples += kBlock;
    }
    state.SetLabel (voiceId (voice));
    reportRealtime (state, samples);
}
BENCHMARK (BM_VoiceRinging)->DenseRange (0, kVoiceCount - 1);

// Everything at once: all voices every 100 ms, every send up, ping-pong delay, compressor and
// master distortion on.
std::unique_ptr<DrumEngine> busyEngine()
{
    auto engine = DrumEngine::create();
    char id[32];
    for (int v = 1; v < kVoiceCount; ++v)
    {
        std::snprintf (id, sizeof (id), "%s_rev", voiceId (v));
        engine->setParameter (id, "127");
        std::snprintf (id, sizeof (id), "%s_dly", voiceId (v));
        engine->setParameter (id, "127");
    }
    engine->setParameter ("dly_pp", "1");
    engine->setParameter ("comp", "100");
    engine->setParameter ("master_dist", "3");
    engine->setParameter ("master_drive", "30");
    engine->reset();
    return engine;
}

// Hits every voice every 100 ms (4410 engine samples), counting engine samples rendered.
class BusyPattern
{
public:
    void before (DrumEngine& engine, long long engineSamples)
    {
        if (engineSamples >= nextHit_)
        {
            for (int v = 0; v < kVoiceCount; ++v)
                engine.trigger (v, 100, 1.0f);
            nextHit_ += 4410;
        }
    }

private:
    long long nextHit_ = 0;
};

void BM_EngineWorstCase (benchmark::State& state)
{
    const ScopedFlushDenormals flush;
    auto engine = busyEngine();
    BusyPattern pattern;
    float l[kBlock], r[kBlock];
    long long samples = 0;
    for (auto _ : state)
    {
        pattern.before (*engine, samples);
        engine->renderStereo (l, r, kBlock);
        benchmark::DoNotOptimize (l);
        samples += kBlock;
    }
    reportRealtime (state, samples);
}
BENCHMARK (BM_EngineWorstCase);

void BM_EngineIdle (benchmark::State& state)
{
    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    float l[kBlock], r[kBlock];
    long long samples = 0;
    for (auto _ : state)
    {
        engine->renderStereo (l, r, kBlock);
        benchmark::DoNotOptimize (l);
        samples += kBlock;
    }
    reportRealtime (state, samples);
}
BENCHMARK (BM_EngineIdle);

// ---------------------------------------------------------------------------------------------------
// The host-rate adapter. Speeds are multiples of real time at the host rate; busy_engine_share is
// the converter's time over the busy engine's time for the same stretch of audio.

double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
}

// Two seconds of the busy pattern at 44100 Hz, with voice frames, and the engine's time per second
// of it (main mix, best of three).
struct BusyRecording
{
    std::vector<float> left, right, frames;
    double engineSecondsPerSecond = 0.0;
};

const BusyRecording& busyRecording()
{
    static const BusyRecording recording = [] {
        const ScopedFlushDenormals flush;
        constexpr int length = 2 * kEngineRate / kBlock * kBlock;
        BusyRecording r;
        r.left.resize (length);
        r.right.resize (length);
        r.frames.resize (size_t (length) * kVoiceCount);
        auto engine = busyEngine();
        BusyPattern pattern;
        for (int i = 0; i < length; i += kBlock)
        {
            pattern.before (*engine, i);
            engine->renderStereoWithOutputs (&r.left[size_t (i)], &r.right[size_t (i)], &r.frames[size_t (i) * kVoiceCount], 0, kBlock);
        }
        r.engineSecondsPerSecond = 1e9;
        for (int run = 0; run < 3; ++run)
        {
            auto timed = busyEngine();
            BusyPattern timedPattern;
            float l[kBlock], rr[kBlock];
            const double start = cpuSeconds();
            for (int i = 0; i < length; i += kBlock)
            {
                timedPattern.before (*timed, i);
                timed->renderStereo (l, rr, kBlock);
                benchmark::DoNotOptimize (l);
            }
            r.engineSecondsPerSecond = std::min (r.engineSecondsPerSecond, (cpuSeconds() - start) * kEngineRate / length);
        }
        return r;
    }();
    return recording;
}

// The recording played back in a loop, so that only the adapter's own work is timed.
class Playback final : public EngineRateSource
{
public:
    explicit Playback (const BusyRecording& r) : r_ (r) {}

    void render (float* left, float* right, float* frames, std::uint16_t, int n) override
    {
        for (int i = 0; i < n; ++i)
        {
            left[i] = r_.left[at_];
            right[i] = r_.right[at_];
            if (frames != nullptr)
                std::copy_n (&r_.frames[at_ * kVoiceCount], kVoiceCount, frames + i * kVoiceCount);
            at_ = at_ + 1 < r_.left.size() ? at_ + 1 : 0;
        }
    }

private:
    const BusyRecording& r_;
    size_t at_ = 0;
};

void reportHostRealtime (benchmark::State& state, double rate, long long hostSamples)
{
    state.counters["x_realtime"] = benchmark::Counter (double (hostSamples) / rate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (hostSamples);
}

// The converter alone on busy audio: args host rate, voice frames (0 main mix only, 1 all 14 too).
void BM_HostRateConverter (benchmark::State& state)
{
    const ScopedFlushDenormals flush;
    const auto rate = double (state.range (0));
    const bool voices = state.range (1) != 0;
    const auto& busy = busyRecording();
    Playback source (busy);
    HostRateAdapter adapter;
    adapter.prepare (rate);
    float l[kBlock], r[kBlock], frames[kBlock * kVoiceCount];
    long long hostSamples = 0;
    const double start = cpuSeconds();
    for (auto _ : state)
    {
        adapter.render (source, l, r, voices ? frames : nullptr, 0, kBlock);
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (frames);
        hostSamples += kBlock;
    }
    const double seconds = cpuSeconds() - start, audio = double (hostSamples) / rate;
    reportHostRealtime (state, rate, hostSamples);
    state.counters["busy_engine_share"] = seconds / audio / busy.engineSecondsPerSecond;
    state.SetLabel (voices ? "main mix and voice frames" : "main mix");
}
BENCHMARK (BM_HostRateConverter)
    ->ArgsProduct ({ { 8000, 22050, 32000, 48000, 88200, 96000, 192000, 47999 }, { 0 } })
    ->ArgsProduct ({ { 48000, 96000 }, { 1 } });

// The busy engine through the adapter: compare with BM_EngineWorstCase.
void BM_HostRateBusy (benchmark::State& state)
{
    const ScopedFlushDenormals flush;
    const auto rate = double (state.range (0));
    auto engine = busyEngine();
    BusyPattern pattern;
    HostRateAdapter adapter;
    adapter.prepare (rate);
    float l[kBlock], r[kBlock];
    long long hostSamples = 0;
    for (auto _ : state)
    {
        pattern.before (*engine, (long long) (double (hostSamples) * kEngineRate / rate));
        adapter.render (*engine, l, r, nullptr, 0, kBlock);
        benchmark::DoNotOptimize (l);
        hostSamples += kBlock;
    }
    reportHostRealtime (state, rate, hostSamples);
}
BENCHMARK (BM_HostRateBusy)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (22050);

// A silent instance: args host rate, silence skip (1 on, 0 off). Compare with BM_EngineIdle.
void BM_HostRateIdle (benchmark::State& state)
{
    const ScopedFlushDenormals flush;
    const auto rate = double (state.range (0));
    auto engine = DrumEngine::create();
    HostRateAdapter adapter;
    adapter.prepare (rate);
    adapter.setSilenceSkip (state.range (1) != 0);
    float l[kBlock], r[kBlock];
    long long hostSamples = 0;
    for (auto _ : state)
    {
        adapter.render (*engine, l, r, nullptr, 0, kBlock);
        benchmark::DoNotOptimize (l);
        hostSamples += kBlock;
    }
    reportHostRealtime (state, rate, hostSamples);
    state.SetLabel (state.range (1) != 0 ? "silence skipped" : "silence converted");
}
BENCHMARK (BM_HostRateIdle)->ArgsProduct ({ { 48000, 96000, 22050 }, { 1, 0 } });

// ---- Conversion quality, measured once per rate (figures in dB) ----

void fft (std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar (1.0, -2.0 * 3.14159265358979323846 / double (len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// Energy (in seconds × amplitude²) of x, sampled at rate, between lo and hi Hz.
double bandEnergy (const std::vector<float>& x, double rate, double lo, double hi)
{
    size_t n = 1;
    while (n < x.size())
        n <<= 1;
    std::vector<std::complex<double>> spectrum (n);
    std::copy (x.begin(), x.end(), spectrum.begin());
    fft (spectrum);
    double sum = 0.0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double hz = double (k) * rate / double (n);
        if (hz >= lo && hz < hi)
            sum += 2.0 * std::norm (spectrum[k]);
    }
    return sum / (double (n) * rate);
}

// Eight hits of one voice 125 ms apart, plus their tail, at the given rate.
std::vector<float> voicePattern (int voice, double rate)
{
    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    HostRateAdapter adapter;
    adapter.prepare (rate);
    const auto total = size_t (2.0 * rate), hitEvery = size_t (0.125 * rate);
    std::vector<float> left (total), right (total);
    for (size_t i = 0, hit = 0; i < total; i += hitEvery, ++hit)
    {
        if (hit < 8)
            engine->trigger (voice, 110, 1.0f);
        adapter.render (*engine, &left[i], &right[i], nullptr, 0, int (std::min (hitEvery, total - i)));
    }
    return left;
}

class Tone final : public EngineRateSource
{
public:
    explicit Tone (double hz) : step_ (2.0 * 3.14159265358979323846 * hz / kEngineRate) {}

    void render (float* left, float* right, float*, std::uint16_t, int n) override
    {
        for (int i = 0; i < n; ++i)
            left[i] = right[i] = float (0.5 * std::sin (step_ * double (k_++)));
    }

private:
    double step_;
    long k_ = 0;
};

// What is left of the output after removing the best-fitting tone at f (cycles per sample), relative
// to the input tone's RMS, and the tone's gain, both in dB.
std::pair<double, double> toneResidue (const std::vector<float>& y, size_t from, double f)
{
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    const double w = 2.0 * 3.14159265358979323846 * f;
    for (size_t i = from; i < y.size(); ++i)
    {
        const double c = std::cos (w * double (i)), s = std::sin (w * double (i)), v = double (y[i]);
        cc += c * c, ss += s * s, cs += c * s, yc += v * c, ys += v * s;
    }
    const double det = cc * ss - cs * cs, a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double e2 = 0;
    for (size_t i = from; i < y.size(); ++i)
    {
        const double e = double (y[i]) - a * std::cos (w * double (i)) - b * std::sin (w * double (i));
        e2 += e * e;
    }
    const double rms = 0.5 / std::sqrt (2.0);
    return { 20.0 * std::log10 (std::sqrt (e2 / double (y.size() - from)) / rms), 20.0 * std::log10 (std::hypot (a, b) / 0.5) };
}

std::vector<float> convertTone (double hz, double rate, size_t& from)
{
    HostRateAdapter adapter;
    adapter.prepare (rate);
    from = size_t (adapter.latencySamples()) + size_t (1000.0 * rate / kEngineRate);
    std::vector<float> left (from + 8192), right (left.size());
    Tone tone (hz);
    adapter.render (tone, left.data(), right.data(), nullptr, 0, int (left.size()));
    return left;
}

// hh/ma/cy_10k_16k_db: 10-16 kHz energy of a hit pattern at this rate over the same at 44100 Hz.
// tone_residue_db: worst of tones 20 Hz ... 20 kHz (0.45 × the rate when lower): everything in the
// output but the tone (images, aliases, filter error). tone_gain_db: the largest gain error.
// alias_db (below 44100 Hz): the loudest output of tones between the host's Nyquist and 22 kHz.
void BM_HostRateQuality (benchmark::State& state)
{
    const auto rate = double (state.range (0));
    for (auto _ : state)
    {
        const std::pair<int, const char*> voices[] = { { 3, "hh_10k_16k_db" }, { 5, "ma_10k_16k_db" }, { 4, "cy_10k_16k_db" } };
        if (rate > 32000.0)
            for (const auto& [voice, name] : voices)
                state.counters[name] = 10.0 * std::log10 (bandEnergy (voicePattern (voice, rate), rate, 10000.0, 16000.0)
                                                          / bandEnergy (voicePattern (voice, kEngineRate), kEngineRate, 10000.0, 16000.0));

        const double edge = rate > kEngineRate ? 20000.0 : 0.45 * rate;
        double worstResidue = -300.0, worstGain = 0.0;
        for (double hz = 20.0; hz <= edge * 1.0001; hz = std::min (hz * 1.25, hz < edge ? edge : hz * 2.0))
        {
            size_t from = 0;
            const auto out = convertTone (hz, rate, from);
            const auto [residue, gain] = toneResidue (out, from, hz / rate);
            worstResidue = std::max (worstResidue, residue);
            worstGain = std::max (worstGain, std::fabs (gain));
        }
        state.counters["tone_residue_db"] = worstResidue;
        state.counters["tone_gain_db"] = worstGain;

        if (rate < kEngineRate)
        {
            double loudest = -300.0;
            for (double hz = 0.5 * rate * 1.004; hz < 22000.0; hz *= 1.1)
            {
                size_t from = 0;
                const auto out = convertTone (hz, rate, from);
                double e2 = 0;
                for (size_t i = from; i < out.size(); ++i)
                    e2 += double (out[i]) * double (out[i]);
                loudest = std::max (loudest, 20.0 * std::log10 (std::sqrt (e2 / double (out.size() - from)) / (0.5 / std::sqrt (2.0))));
            }
            state.counters["alias_db"] = loudest;
        }
    }
}
BENCHMARK (BM_HostRateQuality)->Arg (48000)->Arg (96000)->Arg (88200)->Arg (32000)->Arg (22050)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_VoiceWave (benchmark::State& state)
{
    const ScopedFlushDenormals flush;
    VoicePreview preview;
    for (auto _ : state)
        benchmark::DoNotOptimize (preview.voiceWave ("4|cy_decay=127,cy_drive=40", 400));
    state.SetLabel ("cymbal, longest decay, 400 points");
}
BENCHMARK (BM_VoiceWave)->Unit (benchmark::kMillisecond);
} // namespace
