#pragma once

// The preset rhythms: 20 one-bar patterns, each in an A and a B variation with accented ticks, and the
// 17 styles built from them. Constant tables, read by the rhythm clock (tick lookup) and by the
// conversion of a style into step lanes for the panel.
//
// Time is counted in rhythm ticks, 12 to a quarter note: a 4/4 pattern is 48 ticks, the waltz 36.
// Everything here is pure and allocation-free; any thread may call it.

#include "ParameterSet.h"
#include "SequencerState.h"
#include "Voices.h"

#include <cstdint>

namespace zelto
{

constexpr int kRhythmTicksPerBeat = 12;
constexpr int kRhythmCycleTicks = 144; // common multiple of 36 and 48: two layered styles realign here
constexpr int kPatternCount = 20;
constexpr int kRhythmVariationA = 0;
constexpr int kRhythmVariationB = 1;

struct PatternVariation
{
    std::uint64_t voiceTicks[kVoiceCount]; // bit t: the voice plays at tick t
};

struct RhythmPattern
{
    const char* id;   // "rock1"
    const char* name; // "Rock 1"
    int length;       // ticks: 36 or 48
    std::uint64_t accentTicks; // the same in both variations
    PatternVariation a;
    PatternVariation b;
};

struct RhythmStyle
{
    const char* name; // "A-Fox Trot/B-Tango"
    int aPattern;
    int bPattern; // equal to aPattern for a one-pattern style
};

// Out-of-range indices read as 0.
const RhythmPattern& rhythmPattern (int index);
const RhythmStyle& rhythmStyle (int style);

// The pattern and variation a style plays. Styles above 16 (or below 0) count as style 0. A style made
// of two patterns always plays the A variation of the pattern that the A/B choice selects.
struct PatternChoice
{
    int pattern;
    bool variationB;
};
PatternChoice choosePattern (int style, int variation);

struct TickHits
{
    std::uint16_t voices = 0; // voice mask
    bool accent = false;

    bool operator== (const TickHits& o) const { return voices == o.voices && accent == o.accent; }
};

// What plays at rhythm tick `tick` (counted from the start of the transport) for style `style`, layered
// with `secondStyle` (0 = none, n = style n - 1), in variation 0 (A) or 1 (B). Each style loops over its
// own length; the two realign every 144 ticks. Ticks before the start wrap round the same loop.
TickHits tickLookup (std::int64_t tick, int style, int secondStyle, int variation);

// Rhythm tick velocities: the rhythm clock and the converted lanes play accented hits at 127, others at 88.
constexpr int kRhythmAccentVelocity = 127;
constexpr int kRhythmVelocity = 88;
// Step velocities written by the conversion: an accented step at 110 plays at 127 (110 + 17).
constexpr std::uint8_t kConvertedAccentVelocity = 110;
constexpr std::uint8_t kConvertedVelocity = 88;

// The lane grid a voice's hits are written on, chosen from the loop length in ticks and from which
// multiples every hit tick is.
struct HitTickTraits
{
    bool any = false;        // the voice plays at all
    bool multiplesOf3 = true; // every hit on the 16th grid
    bool multiplesOf4 = true; // every hit on the eighth-triplet grid
    bool even = true;        // every hit on the 16th-triplet grid
};

struct RhythmGrid
{
    int rate;               // index into kRates
    int halfTicksPerStep;   // 3 for 32nds (1.5 ticks), 4, 6, 8, 12
    int length;             // loop ticks / ticks per step, rounded down
    bool inexact;           // hits had to be moved onto a coarser grid
};
RhythmGrid chooseRhythmGrid (int loopTicks, const HitTickTraits& hits);

// A style written out as 14 step lanes (the panel's rhythm-to-lanes).
struct RhythmLanes
{
    std::uint64_t lane[kVoiceCount];
    std::uint64_t accent[kVoiceCount];
    std::int32_t length[kVoiceCount];
    std::int32_t rate[kVoiceCount];
    std::uint8_t vel[kVoiceCount][kMaxSteps];
    std::uint16_t inexact; // voices whose hits were moved
    std::int32_t ticks;    // loop length in ticks
};

// style above 16 becomes 0, second style above 17 becomes 0 (none), any non-zero variation is B.
RhythmLanes rhythmToLanes (int style, int secondStyle, int variation);

} // namespace zelto
