/*
 * Renders a DrumEngine into vectors and answers simple questions about the samples. Each render
 * call advances the engine it is given, so consecutive calls yield consecutive stretches of sound.
 */
#pragma once

// Small helpers for tests that drive a DrumEngine directly.

#include "DrumEngine.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::test
{

struct StereoTake
{
    std::vector<float> left, right;
};

inline StereoTake renderStereo (DrumEngine& engine, int n)
{
    StereoTake t { std::vector<float> (size_t (n)), std::vector<float> (size_t (n)) };
    engine.renderStereo (t.left.data(), t.right.data(), n);
    return t;
}

// Post-strip signal of one voice (renderMono's voice frames: no pan, no master volume).
inline std::vector<float> renderVoice (DrumEngine& engine, int voice, int n)
{
    const auto count = static_cast<size_t> (n);
    std::vector<float> mono (count), frames (count * kVoiceCount), out (count);
    // The voice frames are interleaved, kVoiceCount floats per sample, so voice v of sample i is
    // at i * kVoiceCount + v.
    engine.renderMono (mono.data(), frames.data(), n);
    for (int i = 0; i < n; ++i)
        out[size_t (i)] = frames[size_t (i) * kVoiceCount + size_t (voice)];
    return out;
}

inline float peakOf (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    // The range is half-open and cut at the end of the vector. An empty range gives 0, and fmax
    // passes over NaN samples.
    for (size_t i = from; i < x.size() && i < to; ++i)
        p = std::fmax (p, std::fabs (x[i]));
    return p;
}

inline bool allZero (const std::vector<float>& x, size_t from = 0)
{
    for (size_t i = from; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}

inline void set (DrumEngine& engine, const char* id, const char* value)
{
    // Throwing ends the test at a rejected setting, instead of letting it measure an engine set up
    // differently.
    if (! engine.setParameter (id, value))
        throw std::runtime_error (std::string ("rejected ") + id);
}

} // namespace zelto::test
