// The built LV2 bundle run through liblilv, block by block, as an LV2 host runs it: the cost of
// lilv_instance_run as multiples of real time at the host's rate ("x_realtime" = seconds of audio per
// second of CPU time). The plug-in gets every feature it requires (options and bounded block length
// among them), which a bare bench tool does not give.
//
//   Idle:  silence, no events, nothing playing.
//   Rock1: the preset rhythm "Rock-1", switched on through patch:Set on the atom input, with the host
//          reporting a rolling transport at 120 BPM in a time:Position each block (without a host
//          position the plug-in's own transport stays stopped, and so does the rhythm).

#include "Lv2Host.h"
#include "RhythmPatterns.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>

namespace zelto::hosts
{
namespace
{

constexpr float kBpm = 120.0f;

void reportRealtime (benchmark::State& state, long long frames, double rate)
{
    state.counters["x_realtime"] = benchmark::Counter (double (frames) / rate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (frames);
}

float mainPeak (const Lv2Instance& instance, int frames)
{
    float peak = 0.0f;
    for (int port = 0; port < 2; ++port)
        for (int i = 0; i < frames; ++i)
            peak = std::max (peak, std::abs (instance.audio (port)[size_t (i)]));
    return peak;
}

// The choice index of `rhy_style` whose style is called `name`, or -1. (There are fewer styles than
// patterns; an index past the last style reads as the first.)
int styleIndex (const char* name)
{
    for (int style = 0; style < kPatternCount; ++style)
        if (std::strcmp (rhythmStyle (style).name, name) == 0)
            return style;
    return -1;
}

bool bundleFound (benchmark::State& state)
{
    if (Lv2World::get().plugin != nullptr)
        return true;
    state.SkipWithError ("no Zelto plug-in in " ZELTO_LV2_BUNDLE);
    return false;
}

bool instantiated (benchmark::State& state, const Lv2Instance& instance)
{
    if (instance.valid())
        return true;
    state.SkipWithError ("lilv could not instantiate the plug-in");
    return false;
}

void BM_Lv2Idle (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    if (! bundleFound (state))
        return;
    Lv2Instance instance (rate, block);
    if (! instantiated (state, instance))
        return;

    instance.beginSequence();
    instance.endSequence();
    long long frames = 0;
    for (auto _ : state)
    {
        instance.run (block);
        benchmark::DoNotOptimize (instance.audio (0).data());
        frames += block;
    }
    reportRealtime (state, frames, rate);
}
BENCHMARK (BM_Lv2Idle)->Args ({ 48000, 128 })->Args ({ 48000, 512 });

void BM_Lv2Rock1 (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    const int style = styleIndex ("Rock-1");
    if (style < 0)
    {
        state.SkipWithError ("no rhythm style called Rock-1");
        return;
    }
    if (! bundleFound (state))
        return;
    Lv2Instance instance (rate, block);
    if (! instantiated (state, instance))
        return;

    // first block: the rhythm on, variation A, and the transport rolling from the start
    instance.beginSequence();
    instance.writeParameter ("rhy_mode", 1.0f);
    instance.writeParameter ("rhy_style", float (style));
    instance.writeParameter ("rhy_ab", 0.0f);
    instance.writePosition (0, 0.0, kBpm, 1.0f);
    instance.endSequence();
    instance.run (block);
    float peak = mainPeak (instance, block);

    // from then on only the transport moves on
    const double beatsPerBlock = double (block) * kBpm / (60.0 * rate);
    instance.beginSequence();
    const auto position = instance.writePosition (block, beatsPerBlock, kBpm, 1.0f);
    instance.endSequence();
    const auto advance = [&] {
        position.frame->body += block;
        position.beat->body += beatsPerBlock;
    };

    // a bar and more before timing; the rhythm must be heard in it
    for (int played = block; played < int (rate * 2.5); played += block)
    {
        instance.run (block);
        peak = std::max (peak, mainPeak (instance, block));
        advance();
    }
    if (! (peak > 0.0f))
    {
        state.SkipWithError ("the rhythm is silent on the main output");
        return;
    }

    long long frames = 0;
    for (auto _ : state)
    {
        instance.run (block);
        benchmark::DoNotOptimize (instance.audio (0).data());
        advance();
        frames += block;
    }
    state.SetLabel ("peak " + std::to_string (peak));
    reportRealtime (state, frames, rate);
}
BENCHMARK (BM_Lv2Rock1)->Args ({ 48000, 128 })->Args ({ 44100, 512 });

} // namespace
} // namespace zelto::hosts
