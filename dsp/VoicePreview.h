#pragma once

// The picture of one voice's hit for the panel: a private engine renders two seconds of the voice
// alone and the result is reduced to per-point maxima and minima plus the audible length.
//
// Threads: message thread only; the engine here is never the live one.

#include "DrumEngine.h"

#include <string>
#include <vector>

namespace zelto
{

struct VoiceWave
{
    double ms = 0.0;      // audible length in milliseconds
    std::vector<double> y; // per point: maximum, then minimum of the normalised signal
};

class VoicePreview
{
public:
    static constexpr int kRenderSamples = 88200; // 2 s
    static constexpr int kBlock = 256;
    static constexpr int kMinPoints = 2;
    static constexpr int kMaxPoints = 2000;
    static constexpr int kPreviewVelocity = 110;

    VoicePreview();

    // request: "<voice index>|id=value,id=value…"; points: 2 .. 2000.
    VoiceWave voiceWave (const std::string& request, int points);

    DrumEngine& engine() { return *engine_; }

private:
    std::unique_ptr<DrumEngine> engine_;
    std::vector<float> signal_;
};

} // namespace zelto
