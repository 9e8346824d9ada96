// The block function as a host calls it, as multiples of real time at the device rate ("x_realtime").

#include "ZeltoProcessor.h"

#include <benchmark/benchmark.h>

using namespace zelto;

namespace
{
void setRaw (ZeltoProcessor& p, const char* id, float raw)
{
    auto* param = p.parameters().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

// Typical: the Rock-1 preset rhythm at the factory defaults.
void typical (ZeltoProcessor& p)
{
    setRaw (p, "rhy_mode", 1.0f);
    setRaw (p, "rhy_style", 11.0f);
}

// Heavy: every lane a full 16-step pattern, every send up.
void heavy (ZeltoProcessor& p)
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        LaneEdit e;
        e.lane = v;
        e.steps = 0xffff;
        p.sequencer().setLane (e);
        if (v > 0)
        {
            setRaw (p, (juce::String (voiceId (v)) + "_rev").toRawUTF8(), 127.0f);
            setRaw (p, (juce::String (voiceId (v)) + "_dly").toRawUTF8(), 127.0f);
        }
    }
}

template <void (*Setup) (ZeltoProcessor&)>
void BM_ProcessBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialised;
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    ZeltoProcessor processor;
    Setup (processor);
    processor.sequencer().play();
    processor.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    long long samples = 0;
    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        samples += block;
    }
    state.counters["x_realtime"] = benchmark::Counter (double (samples) / rate, benchmark::Counter::kIsRate);
}
} // namespace

// A host's panic (All Sound Off on all 16 channels) in the middle of every 64-sample block at 48 kHz,
// against the same blocks without it. Every block first strikes all fourteen voices with both sends
// up and the delay in ping-pong, so the panic always finds everything ringing and both delay lines to
// clear: the worst case. The panic's cost is the difference of the two; the block's budget is 1.33 ms.
void BM_Panic (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialised;
    const bool panic = state.range (0) != 0;
    constexpr int kBlock = 64;
    constexpr double kRate = 48000.0;
    ZeltoProcessor processor;
    heavy (processor);
    setRaw (processor, "dly_pp", 1.0f);
    processor.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int v = 0; v < kVoiceCount; ++v)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + v, (juce::uint8) 100), 0);
    if (panic)
        for (int c = 1; c <= 16; ++c)
            midi.addEvent (juce::MidiMessage::allSoundOff (c), kBlock / 2);
    juce::MidiBuffer events;
    for (auto _ : state)
    {
        events = midi; // the processor empties the buffer it is given; the same small cost in both
        processor.processBlock (buffer, events);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel (panic ? "16 x All Sound Off per block" : "no panic");
}
BENCHMARK (BM_Panic)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

BENCHMARK_TEMPLATE (BM_ProcessBlock, typical)->Args ({ 48000, 128 })->Args ({ 44100, 512 })->Name ("BM_ProcessBlock/Rock1");
BENCHMARK_TEMPLATE (BM_ProcessBlock, heavy)->Args ({ 48000, 128 })->Args ({ 44100, 512 })->Name ("BM_ProcessBlock/Heavy");
