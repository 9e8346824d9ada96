// The loop render as the panel's "Export loop" and zelto-render run it: a render copy plays 16 bars of
// the Rock1 rhythm at 120 BPM and rings out its tail, as multiples of real time ("x_realtime", seconds
// of loop per second of CPU time; the copy is made inside each iteration, as every render makes one).
// "Factory Zelto" is dry; "Tape Disco" keeps its reverb and delay running the whole time.

#include "LoopRender.h"
#include "LoopSetup.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace zelto;

void BM_LoopRender (benchmark::State& state, const char* kit)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialised;
    ZeltoProcessor processor;
    playStyle (processor, styleIndexForName ("Rock1"), 0, 0);
    if (applyKit (processor, kit).isNotEmpty())
    {
        state.SkipWithError ("kit not found");
        return;
    }
    constexpr int bars = 16;
    constexpr double bpm = 120.0, rate = 44100.0;
    processor.sequencer().setTempo (bpm);

    const std::atomic<bool> never { false };
    juce::int64 frames = 0, tail = 0;
    for (auto _ : state)
    {
        auto copy = processor.makeRenderCopy (bpm);
        const auto loop = renderLoop (*copy, processor, rate, bpm, bars, never,
                                      [&tail] (juce::int64 done, juce::int64 mainPass) { tail = done - mainPass; });
        benchmark::DoNotOptimize (loop.getReadPointer (0));
        frames += loop.getNumSamples();
    }
    state.counters["x_realtime"] = benchmark::Counter (double (frames) / rate, benchmark::Counter::kIsRate);
    // seconds rendered after the last bar until the tail fell silent (not counted in x_realtime)
    state.counters["tail_s"] = double (tail) / rate;
}

BENCHMARK_CAPTURE (BM_LoopRender, FactoryZelto, "Factory Zelto")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_LoopRender, TapeDisco, "Tape Disco")->Unit (benchmark::kMillisecond);
} // namespace
