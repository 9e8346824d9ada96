#pragma once

// The loop render: a render copy of the processor plays the pattern offline for a whole number of
// bars, and everything that rings on after the last bar (reverb and delay tails, long decays) is
// folded back onto the start, so the file loops without a gap or a click. The copy's latency is
// dropped, so beat 1 falls on sample 0.
//
// The "wav" action runs it on a worker thread; zelto-render runs it on its main thread. Both go
// through renderLoop below.
//
// Threads: renderLoop runs on whichever thread calls it and touches only the copy (the live
// instrument is used only to stop the copy's transport). cancel is read after every block.

#include "Instrument.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace zelto
{

constexpr int kLoopMinBars = 1;
constexpr int kLoopMaxBars = 16;
constexpr int kLoopBlockSamples = 512;
constexpr double kLoopMaxSeconds = 600.0;
constexpr double kLoopMaxTailSeconds = 30.0;
constexpr double kLoopSilenceSeconds = 0.5;   // the tail ends after this much silence
constexpr float kLoopSilentPeak = 1.0e-6f;
constexpr double kLoopDefaultSampleRate = 44100.0;

// Any requested bar count as rendered: below 2 is 1 bar, above 16 is 16.
int clampLoopBars (int bars);

// round(bars × 4 beats × 60 / bpm × sampleRate), halves away from zero; 0 for a tempo or rate that
// is not a positive finite number.
juce::int64 loopFrameCount (int bars, double bpm, double sampleRate);

// Whether a loop of that many frames is rendered at all (at least one frame, at most 600 s).
bool loopLengthAllowed (juce::int64 frames, double sampleRate);

// "Zelto loop 1 bar 120 BPM.wav", "Zelto loop 4 bars 98.6 BPM.wav".
juce::String loopFileName (int bars, double bpm);

// Frames rendered so far and the frames of the main pass (the tail comes on top of those).
using LoopProgress = std::function<void (juce::int64 done, juce::int64 mainPass)>;

// Prepares the copy at sampleRate, plays it for bars at bpm (exactly the loop's length), stops its
// transport through instrument.stopRenderCopy and renders the tail until the copy's latency is out and
// half a second of silence has followed (at most 30 s), then releases it. Returns the loop (2 channels, exactly loopFrameCount frames), or an empty buffer when
// the length is not allowed, the render was cancelled, or the loop could not be allocated.
// A copy made with voice outputs gives the stems in one pass: channels 0 and 1 the whole mix, then
// one channel per voice output in voice order (each voice output is the same on both its sides).
juce::AudioBuffer<float> renderLoop (juce::AudioProcessor& copy, Instrument& instrument, double sampleRate, double bpm,
                                     int bars, const std::atomic<bool>& cancel, const LoopProgress& progress = {});

// "Zelto stems 1 bar 120 BPM", "Zelto stems 4 bars 98.6 BPM": the folder the panel suggests.
juce::String stemsFolderName (int bars, double bpm);

// "00 Main.wav", "01 Bass Drum.wav" … "14 Metal Beat.wav": stem 0 is the whole mix, stem k voice k - 1.
juce::String stemFileName (int stem, const juce::String& voiceName);

// What a stems render wrote: the file names, and the voices left out because they never sound.
struct StemsWritten
{
    juce::String error; // "" when every file was written
    juce::StringArray files;
    juce::StringArray silentVoices;
};

// Writes a stems render (renderLoop of a copy with voice outputs) into folder, made when missing, as
// stereo loops in createWavWriter's format: all of them or, when one cannot be written, none. Files of
// the same names are replaced, and an earlier export's stems of the voices silent now are removed.
StemsWritten writeStems (const juce::AudioBuffer<float>& stems, double sampleRate, const juce::File& folder,
                         Instrument& instrument);

// The one WAV format of loops and renders: the rate, 2 channels, 32-bit float samples, no metadata.
// The writer takes the stream and completes the header when it is deleted; the stream must be able
// to seek back. nullptr (and the stream deleted) when no writer can be made.
std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate);

// Writes all of buffer's frames; false when the writer fails.
bool writeWavFrames (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& buffer);

// The loop as a WAV file in memory (createWavWriter's format). Empty when the writer cannot be
// made or fails.
juce::MemoryBlock loopWavBytes (const juce::AudioBuffer<float>& loop, double sampleRate);

} // namespace zelto
