#pragma once

// The tempo-synchronised send delay: one line in mono mode, two lines in ping-pong mode (the input
// enters on the left; every bounce crosses to the other side). A change of delay time glides the read
// position. Writes are quantised to 1/2048, so a mono delay falls silent in exact zeros and is then
// skipped until input returns.

#include "Primitives.h"

namespace zelto
{

struct SendDelay : SilenceBypass<SendDelay>
{
    static constexpr int kLineLength = 88200; // 2 s
    static constexpr double kGlide = 0.0008;
    static constexpr float kFeedbackFloor = 1e-20f;

    float feedback, tone, hpf, level;
    double timeMs;
    int divisionApplied;
    float tempo;
    HighPass2 input;
    float line[2][kLineLength];
    int writeIndex;
    double length; // smoothed delay length in samples
    float memory[2];

    double targetLength (double fs) const { return fs * timeMs * 0.001; }

    // n samples in mono mode, the one output for both channels. A silent delay skips the samples with
    // nothing coming in.
    void runMono (const float* x, float* out, int n, double fs)
    {
        for (int i = 0; i < n;)
        {
            if (skip (x[i]))
                out[i++] = 0.0f;
            else
                i = runMonoUntilSilent (x, out, i, n, fs);
        }
    }

    // n samples in ping-pong mode, with the state held in locals. The input enters on the left; every
    // bounce crosses to the other side.
    void runPingPong (const float* x, float* outLeft, float* outRight, int n, double fs)
    {
        if (n <= 0)
            return;
        if (skipped > 0)
            catchUp();
        HighPass2 hp = input;
        const double target = targetLength (fs);
        double len = length;
        int w = writeIndex;
        float fl = memory[0], fr = memory[1];
        const float k = 0.06f + 0.6f * tone;
        const float fb = feedback, lvl = level;
        float* const lineL = line[0];
        float* const lineR = line[1];
        for (int i = 0; i < n; ++i)
        {
            const double h = hp.process (double (x[i]));
            len = len + (target - len) * kGlide;
            const Tap tap = tapAt (w, len);
            const float mL = lineL[tap.i0] + (lineL[tap.i1] - lineL[tap.i0]) * tap.frac;
            const float mR = lineR[tap.i0] + (lineR[tap.i1] - lineR[tap.i0]) * tap.frac;
            fl = lowPass (fl, fb * mL, k);
            fr = lowPass (fr, fb * mR, k);
            lineL[w] = quantiseToLine (float (h + double (fr)));
            lineR[w] = quantiseToLine (fl);
            if (++w >= kLineLength)
                w = 0;
            outLeft[i] = mL * lvl;
            outRight[i] = mR * lvl;
        }
        input = hp;
        length = len;
        writeIndex = w;
        memory[0] = fl;
        memory[1] = fr;
        silentCount = 0; // ping-pong never bypasses itself
        silent = false;
    }

    // Switching ping-pong on starts with an empty right line.
    void clearRight()
    {
        for (float& s : line[1])
            s = 0.0f;
        memory[1] = 0.0f;
    }

private:
    friend struct SilenceBypass<SendDelay>;

    // Where the read position falls: the two neighbouring samples and the fraction between them.
    struct Tap
    {
        int i0, i1;
        float frac;
    };

    static Tap tapAt (int write, double len)
    {
        double p = write - len;
        while (p < 0.0)
            p += kLineLength;
        int i0 = int (p); // p is not negative: this is its floor
        const float frac = float (p - i0);
        if (i0 >= kLineLength)
            i0 -= kLineLength;
        return { i0, i0 + 1 < kLineLength ? i0 + 1 : 0, frac };
    }

    static float lowPass (float f, float target, float k)
    {
        f = f + (target - f) * k;
        return std::fabs (f) < kFeedbackFloor ? 0.0f : f;
    }

    // Mono samples from i on, with the state held in locals, until n or until the delay falls silent.
    int runMonoUntilSilent (const float* x, float* out, int i, int n, double fs)
    {
        if (skipped > 0)
            catchUp();
        HighPass2 hp = input;
        const double target = targetLength (fs);
        double len = length;
        int w = writeIndex;
        float f = memory[0];
        const float k = 0.06f + 0.6f * tone;
        const float fb = feedback, lvl = level;
        float* const l = line[0];
        int count = silentCount;
        bool nowSilent = silent;
        while (i < n)
        {
            const double h = hp.process (double (x[i]));
            len = len + (target - len) * kGlide;
            const Tap tap = tapAt (w, len);
            const float m = l[tap.i0] + (l[tap.i1] - l[tap.i0]) * tap.frac;
            f = lowPass (f, fb * m, k);
            const float written = quantiseToLine (float (double (f) + h));
            l[w] = written;
            if (++w >= kLineLength)
                w = 0;
            if (written != 0.0f)
            {
                count = 0;
                nowSilent = false;
            }
            else
            {
                if (count < kLineLength)
                    ++count;
                const bool settled = len + (target - len) * kGlide == len;
                nowSilent = count >= kLineLength && f == 0.0f && settled && ! hp.holdsSignal();
            }
            out[i++] = m * lvl;
            if (nowSilent)
                break;
        }
        input = hp;
        length = len;
        writeIndex = w;
        memory[0] = f;
        silentCount = count;
        silent = nowSilent;
        return i;
    }

    void catchUp()
    {
        writeIndex = (writeIndex + skipped % kLineLength) % kLineLength;
        skipped = 0;
    }
};

} // namespace zelto
