#pragma once

// Runs the 44100 Hz engine at any host rate by linear interpolation.
//
// A phase advances by 44100 / H per host sample; each time it passes 1 one more engine sample is
// rendered, and the host sample is prev + (cur - prev) × phase, for both channels and every voice frame.
// Engine samples are rendered in batches of up to 64, never ahead of the host samples that need them,
// so triggers made between calls land on the same engine sample as without batching.
//
// Threads: owned and used by the audio thread together with its engine; allocates nothing.

#include "DrumEngine.h"

namespace zelto
{

class HostRateAdapter
{
public:
    static constexpr int kBatch = 64;

    void prepare (double hostRate);
    void reset();

    // Forgets the interpolation memory of one voice frame (its separate output was just switched on).
    void resetVoice (int voice);

    bool passthrough() const { return hostRate_ == double (kEngineRate); }
    // Reported latency in host samples: ceil (H / 44100) when resampling, else 0.
    int latencySamples() const;

    // voiceFrames: n frames of 14 floats, or nullptr for the main mix only.
    void render (DrumEngine& engine, float* left, float* right, float* voiceFrames, std::uint16_t separateMask, int n);

private:
    int plan (int first, int n, int& engineSamples) const;

    double hostRate_ = kEngineRate;
    double step_ = 1.0;
    double phase_ = 0.0;
    float prev_[2 + kVoiceCount] = {};
    float cur_[2 + kVoiceCount] = {};
    float left_[kBatch] = {}, right_[kBatch] = {};
    float frames_[kBatch * kVoiceCount] = {};
};

} // namespace zelto
