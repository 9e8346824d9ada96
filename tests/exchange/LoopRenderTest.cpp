// The loop render: its length, the tail folded onto the start, the latency dropped, and the file as
// sox reads it.

#include "ExchangeFixture.h"
#include "LoopRender.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace zelto;
using zelto::test::ExchangeTest;

namespace
{
class LoopRenderTest : public ExchangeTest
{
protected:
    std::atomic<bool> cancel { false };

    juce::AudioBuffer<float> render (double rate, int bars, juce::int64* tailFrames = nullptr, bool stems = false)
    {
        const double bpm = processor.patternExport().bpm;
        auto copy = processor.makeRenderCopy (bpm, stems);
        EXPECT_NE (copy, nullptr);
        juce::int64 last = 0, mainPass = 0;
        auto loop = renderLoop (*copy, processor, rate, bpm, bars, cancel, [&] (juce::int64 done, juce::int64 main) {
            last = done;
            mainPass = main;
        });
        if (tailFrames != nullptr)
            *tailFrames = last - mainPass;
        return loop;
    }

    // A long reverb on the snare.
    void reverbOnSnare()
    {
        setRaw (processor, "sd_rev", 127.0f);
        setRaw (processor, "rev_decay", 127.0f);
        setRaw (processor, "rev_level", 127.0f);
    }

    static float peak (const juce::AudioBuffer<float>& b, int start, int n)
    {
        return std::max (b.getMagnitude (0, start, n), b.getMagnitude (1, start, n));
    }
};

// The live processor plays the pattern for `frames` samples in blocks of `block` (the loop's length:
// the step on the next loop's beat 1 does not fire), stops its transport and rings on until a second
// of silence: what a listener hears of the loop played once, its latency included.
juce::AudioBuffer<float> playLive (ZeltoProcessor& live, double rate, int block, juce::int64 frames)
{
    live.setPlayConfigDetails (0, 2, rate, block);
    live.prepareToPlay (rate, block);
    live.sequencer().setEnabled (true);
    live.sequencer().play();

    std::vector<float> left, right;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    auto playFor = [&] (juce::int64 count) {
        float blockPeak = 0.0f;
        while (count > 0)
        {
            const int n = int (std::min<juce::int64> (block, count));
            buffer.setSize (2, n, false, false, true);
            live.processBlock (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
            blockPeak = std::max ({ blockPeak, buffer.getMagnitude (0, 0, n), buffer.getMagnitude (1, 0, n) });
            count -= n;
        }
        return blockPeak;
    };
    playFor (frames);
    live.sequencer().stop();
    const auto halfSecond = juce::int64 (rate / 2);
    for (int seconds = 0; seconds < 40; ++seconds)
        if (playFor (halfSecond) < 1.0e-7f && playFor (halfSecond) < 1.0e-7f)
            break;

    juce::AudioBuffer<float> out (2, int (left.size()));
    out.copyFrom (0, 0, left.data(), int (left.size()));
    out.copyFrom (1, 0, right.data(), int (right.size()));
    return out;
}
// A stand-in for a processor whose output lags by `latency` samples (as a rate converter's does):
// silent but for one click, which stands for a sound at loop position `at` and so comes out at
// output sample at + latency.
class LaggingClick : public juce::AudioProcessor
{
public:
    LaggingClick (int latency, juce::int64 at)
        : AudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo())), latency_ (latency), click_ (at + latency)
    {
    }

    void prepareToPlay (double, int) override
    {
        setLatencySamples (latency_);
        out_ = 0;
    }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        buffer.clear();
        if (click_ >= out_ && click_ < out_ + buffer.getNumSamples())
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, int (click_ - out_), 1.0f);
        out_ += buffer.getNumSamples();
    }

    const juce::String getName() const override { return "LaggingClick"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    int latency_;
    juce::int64 click_, out_ = 0;
};

// The largest difference between interleaved stereo samples read back from a file and the loop.
float largestDifference (const std::vector<float>& interleaved, const juce::AudioBuffer<float>& loop)
{
    float worst = 0.0f;
    for (int i = 0; i < loop.getNumSamples(); ++i)
        worst = std::max ({ worst, std::abs (interleaved[size_t (2 * i)] - loop.getSample (0, i)),
                            std::abs (interleaved[size_t (2 * i + 1)] - loop.getSample (1, i)) });
    return worst;
}
} // namespace

TEST_F (LoopRenderTest, LengthAndNameFollowBarsTempoAndRate)
{
    const struct
    {
        int bars;
        double bpm, rate;
        juce::int64 frames;
        const char* name;
    } cases[] = {
        { 4, 98.6, 44100.0, 429371, "Zelto loop 4 bars 98.6 BPM.wav" },
        { 1, 120.0, 48000.0, 96000, "Zelto loop 1 bar 120 BPM.wav" },
        { 16, 30.0, 44100.0, 5644800, "Zelto loop 16 bars 30 BPM.wav" },
        { 3, 120.04, 44100.0, 264512, "Zelto loop 3 bars 120 BPM.wav" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (loopFrameCount (c.bars, c.bpm, c.rate), c.frames) << c.name;
        EXPECT_EQ (loopFileName (c.bars, c.bpm), c.name);
    }
    const int bars[][2] = { { -3, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 16, 16 }, { 17, 16 }, { 40, 16 } };
    for (const auto& b : bars)
        EXPECT_EQ (clampLoopBars (b[0]), b[1]) << b[0];

    EXPECT_TRUE (loopLengthAllowed (loopFrameCount (16, 30.0, 192000.0), 192000.0));
    EXPECT_FALSE (loopLengthAllowed (loopFrameCount (16, 1.0, 44100.0), 44100.0)) << "longer than 600 s";
    EXPECT_FALSE (loopLengthAllowed (loopFrameCount (1, 0.0, 44100.0), 44100.0));
    EXPECT_FALSE (loopLengthAllowed (loopFrameCount (1, 120.0, -1.0), -1.0));
}

TEST_F (LoopRenderTest, TheWavFileIsStereoFloatAtTheRenderRateWithExactlyTheLoop)
{
    setLane (processor, 1, { 0, 6, 12 });
    processor.sequencer().setTempo (98.6);
    const auto loop = render (48000.0, 4);
    ASSERT_EQ (loop.getNumSamples(), loopFrameCount (4, 98.6, 48000.0));
    ASSERT_GT (peak (loop, 0, loop.getNumSamples()), 0.1f);

    const auto bytes = loopWavBytes (loop, 48000.0);
    const juce::TemporaryFile temp (".wav");
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()));
    const auto info = test::soxInfo (temp.getFile());
    EXPECT_EQ (info.rate, "48000");
    EXPECT_EQ (info.channels, "2");
    EXPECT_EQ (info.bits, "32");
    EXPECT_EQ (info.encoding, "Floating Point PCM");
    EXPECT_EQ (info.frames, juce::String (loop.getNumSamples()));

    const auto samples = test::soxSamples (temp.getFile());
    ASSERT_EQ (samples.size(), size_t (loop.getNumSamples()) * 2);
    // sox decodes through 32-bit integers: equal to within that precision
    EXPECT_LT (largestDifference (samples, loop), 1.0e-6f);
    EXPECT_LT (peak (loop, 0, loop.getNumSamples()), 1.0f) << "sox would clip";
}

TEST_F (LoopRenderTest, TheReverbTailOfTheLastBarIsHeardAtTheStart)
{
    // one snare on beat 2 of the second bar; nothing plays in the first bar
    setLane (processor, 1, { 20 }, 32);
    processor.sequencer().setTempo (120.0);
    const int firstBeat = int (loopFrameCount (1, 120.0, 44100.0) / 4);

    const auto dry = render (44100.0, 2);
    EXPECT_LT (peak (dry, 0, firstBeat), 1.0e-5f) << "without reverb the start is silent";

    reverbOnSnare();
    const auto wet = render (44100.0, 2);
    EXPECT_GT (peak (wet, 0, firstBeat), 1.0e-3f) << "the reverb of bar 2 rings into bar 1";
    EXPECT_GT (wet.getRMSLevel (0, 0, firstBeat), 1.0e-4f);
}

TEST_F (LoopRenderTest, TheLoopIsTheLivePlayFoldedOntoItselfWithoutTheLatency)
{
    // 48000 Hz: the rate adapter delays the live output, the loop drops that delay
    constexpr double rate = 48000.0;
    setLane (processor, 0, { 0, 7, 10 });
    setLane (processor, 1, { 4, 12 });
    setLane (processor, 3, { 0, 2, 4, 6, 8, 10, 12, 14, 16, 18 }, 20);
    processor.sequencer().setTempo (132.0);
    processor.sequencer().setSwing (0.62);
    reverbOnSnare();
    setRaw (processor, "hh_dly", 100.0f);

    const auto loop = render (rate, 2);
    const auto frames = loopFrameCount (2, 132.0, rate);
    ASSERT_EQ (loop.getNumSamples(), frames);

    ZeltoProcessor live;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    live.setStateInformation (state.getData(), int (state.getSize()));
    const auto played = playLive (live, rate, 300, frames);
    const int latency = live.getLatencySamples();
    ASSERT_GT (latency, 0);
    ASSERT_GT (played.getNumSamples(), int (frames + rate)) << "the tail rings on past the loop";

    juce::AudioBuffer<float> folded (2, int (frames));
    folded.clear();
    for (int i = latency; i < played.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            folded.addSample (c, (i - latency) % int (frames), played.getSample (c, i));

    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < int (frames); ++i)
            worst = std::max (worst, std::abs (folded.getSample (c, i) - loop.getSample (c, i)));
    EXPECT_LT (worst, 1.0e-4f);
    EXPECT_GT (peak (loop, 0, int (frames)), 0.1f);
}

TEST_F (LoopRenderTest, AStepOnBeatOneSoundsOnceAtEveryRate)
{
    // One bass drum on beat 1 of a bar at 120 BPM, a whole number of samples at every rate here: one
    // sample of main pass too many reaches the next loop's beat 1 and strikes it again on top of the
    // first once the tail is folded. So the loop's first beat must be exactly as loud as the beat
    // the live processor plays once (its latency, non-zero away from 44100 Hz, set aside).
    setLane (processor, 0, { 0 });
    processor.sequencer().setTempo (120.0);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto loop = render (rate, 1);
        ASSERT_EQ (loop.getNumSamples(), juce::int64 (2 * rate));

        ZeltoProcessor live;
        live.setStateInformation (state.getData(), int (state.getSize()));
        const auto played = playLive (live, rate, 512, loop.getNumSamples());
        const int latency = live.getLatencySamples();
        const int beat = int (rate / 2);
        const float once = peak (played, latency, beat);
        ASSERT_GT (once, 0.1f) << rate;
        EXPECT_NEAR (peak (loop, 0, beat), once, 0.01f * once) << rate << " Hz";
        EXPECT_NEAR (loop.getRMSLevel (0, 0, beat), played.getRMSLevel (0, latency, beat), 0.01f * once) << rate << " Hz";
    }
}

TEST_F (LoopRenderTest, EveryLatencyIsDroppedHoweverLong)
{
    // A sound on the loop's first and on its last sample, out of processors lagging from nothing to
    // longer than the half second of silence that ends a tail: the loop holds each at its place and
    // nothing else.
    const juce::int64 frames = loopFrameCount (1, 120.0, 44100.0);
    for (const int latency : { 0, 1, 511, 513, 44100, 3 * 44100 })
        for (const juce::int64 at : { juce::int64 (0), frames - 1 })
        {
            LaggingClick copy (latency, at);
            const auto loop = renderLoop (copy, processor, 44100.0, 120.0, 1, cancel);
            ASSERT_EQ (loop.getNumSamples(), frames);
            EXPECT_EQ (loop.getSample (0, int (at)), 1.0f) << "latency " << latency << ", sound at " << at;
            EXPECT_EQ (loop.getMagnitude (0, 0, int (frames)), 1.0f);
            EXPECT_EQ (loop.getRMSLevel (0, 0, int (frames)), float (std::sqrt (1.0 / double (frames))))
                << "latency " << latency << ", sound at " << at << ": one click and silence";
        }
}

TEST_F (LoopRenderTest, WithoutSendsTheTailEndsAfterAboutHalfASecond)
{
    setLane (processor, 3, { 0, 4, 8 });
    processor.sequencer().setTempo (120.0);
    juce::int64 tail = 0;
    const auto loop = render (44100.0, 1, &tail);
    ASSERT_EQ (loop.getNumSamples(), 88200);
    EXPECT_GE (tail, 22050);
    EXPECT_LT (tail, 44100);
}

TEST_F (LoopRenderTest, CancelledOrOverlongRendersGiveNoAudio)
{
    setLane (processor, 0, { 0 });
    cancel = true;
    EXPECT_EQ (render (44100.0, 4).getNumSamples(), 0);

    cancel = false;
    auto copy = processor.makeRenderCopy (120.0);
    int calls = 0;
    const auto none = renderLoop (*copy, processor, 44100.0, 1.0, 16, cancel, [&] (juce::int64, juce::int64) { ++calls; });
    EXPECT_EQ (none.getNumSamples(), 0);
    EXPECT_EQ (calls, 0) << "nothing is rendered for a loop over 600 s";
    EXPECT_TRUE (loopWavBytes (none, 44100.0).isEmpty());
}

TEST_F (LoopRenderTest, ZeltoRenderMakesTheSameLoopFromASavedPreset)
{
    setLane (processor, 0, { 0, 6, 10 });
    setLane (processor, 1, { 4, 12 });
    setLane (processor, 11, { 2, 5, 8, 11 }, 12);
    processor.sequencer().setTempo (111.0);
    reverbOnSnare();
    const auto loop = render (48000.0, 2);

    const test::ScratchFolder scratch ("zelto-render-tool");
    const juce::File folder (scratch.path());
    const auto preset = folder.getChildFile ("groove.zeltopreset");
    ASSERT_TRUE (preset.replaceWithData (presetDocument (processor).getData(), presetDocument (processor).getSize()));
    const auto wav = folder.getChildFile ("groove.wav");

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { ZELTO_RENDER_PATH, "--preset", preset.getFullPathName(), "--bars", "2", "--rate",
                                                 "48000", "-o", wav.getFullPathName() }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("2 bars at 111 BPM, 207568 frames at 48000 Hz")) << output;

    const auto samples = test::soxSamples (wav);
    ASSERT_EQ (samples.size(), size_t (loop.getNumSamples()) * 2);
    EXPECT_LT (largestDifference (samples, loop), 1.0e-6f);
}

// Stems come from one render: the whole mix exactly as the loop, then one channel per voice output,
// silent for the voices that never play; each voice's stem holds that voice alone, folded the same way.
TEST_F (LoopRenderTest, StemsAreTheLoopAndEachVoiceOnItsOwn)
{
    setLane (processor, 0, { 0, 8 });
    setLane (processor, 3, { 2, 6, 10, 14 });
    setLane (processor, 1, { 4, 12 });
    reverbOnSnare(); // a tail that folds onto the start
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto loop = render (rate, 2);
        const auto stems = render (rate, 2, nullptr, true);
        ASSERT_EQ (stems.getNumChannels(), 2 + kVoiceCount);
        ASSERT_EQ (stems.getNumSamples(), loop.getNumSamples());
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (stems.getReadPointer (c), loop.getReadPointer (c), sizeof (float) * size_t (loop.getNumSamples())), 0)
                << "the main stem is the loop, channel " << c;
        for (int v = 0; v < kVoiceCount; ++v)
        {
            const bool plays = v == 0 || v == 1 || v == 3;
            EXPECT_EQ (stems.getMagnitude (2 + v, 0, stems.getNumSamples()) > 0.01f, plays) << voiceName (v);
        }
    }

    // One voice in the middle, sent nowhere: the mix is its stem through the pan law, sample for sample.
    clearPattern (processor);
    setRaw (processor, "sd_rev", 0.0f);
    setLane (processor, 2, { 0, 5, 11 });
    const auto loop = render (48000.0, 1);
    const auto stems = render (48000.0, 1, nullptr, true);
    const int n = loop.getNumSamples();
    const float gain = loop.getMagnitude (0, 0, n) / stems.getMagnitude (2 + 2, 0, n);
    ASSERT_GT (gain, 0.1f);
    float worst = 0.0f;
    for (int i = 0; i < n; ++i)
        worst = std::max (worst, std::abs (stems.getSample (2 + 2, i) * gain - loop.getSample (0, i)));
    EXPECT_LT (worst, 1.0e-5f * loop.getMagnitude (0, 0, n));
}

TEST_F (LoopRenderTest, WrittenStemsAreNamedByVoiceAndLeaveOutTheSilentOnes)
{
    setLane (processor, 0, { 0, 8 });
    setLane (processor, 11, { 4 });
    const auto stems = render (48000.0, 1, nullptr, true);
    const test::ScratchFolder scratch ("zelto-stems");
    const auto folder = juce::File (scratch.path()).getChildFile ("new folder");
    auto written = writeStems (stems, 48000.0, folder, processor);
    EXPECT_EQ (written.error, "");
    // again, over an earlier export that also had maracas, in a folder with a file of the user's
    ASSERT_TRUE (folder.getChildFile ("06 Maracas.wav").replaceWithText ("an earlier stem"));
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("the user's"));
    written = writeStems (stems, 48000.0, folder, processor);
    EXPECT_EQ (written.error, "");
    EXPECT_EQ (written.files, juce::StringArray ({ "00 Main.wav", "01 Bass Drum.wav", "12 Tambourine.wav" }));
    EXPECT_EQ (written.silentVoices.size(), kVoiceCount - 2);
    EXPECT_FALSE (folder.getChildFile ("06 Maracas.wav").exists()) << "a stale stem";
    EXPECT_EQ (folder.getChildFile ("notes.txt").loadFileAsString(), "the user's");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 4);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 4) << "no part file left";
    for (const auto& name : written.files)
    {
        const auto info = test::soxInfo (folder.getChildFile (name));
        EXPECT_EQ (info.channels, "2") << name;
        EXPECT_EQ (info.frames, juce::String (stems.getNumSamples())) << name;
        EXPECT_EQ (info.encoding, "Floating Point PCM") << name;
    }
    EXPECT_EQ (stemsFolderName (4, 98.6), "Zelto stems 4 bars 98.6 BPM");

    const auto blocked = juce::File (scratch.path()).getChildFile ("a file");
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    EXPECT_EQ (writeStems (stems, 48000.0, blocked, processor).error, "Can't write the file");
    EXPECT_EQ (blocked.loadFileAsString(), "not a folder");
}
