// The sequencer's own cost on the audio thread, as a share of real time: "x_realtime" is the CPU
// time spent per second of audio (0.01 = 1 %). A null target stands in for the sound engine, so only
// the clocks are measured.

#include "SequencerClock.h"
#include "SequencerModel.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace zelto;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

struct NullTarget
{
    void render (int samples) { rendered += samples; }
    void trigger (int voice, int velocity, float level) { struck += voice + velocity + static_cast<int> (level); }

    long rendered = 0;
    long struck = 0;
};

// All 14 lanes at 32nds with every step on, fill patterns every 2 bars, the preset rhythm layered.
SequencerState busyState()
{
    SequencerState s;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        s.lane[v] = ~std::uint64_t { 0 };
        s.accent[v] = 0x0101010101010101u;
        s.length[v] = 32;
        s.rate[v] = kRateThirtySecond;
        s.fill[v] = 0xffff;
        s.fillAccent[v] = 0x1111;
    }
    s.swing = 0.6;
    return s;
}

void setRealtimeCounter (benchmark::State& state)
{
    const double audioSeconds = static_cast<double> (state.iterations()) * kBlock / kRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SequencerClocksPerBlock (benchmark::State& state)
{
    const SequencerState audio = busyState();
    ClockInputs in;
    in.sampleRate = kRate;
    in.tempo = 120.0;
    in.running = true;
    in.rhythmOn = true;
    in.rhythmStyle = 11;
    in.rhythmSecondStyle = 1;
    in.fillEvery = 1;
    SequencerClock clock;
    NullTarget target;
    for (auto _ : state)
    {
        clock.beginBlock (audio, in);
        clock.render (target, kBlock, 0);
    }
    benchmark::DoNotOptimize (target.struck);
    setRealtimeCounter (state);
}
BENCHMARK (BM_SequencerClocksPerBlock);

// The block's hand-over: one acquire of the published copy.
void BM_SequencerAcquirePerBlock (benchmark::State& state)
{
    SequencerModel model;
    model.replaceAll (busyState());
    SequencerState audio;
    for (auto _ : state)
    {
        const bool fresh = model.acquire (audio);
        benchmark::DoNotOptimize (fresh);
        benchmark::DoNotOptimize (audio.lane[0]);
    }
    setRealtimeCounter (state);
}
BENCHMARK (BM_SequencerAcquirePerBlock);

} // namespace
