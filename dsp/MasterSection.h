#pragma once

// What follows the fourteen strips: two reverb channels, the delay, the master distortion and the
// compressor, plus the derived update that turns effect parameter values into coefficients.

#include "MasterCompressor.h"
#include "SendDelay.h"
#include "SendReverb.h"
#include "Shaper.h"

namespace zelto
{

// Effect settings as working values, gathered by the engine for the derived update.
struct EffectSettings
{
    float revDecay, revTone, revHpf, revLevel;
    float dlyFeedback, dlyTone, dlyHpf, dlyLevel;
    int dlyDivision;
    bool pingPong;
};

struct MasterSection
{
    static constexpr float kDefaultTempo = 120.0f;
    static constexpr float kMinTempo = 20.0f; // at or below: ignored, or counted as 120
    static constexpr double kLongestDelaySamples = 87944.0;

    SendReverb reverb[2];
    SendDelay delay;
    MasterCompressor compressor;
    ShaperState distortion[2];
    float lastRevHpf, lastDlyHpf;
    float lastTempo;
    bool lastPingPong;

    void init (double fs)
    {
        reverb[0].init (0);
        reverb[1].init (SendReverb::kRightSpread);
        compressor.init (fs);
        lastRevHpf = lastDlyHpf = -1.0f;
        lastTempo = kDefaultTempo;
        delay.tempo = kDefaultTempo;
        delay.divisionApplied = -1;
    }

    void update (const EffectSettings& s, double fs);
};

} // namespace zelto
