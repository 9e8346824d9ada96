#include "HostRateAdapter.h"

#include <algorithm>
#include <cmath>

namespace zelto
{

void HostRateAdapter::prepare (double hostRate)
{
    // below 1 kHz one host sample would need more than a batch of engine samples
    hostRate_ = std::clamp (hostRate, 1000.0, 1.0e6);
    step_ = double (kEngineRate) / hostRate_;
    reset();
}

void HostRateAdapter::reset()
{
    phase_ = 1.0 - step_;
    std::fill (std::begin (prev_), std::end (prev_), 0.0f);
    std::fill (std::begin (cur_), std::end (cur_), 0.0f);
}

void HostRateAdapter::resetVoice (int voice)
{
    if (voice >= 0 && voice < kVoiceCount)
        prev_[2 + voice] = cur_[2 + voice] = 0.0f;
}

int HostRateAdapter::latencySamples() const
{
    return passthrough() ? 0 : int (std::ceil (hostRate_ / double (kEngineRate)));
}

// How many host samples from `first` can be made from at most one batch of engine samples.
int HostRateAdapter::plan (int first, int n, int& engineSamples) const
{
    double p = phase_;
    engineSamples = 0;
    int h = first;
    for (; h < n; ++h)
    {
        double q = p + step_;
        int needed = 0;
        while (q >= 1.0)
        {
            q -= 1.0;
            ++needed;
        }
        if (engineSamples + needed > kBatch)
            break;
        engineSamples += needed;
        p = q;
    }
    return h;
}

void HostRateAdapter::render (DrumEngine& engine, float* left, float* right, float* voiceFrames, std::uint16_t separateMask, int n)
{
    if (passthrough())
    {
        if (voiceFrames != nullptr)
            engine.renderStereoWithOutputs (left, right, voiceFrames, separateMask, n);
        else
            engine.renderStereo (left, right, n);
        return;
    }

    const int channels = voiceFrames != nullptr ? 2 + kVoiceCount : 2;
    for (int first = 0; first < n;)
    {
        int engineSamples = 0;
        const int end = plan (first, n, engineSamples);
        if (engineSamples > 0)
        {
            if (voiceFrames != nullptr)
                engine.renderStereoWithOutputs (left_, right_, frames_, separateMask, engineSamples);
            else
                engine.renderStereo (left_, right_, engineSamples);
        }

        int e = 0;
        for (int h = first; h < end; ++h)
        {
            phase_ += step_;
            while (phase_ >= 1.0)
            {
                phase_ -= 1.0;
                std::copy (cur_, cur_ + channels, prev_);
                cur_[0] = left_[e];
                cur_[1] = right_[e];
                if (voiceFrames != nullptr)
                    std::copy (frames_ + e * kVoiceCount, frames_ + (e + 1) * kVoiceCount, cur_ + 2);
                ++e;
            }
            const float p = float (phase_);
            left[h] = prev_[0] + (cur_[0] - prev_[0]) * p;
            right[h] = prev_[1] + (cur_[1] - prev_[1]) * p;
            if (voiceFrames != nullptr)
                for (int v = 0; v < kVoiceCount; ++v)
                    voiceFrames[h * kVoiceCount + v] = prev_[2 + v] + (cur_[2 + v] - prev_[2 + v]) * p;
        }
        first = end;
    }
}

} // namespace zelto
