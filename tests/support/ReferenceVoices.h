#pragma once

// Sample-by-sample forms of the voices that the engine runs through block renders. Each is the
// plain recursion, one tick per call, on the voice's own state; the tests hold the block renders
// to them bit for bit.

#include "VoiceModels.h"

namespace zelto::test
{

// One membrane sample: exciter, glide of the body's tuning, body and click paths, soft limit.
inline double referenceTick (MembraneVoice& v)
{
    const double k = v.exciter.tick();
    if (v.sweep > MembraneVoice::kSweepEnd)
    {
        v.sweep *= v.sweepCoefficient;
        v.glide.design (&v.sweep, &v.body.b0, &v.body.a1, &v.body.a2, 1);
    }
    const double drive = k * v.preset->drive * 3.2;
    const double ring = v.body.process (drive);
    const double c = v.click.process (drive);
    const double m = 0.55 * c + v.norm * ring;
    v.beforeLast = v.last;
    v.last = softLimit (m);
    return v.last;
}

// One snare sample: the soft-limited body, and the noise rattle under its peak-hold envelope,
// mixed by the snappy share.
inline double referenceTick (SnareVoice& v, double noise)
{
    const double k = v.exciter.tick();
    const double r = v.norm * v.body.process (SnareVoice::kDrive * k);
    v.bodyBeforeLast = v.lastBody;
    v.lastBody = softLimit (r);

    if (k > 0.0 && SnareVoice::kNoisePeak * k > v.envelope)
        v.envelope = SnareVoice::kNoisePeak * k;
    const double rattle = v.noiseFilter.process (noise * v.envelope);
    v.envelope *= v.envelopeCoefficient;

    return v.lastBody * (1.0 - 0.45 * v.snappy) + rattle * v.snappy;
}

} // namespace zelto::test
