#pragma once

// Rim shot and claves: a short band-pass ring after a fixed high-pass.

#include "Primitives.h"

namespace zelto
{

struct ClickPreset
{
    double baseHz;
    double outputHighPassHz; // fixed, whatever the tune
};

constexpr ClickPreset kRimShotPreset { 1480.0, 900.0 };
constexpr ClickPreset kClavesPreset { 2630.0, 1400.0 };

struct ClickVoice
{
    static constexpr double kDrive = 6.0;
    static constexpr double kSounding = 0.000001;

    const ClickPreset* preset;
    double fs;
    Exciter exciter;
    BandPass ring;
    OnePoleHighPass output;
    double fc, decay;
    double lastRing, ringBeforeLast;

    void init (const ClickPreset& p, double sampleRate)
    {
        preset = &p;
        fs = sampleRate;
        exciter.init (fs);
        output.setCorner (p.outputHighPassHz, fs);
    }

    void strike (double ratio, double decaySeconds, double b)
    {
        fc = clampRatio (ratio) * preset->baseHz;
        decay = decaySeconds;
        ring.design (fc, ringQ (fc, decay), fs);
        exciter.arm (0.4 + 0.6 * b);
    }

    double tick()
    {
        ringBeforeLast = lastRing;
        lastRing = ring.process (kDrive * exciter.tick());
        return output.process (lastRing);
    }

    // two samples, so a zero crossing does not cut off the ring
    bool sounding() const { return std::fabs (lastRing) > kSounding || std::fabs (ringBeforeLast) > kSounding; }
};

} // namespace zelto
