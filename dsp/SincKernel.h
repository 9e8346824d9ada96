#pragma once

// The band-limiting kernel of the host-rate adapter: a Kaiser-windowed sinc, tabulated by phase.
//
// The host rate is given as the exact ratio engine : host = a : b (lowest terms). A host sample that
// falls at engine time n + p / b (n whole, 0 <= p < b) is the dot product of the taps() engine samples
// n - halfWidth() + 1 ... n + halfWidth() with row (p).
//
// Upsampling (b > a) keeps the engine's band: flat to 20 kHz, its images (from 24.1 kHz up) at least
// 90 dB down. Downsampling low-passes at the host's Nyquist frequency: flat to 0.45 × the host rate,
// everything above half the host rate at least 90 dB down, so nothing audible folds back.
//
// Where the rate ratio has few phases (every common rate) each phase has a row of its own; otherwise the
// rows are tabulated finely and the row between two neighbours interpolated.
//
// Threads: build() allocates (before processing); row() is for the audio thread and allocates nothing.

#include <cstdint>
#include <vector>

namespace zelto
{

class SincKernel
{
public:
    static constexpr int kTapAlign = 16; // taps() is a multiple of this, for the dot products

    void build (std::int64_t a, std::int64_t b);

    int taps() const { return taps_; }
    int halfWidth() const { return taps_ / 2; }

    // Coefficients for the phase p / b; scratch (taps() floats) holds an interpolated row.
    const float* row (std::int64_t p, float* scratch) const
    {
        if (exact_)
            return table_.data() + p * taps_;
        const std::int64_t scaled = p * rowsPerSample_;
        const std::int64_t q = scaled / b_;
        const float t = float (scaled - q * b_) / float (b_);
        const float* lo = table_.data() + q * taps_;
        const float* hi = lo + taps_;
        for (int d = 0; d < taps_; ++d)
            scratch[d] = lo[d] + (hi[d] - lo[d]) * t;
        return scratch;
    }

private:
    std::vector<float> table_;
    int taps_ = 0;
    std::int64_t b_ = 1;
    std::int64_t rowsPerSample_ = 1;
    bool exact_ = true;
};

} // namespace zelto
