#include "HostRateAdapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Dot products of one coefficient row (taps a multiple of 16) with one or two channels: four lanes
// at a time and four sums per channel, so that the additions do not wait on each other. The order of
// the sums is fixed, so a sample does not depend on where a block starts.
using Lanes = float __attribute__ ((vector_size (16)));
// the same lanes read straight from float arrays: any alignment, aliasing the floats
using LanesAt = float __attribute__ ((vector_size (16), aligned (4), may_alias));

inline const LanesAt& at (const float* p)
{
    return *reinterpret_cast<const LanesAt*> (p);
}

inline float total (const Lanes& v)
{
    return (v[0] + v[2]) + (v[1] + v[3]);
}

inline float dot (const float* c, const float* x, int taps)
{
    Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int j = 0; j < taps; j += 16)
    {
        a0 += at (c + j) * at (x + j);
        a1 += at (c + j + 4) * at (x + j + 4);
        a2 += at (c + j + 8) * at (x + j + 8);
        a3 += at (c + j + 12) * at (x + j + 12);
    }
    const Lanes sum = (a0 + a1) + (a2 + a3);
    return total (sum);
}

inline void dotStereo (const float* c, const float* x, const float* y, int taps, float* outX, float* outY)
{
    Lanes x0 = {}, x1 = {}, x2 = {}, x3 = {}, y0 = {}, y1 = {}, y2 = {}, y3 = {};
    for (int j = 0; j < taps; j += 16)
    {
        const Lanes c0 = at (c + j), c1 = at (c + j + 4), c2 = at (c + j + 8), c3 = at (c + j + 12);
        x0 += c0 * at (x + j);
        x1 += c1 * at (x + j + 4);
        x2 += c2 * at (x + j + 8);
        x3 += c3 * at (x + j + 12);
        y0 += c0 * at (y + j);
        y1 += c1 * at (y + j + 4);
        y2 += c2 * at (y + j + 8);
        y3 += c3 * at (y + j + 12);
    }
    const Lanes sumX = (x0 + x1) + (x2 + x3), sumY = (y0 + y1) + (y2 + y3);
    *outX = total (sumX);
    *outY = total (sumY);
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

    capacity_ = taps_ + kRoom;
    left_.assign (size_t (capacity_), 0.0f);
    right_.assign (size_t (capacity_), 0.0f);
    voices_.assign (size_t (capacity_) * kVoiceCount, 0.0f);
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
    std::fill (voices_.begin(), voices_.end(), 0.0f);
    lastSoundMain_ = kLongAgo;
    std::fill (std::begin (lastSoundVoice_), std::end (lastSoundVoice_), kLongAgo);
    voicesLive_ = false;
}

bool HostRateAdapter::silent() const
{
    if (passthrough())
        return true;
    std::int64_t lastSound = lastSoundMain_;
    for (const auto voice : lastSoundVoice_)
        lastSound = std::max (lastSound, voice);
    return whole_ - half_ + 1 > lastSound;
}

void HostRateAdapter::resetVoice (int voice)
{
    if (voice < 0 || voice >= kVoiceCount || passthrough())
        return;
    const auto from = voices_.begin() + std::ptrdiff_t (voice) * capacity_;
    std::fill (from, from + capacity_, 0.0f);
}

void HostRateAdapter::renderBatch (EngineRateSource& source, bool voices, std::uint16_t separateMask, int count)
{
    if (written_ + count > capacity_)
    {
        // keep what the next host sample still reaches back to
        const int from = int (whole_ - half_ + 1 - base_);
        std::copy (left_.begin() + from, left_.begin() + written_, left_.begin());
        std::copy (right_.begin() + from, right_.begin() + written_, right_.begin());
        if (voicesLive_)
            for (int v = 0; v < kVoiceCount; ++v)
            {
                const auto history = voices_.begin() + std::ptrdiff_t (v) * capacity_;
                std::copy (history + from, history + written_, history);
            }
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
        for (int v = 0; v < kVoiceCount; ++v)
        {
            float* to = voices_.data() + std::ptrdiff_t (v) * capacity_ + written_;
            for (int j = 0; j < count; ++j)
            {
                to[j] = batchFrames_[j * kVoiceCount + v];
                if (to[j] != 0.0f)
                    lastSoundVoice_[v] = rendered_ + j;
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
    const unsigned convertedVoices = separateMask & kAllVoicesMask;
    if (voices && ! voicesLive_)
    {
        // the voice frames were not converted since the last call with them: start from silence
        std::fill (voices_.begin(), voices_.end(), 0.0f);
        std::fill (std::begin (lastSoundVoice_), std::end (lastSoundVoice_), kLongAgo);
    }
    voicesLive_ = voices;

    // the engine keeps pace with the host: by the end of this call it has rendered ceil (host × a / b)
    const std::int64_t target = ceilDiv ((hostDone_ + n) * a_, b_);
    // the host position in locals while the loops run (the output stores could alias the members)
    std::int64_t whole = whole_, phase = phase_;
    const std::int64_t stepWhole = stepWhole_, stepPhase = stepPhase_, a = a_, b = b_, half = half_;
    auto next = [&] {
        whole += stepWhole;
        phase += stepPhase;
        if (phase >= b)
        {
            phase -= b;
            ++whole;
        }
    };
    int h = 0;
    for (;;)
    {
        // the last engine sample with sound on a channel being converted
        std::int64_t lastSound = lastSoundMain_;
        if (voices)
            for (int v = 0; v < kVoiceCount; ++v)
                if ((convertedVoices >> v) & 1u)
                    lastSound = std::max (lastSound, lastSoundVoice_[v]);

        const std::int64_t rendered = rendered_;
        if (skipSilence_ && whole - half + 1 > lastSound)
        {
            // Every tap of every channel holds silence until the next batch: exactly zero. Counted at
            // once: in steps of 1/b engine sample the position moves by a per host sample, and a host
            // sample's taps are all rendered while its position lies below (rendered - half) * b.
            const std::int64_t position = whole * b + phase, limit = (rendered - half) * b;
            const std::int64_t count = position < limit ? std::min<std::int64_t> (ceilDiv (limit - position, a), n - h) : 0;
            if (count > 0)
            {
                std::fill (left + h, left + h + count, 0.0f);
                std::fill (right + h, right + h + count, 0.0f);
                if (voices)
                    std::fill (voiceFrames + h * kVoiceCount, voiceFrames + (h + int (count)) * kVoiceCount, 0.0f);
                whole = floorDiv (position + count * a, b);
                phase = position + count * a - whole * b;
                h += int (count);
            }
        }

        // every host sample whose taps are rendered
        for (; h < n && whole + half < rendered; ++h)
        {
            const std::int64_t first = whole - half + 1;
            const int at = int (first - base_);
            // a channel whose taps all hold silence gives exactly zero: skip its dot product
            const bool mainSounds = ! skipSilence_ || first <= lastSoundMain_;
            unsigned sounding = 0;
            if (voices)
                for (int v = 0; v < kVoiceCount; ++v)
                    if (((convertedVoices >> v) & 1u) && (! skipSilence_ || first <= lastSoundVoice_[v]))
                        sounding |= 1u << v;
            const float* c = mainSounds || sounding != 0 ? kernel_.row (phase, row_.data()) : nullptr;
            if (mainSounds)
                dotStereo (c, left_.data() + at, right_.data() + at, taps_, left + h, right + h);
            else
                left[h] = right[h] = 0.0f;
            if (voices)
            {
                float* out = voiceFrames + h * kVoiceCount;
                for (int v = 0; v < kVoiceCount; ++v)
                    out[v] = (sounding >> v) & 1u ? dot (c, voices_.data() + std::ptrdiff_t (v) * capacity_ + at, taps_) : 0.0f;
            }
            next();
        }
        if (rendered_ >= target)
            break;
        whole_ = whole;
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
    whole_ = whole;
    phase_ = phase;
    hostDone_ += n;
}

} // namespace zelto
