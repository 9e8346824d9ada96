#pragma once

// The tempo-synchronised send delay: one line in mono mode, two lines in ping-pong mode (the input
// enters on the left; every bounce crosses to the other side). A change of delay time glides the read
// position. Writes are quantised to 1/2048, so a mono delay falls silent in exact zeros and is then
// skipped until input returns.

#include "Primitives.h"

namespace zelto
{

struct SendDelay
{
    static constexpr int kLineLength = 88200; // 2 s
    static constexpr double kGlide = 0.0008;
    static constexpr float kFeedbackFloor = 1e-20f;
    static constexpr int kSkipFold = (1 << 30) - 2;

    float feedback, tone, hpf, level;
    double timeMs;
    int divisionApplied;
    float tempo;
    HighPass2 input;
    float line[2][kLineLength];
    int writeIndex;
    double length; // smoothed delay length in samples
    float memory[2];
    int silentCount, skipped;
    bool silent;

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

    double targetLength (double fs) const { return fs * timeMs * 0.001; }

    // Mono: the one output for both channels.
    float processMono (float x, double fs)
    {
        const double h = prepare (x, fs);
        const float m = read (line[0]);
        memory[0] = lowPass (memory[0], feedback * m);
        const float w = quantiseToLine (float (double (memory[0]) + h));
        line[0][writeIndex] = w;
        advance();
        updateSilence (w != 0.0f, fs);
        return m * level;
    }

    void processPingPong (float x, double fs, float& outLeft, float& outRight)
    {
        const double h = prepare (x, fs);
        const float mL = read (line[0]);
        const float mR = read (line[1]);
        memory[0] = lowPass (memory[0], feedback * mL);
        memory[1] = lowPass (memory[1], feedback * mR);
        line[0][writeIndex] = quantiseToLine (float (h + double (memory[1])));
        line[1][writeIndex] = quantiseToLine (memory[0]);
        advance();
        silentCount = 0; // ping-pong never bypasses itself
        silent = false;
        outLeft = mL * level;
        outRight = mR * level;
    }

    // Switching ping-pong on starts with an empty right line.
    void clearRight()
    {
        for (float& s : line[1])
            s = 0.0f;
        memory[1] = 0.0f;
    }

private:
    double prepare (float x, double fs)
    {
        if (skipped > 0)
            catchUp();
        const double h = input.process (x);
        length = length + (targetLength (fs) - length) * kGlide;
        return h;
    }

    float read (const float* l) const
    {
        double p = writeIndex - length;
        while (p < 0.0)
            p += kLineLength;
        int i0 = int (p); // p is not negative: this is its floor
        const float frac = float (p - i0);
        if (i0 >= kLineLength)
            i0 -= kLineLength;
        const int i1 = i0 + 1 < kLineLength ? i0 + 1 : 0;
        return l[i0] + (l[i1] - l[i0]) * frac;
    }

    float lowPass (float f, float target) const
    {
        f = f + (target - f) * (0.06f + 0.6f * tone);
        return std::fabs (f) < kFeedbackFloor ? 0.0f : f;
    }

    void advance()
    {
        if (++writeIndex >= kLineLength)
            writeIndex = 0;
    }

    void catchUp()
    {
        writeIndex = (writeIndex + skipped % kLineLength) % kLineLength;
        skipped = 0;
    }

    void updateSilence (bool wroteSignal, double fs)
    {
        if (wroteSignal)
        {
            silentCount = 0;
            silent = false;
            return;
        }
        if (silentCount < kLineLength)
            ++silentCount;
        const bool settled = length + (targetLength (fs) - length) * kGlide == length;
        silent = silentCount >= kLineLength && memory[0] == 0.0f && settled && ! input.holdsSignal();
    }
};

} // namespace zelto
