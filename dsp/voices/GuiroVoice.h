#pragma once

// Guiro: a train of alternating clicks at twice the scrape rate (154 .. 250 per second) under a
// peak-hold envelope, shaped by a narrow band-pass. The tune moves the filters, never the rate.

#include "PeakEnvelope.h"

namespace zelto
{

struct GuiroVoice
{
    static constexpr double kBandPassHz = 6125.876615797691;
    static constexpr double kBandPassQ = 9.0;
    static constexpr double kHighPassHz = 1200.0;
    static constexpr double kPeak = 1.5;
    static constexpr double kDecayFloorSeconds = 0.005;
    static constexpr double kSlowestScrapeHz = 77.0;
    static constexpr double kScrapeRangeHz = 48.0; // up to 125 Hz
    static constexpr double kUpClick = 1.0;        // phase passes the middle
    static constexpr double kDownClick = -0.85;    // phase wraps

    double fs;
    Exciter exciter;
    PeakEnvelope envelope;
    BandPass band;
    OnePoleHighPass output;
    double phase, increment;
    int upperHalf;

    void init (double sampleRate)
    {
        fs = sampleRate;
        exciter.init (fs);
    }

    void strike (double ratio, double decaySeconds, double b, double rate)
    {
        const double r = clampRatio (ratio);
        output.setCorner (kHighPassHz * r, fs);
        output.clear();
        band.design (kBandPassHz * r, kBandPassQ, fs);
        envelope.setDecay (decaySeconds, kDecayFloorSeconds, fs);
        exciter.arm (0.4 + 0.6 * b);
        const double scrapeHz = rate < 0.0 ? kSlowestScrapeHz : kSlowestScrapeHz + kScrapeRangeHz * std::fmin (rate, 1.0);
        increment = scrapeHz / fs;
    }

    double tick()
    {
        envelope.charge (exciter.tick(), kPeak);
        const double e = envelope.value;
        envelope.decay();

        phase += increment;
        if (phase >= 1.0)
            phase -= 1.0;
        const int h = phase >= 0.5 ? 1 : 0;
        double impulse = 0.0;
        if (h != upperHalf)
            impulse = h == 1 ? kUpClick : kDownClick;
        upperHalf = h;

        return output.process (band.process (impulse * e));
    }

    bool sounding() const { return envelope.sounding(); }
};

} // namespace zelto
