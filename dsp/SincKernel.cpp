#include "SincKernel.h"

#include <algorithm>
#include <cmath>

namespace zelto
{

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Kaiser window shape for about 93 dB of stopband; the half-widths below give that stopband a
// transition band of 0.093 (upsampling: 20 to 24.1 kHz around the engine's Nyquist frequency) and
// 0.05 (downsampling: 0.45 to 0.5 of the host rate) of the slower rate.
constexpr double kBeta = 9.3;
constexpr double kUpHalfWidth = 32.0;   // engine samples
constexpr double kDownHalfWidth = 60.0; // host samples
constexpr double kDownCutoff = 0.475;   // of the host rate: mid-way between passband and Nyquist

// Rows tabulated per sample of the slower rate when phases are interpolated: enough to keep the
// interpolation error well under the stopband.
constexpr double kRowsPerSlowSample = 768.0;
// Largest table (floats) for one row per exact phase.
constexpr std::int64_t kExactTableLimit = 1 << 20;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64 && term > 1e-12 * sum; ++k)
    {
        const double h = x / (2.0 * k);
        term *= h * h;
        sum += term;
    }
    return sum;
}
} // namespace

void SincKernel::build (std::int64_t a, std::int64_t b)
{
    // The low-pass is designed at the slower of the two rates; stretch is how many engine samples one
    // sample of that rate spans.
    const bool down = a > b;
    const double stretch = down ? double (a) / double (b) : 1.0;
    const double cutoff = down ? kDownCutoff : 0.5; // cycles per sample of the slower rate
    const double halfWidth = down ? kDownHalfWidth : kUpHalfWidth;
    const double reach = halfWidth * stretch; // engine samples either side
    const int half = (int (std::ceil (reach)) + kTapAlign / 2 - 1) / (kTapAlign / 2) * (kTapAlign / 2);
    taps_ = 2 * half;
    b_ = b;

    const double windowNorm = 1.0 / besselI0 (kBeta);
    auto kernel = [&] (double x) {
        const double u = x / stretch;
        if (std::fabs (u) >= halfWidth)
            return 0.0;
        const double r = u / halfWidth;
        const double window = besselI0 (kBeta * std::sqrt (1.0 - r * r)) * windowNorm;
        const double arg = 2.0 * cutoff * u;
        const double sinc = arg == 0.0 ? 1.0 : std::sin (kPi * arg) / (kPi * arg);
        return 2.0 * cutoff * sinc * window;
    };

    exact_ = b * taps_ <= kExactTableLimit;
    rowsPerSample_ = exact_ ? b : std::max<std::int64_t> (16, std::int64_t (std::ceil (kRowsPerSlowSample / stretch)));
    const std::int64_t rows = exact_ ? b : rowsPerSample_ + 1; // the last row is phase 1
    table_.assign (size_t (rows * taps_), 0.0f);
    std::vector<double> row (static_cast<size_t> (taps_));
    for (std::int64_t q = 0; q < rows; ++q)
    {
        const double phase = double (q) / double (rowsPerSample_);
        double sum = 0.0;
        for (int d = 0; d < taps_; ++d)
        {
            row[size_t (d)] = kernel (phase + double (half - 1 - d));
            sum += row[size_t (d)];
        }
        // every phase passes DC at exactly unit gain
        for (int d = 0; d < taps_; ++d)
            table_[size_t (q * taps_ + d)] = float (row[size_t (d)] / sum);
    }
}

} // namespace zelto
