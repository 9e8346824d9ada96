#pragma once

// Snare drum: a membrane body plus a high-passed noise burst, mixed by the snappy control.

#include "Primitives.h"

namespace zelto
{

struct SnareVoice
{
    static constexpr double kBaseHz = 340.0;
    static constexpr double kDrive = 4.0;
    static constexpr double kMinQ = 1.0645812948447542;
    static constexpr double kNoiseHz = 2400.0;
    static constexpr double kNoiseDecayShare = 0.45; // the rattle dies faster than the body
    static constexpr double kNoisePeak = 1.7;
    static constexpr double kSounding = 0.000001;
    static constexpr double kNoiseSounding = 0.00001;

    double fs;
    Exciter exciter;
    BandPass body;
    OnePoleHighPass noiseFilter;
    double fc, decay, norm;
    double lastBody, bodyBeforeLast;
    double envelope, envelopeCoefficient;
    double snappy; // 0 .. 1.1

    void init (double sampleRate)
    {
        fs = sampleRate;
        exciter.init (fs);
        noiseFilter.setCorner (kNoiseHz, fs);
    }

    void strike (double ratio, double decaySeconds, double b, double snappyRaw)
    {
        fc = clampRatio (ratio) * kBaseHz;
        decay = decaySeconds;
        const double q = std::fmax (ringQ (fc, decay), kMinQ);
        norm = q / kMinQ;
        body.design (fc, q, fs);
        const double noiseDecay = std::fmax (kNoiseDecayShare * decay, 0.002);
        envelopeCoefficient = decayCoefficient (noiseDecay, fs);
        const double s = snappyRaw / 127.0;
        snappy = (s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s)) * 2.0 * 0.55;
        exciter.arm (0.45 + 0.55 * b);
    }

    // Up to n ticks while the activity test passes, each output written as float; returns the
    // number of ticks. The soft limit feeds nothing back, so it runs over the whole run at once.
    int render (const double* noise, float* out, int n)
    {
        bool lastLoud = std::fabs (lastBody) > kSounding;
        bool beforeLastLoud = std::fabs (bodyBeforeLast) > kSounding;
        double r[kMaxBlock], rattle[kMaxBlock];
        int i = 0;
        for (; i < n; ++i)
        {
            if (! (exciter.count > 0 || lastLoud || beforeLastLoud || envelope > kNoiseSounding))
                break;
            const double k = exciter.tick();
            r[i] = norm * body.process (kDrive * k);
            beforeLastLoud = lastLoud;
            lastLoud = softLimitExceeds (r[i], kSounding);

            if (k > 0.0 && kNoisePeak * k > envelope)
                envelope = kNoisePeak * k;
            rattle[i] = noiseFilter.process (noise[i] * envelope);
            envelope *= envelopeCoefficient;
        }
        const int ran = i;

        double y[kMaxBlock];
        softLimit (r, y, ran);
        const double bodyShare = 1.0 - 0.45 * snappy;
        for (int j = 0; j < ran; ++j)
            out[j] = float (y[j] * bodyShare + rattle[j] * snappy);
        if (ran > 0)
        {
            bodyBeforeLast = ran > 1 ? y[ran - 2] : lastBody;
            lastBody = y[ran - 1];
        }
        return ran;
    }

    // the body is judged on two samples so a zero crossing does not cut off a long ring
    bool sounding() const
    {
        return std::fabs (lastBody) > kSounding || std::fabs (bodyBeforeLast) > kSounding || envelope > kNoiseSounding;
    }
};

} // namespace zelto
