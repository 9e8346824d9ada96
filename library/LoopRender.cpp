#include "LoopRender.h"

#include "MidiPatternFile.h"
#include "UserFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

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

// Renders one block of the copy and puts the kept channels into the loop at position mod the loop
// length; samples before position 0 (the copy's latency) are dropped. The first lap over the loop
// writes its samples, later laps add onto them, so the loop needs no clearing beforehand. Returns
// the peak of the kept channels in the block.
class LoopWriter
{
public:
    LoopWriter (juce::AudioProcessor& copy, juce::AudioBuffer<float>& loop, std::vector<int> kept, juce::int64 start)
        : copy_ (copy), loop_ (loop), kept_ (std::move (kept)), position_ (start)
    {
        block_.setSize (std::max (2, copy.getTotalNumOutputChannels()), kLoopBlockSamples);
    }

    float renderBlock (int n)
    {
        block_.setSize (block_.getNumChannels(), n, false, false, true);
        block_.clear();
        copy_.processBlock (block_, midi_);
        midi_.clear();

        const juce::int64 length = loop_.getNumSamples();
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
            for (size_t c = 0; c < kept_.size(); ++c)
            {
                const float* from = block_.getReadPointer (kept_[c]) + j;
                float* to = loop_.getWritePointer (int (c)) + at;
                if (position_ < length)
                    std::copy (from, from + run, to);
                else
                    juce::FloatVectorOperations::add (to, from, run);
            }
            j += run;
            position_ += run;
        }
        float peak = 0.0f;
        for (const int c : kept_)
            peak = std::max (peak, block_.getMagnitude (c, 0, n));
        return peak;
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
    std::vector<int> kept_; // the copy's channel for each channel of the loop
    juce::AudioBuffer<float> block_;
    juce::MidiBuffer midi_;
    juce::int64 position_;
};

// The copy's channels a loop keeps: the main pair, then the first channel of each voice bus when
// the copy plays on them. Prepares the copy for that layout.
std::vector<int> prepareCopy (juce::AudioProcessor& copy, double sampleRate)
{
    std::vector<int> kept { 0, 1 };
    if (copy.getBusCount (false) > 1 && copy.getBus (false, 1)->isEnabled())
    {
        copy.setRateAndBufferSizeDetails (sampleRate, kLoopBlockSamples);
        for (int b = 1; b < copy.getBusCount (false); ++b)
            kept.push_back (copy.getBus (false, b)->getChannelIndexInProcessBlockBuffer (0));
    }
    else
        copy.setPlayConfigDetails (0, 2, sampleRate, kLoopBlockSamples);
    copy.prepareToPlay (sampleRate, kLoopBlockSamples);
    return kept;
}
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

juce::AudioBuffer<float> renderLoop (juce::AudioProcessor& copy, Instrument& instrument, double sampleRate, double bpm,
                                     int bars, const std::atomic<bool>& cancel, const LoopProgress& progress)
{
    const juce::int64 numSamples = loopFrameCount (bars, bpm, sampleRate);
    if (! loopLengthAllowed (numSamples, sampleRate))
        return {};

    const auto kept = prepareCopy (copy, sampleRate);
    juce::AudioBuffer<float> loop;
    try
    {
        // not cleared: the render writes every sample (LoopWriter)
        loop.setSize (int (kept.size()), int (numSamples), false, false, false);
    }
    catch (const std::bad_alloc&)
    {
        copy.releaseResources();
        return {};
    }
    preferHugePages (loop);
    const int latency = std::max (0, copy.getLatencySamples());

    // The transport runs for exactly the loop's length: a step on the next loop's beat 1 (at sample
    // numSamples) must not fire, or beat 1 would sound twice once the tail is folded. The latency
    // samples still to come out of the copy are rendered in the tail.
    LoopWriter writer (copy, loop, kept, -juce::int64 (latency));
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
    instrument.stopRenderCopy (copy);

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

juce::String stemsFolderName (int bars, double bpm)
{
    return juce::String ("Zelto stems ") + juce::String (bars) + (bars == 1 ? " bar " : " bars ") + bpmText (bpm) + " BPM";
}

juce::String stemFileName (int stem, const juce::String& voiceName)
{
    return juce::String::formatted ("%02d ", stem) + (stem == 0 ? juce::String ("Main") : voiceName) + ".wav";
}

StemsWritten writeStems (const juce::AudioBuffer<float>& stems, double sampleRate, const juce::File& folder,
                         Instrument& instrument)
{
    StemsWritten result;
    const int voices = stems.getNumChannels() - 2;
    if (voices < 1 || stems.getNumSamples() < 1)
    {
        result.error = "Can't render";
        return result;
    }
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        result.error = "Can't write the file";
        return result;
    }

    // every file goes to a hidden one beside it first; they take their places once all are written
    struct Pending
    {
        juce::File part, target;
    };
    std::vector<Pending> pending;
    juce::Array<juce::File> stale;
    const auto dropPending = [&pending] {
        for (const auto& p : pending)
            p.part.deleteFile();
    };
    for (int stem = 0; stem <= voices; ++stem)
    {
        const int channel = stem == 0 ? 0 : stem + 1;
        const auto name = stemFileName (stem, stem == 0 ? juce::String() : instrument.voiceNameOf (stem - 1));
        if (stem > 0 && stems.getMagnitude (channel, 0, stems.getNumSamples()) == 0.0f)
        {
            result.silentVoices.add (instrument.voiceNameOf (stem - 1));
            stale.add (folder.getChildFile (name)); // an earlier export's stem of a voice silent now
            continue;
        }
        // a voice output is the same on both sides
        const float* sides[2] = { stems.getReadPointer (channel), stems.getReadPointer (stem == 0 ? 1 : channel) };
        const juce::AudioBuffer<float> pair (const_cast<float* const*> (sides), 2, stems.getNumSamples());
        const auto bytes = loopWavBytes (pair, sampleRate);
        const Pending p { folder.getChildFile ("." + name + ".part"), folder.getChildFile (name) };
        if (bytes.isEmpty() || ! p.part.replaceWithData (bytes.getData(), bytes.getSize()))
        {
            p.part.deleteFile();
            dropPending();
            result.error = "Can't write the file";
            return result;
        }
        pending.push_back (p);
    }
    for (const auto& p : pending)
    {
        if (! p.part.moveFileTo (p.target))
        {
            dropPending();
            result.error = "Can't write the file";
            return result;
        }
        result.files.add (p.target.getFileName());
    }
    for (const auto& file : stale)
        if (file.existsAsFile())
            file.deleteFile();
    return result;
}

} // namespace zelto
