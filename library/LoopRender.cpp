#include "LoopRender.h"

#include "MidiPatternFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace zelto
{

namespace
{
constexpr int kBeatsPerBar = 4;

// A loop is megabytes of fresh memory, each page written first by the render: in huge pages that
// is a handful of page faults instead of thousands, which on some systems cost as much as the
// sound. Only a hint; the memory works the same without it.
void preferHugePages ([[maybe_unused]] juce::AudioBuffer<float>& buffer)
{
#if JUCE_LINUX && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t (2) << 20;
    // the channels lie one after the other in one allocation
    const auto first = reinterpret_cast<std::uintptr_t> (buffer.getWritePointer (0));
    const auto last = reinterpret_cast<std::uintptr_t> (buffer.getWritePointer (buffer.getNumChannels() - 1) + buffer.getNumSamples());
    const auto begin = (first + kHuge - 1) & ~(kHuge - 1);
    const auto end = last & ~(kHuge - 1);
    if (end > begin)
        ::madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Renders one block of the copy and puts it into the loop at position mod the loop length; samples
// before position 0 (the copy's latency) are dropped. The first lap over the loop writes its
// samples, later laps add onto them, so the loop needs no clearing beforehand. Returns the block's
// peak.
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
        for (int j = 0; j < n;)
        {
            if (position_ < 0)
            {
                const auto skip = int (std::min<juce::int64> (-position_, n - j));
                j += skip;
                position_ += skip;
                continue;
            }
            // a run up to the end of the block or the end of the loop, whichever comes first
            const auto at = int (position_ % length);
            const int run = int (std::min<juce::int64> (n - j, length - at));
            if (position_ < length)
            {
                std::copy (left + j, left + j + run, loopLeft + at);
                std::copy (right + j, right + j + run, loopRight + at);
            }
            else
            {
                juce::FloatVectorOperations::add (loopLeft + at, left + j, run);
                juce::FloatVectorOperations::add (loopRight + at, right + j, run);
            }
            j += run;
            position_ += run;
        }
        return std::max (block_.getMagnitude (0, 0, n), block_.getMagnitude (1, 0, n));
    }

    juce::int64 position() const { return position_; }

    // Silence where the first lap has not come yet (a latency longer than the longest tail).
    void finish()
    {
        const auto written = int (std::clamp<juce::int64> (position_, 0, loop_.getNumSamples()));
        loop_.clear (written, loop_.getNumSamples() - written);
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
        // not cleared: the render writes every sample (LoopWriter)
        loop.setSize (2, int (numSamples), false, false, false);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    preferHugePages (loop);

    copy.setPlayConfigDetails (0, 2, sampleRate, kLoopBlockSamples);
    copy.prepareToPlay (sampleRate, kLoopBlockSamples);
    const int latency = std::max (0, copy.getLatencySamples());

    // The transport runs for exactly the loop's length: a step on the next loop's beat 1 (at sample
    // numSamples) must not fire, or beat 1 would sound twice once the tail is folded. The latency
    // samples still to come out of the copy are rendered in the tail.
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
    // however long the latency, silence counts as the end only once all of the main pass is out
    while ((silent < silenceNeeded || writer.position() < numSamples) && tail < maxTail)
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
    writer.finish();
    return loop;
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate)
{
    if (stream == nullptr)
        return nullptr;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}

bool writeWavFrames (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& buffer)
{
    // in pieces: the writer converts through a scratch block as large as what it is handed at once
    constexpr int kPieceFrames = 16384;
    for (int start = 0; start < buffer.getNumSamples(); start += kPieceFrames)
        if (! writer.writeFromAudioSampleBuffer (buffer, start, std::min (kPieceFrames, buffer.getNumSamples() - start)))
            return false;
    return true;
}

juce::MemoryBlock loopWavBytes (const juce::AudioBuffer<float>& loop, double sampleRate)
{
    if (loop.getNumChannels() != 2 || loop.getNumSamples() < 1)
        return {};

    juce::MemoryBlock bytes;
    // the header and the samples: the stream need not grow on the way
    bytes.ensureSize (size_t (loop.getNumSamples()) * 8 + 1024);
    {
        auto writer = createWavWriter (std::make_unique<juce::MemoryOutputStream> (bytes, false), sampleRate);
        if (writer == nullptr || ! writeWavFrames (*writer, loop))
            return {};
    } // the writer completes the header as it goes
    return bytes;
}

} // namespace zelto
