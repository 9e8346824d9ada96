// The block function keeps the audio thread's rules with everything going on at once: MIDI, a running
// pattern, the preset rhythm, fills, a host position, separate outputs and All Sound Off (also a
// host's panic on all 16 channels).

#include "NoSystemCalls.h"
#include "ProcessorFixture.h"
#include "RealtimeGuard.h"

using namespace zelto;
using namespace zelto::test;

namespace
{
class BusyHost
{
public:
    static constexpr int kBlock = 256;

    BusyHost()
    {
        for (int v = 0; v < kVoiceCount; ++v)
        {
            LaneEdit e;
            e.lane = v;
            e.steps = 0x9249249249249249u >> (v % 3);
            e.accents = 0x0101010101010101u;
            e.length = 5 + 3 * v;
            e.rate = v % kRateCount;
            e.fill = LaneEdit::FillMasks { std::uint16_t (0x1111u << (v % 4)), 0x0001 };
            processor.sequencer().setLane (e);
        }
        processor.sequencer().play();
        for (int v : { 1, 4, 9 })
            processor.getBus (false, 1 + v)->enable();
        processor.separateOutputs = true;
        set ("rhy_mode", 1.0f);
        set ("rhy_style2", 3.0f);
        set ("fill_every", 1.0f);
        set ("dly_pp", 1.0f);
        set ("comp", 80.0f);
        processor.setPlayHead (&head);
        head.bpm = 128.0;
        head.playing = true;
        processor.prepareToPlay (48000.0, kBlock);
        buffer.setSize (processor.getTotalNumOutputChannels(), kBlock);
        // room for the events, so adding them never allocates
        for (int i = 0; i < 64; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 1), i);
        midi.clear();
    }

    ~BusyHost() { processor.setPlayHead (nullptr); }

    float run()
    {
        float sum = 0.0f;
        for (int block = 0; block < 400; ++block)
        {
            head.beat = block * kBlock * 128.0 / 60.0 / 48000.0;
            head.playing = block % 150 < 140;
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + block % 14, (juce::uint8) (1 + block % 127)), block % kBlock);
            midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 0), 7);
            if (block % 97 == 50)
                midi.addEvent (juce::MidiMessage::allSoundOff (1), 100);
            if (block % 61 == 30) // a host's panic: every channel at once, with everything ringing
                for (int c = 1; c <= 16; ++c)
                    midi.addEvent (juce::MidiMessage::allSoundOff (c), 40);
            fillParam->setValue (block % 64 < 32 ? 1.0f : 0.0f);
            processor.requestAudition (block % kVoiceCount);
            processor.processBlock (buffer, midi);
            sum += buffer.getSample (0, 17) + buffer.getSample (buffer.getNumChannels() - 1, 3);
        }
        return sum;
    }

private:
    void set (const char* id, float raw)
    {
        auto* p = processor.parameters().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (raw));
    }

    ZeltoProcessor processor;
    FakePlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::RangedAudioParameter* fillParam = processor.parameters().getParameter ("fill");
};
} // namespace

TEST (ProcessorRealtime, BlocksAllocateNothingAndTakeNoLock)
{
    BusyHost host;
    host.run(); // first blocks warm up nothing in particular, but keep the check honest: run again
    float sum = 0.0f;
    EXPECT_EQ (countWhile ([&] { sum = host.run(); }), RealtimeCounts {});
    EXPECT_TRUE (std::isfinite (sum));
}

TEST (ProcessorRealtime, BlocksMakeNoSystemCall)
{
    BusyHost host;
    EXPECT_TRUE (runWithoutSystemCalls ([&] { host.run(); }));
}
