/*
 * Gives the sequencer record its defaults, its comparison, its range repair and its export form.
 * sanitise() sets the ranges that other code indexes and divides by, and makePatternExport()
 * copies lengths and velocities as they are, so it expects a state that has already been repaired.
 */
#include "SequencerState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zelto
{

SequencerState::SequencerState()
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        lane[v] = 0;
        accent[v] = 0;
        length[v] = kDefaultLength;
        rate[v] = kRateSixteenth;
        std::memset (vel[v], kDefaultVelocity, sizeof (vel[v]));
        fill[v] = 0;
        fillAccent[v] = 0;
        std::memset (fillVel[v], kDefaultVelocity, sizeof (fillVel[v]));
    }
    fillPresses = 0;
    fillEvery = 0;
    mutes = 0;
    solos = 0;
    bpm = kDefaultBpm;
    accentAmount = kDefaultAccentAmount;
    swing = kStraightSwing;
    playing = false;
    enabled = true;
    transportGeneration = 0;
    anchorCount = 0;
}

bool SequencerState::operator== (const SequencerState& o) const
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        // Compared field by field, since the padding bytes of the struct have no defined value.
        if (lane[v] != o.lane[v] || accent[v] != o.accent[v] || length[v] != o.length[v] || rate[v] != o.rate[v]
            || fill[v] != o.fill[v] || fillAccent[v] != o.fillAccent[v]
            || std::memcmp (vel[v], o.vel[v], sizeof (vel[v])) != 0
            || std::memcmp (fillVel[v], o.fillVel[v], sizeof (fillVel[v])) != 0)
            return false;
    }
    return fillPresses == o.fillPresses && fillEvery == o.fillEvery && mutes == o.mutes && solos == o.solos
           && bpm == o.bpm && accentAmount == o.accentAmount && swing == o.swing && playing == o.playing
           && enabled == o.enabled && transportGeneration == o.transportGeneration && anchorCount == o.anchorCount;
}

namespace
{
std::uint8_t clampVelocity (std::uint8_t v)
{
    return static_cast<std::uint8_t> (std::clamp<int> (v, 1, 127));
}
} // namespace

void sanitise (SequencerState& s)
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        // Must stay at least 1, because the clock wraps a lane's position modulo its length. Step
        // bits past the length are kept, so lengthening a lane again brings them back.
        s.length[v] = std::clamp (s.length[v], 1, kMaxSteps);
        s.rate[v] = std::clamp (s.rate[v], 0, kRateCount - 1);
        // Steps 0101 with accents 0011 leave accents 0001: a step that is off cannot stay
        // accented.
        s.accent[v] &= s.lane[v];
        s.fillAccent[v] &= s.fill[v];
        for (auto& b : s.vel[v])
            b = clampVelocity (b);
        for (auto& b : s.fillVel[v])
            b = clampVelocity (b);
    }
    s.mutes &= kAllVoicesMask;
    s.solos &= kAllVoicesMask;
    // Finiteness is tested first because clamp would let NaN through. A tempo of 500 becomes 300,
    // but infinity becomes the default 120.
    s.bpm = std::isfinite (s.bpm) ? std::clamp (s.bpm, kMinBpm, kMaxBpm) : kDefaultBpm;
    s.swing = std::isfinite (s.swing) ? std::clamp (s.swing, kStraightSwing, kMaxSwing) : kStraightSwing;
    s.accentAmount = std::isfinite (s.accentAmount) ? std::clamp (s.accentAmount, 0.0, 1.0) : kDefaultAccentAmount;
}

PatternExport makePatternExport (const SequencerState& s, bool hostSynced, double hostTempo)
{
    PatternExport out;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        ExportLane& lane = out.lanes[v];
        // Covers all the steps, including those past the lane's length, which is exported
        // separately.
        for (int i = 0; i < kMaxSteps; ++i)
        {
            const bool on = (s.lane[v] >> i) & 1u;
            const bool accented = (s.accent[v] >> i) & 1u;
            lane.steps[i] = on ? (accented ? 2 : 1) : 0;
            lane.vels[i] = s.vel[v][i];
        }
        lane.length = s.length[v];
        lane.stepBeats = rateAt (s.rate[v]).beatsPerStep;
        lane.swingOn = rateAt (s.rate[v]).swung;
    }
    // NaN fails the comparison with 0 and infinity fails isfinite, so both fall back to the
    // model's tempo.
    out.bpm = hostSynced && hostTempo > 0.0 && std::isfinite (hostTempo) ? hostTempo : s.bpm;
    out.swing = s.swing;
    return out;
}

} // namespace zelto
