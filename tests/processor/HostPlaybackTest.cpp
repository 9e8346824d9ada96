// Playback as a host runs it: where the steps and the rhythm sound against the host's grid at any
// rate, and what a second pass from a stopped transport sounds like.

#include "KitLibrary.h"
#include "ParameterSet.h"
#include "ProcessorFixture.h"

#include <algorithm>
#include <vector>

using namespace zelto;
using namespace zelto::test;

namespace
{
constexpr int kBlock = 256;
constexpr double kBpm = 120.0;

void setRaw (ZeltoProcessor& p, const juce::String& id, float raw)
{
    auto* param = p.parameters().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

// Only the bass drum sounds, short: its hits stand apart.
void bassDrumOnly (ZeltoProcessor& p)
{
    for (int v = 1; v < kVoiceCount; ++v)
        setRaw (p, juce::String (kMutePrefix) + voiceId (v), 1.0f);
    setRaw (p, "bd_decay", 0.0f);
}

enum class Source
{
    stepLane,
    rhythm
};

// How a host tells its position.
enum class Position
{
    beat,          // an exact beat
    samplesOnly,   // only the transport's sample position (an LV2 host that sends bar and beat in bar)
    roundedBeat,   // a beat rounded to 1/1920 and the exact sample position
};

// A host at kBpm playing from beat 0 for `seconds`; the main left channel from the start. With a
// pre-roll, the host first moves its position up to 0 with the transport stopped, from a block and the
// latency before it, as a host that makes up for the latency does (that part is not in the result).
std::vector<float> playFromTheTop (double rate, Source source, double seconds, Position told = Position::beat, bool preroll = false)
{
    ZeltoProcessor p;
    FakePlayHead head;
    head.bpm = kBpm;
    p.setPlayHead (&head);
    bassDrumOnly (p);
    if (source == Source::rhythm)
        setRaw (p, "rhy_mode", 1.0f);
    else
    {
        LaneEdit quarterNotes;
        quarterNotes.lane = 0;
        quarterNotes.steps = 0x1111;
        p.sequencer().setLane (quarterNotes);
    }
    p.prepareToPlay (rate, kBlock);

    const double samplesPerBeat = rate * 60.0 / kBpm;
    const auto tell = [&] (juce::int64 at) {
        const double beat = double (at) / samplesPerBeat;
        head.samples = told == Position::beat ? juce::Optional<juce::int64>() : juce::Optional<juce::int64> (at);
        head.beat = told == Position::samplesOnly ? juce::Optional<double>()
                  : told == Position::roundedBeat ? juce::Optional<double> (std::round (beat * 1920.0) / 1920.0)
                                                  : juce::Optional<double> (beat);
    };
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    // stopped at the start, then back by a block and the latency, and forward to the start
    const int latency = p.getLatencySamples();
    if (preroll)
    {
        tell (0);
        p.processBlock (buffer, midi);
    }
    for (juce::int64 at = preroll ? -latency - kBlock : 0; at < 0;)
    {
        const int n = int (std::min<juce::int64> (kBlock, -at));
        buffer.setSize (2, n, false, false, true);
        tell (at);
        p.processBlock (buffer, midi);
        at += n;
    }
    head.playing = true;
    const int total = int (seconds * rate);
    std::vector<float> out;
    buffer.setSize (2, kBlock, false, false, true);
    for (int done = 0; done < total; done += kBlock)
    {
        tell (done);
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
    }
    p.setPlayHead (nullptr);
    return out;
}

// The first sample from `from` on whose magnitude reaches a tenth of the loudest one after it.
int onsetAfter (const std::vector<float>& x, size_t from)
{
    float peak = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        peak = std::max (peak, std::fabs (x[i]));
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs (x[i]) >= 0.1f * peak)
            return int (i);
    return -1;
}
} // namespace

// The rate adapter delays the output; a host that makes up for the delay hands the block over that
// much early. Hits are rendered that much sooner, so they sound where they sound at 44.1 kHz, however
// the host tells its position.
TEST (HostPlayback, StepsAndRhythmSoundOnTheHostsGridAtEveryRate)
{
    for (const auto source : { Source::stepLane, Source::rhythm })
    {
        const auto reference = playFromTheTop (44100.0, source, 1.5);
        // the first hit after the first half beat: no hit falls inside the latency at the start
        const int referenceOnset = onsetAfter (reference, 11025);
        ASSERT_GT (referenceOnset, 11025);
        for (const auto told : { Position::beat, Position::samplesOnly, Position::roundedBeat })
            for (const double rate : { 48000.0, 96000.0, 88200.0 })
            {
                SCOPED_TRACE (testing::Message() << (source == Source::rhythm ? "rhythm" : "step lane") << " at " << rate
                                                 << " Hz, position told as " << int (told));
                const auto out = playFromTheTop (rate, source, 1.5, told);
                const double wanted = referenceOnset * rate / 44100.0;
                EXPECT_NEAR (onsetAfter (out, size_t (rate / 4.0)), wanted, 2.0);
            }
    }
}

// A host that pre-rolls by the latency before it plays: the first step, on the start, is as far from
// the second as any step from the next.
TEST (HostPlayback, AfterAPrerollTheFirstStepSoundsOnTheStart)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const double samplesPerBeat = rate * 60.0 / kBpm;
        const auto out = playFromTheTop (rate, Source::stepLane, 1.2, Position::samplesOnly, true);
        const int first = onsetAfter (std::vector<float> (out.begin(), out.begin() + int (samplesPerBeat / 2)), 0);
        const int second = onsetAfter (out, size_t (samplesPerBeat / 2));
        ASSERT_GE (first, 0);
        EXPECT_NEAR (second - first, samplesPerBeat, 2.0);
        EXPECT_NEAR (first, 0.0, 2.0) << "output sample 0 is the start, once the host has made up for the latency";
    }
}

// The same passage played twice from a stopped transport is the same to the bit, though the engine
// ran on in between; hits played with the transport stopped keep running on.
TEST (HostPlayback, PlayingFromAStoppedTransportSoundsTheSameEveryTime)
{
    constexpr double kRate = 48000.0;
    for (const bool hostTransport : { true, false })
    {
        SCOPED_TRACE (hostTransport ? "host transport" : "built-in transport");
        ZeltoProcessor p;
        FakePlayHead head;
        head.bpm = kBpm;
        if (hostTransport)
            p.setPlayHead (&head);
        setRaw (p, "rhy_mode", 1.0f); // the rhythm's hi-hats and cymbals are noise
        p.prepareToPlay (kRate, kBlock);

        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer none;
        const auto setPlaying = [&] (bool on) {
            head.playing = on;
            head.beat = 0.0;
            if (! hostTransport)
                on ? p.sequencer().play() : p.sequencer().stop();
        };
        const auto take = [&] {
            setPlaying (true);
            std::vector<float> out;
            for (int done = 0; done < int (kRate); done += kBlock)
            {
                head.beat = double (done) / (kRate * 60.0 / kBpm);
                p.processBlock (buffer, none);
                for (int c = 0; c < 2; ++c)
                    out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + kBlock);
            }
            setPlaying (false);
            return out;
        };
        // stopped until the output has been silent for two seconds (at most a minute)
        const auto untilSilent = [&] {
            int silentBlocks = 0;
            for (int block = 0; block < int (60 * kRate / kBlock) && silentBlocks < int (2 * kRate / kBlock); ++block)
            {
                p.processBlock (buffer, none);
                silentBlocks = buffer.getMagnitude (0, kBlock) == 0.0f ? silentBlocks + 1 : 0;
            }
            ASSERT_GE (silentBlocks, int (2 * kRate / kBlock)) << "the tails never ended";
        };
        const auto liveHiHat = [&] {
            juce::MidiBuffer note;
            note.addEvent (juce::MidiMessage::noteOn (10, 42, (juce::uint8) 100), 0);
            std::vector<float> out;
            for (int block = 0; block < 8; ++block)
            {
                p.processBlock (buffer, note);
                note.clear();
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
            }
            return out;
        };

        const auto first = take();
        untilSilent();
        const auto hatA = liveHiHat();
        untilSilent();
        const auto hatB = liveHiHat();
        untilSilent();
        const auto second = take();

        ASSERT_EQ (first.size(), second.size());
        EXPECT_TRUE (first == second) << "the second pass differs from the first";
        EXPECT_GT (*std::max_element (first.begin(), first.end()), 0.01f);
        EXPECT_FALSE (hatA == hatB) << "a hit with the transport stopped does not restart the noise";
        p.setPlayHead (nullptr);
    }
}

// The programs are the factory kits (a host without user kits in its program list); choosing one is
// choosing the kit.
TEST (HostPlayback, ProgramsAreTheFactoryKits)
{
    ZeltoProcessor p;
    const auto& names = KitLibrary::factoryKitNames();
    ASSERT_EQ (p.getNumPrograms(), KitLibrary::kFactoryKitCount);
    for (int i = 0; i < p.getNumPrograms(); ++i)
        EXPECT_EQ (p.getProgramName (i), names[i]);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    for (int i : { 2, 4, 1 })
    {
        SCOPED_TRACE (names[i]);
        p.setCurrentProgram (i);
        EXPECT_EQ (p.getCurrentProgram(), i);
        EXPECT_EQ (p.kits().currentKit().name, names[i]);
        ZeltoProcessor chosen;
        ASSERT_EQ (chosen.kits().selectKit ("factory", names[i]), "");
        for (const auto& id : p.soundParameterIds())
            EXPECT_EQ (p.parameters().getRawParameterValue (id)->load(), chosen.parameters().getRawParameterValue (id)->load()) << id;
    }

    const auto before = p.kits().captureKitValues();
    for (int outside : { -1, 5, 1000 })
        p.setCurrentProgram (outside);
    EXPECT_EQ (p.kits().captureKitValues(), before);
    EXPECT_EQ (p.getProgramName (5), "");
}
