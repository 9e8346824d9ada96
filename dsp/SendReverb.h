#pragma once

// One channel of the send reverb: four damped combs in parallel into two allpasses in series.
// The right channel's lines are 23 samples longer, so a mono send gives a decorrelated tail.
// Everything written into the lines is quantised to 1/2048, so tails end in exact zeros; once the
// whole network holds nothing the engine stops running it (see `silent`) and catches the line
// positions up when it resumes, so skipping changes nothing in the output.

#include "Primitives.h"

namespace zelto
{

struct SendReverb : SilenceBypass<SendReverb>
{
    static constexpr int kCombLengths[4] = { 1116, 1188, 1277, 1356 };
    static constexpr int kAllpassLengths[2] = { 556, 441 };
    static constexpr int kCombRoom = 1379;
    static constexpr int kAllpassRoom = 579;
    static constexpr int kRightSpread = 23;

    float feedback, tone, hpf, level;
    HighPass2 input;
    int spread;
    float comb[4][kCombRoom];
    int combLength[4], combIndex[4];
    float combStore[4];
    float allpass[2][kAllpassRoom];
    int allpassLength[2], allpassIndex[2];

    void init (int spreadSamples)
    {
        spread = spreadSamples;
        for (int k = 0; k < 4; ++k)
            combLength[k] = kCombLengths[k] + spread;
        for (int k = 0; k < 2; ++k)
            allpassLength[k] = kAllpassLengths[k] + spread;
    }

    // n samples as the render loop takes them: a silent reverb skips the samples with nothing coming in.
    void run (const float* x, float* out, int n)
    {
        for (int i = 0; i < n;)
        {
            if (skip (x[i]))
                out[i++] = 0.0f;
            else
                i = runNetwork (x, out, i, n);
        }
    }

private:
    friend struct SilenceBypass<SendReverb>;

    // Runs the network from sample i on, with its state held in locals, until n or until it has
    // fallen silent. The four combs share one set of lane operations.
    int runNetwork (const float* x, float* out, int i, int n)
    {
        if (skipped > 0)
            catchUp();

        HighPass2 hp = input;
        const Float4 damp = Float4::fill (0.75f - 0.55f * tone);
        const Float4 gain = Float4::fill (feedback);
        const float outLevel = level;
        float* const c0 = comb[0];
        float* const c1 = comb[1];
        float* const c2 = comb[2];
        float* const c3 = comb[3];
        const int n0 = combLength[0], n1 = combLength[1], n2 = combLength[2], n3 = combLength[3];
        int i0 = combIndex[0], i1 = combIndex[1], i2 = combIndex[2], i3 = combIndex[3];
        Float4 stores = Float4::load (combStore);
        float* const ap1 = allpass[0];
        float* const ap2 = allpass[1];
        const int m1 = allpassLength[0], m2 = allpassLength[1];
        int j1 = allpassIndex[0], j2 = allpassIndex[1];
        const int longest = kCombLengths[3] + spread;
        int count = silentCount;
        bool nowSilent = silent;

        while (i < n)
        {
            const float h = float (hp.process (double (x[i])));
            const float o0 = c0[i0], o1 = c1[i1], o2 = c2[i2], o3 = c3[i3];
            const Float4 o = Float4::set (o0, o1, o2, o3);
            stores = o + (stores - o) * damp; // damping low-pass in the loop
            const Float4 w = quantiseToLine (stores * gain + Float4::fill (h));
            alignas (16) float written[4];
            w.store (written);
            c0[i0] = written[0];
            c1[i1] = written[1];
            c2[i2] = written[2];
            c3[i3] = written[3];
            bool wroteSignal = w.anyNonZero();
            if (++i0 >= n0)
                i0 = 0;
            if (++i1 >= n1)
                i1 = 0;
            if (++i2 >= n2)
                i2 = 0;
            if (++i3 >= n3)
                i3 = 0;
            float sum = 0.0f;
            sum += o0;
            sum += o1;
            sum += o2;
            sum += o3;
            const float wet = sum * 0.25f;

            const float d = ap1[j1];
            const float w1 = 0.5f * d + wet;
            ap1[j1] = w1;
            const float a = d - 0.5f * wet;
            const float e = ap2[j2];
            const float w2 = 0.5f * e + a;
            ap2[j2] = w2;
            const float result = e - 0.5f * a;
            wroteSignal |= w1 != 0.0f || w2 != 0.0f;
            if (++j1 >= m1)
                j1 = 0;
            if (++j2 >= m2)
                j2 = 0;

            if (wroteSignal)
                count = 0;
            else if (count < longest)
                ++count;
            nowSilent = count >= longest && stores.allZero() && ! hp.holdsSignal();
            out[i++] = result * outLevel;
            if (nowSilent)
                break;
        }

        input = hp;
        combIndex[0] = i0;
        combIndex[1] = i1;
        combIndex[2] = i2;
        combIndex[3] = i3;
        stores.store (combStore);
        allpassIndex[0] = j1;
        allpassIndex[1] = j2;
        silentCount = count;
        silent = nowSilent;
        return i;
    }

    void catchUp()
    {
        for (int k = 0; k < 4; ++k)
            combIndex[k] = int ((combIndex[k] + skipped % combLength[k]) % combLength[k]);
        for (int k = 0; k < 2; ++k)
            allpassIndex[k] = int ((allpassIndex[k] + skipped % allpassLength[k]) % allpassLength[k]);
        skipped = 0;
    }
};

} // namespace zelto
