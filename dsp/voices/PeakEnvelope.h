#pragma once

// Peak-hold amplitude envelope charged by the exciter's knee, then decaying exponentially.

#include "Primitives.h"

namespace zelto
{

struct PeakEnvelope
{
    static constexpr double kSounding = 0.00001;

    double value;
    double coefficient;

    void setDecay (double seconds, double floorSeconds, double fs)
    {
        coefficient = decayCoefficient (std::fmax (seconds, floorSeconds), fs);
    }

    void charge (double k, double peakFactor)
    {
        if (k > 0.0 && peakFactor * k > value)
            value = peakFactor * k;
    }

    void decay() { value *= coefficient; }
    bool sounding() const { return value > kSounding; }
};

} // namespace zelto
