#include "LoopRender.h"

#include "MidiPatternFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace zelto
{

namespace
{
constexpr int kBeatsPerBar = 4;

// Renders one block of the copy and adds it into the loop at position mod the loop length; samples
// before position 0 (the copy's latency) are dropped. Returns the block's peak.
class LoopWriter
{
public:
    LoopWriter (juce::AudioProcessor& copy, juce::AudioBuffer<float>& loop, juce::int64 start)
        : copy_ (copy), loop_ (loop), position_ (start)
    {
        block_.setSize (2, kLoopBlockSamples);
    }

    float renderBlock (int n)
    {
        block_.setSize (2, n, false, false, true);
        block_.clear();
        copy_.processBlock (block_, midi_);
        midi_.clear();

        const juce::int64 length = loop_.getNumSamples();
        const float* left = block_.getReadPointer (0);
        const float* right = block_.getReadPointer (1);
        float* loopLeft = loop_.getWritePointer (0);
        float* loopRight = loop_.getWritePointer (1);
        for (int j = 0; j < n; ++j, ++position_)
            if (position_ >= 0)
            {
                const auto at = size_t (position_ % length);
                loopLeft[at] += left[j];
                loopRight[at] += right[j];
            }
        return std::max (block_.getMagnitude (0, 0, n), block_.getMagnitude (1, 0, n));
    }

private:
    juce::AudioProcessor& copy_;
    juce::AudioBuffer<float>& loop_;
    juce::AudioBuffer<float> block_;
    juce::MidiBuffer midi_;
    juce::int64 position_;
};
} // namespace

int clampLoopBars (int bars)
{
    return bars < kLoopMinBars + 1 ? kLoopMinBars : std::min (bars, kLoopMaxBars);
}

juce::int64 loopFrameCount (int bars, double bpm, double sampleRate)
{
    if (! std::isfinite (bpm) || bpm <= 0.0 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return 0;
    const double frames = std::round (double (bars) * kBeatsPerBar * 60.0 / bpm * sampleRate);
    return frames < double (std::numeric_limits<juce::int64>::max()) ? juce::int64 (frames) : 0;
}

bool loopLengthAllowed (juce::int64 frames, double sampleRate)
{
    // the loop buffer counts its frames in an int
    return frames >= 1 && frames <= juce::int64 (kLoopMaxSeconds * sampleRate)
           && frames <= std::numeric_limits<int>::max();
}

juce::String loopFileName (int bars, double bpm)
{
    return juce::String ("Zelto loop ") + juce::String (bars) + (bars == 1 ? " bar " : " bars ") + bpmText (bpm)
           + " BPM.wav";
}

juce::AudioBuffer<float> renderLoop (juce::AudioProcessor& copy, PanelEngine& engine, double sampleRate, double bpm,
                                     int bars, const std::atomic<bool>& cancel, const LoopProgress& progress)
{
    const juce::int64 numSamples = loopFrameCount (bars, bpm, sampleRate);
    if (! loopLengthAllowed (numSamples, sampleRate))
        return {};

    juce::AudioBuffer<float> loop;
    try
    {
        loop.setSize (2, int (numSamples));
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    loop.clear();

    copy.setPlayConfigDetails (0, 2, sampleRate, kLoopBlockSamples);
    copy.prepareToPlay (sampleRate, kLoopBlockSamples);
    const int latency = std::max (0, copy.getLatencySamples());

    // The transport runs for exactly the loop's length: a step on the next loop's beat 1 (at sample
    // numSamples) must not fire, or beat 1 would sound twice once the tail is folded. The latency
    // samples still to come out of the copy are part of the tail, which always lasts long enough.
    LoopWriter writer (copy, loop, -juce::int64 (latency));
    const juce::int64 mainPass = numSamples;
    juce::int64 done = 0;
    auto cancelled = [&cancel, &copy] {
        if (! cancel.load())
            return false;
        copy.releaseResources();
        return true;
    };

    while (done < mainPass)
    {
        const int n = int (std::min<juce::int64> (kLoopBlockSamples, mainPass - done));
        writer.renderBlock (n);
        done += n;
        if (cancelled())
            return {};
        if (progress)
            progress (done, mainPass);
    }

    // no new notes from here on; what sounds keeps ringing
    engine.stopRenderCopy (copy);

    const auto maxTail = juce::int64 (kLoopMaxTailSeconds * sampleRate);
    const auto silenceNeeded = juce::int64 (kLoopSilenceSeconds * sampleRate);
    juce::int64 silent = 0, tail = 0;
    while (silent < silenceNeeded && tail < maxTail)
    {
        const float peak = writer.renderBlock (kLoopBlockSamples);
        tail += kLoopBlockSamples;
        silent = peak < kLoopSilentPeak ? silent + kLoopBlockSamples : 0;
        if (cancelled())
            return {};
        if (progress)
            progress (done + tail, mainPass);
    }

    copy.releaseResources();
    return loop;
}

juce::MemoryBlock loopWavBytes (const juce::AudioBuffer<float>& loop, double sampleRate)
{
    if (loop.getNumChannels() != 2 || loop.getNumSamples() < 1)
        return {};

    juce::MemoryBlock bytes;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples()))
            return {};
    } // the writer completes the header as it goes
    return bytes;
}

} // namespace zelto
