#pragma once

// Sample-by-sample forms of the send effects, written out step by step on the effect's own state
// and never skipping a sample. The engine runs the effects by whole chunks with a silence bypass;
// the tests hold those runs to these forms bit for bit, the silent flags included.

#include "MasterSection.h"

#include <stdexcept>

namespace zelto::test
{

// One reverb sample: input high-pass, four damped combs, two all-passes, then the silence check.
inline float referenceTick (SendReverb& r, float x)
{
    if (r.skipped != 0)
        throw std::logic_error ("the reference runs every sample");
    const float h = float (r.input.process (x));
    const float damp = 0.75f - 0.55f * r.tone;
    bool wroteSignal = false;
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        int& i = r.combIndex[k];
        const float o = r.comb[k][i];
        r.combStore[k] = o + (r.combStore[k] - o) * damp;
        const float w = quantiseToLine (r.combStore[k] * r.feedback + h);
        r.comb[k][i] = w;
        wroteSignal |= w != 0.0f;
        if (++i >= r.combLength[k])
            i = 0;
        sum += o;
    }
    const float wet = sum * 0.25f;

    int& j1 = r.allpassIndex[0];
    int& j2 = r.allpassIndex[1];
    const float d = r.allpass[0][j1];
    const float w1 = 0.5f * d + wet;
    r.allpass[0][j1] = w1;
    const float a = d - 0.5f * wet;
    const float e = r.allpass[1][j2];
    const float w2 = 0.5f * e + a;
    r.allpass[1][j2] = w2;
    const float result = e - 0.5f * a;
    wroteSignal |= w1 != 0.0f || w2 != 0.0f;
    if (++j1 >= r.allpassLength[0])
        j1 = 0;
    if (++j2 >= r.allpassLength[1])
        j2 = 0;

    const int longest = r.combLength[3];
    if (wroteSignal)
        r.silentCount = 0;
    else if (r.silentCount < longest)
        ++r.silentCount;
    bool storesZero = true;
    for (float s : r.combStore)
        storesZero &= s == 0.0f;
    r.silent = r.silentCount >= longest && storesZero && ! r.input.holdsSignal();
    return result * r.level;
}

namespace referenceDelay
{
inline double step (SendDelay& d, float x, double fs)
{
    if (d.skipped != 0)
        throw std::logic_error ("the reference runs every sample");
    const double h = d.input.process (x);
    d.length = d.length + (d.targetLength (fs) - d.length) * SendDelay::kGlide;
    return h;
}

// The line read at the smoothed length behind the write position, between two samples.
inline float read (const SendDelay& d, const float* line)
{
    double p = d.writeIndex - d.length;
    while (p < 0.0)
        p += SendDelay::kLineLength;
    int i0 = int (p);
    const float frac = float (p - i0);
    if (i0 >= SendDelay::kLineLength)
        i0 -= SendDelay::kLineLength;
    const int i1 = i0 + 1 < SendDelay::kLineLength ? i0 + 1 : 0;
    return line[i0] + (line[i1] - line[i0]) * frac;
}

inline float lowPass (const SendDelay& d, float f, float target)
{
    f = f + (target - f) * (0.06f + 0.6f * d.tone);
    return std::fabs (f) < SendDelay::kFeedbackFloor ? 0.0f : f;
}

inline void advance (SendDelay& d)
{
    if (++d.writeIndex >= SendDelay::kLineLength)
        d.writeIndex = 0;
}
} // namespace referenceDelay

// One mono delay sample: the one output for both channels.
inline float referenceMono (SendDelay& d, float x, double fs)
{
    using namespace referenceDelay;
    const double h = step (d, x, fs);
    const float m = read (d, d.line[0]);
    d.memory[0] = lowPass (d, d.memory[0], d.feedback * m);
    const float w = quantiseToLine (float (double (d.memory[0]) + h));
    d.line[0][d.writeIndex] = w;
    advance (d);

    if (w != 0.0f)
    {
        d.silentCount = 0;
        d.silent = false;
    }
    else
    {
        if (d.silentCount < SendDelay::kLineLength)
            ++d.silentCount;
        const bool settled = d.length + (d.targetLength (fs) - d.length) * SendDelay::kGlide == d.length;
        d.silent = d.silentCount >= SendDelay::kLineLength && d.memory[0] == 0.0f && settled && ! d.input.holdsSignal();
    }
    return m * d.level;
}

// One ping-pong sample: the input enters on the left, every bounce crosses to the other side.
inline void referencePingPong (SendDelay& d, float x, double fs, float& outLeft, float& outRight)
{
    using namespace referenceDelay;
    const double h = step (d, x, fs);
    const float mL = read (d, d.line[0]);
    const float mR = read (d, d.line[1]);
    d.memory[0] = lowPass (d, d.memory[0], d.feedback * mL);
    d.memory[1] = lowPass (d, d.memory[1], d.feedback * mR);
    d.line[0][d.writeIndex] = quantiseToLine (float (h + double (d.memory[1])));
    d.line[1][d.writeIndex] = quantiseToLine (d.memory[0]);
    advance (d);
    d.silentCount = 0;
    d.silent = false;
    outLeft = mL * d.level;
    outRight = mR * d.level;
}

} // namespace zelto::test
