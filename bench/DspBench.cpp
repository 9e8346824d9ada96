// Sound-engine speed, as multiples of real time at the engine's 44100 Hz ("x_realtime").

#include "Denormals.h"
#include "DrumEngine.h"
#include "VoicePreview.h"

#include <benchmark/benchmark.h>

#include <cstdio>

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
void BM_EngineWorstCase (benchmark::State& state)
{
    const ScopedFlushDenormals flush;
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
    float l[kBlock], r[kBlock];
    long long samples = 0, sinceHits = 1 << 30;
    for (auto _ : state)
    {
        if (sinceHits >= 4410)
        {
            for (int v = 0; v < kVoiceCount; ++v)
                engine->trigger (v, 100, 1.0f);
            sinceHits = 0;
        }
        engine->renderStereo (l, r, kBlock);
        benchmark::DoNotOptimize (l);
        samples += kBlock;
        sinceHits += kBlock;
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
