#pragma once

// One channel of the send reverb: four damped combs in parallel into two allpasses in series.
// The right channel's lines are 23 samples longer, so a mono send gives a decorrelated tail.
// Everything written into the lines is quantised to 1/2048, so tails end in exact zeros; once the
// whole network holds nothing the engine stops running it (see `silent`) and catches the line
// positions up when it resumes, so skipping changes nothing in the output.

#include "Primitives.h"

namespace zelto
{

struct SendReverb
{
    static constexpr int kCombLengths[4] = { 1116, 1188, 1277, 1356 };
    static constexpr int kAllpassLengths[2] = { 556, 441 };
    static constexpr int kCombRoom = 1379;
    static constexpr int kAllpassRoom = 579;
    static constexpr int kRightSpread = 23;
    static constexpr int kSkipFold = (1 << 30) - 2;

    float feedback, tone, hpf, level;
    HighPass2 input;
    int spread;
    float comb[4][kCombRoom];
    int combLength[4], combIndex[4];
    float combStore[4];
    float allpass[2][kAllpassRoom];
    int allpassLength[2], allpassIndex[2];
    int silentCount, skipped;
    bool silent;

    void init (int spreadSamples)
    {
        spread = spreadSamples;
        for (int k = 0; k < 4; ++k)
            combLength[k] = kCombLengths[k] + spread;
        for (int k = 0; k < 2; ++k)
            allpassLength[k] = kAllpassLengths[k] + spread;
    }

    // Whether this sample can be skipped: silent and nothing coming in.
    bool skip (float x)
    {
        if (! silent || x != 0.0f)
            return false;
        if (++skipped > kSkipFold)
            catchUp();
        return true;
    }

    // n silent samples with nothing coming in.
    void skipSilence (int n)
    {
        skipped += n;
        if (skipped > kSkipFold)
            catchUp();
    }

    float process (float x)
    {
        if (skipped > 0)
            catchUp();

        const float h = float (input.process (x));
        const float damp = 0.75f - 0.55f * tone;
        bool wroteSignal = false;
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            float* line = comb[k];
            int& i = combIndex[k];
            const float o = line[i];
            combStore[k] = o + (combStore[k] - o) * damp; // damping low-pass in the loop
            const float w = quantiseToLine (combStore[k] * feedback + h);
            line[i] = w;
            wroteSignal |= w != 0.0f;
            if (++i >= combLength[k])
                i = 0;
            sum += o;
        }
        const float w = sum * 0.25f;

        float* ap1 = allpass[0];
        float* ap2 = allpass[1];
        int& j1 = allpassIndex[0];
        int& j2 = allpassIndex[1];
        const float d = ap1[j1];
        ap1[j1] = 0.5f * d + w;
        const float a = d - 0.5f * w;
        const float e = ap2[j2];
        ap2[j2] = 0.5f * e + a;
        const float result = e - 0.5f * a;
        wroteSignal |= ap1[j1] != 0.0f || ap2[j2] != 0.0f;
        if (++j1 >= allpassLength[0])
            j1 = 0;
        if (++j2 >= allpassLength[1])
            j2 = 0;

        updateSilence (wroteSignal);
        return result * level;
    }

private:
    void catchUp()
    {
        for (int k = 0; k < 4; ++k)
            combIndex[k] = int ((combIndex[k] + skipped % combLength[k]) % combLength[k]);
        for (int k = 0; k < 2; ++k)
            allpassIndex[k] = int ((allpassIndex[k] + skipped % allpassLength[k]) % allpassLength[k]);
        skipped = 0;
    }

    void updateSilence (bool wroteSignal)
    {
        const int longest = kCombLengths[3] + spread;
        if (wroteSignal)
            silentCount = 0;
        else if (silentCount < longest)
            ++silentCount;
        silent = silentCount >= longest && combStore[0] == 0.0f && combStore[1] == 0.0f && combStore[2] == 0.0f
                 && combStore[3] == 0.0f && ! input.holdsSignal();
    }
};

} // namespace zelto
