/*
 * Renders one voice's hit and reduces it to the maxima and minima that a waveform drawing needs.
 * voiceWave() checks the request, resets the engine, applies the id=value list and then sets
 * level, mutes and fades itself before the trigger, so a level in the request is overridden. The
 * voice's own samples go into signal_, where the peak sets the scale and the last audible sample
 * the length. Calls share signal_ and the engine, so they must not overlap.
 */
#include "VoicePreview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelto
{

namespace
{
constexpr double kAudibleShare = 0.03; // the end is the last sample above 3 % of the peak
constexpr int kMinLengthSamples = 1323; // 30 ms

// Leading decimal digits; none reads as 0; anything beyond the voice range reads as -1.
int leadingVoiceIndex (const std::string& request)
{
    int value = 0;
    for (char c : request)
    {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long run of digits cannot overflow value.
        if (value >= kVoiceCount)
            return -1;
    }
    return value;
}

double roundToThousandths (double x)
{
    return std::round (x * 1000.0) / 1000.0; // halves away from zero
}
} // namespace

VoicePreview::VoicePreview() : engine_ (DrumEngine::create()), signal_ (size_t (kRenderSamples))
{
}

VoiceWave VoicePreview::voiceWave (const std::string& request, int points)
{
    VoiceWave result;
    const int voice = leadingVoiceIndex (request);
    if (points < kMinPoints || points > kMaxPoints || voice < 0)
        return result;

    DrumEngine& engine = *engine_;
    engine.reset();

    const auto bar = request.find ('|');
    if (bar != std::string::npos)
    {
        size_t start = bar + 1;
        // start may equal the size, as after a trailing comma; that gives an empty item, which is
        // skipped for want of a '='.
        while (start <= request.size())
        {
            size_t end = request.find (',', start);
            if (end == std::string::npos)
                end = request.size();
            const std::string item = request.substr (start, end - start);
            const auto eq = item.find ('=');
            if (eq != std::string::npos)
                engine.setParameter (item.substr (0, eq).c_str(), item.substr (eq + 1).c_str());
            start = end + 1;
        }
    }

    // the picture does not depend on the user's level, mutes or a fade left by a choke
    char levelId[16];
    std::snprintf (levelId, sizeof (levelId), "%s_level", voiceId (voice));
    engine.setParameter (levelId, "127");
    engine.setMuteMask (0);
    engine.clearFades();
    engine.trigger (voice, kPreviewVelocity, 1.0f);

    float mono[kBlock];
    float frames[kBlock * kVoiceCount];
    float peak = 0.0f;
    for (int done = 0; done < kRenderSamples; done += kBlock)
    {
        // The last block is short: 344 full blocks leave 136 samples.
        const int n = std::min (kBlock, kRenderSamples - done);
        engine.renderMono (mono, frames, n);
        for (int i = 0; i < n; ++i)
        {
            const float x = frames[i * kVoiceCount + voice];
            signal_[size_t (done + i)] = x;
            peak = std::max (peak, std::fabs (x));
        }
    }

    int end = 0;
    if (peak > 0.0f)
        for (int i = kRenderSamples - 1; i >= 0; --i)
            if (double (std::fabs (signal_[size_t (i)])) > kAudibleShare * double (peak))
            {
                end = i;
                break;
            }

    // Adds an eighth as a margin: an end of 40000 gives 45000 samples. Silence has end 0 and gets
    // the 1323 minimum.
    const long long length = std::clamp<long long> (end + end / 8, kMinLengthSamples, kRenderSamples);
    result.ms = double (length) * 1000.0 / kEngineRate;

    result.y.reserve (size_t (points) * 2);
    for (long long j = 0; j < points; ++j)
    {
        // Silence still yields two values per point, without dividing by a zero peak.
        if (peak <= 0.0f)
        {
            result.y.push_back (0.0);
            result.y.push_back (0.0);
            continue;
        }
        const long long from = j * length / points;
        // With 2000 points over 1323 samples some slices would be empty; from + 1 gives each at
        // least one sample, so neighbours may share it.
        const long long to = std::max (from + 1, (j + 1) * length / points);
        double hi = -1.0, lo = 1.0;
        for (long long i = from; i < to; ++i)
        {
            const double x = double (signal_[size_t (i)] / peak);
            hi = std::max (hi, x);
            lo = std::min (lo, x);
        }
        result.y.push_back (roundToThousandths (hi));
        result.y.push_back (roundToThousandths (lo));
    }
    return result;
}

} // namespace zelto
