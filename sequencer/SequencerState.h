#pragma once

// The step sequencer's record: 14 lanes of up to 64 steps, the 16-step fill patterns, tempo, swing,
// accent amount, solos and the transport requests. A plain value type; the model copies it whole.
//
// Every edit is followed by sanitise(), so the clocks can rely on the ranges written next to each field.

#include "Voices.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zelto
{

constexpr int kMaxSteps = 64;  // steps per lane
constexpr int kFillSteps = 16; // steps of a fill pattern, one bar of sixteenths

// A lane's rate: an index into beats per step (a beat is a quarter note). Shared by the sequencer,
// the rhythm-to-lanes conversion and the MIDI files.
struct Rate
{
    const char* name;
    double beatsPerStep;
    bool swung; // odd steps start late by the swing amount
};

constexpr int kRateCount = 6;
constexpr Rate kRates[kRateCount] = {
    { "1/4", 1.0, false },         { "1/8", 1.0 / 2.0, true }, { "1/8T", 1.0 / 3.0, false },
    { "1/16", 1.0 / 4.0, true },   { "1/16T", 1.0 / 6.0, false }, { "1/32", 1.0 / 8.0, true },
};
constexpr int kRateQuarter = 0;
constexpr int kRateEighth = 1;
constexpr int kRateEighthTriplet = 2;
constexpr int kRateSixteenth = 3;
constexpr int kRateSixteenthTriplet = 4;
constexpr int kRateThirtySecond = 5;

// Any index is accepted: out-of-range indices read as the nearest rate. Inline: the clocks ask for
// every lane's rate on every block.
inline const Rate& rateAt (int index)
{
    return kRates[std::clamp (index, 0, kRateCount - 1)];
}

constexpr int kDefaultLength = 16;
constexpr std::uint8_t kDefaultVelocity = 110;
constexpr double kDefaultBpm = 120.0;
constexpr double kMinBpm = 30.0;
constexpr double kMaxBpm = 300.0;
constexpr double kStraightSwing = 0.5; // the first step of a pair takes half the pair: straight
constexpr double kMaxSwing = 0.75;     // 3 to 1
constexpr double kDefaultAccentAmount = 0.5;

struct SequencerState
{
    SequencerState(); // the defaults: empty 16-step lanes of sixteenths at 120 BPM

    std::uint64_t lane[kVoiceCount];               // step on/off, bit i = step i
    std::uint64_t accent[kVoiceCount];             // subset of lane
    std::int32_t length[kVoiceCount];              // 1 .. 64 steps
    std::int32_t rate[kVoiceCount];                // 0 .. 5, index into kRates
    std::uint8_t vel[kVoiceCount][kMaxSteps];      // 1 .. 127
    std::uint16_t fill[kVoiceCount];               // fill pattern, bit i = sixteenth i of a fill bar
    std::uint16_t fillAccent[kVoiceCount];         // subset of fill
    std::uint8_t fillVel[kVoiceCount][kFillSteps]; // 1 .. 127

    std::int32_t fillPresses; // fill-button presses so far
    std::int32_t fillEvery;   // 0, 2, 4, 8, 16 bars; carried into and out of the saved state only
    std::uint16_t mutes;      // 14 bits; carried into and out of the saved state only
    std::uint16_t solos;      // 14 bits

    double bpm;          // 30 .. 300, tempo of the internal clock
    double accentAmount; // 0 .. 1: accented steps play at level 1 + accentAmount
    double swing;        // 0.5 .. 0.75: share of each pair of swung steps taken by the first

    bool playing; // the internal transport plays
    bool enabled;

    std::uint64_t transportGeneration; // bumped by play, stop and replacing the whole state
    std::uint64_t anchorCount;         // bumped by each re-anchor request

    bool operator== (const SequencerState& other) const;
    bool operator!= (const SequencerState& other) const { return ! (*this == other); }
};

// Repairs every field into its valid range; edits are repaired, never rejected.
void sanitise (SequencerState& state);

// One lane of the pattern export read by the MIDI file writer.
struct ExportLane
{
    std::uint8_t steps[kMaxSteps]; // 0 off, 1 on, 2 on and accented
    std::uint8_t vels[kMaxSteps];
    std::vector<std::uint8_t> pitch; // per-step pitches; this machine has none
    std::int32_t channel = 0;
    std::int32_t length = kDefaultLength;
    double stepBeats = 0.25;
    bool swingOn = true;
};

struct PatternExport
{
    ExportLane lanes[kVoiceCount];
    double bpm = kDefaultBpm;
    double swing = kStraightSwing;
    std::int32_t maxSteps = kMaxSteps;
    bool mode = false;
};

// bpm is the host's tempo when the host is synced with a tempo above 0, else the model's.
PatternExport makePatternExport (const SequencerState& state, bool hostSynced, double hostTempo);

} // namespace zelto
