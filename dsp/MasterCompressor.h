#pragma once

// Stereo-linked peak compressor with a soft knee and make-up gain, single precision.
// Amount c (0 .. 1): threshold 10 - 18c dB, ratio 2:1 rising to 5:1, make-up 2.2c + 6.6c² dB.

#include <cmath>

namespace zelto
{

struct MasterCompressor
{
    static constexpr float kMinAmount = 0.001f;
    static constexpr double kReleaseSeconds = 0.035; // detector
    static constexpr double kGainAttackSeconds = 0.003;
    static constexpr double kGainReleaseSeconds = 0.12;
    static constexpr float kKneeDb = 3.0f;
    static constexpr float kDbPerOctave = 6.0205999f; // 20 log10 (2): decibels from log2 and back with exp2

    float envelope;
    float gainDb;
    float detectorFall, attack, release; // per-sample coefficients

    void init (double fs)
    {
        detectorFall = float (std::exp (-1.0 / (kReleaseSeconds * fs)));
        attack = float (std::exp (-1.0 / (kGainAttackSeconds * fs)));
        release = float (std::exp (-1.0 / (kGainReleaseSeconds * fs)));
    }

    // Gain factor for this sample, from the linked peak of both channels.
    float gainFor (float peak, float amount)
    {
        envelope = peak > envelope ? peak : envelope * detectorFall;
        const float levelDb = envelope <= 1e-9f ? -120.0f : kDbPerOctave * std::log2 (envelope);
        const float over = levelDb - (10.0f - 18.0f * amount);
        const float slope = 1.0f - 1.0f / (3.0f * amount + 2.0f);
        float target = 0.0f;
        if (over >= kKneeDb)
            target = -over * slope;
        else if (over > -kKneeDb)
            target = -(over + kKneeDb) * (over + kKneeDb) / 12.0f * slope;
        const float coefficient = target < gainDb ? attack : release;
        gainDb = target + (gainDb - target) * coefficient;
        return std::exp2 ((gainDb + 2.2f * amount + 6.6f * amount * amount) / kDbPerOctave);
    }
};

} // namespace zelto
