#pragma once

// Runs the 44100 Hz engine at any host rate through a band-limited (windowed-sinc) converter: flat
// to 20 kHz when upsampling, to 0.45 × the host rate when downsampling, with images and aliases about
// 90 dB down (see SincKernel).
//
// Timing, counted from reset(): the engine keeps pace with the host. Once h host samples are out,
// exactly ceil (h × 44100 / H) engine samples have been rendered, however the calls were split, so a
// trigger made between calls before host sample h lands on engine sample ceil (h × 44100 / H). Host
// sample i is the engine signal at engine time (i - latencySamples()) × 44100 / H: what the engine
// plays at engine time t comes out at host time t × H / 44100 + latencySamples(), so a hit triggered
// at host sample h sounds less than one engine sample after h + latencySamples(). The latency is the
// smallest whole number of host samples that lets the converter see every engine sample it needs
// (about 0.74 ms upsampling, 60 host samples downsampling).
//
// At exactly 44100 Hz the engine renders straight into the host buffers (no filter, no latency).
// Host rates are taken to the nearest Hz, within 1 kHz ... 1 MHz.
//
// While the engine's output has been exactly zero for the whole filter length the converter writes
// zeros without filtering, until the engine makes sound again; the output is the same either way.
//
// Threads: prepare() allocates and runs before processing (message thread, or the audio thread before
// its first render); everything else belongs to the audio thread together with its engine and
// allocates nothing.

#include "DrumEngine.h"
#include "SincKernel.h"

#include <cstdint>
#include <vector>

namespace zelto
{

// 44100 Hz audio for the adapter, rendered in batches: stereo, and with voice frames when frames is
// not null (n frames of kVoiceCount floats; separateMask as for DrumEngine::renderStereoWithOutputs).
class EngineRateSource
{
public:
    virtual ~EngineRateSource() = default;
    virtual void render (float* left, float* right, float* frames, std::uint16_t separateMask, int n) = 0;
};

class HostRateAdapter
{
public:
    static constexpr int kBatch = 64; // engine samples rendered at a time

    void prepare (double hostRate);
    void reset();

    // Forgets the filter memory of one voice frame (its separate output was just switched on).
    void resetVoice (int voice);

    bool passthrough() const { return hostRate_ == kEngineRate; }
    // Every channel's filter holds only silence: a reset now changes nothing that is heard.
    bool silent() const;
    // Host samples between the engine and the host output (see above); 0 at 44100 Hz.
    int latencySamples() const { return latency_; }

    // voiceFrames: n frames of 14 floats, or nullptr for the main mix only. Only the voices in
    // separateMask are converted (the ones a separate output plays); the others are left at zero
    // (at 44100 Hz the engine writes them all).
    void render (DrumEngine& engine, float* left, float* right, float* voiceFrames, std::uint16_t separateMask, int n);
    void render (EngineRateSource& source, float* left, float* right, float* voiceFrames, std::uint16_t separateMask, int n);

    // On by default; off converts every sample (for tests and benchmarks that compare the two).
    void setSilenceSkip (bool on) { skipSilence_ = on; }

private:
    static constexpr int kRoom = 1024; // engine samples of history beyond the filter length

    void renderBatch (EngineRateSource& source, bool voices, std::uint16_t separateMask, int count);

    int hostRate_ = kEngineRate;
    std::int64_t a_ = 1, b_ = 1; // engine : host in lowest terms
    std::int64_t stepWhole_ = 1, stepPhase_ = 0;
    int latency_ = 0;
    SincKernel kernel_;
    int taps_ = 0, half_ = 0;
    bool skipSilence_ = true;

    // position of the next host sample in engine time: whole_ + phase_ / b_
    std::int64_t whole_ = 0, phase_ = 0;
    std::int64_t hostDone_ = 0, rendered_ = 0; // samples since reset()

    // history of every channel: engine sample k sits at index k - base_; written_ is the index after
    // the last one; voice v's history starts at voices_[v × capacity_]
    std::vector<float> left_, right_, voices_;
    int capacity_ = 0;
    std::int64_t base_ = 0;
    int written_ = 0;
    // the last engine sample that was not zero, per channel
    std::int64_t lastSoundMain_ = 0, lastSoundVoice_[kVoiceCount] = {};
    bool voicesLive_ = false;

    std::vector<float> row_;
    float batchLeft_[kBatch] = {}, batchRight_[kBatch] = {};
    float batchFrames_[kBatch * kVoiceCount] = {};
};

} // namespace zelto
