#include "HostRateAdapter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace zelto
{

namespace
{
constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min() / 4;

std::int64_t floorDiv (std::int64_t num, std::int64_t den)
{
    const std::int64_t q = num / den;
    return q * den > num ? q - 1 : q;
}

std::int64_t ceilDiv (std::int64_t num, std::int64_t den)
{
    return -floorDiv (-num, den);
}

// Dot products of one coefficient row with two channels; eight partial sums so the loop vectorises
// and the sum does not depend on where a block starts.
inline void dotStereo (const float* c, const float* x, const float* y, int taps, float& outX, float& outY)
{
    float ax[8] = {}, ay[8] = {};
    for (int j = 0; j < taps; j += 8)
        for (int l = 0; l < 8; ++l)
        {
            ax[l] += c[j + l] * x[j + l];
            ay[l] += c[j + l] * y[j + l];
        }
    outX = ((ax[0] + ax[4]) + (ax[1] + ax[5])) + ((ax[2] + ax[6]) + (ax[3] + ax[7]));
    outY = ((ay[0] + ay[4]) + (ay[1] + ay[5])) + ((ay[2] + ay[6]) + (ay[3] + ay[7]));
}

// The same row with every voice of a padded frame at once.
template <int stride>
inline void dotFrames (const float* c, const float* frames, int taps, float* out)
{
    float acc[stride] = {};
    for (int j = 0; j < taps; ++j)
    {
        const float cj = c[j];
        const float* f = frames + j * stride;
        for (int v = 0; v < stride; ++v)
            acc[v] += cj * f[v];
    }
    std::copy (acc, acc + kVoiceCount, out);
}

class EngineSource final : public EngineRateSource
{
public:
    explicit EngineSource (DrumEngine& engine) : engine_ (engine) {}

    void render (float* left, float* right, float* frames, std::uint16_t separateMask, int n) override
    {
        if (frames != nullptr)
            engine_.renderStereoWithOutputs (left, right, frames, separateMask, n);
        else
            engine_.renderStereo (left, right, n);
    }

private:
    DrumEngine& engine_;
};
} // namespace

void HostRateAdapter::prepare (double hostRate)
{
    const double rate = std::isfinite (hostRate) ? std::clamp (hostRate, 1000.0, 1.0e6) : double (kEngineRate);
    hostRate_ = int (std::lround (rate));
    if (passthrough())
    {
        latency_ = 0;
        reset();
        return;
    }

    const std::int64_t g = std::gcd (std::int64_t (kEngineRate), std::int64_t (hostRate_));
    a_ = kEngineRate / g;
    b_ = hostRate_ / g;
    stepWhole_ = a_ / b_;
    stepPhase_ = a_ % b_;
    kernel_.build (a_, b_);
    taps_ = kernel_.taps();
    half_ = kernel_.halfWidth();
    // host sample i reaches half_ engine samples past (i - L) × a / b, and ceil ((i + 1) × a / b)
    // are rendered by then: L + 1 >= (half_ + 1) × b / a
    latency_ = int (ceilDiv ((half_ + 1) * b_, a_) - 1);

    const size_t capacity = size_t (taps_ + kRoom);
    left_.assign (capacity, 0.0f);
    right_.assign (capacity, 0.0f);
    frames_.assign (capacity * kFrameStride, 0.0f);
    row_.assign (size_t (taps_), 0.0f);
    reset();
}

void HostRateAdapter::reset()
{
    hostDone_ = rendered_ = 0;
    if (passthrough())
        return;
    const std::int64_t start = -std::int64_t (latency_) * a_;
    whole_ = floorDiv (start, b_);
    phase_ = start - whole_ * b_;
    // the history starts at host sample 0's first tap and holds silence up to engine sample 0
    base_ = whole_ - half_ + 1;
    written_ = int (-base_);
    std::fill (left_.begin(), left_.end(), 0.0f);
    std::fill (right_.begin(), right_.end(), 0.0f);
    std::fill (frames_.begin(), frames_.end(), 0.0f);
    lastSoundMain_ = lastSoundVoices_ = kLongAgo;
    voicesLive_ = false;
}

void HostRateAdapter::resetVoice (int voice)
{
    if (voice < 0 || voice >= kVoiceCount || passthrough())
        return;
    for (size_t i = size_t (voice); i < frames_.size(); i += kFrameStride)
        frames_[i] = 0.0f;
}

void HostRateAdapter::renderBatch (EngineRateSource& source, bool voices, std::uint16_t separateMask, int count)
{
    if (written_ + count > int (left_.size()))
    {
        // keep what the next host sample still reaches back to
        const int from = int (whole_ - half_ + 1 - base_);
        std::copy (left_.begin() + from, left_.begin() + written_, left_.begin());
        std::copy (right_.begin() + from, right_.begin() + written_, right_.begin());
        if (voicesLive_)
            std::copy (frames_.begin() + from * kFrameStride, frames_.begin() + written_ * kFrameStride, frames_.begin());
        base_ += from;
        written_ -= from;
    }

    source.render (batchLeft_, batchRight_, voices ? batchFrames_ : nullptr, separateMask, count);

    std::copy (batchLeft_, batchLeft_ + count, left_.begin() + written_);
    std::copy (batchRight_, batchRight_ + count, right_.begin() + written_);
    for (int j = count - 1; j >= 0; --j)
        if (batchLeft_[j] != 0.0f || batchRight_[j] != 0.0f)
        {
            lastSoundMain_ = rendered_ + j;
            break;
        }

    if (voices)
    {
        float* to = frames_.data() + written_ * kFrameStride;
        for (int j = 0; j < count; ++j)
        {
            const float* f = batchFrames_ + j * kVoiceCount;
            float* t = to + j * kFrameStride;
            bool sound = false;
            for (int v = 0; v < kVoiceCount; ++v)
            {
                t[v] = f[v];
                sound = sound || f[v] != 0.0f;
            }
            if (sound)
                lastSoundVoices_ = rendered_ + j;
        }
    }

    written_ += count;
    rendered_ += count;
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
    EngineSource source (engine);
    render (source, left, right, voiceFrames, separateMask, n);
}

void HostRateAdapter::render (EngineRateSource& source, float* left, float* right, float* voiceFrames, std::uint16_t separateMask, int n)
{
    if (n <= 0)
        return;
    if (passthrough())
    {
        source.render (left, right, voiceFrames, separateMask, n);
        return;
    }

    const bool voices = voiceFrames != nullptr;
    if (voices && ! voicesLive_)
    {
        // the voice frames were not converted since the last call with them: start from silence
        std::fill (frames_.begin(), frames_.end(), 0.0f);
        lastSoundVoices_ = kLongAgo;
    }
    voicesLive_ = voices;

    // the engine keeps pace with the host: by the end of this call it has rendered ceil (host × a / b)
    const std::int64_t target = ceilDiv ((hostDone_ + n) * a_, b_);
    auto next = [this] {
        whole_ += stepWhole_;
        phase_ += stepPhase_;
        if (phase_ >= b_)
        {
            phase_ -= b_;
            ++whole_;
        }
    };
    int h = 0;
    for (;;)
    {
        // every host sample whose taps are rendered
        for (; h < n && whole_ + half_ < rendered_; ++h)
        {
            const std::int64_t first = whole_ - half_ + 1;
            const int at = int (first - base_);
            const bool mainSilent = skipSilence_ && first > lastSoundMain_;
            const bool voicesSilent = skipSilence_ && first > lastSoundVoices_;
            const float* c = mainSilent && (! voices || voicesSilent) ? nullptr : kernel_.row (phase_, row_.data());
            if (mainSilent)
                left[h] = right[h] = 0.0f;
            else
                dotStereo (c, left_.data() + at, right_.data() + at, taps_, left[h], right[h]);
            if (voices)
            {
                float* out = voiceFrames + h * kVoiceCount;
                if (voicesSilent)
                    std::fill (out, out + kVoiceCount, 0.0f);
                else
                    dotFrames<kFrameStride> (c, frames_.data() + at * kFrameStride, taps_, out);
            }
            next();
        }
        if (rendered_ >= target)
            break;
        renderBatch (source, voices, separateMask, int (std::min<std::int64_t> (kBatch, target - rendered_)));
    }

    // unreachable while the latency covers the filter's reach; never leave the block unwritten
    for (; h < n; ++h)
    {
        left[h] = right[h] = 0.0f;
        if (voices)
            std::fill (voiceFrames + h * kVoiceCount, voiceFrames + (h + 1) * kVoiceCount, 0.0f);
        next();
    }
    hostDone_ += n;
}

} // namespace zelto
