// The loop render as the panel's "Export loop" and zelto-render run it: a render copy plays 16 bars of
// the Rock1 rhythm at 120 BPM and rings out its tail, as multiples of real time ("x_realtime", seconds
// of loop per second of CPU time; the copy is made inside each iteration, as every render makes one).
// "Factory Zelto" is dry; "Tape Disco" keeps its reverb and delay running the whole time.
//
// BM_LoopToFile adds what zelto-render does after the render: the WAV file written beside its target
// and moved into place.

#include "LoopRender.h"
#include "LoopSetup.h"
#include "ToolFiles.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace zelto;

constexpr int kBars = 16;
constexpr double kBpm = 120.0, kRate = 44100.0;

struct Rock1
{
    ScopedMessageManager messageManager;
    ZeltoProcessor processor;

    explicit Rock1 (const char* kit, benchmark::State& state)
    {
        playStyle (processor, styleIndexForName ("Rock1"), 0, 0);
        if (applyKit (processor, kit).isNotEmpty())
            state.SkipWithError ("kit not found");
        processor.sequencer().setTempo (kBpm);
    }

    juce::AudioBuffer<float> render (juce::int64& tail)
    {
        const std::atomic<bool> never { false };
        auto copy = processor.makeRenderCopy (kBpm);
        return renderLoop (*copy, processor, kRate, kBpm, kBars, never,
                           [&tail] (juce::int64 done, juce::int64 mainPass) { tail = done - mainPass; });
    }
};

void BM_LoopRender (benchmark::State& state, const char* kit)
{
    Rock1 setup (kit, state);
    juce::int64 frames = 0, tail = 0;
    for (auto _ : state)
    {
        const auto loop = setup.render (tail);
        benchmark::DoNotOptimize (loop.getReadPointer (0));
        frames += loop.getNumSamples();
    }
    state.counters["x_realtime"] = benchmark::Counter (double (frames) / kRate, benchmark::Counter::kIsRate);
    // seconds rendered after the last bar until the tail fell silent (not counted in x_realtime)
    state.counters["tail_s"] = double (tail) / kRate;
}

void BM_LoopToFile (benchmark::State& state)
{
    Rock1 setup ("Factory Zelto", state);
    const juce::TemporaryFile target (".wav");
    juce::int64 frames = 0, tail = 0;
    for (auto _ : state)
    {
        const auto loop = setup.render (tail);
        OutputFiles files;
        WriteStatus status;
        if (files.add (target.getFile()).isNotEmpty())
        {
            state.SkipWithError ("can't write the file");
            break;
        }
        {
            auto writer = createWavWriter (files.open (0, status), kRate);
            if (writer == nullptr || ! writeWavFrames (*writer, loop))
                status.error = "failed";
        }
        if (status.error.isNotEmpty() || files.commit().isNotEmpty())
        {
            state.SkipWithError ("can't write the file");
            break;
        }
        frames += loop.getNumSamples();
    }
    state.counters["x_realtime"] = benchmark::Counter (double (frames) / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE (BM_LoopRender, FactoryZelto, "Factory Zelto")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_LoopRender, TapeDisco, "Tape Disco")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoopToFile)->Unit (benchmark::kMillisecond);
} // namespace
