/*
 * Holds the preset rhythms as bit masks over ticks and answers two questions from them: what
 * sounds at a given tick, and how a style looks as step lanes. The masks are built and checked at
 * compile time, so a tick outside its pattern or an unknown voice id stops the build. A style goes
 * through choosePattern() to a pattern and a variation, whose bits addStyleHits() merges into the
 * result for a tick. rhythmToLanes() runs that same lookup over one full loop, lets
 * chooseRhythmGrid() pick a step size for each voice, and then rounds the hits onto that grid.
 */
#include "RhythmPatterns.h"

#include <algorithm>
#include <initializer_list>
#include <numeric>
#include <string_view>

namespace zelto
{

namespace
{

// Table-building helpers, evaluated at compile time.

constexpr int voiceOf (std::string_view id)
{
    for (int v = 0; v < kVoiceCount; ++v)
        if (id == kVoices[v].id)
            return v;
    throw "unknown voice id"; // a typo in the tables below fails the build
}

// Sets bit t for tick t: at ({ 0, 24 }) has bits 0 and 24 set. Ticks must stay in 0 .. 63, the
// width of the mask.
constexpr std::uint64_t at (std::initializer_list<int> ticks)
{
    std::uint64_t mask = 0;
    for (int t : ticks)
        mask |= std::uint64_t { 1 } << t;
    return mask;
}

// Every `step` ticks from `from` up to the end of a 4/4 pattern.
constexpr std::uint64_t every (int step, int from = 0, int end = 48)
{
    // `end` is exclusive: every (12, 6) gives 6, 18, 30 and 42, and every (9, 0, 37) gives 0, 9,
    // 18, 27 and 36, where the default end would add 45.
    std::uint64_t mask = 0;
    for (int t = from; t < end; t += step)
        mask |= std::uint64_t { 1 } << t;
    return mask;
}

struct VoiceLine
{
    std::string_view voice;
    std::uint64_t ticks;
};

constexpr PatternVariation plays (std::initializer_list<VoiceLine> lines)
{
    // All masks start at zero, so a voice without a line stays silent, and a voice listed twice
    // gets both sets of ticks.
    PatternVariation variation {};
    for (const VoiceLine& line : lines)
        variation.voiceTicks[voiceOf (line.voice)] |= line.ticks;
    return variation;
}

constexpr std::uint64_t kFourBeats = at ({ 0, 12, 24, 36 });
constexpr std::uint64_t kTwoBeats = at ({ 0, 24 });

// kStyles refers to these rows by position, so inserting or moving a row means renumbering the
// styles.
constexpr RhythmPattern kPatterns[kPatternCount] = {
    { "waltz", "Waltz", 36, at ({ 24 }),
      plays ({ { "cy", at ({ 0, 24 }) }, { "bd", at ({ 0 }) }, { "lb", at ({ 12, 24 }) } }),
      plays ({ { "cy", at ({ 0, 24, 30 }) }, { "bd", at ({ 0 }) }, { "lb", at ({ 12, 18, 24 }) } }) },
    { "shuffle", "Shuffle", 48, kFourBeats,
      plays ({ { "cy", at ({ 0, 8, 12, 20, 24, 32, 36, 44 }) }, { "bd", at ({ 0, 24 }) }, { "sd", at ({ 12, 36 }) } }),
      plays ({ { "cy", at ({ 0, 8, 12, 20, 24, 32, 36, 44 }) }, { "bd", at ({ 0, 20, 24 }) }, { "sd", at ({ 12, 36 }) } }) },
    { "slowrck", "Slow Rock", 48, kFourBeats,
      plays ({ { "hh", every (4) }, { "bd", at ({ 0, 24 }) }, { "sd", at ({ 12, 36 }) } }),
      plays ({ { "hh", every (4) }, { "bd", at ({ 0, 20, 24, 44 }) }, { "sd", at ({ 12, 36 }) } }) },
    { "swing", "Swing", 48, kTwoBeats,
      plays ({ { "cy", at ({ 0, 12, 20, 24, 36, 44 }) }, { "bd", at ({ 0, 24 }) } }),
      plays ({ { "cy", at ({ 0, 12, 20, 24, 36, 44 }) }, { "bd", at ({ 0, 24 }) }, { "lb", at ({ 12 }) }, { "hb", at ({ 36 }) } }) },
    { "foxtrot", "Fox Trot", 48, kTwoBeats,
      plays ({ { "cy", every (12) }, { "bd", at ({ 0, 24 }) }, { "sd", at ({ 12, 36 }) } }),
      plays ({ { "cy", every (12) }, { "bd", at ({ 0, 18, 24 }) }, { "sd", at ({ 12, 36 }) } }) },
    { "tango", "Tango", 48, kTwoBeats,
      plays ({ { "bd", at ({ 0, 18, 24, 36 }) }, { "cl", at ({ 0, 24 }) }, { "rs", at ({ 36 }) } }),
      plays ({ { "bd", at ({ 0, 18, 24, 36 }) }, { "cl", at ({ 0, 24 }) }, { "rs", at ({ 36, 42 }) } }) },
    { "boogie", "Boogie", 48, kFourBeats,
      plays ({ { "cy", at ({ 0, 8, 12, 20, 24, 32, 36, 44 }) }, { "bd", every (12) }, { "sd", at ({ 12, 36 }) } }),
      plays ({ { "cy", at ({ 0, 8, 12, 20, 24, 32, 36, 44 }) }, { "bd", every (12) | at ({ 44 }) }, { "sd", at ({ 12, 36 }) } }) },
    { "enka", "Enka", 48, kTwoBeats,
      plays ({ { "bd", at ({ 0, 24 }) }, { "sd", at ({ 12, 36 }) }, { "lb", at ({ 6, 30 }) }, { "hb", at ({ 18, 42 }) } }),
      plays ({ { "bd", at ({ 0, 24 }) }, { "sd", at ({ 12, 36 }) }, { "lb", at ({ 6, 30 }) }, { "hb", at ({ 18, 42, 45 }) } }) },
    { "bossa", "Bossa Nova", 48, kTwoBeats,
      plays ({ { "ma", every (3) }, { "rs", at ({ 0, 9, 24 }) }, { "bd", at ({ 0, 18, 24, 42 }) } }),
      plays ({ { "ma", every (3) }, { "rs", at ({ 6, 18 }) }, { "bd", at ({ 0, 18, 24, 42 }) } }) },
    { "samba", "Samba", 48, kTwoBeats,
      plays ({ { "ma", every (3) }, { "bd", at ({ 0, 9, 24, 33 }) }, { "lc", every (12, 6) }, { "rs", at ({ 12, 36 }) } }),
      plays ({ { "ma", every (3) }, { "bd", at ({ 0, 9, 24, 33 }) }, { "lc", every (12, 6) }, { "rs", at ({ 12, 27, 36 }) } }) },
    { "mambo", "Mambo", 48, kTwoBeats,
      plays ({ { "cb", every (12) }, { "bd", at ({ 0, 18, 24, 42 }) }, { "lc", at ({ 6, 30 }) }, { "hb", at ({ 18, 42 }) } }),
      plays ({ { "cb", every (12) }, { "bd", at ({ 0, 18, 24, 42 }) }, { "lc", at ({ 6, 30 }) }, { "hb", at ({ 18, 42 }) },
               { "lb", at ({ 45 }) } }) },
    { "chacha", "Cha Cha", 48, kTwoBeats,
      plays ({ { "cl", at ({ 0, 18, 24 }) }, { "bd", at ({ 0, 24 }) }, { "cb", at ({ 12, 36 }) }, { "lc", at ({ 36, 42 }) },
               { "hb", at ({ 45 }) } }),
      plays ({ { "cl", at ({ 12, 36 }) }, { "bd", at ({ 0, 24 }) }, { "cb", at ({ 12, 36 }) }, { "lc", at ({ 36, 42 }) },
               { "hb", at ({ 45 }) } }) },
    { "beguine", "Beguine", 48, kTwoBeats,
      plays ({ { "ma", every (3) }, { "rs", every (9, 0, 37) }, { "bd", at ({ 0, 18, 24, 42 }) }, { "lc", at ({ 12 }) },
               { "hb", at ({ 36 }) } }),
      plays ({ { "ma", every (3) }, { "rs", every (9, 6) }, { "bd", at ({ 0, 18, 24, 42 }) }, { "lc", at ({ 12 }) },
               { "hb", at ({ 36 }) } }) },
    { "rhumba", "Rhumba", 48, kTwoBeats,
      plays ({ { "ma", every (6) }, { "cl", at ({ 0, 9, 24 }) }, { "bd", at ({ 0, 18, 24, 42 }) }, { "lc", at ({ 12, 36 }) } }),
      plays ({ { "ma", every (6) }, { "cl", at ({ 6, 18 }) }, { "bd", at ({ 0, 18, 24, 42 }) }, { "lc", at ({ 12, 36 }) },
               { "hb", at ({ 45 }) } }) },
    { "rock1", "Rock 1", 48, kFourBeats,
      plays ({ { "hh", every (6) }, { "sd", at ({ 12, 36 }) }, { "bd", at ({ 0, 18, 24, 36 }) } }),
      plays ({ { "hh", every (6) }, { "sd", at ({ 12, 36 }) }, { "bd", at ({ 0, 18, 21, 24, 36 }) } }) },
    { "rock2", "Rock 2", 48, kFourBeats,
      plays ({ { "hh", every (6) }, { "sd", at ({ 12, 36 }) }, { "bd", at ({ 0, 24, 30 }) } }),
      plays ({ { "hh", every (6) }, { "sd", at ({ 12, 36 }) }, { "bd", at ({ 0, 24, 30, 42 }) } }) },
    { "rock3", "Rock 3", 48, kFourBeats,
      plays ({ { "hh", every (3) }, { "sd", at ({ 12, 36 }) }, { "bd", at ({ 0, 18, 24 }) } }),
      plays ({ { "hh", every (3) }, { "sd", at ({ 12, 36 }) }, { "bd", at ({ 0, 18, 24, 42 }) } }) },
    { "rock4", "Rock 4", 48, kFourBeats,
      plays ({ { "hh", every (3) }, { "sd", at ({ 12, 36 }) }, { "bd", at ({ 0, 9, 18, 24, 33 }) } }),
      plays ({ { "hh", every (3) }, { "sd", at ({ 12, 30, 36 }) }, { "bd", at ({ 0, 9, 18, 24, 33 }) } }) },
    { "disco1", "Disco 1", 48, kFourBeats,
      plays ({ { "ma", every (6) }, { "bd", every (12) }, { "sd", at ({ 12, 36 }) }, { "cy", at ({ 6 }) } }),
      plays ({ { "ma", every (6) }, { "bd", every (12) | at ({ 42 }) }, { "sd", at ({ 12, 36 }) }, { "cy", at ({ 6, 42 }) } }) },
    { "disco2", "Disco 2", 48, kFourBeats,
      plays ({ { "cy", at ({ 0, 18, 24, 42 }) }, { "bd", every (12) }, { "sd", at ({ 12, 36 }) }, { "ma", every (12, 6) } }),
      plays ({ { "cy", at ({ 0, 18, 24, 42 }) }, { "bd", every (12) | at ({ 45 }) }, { "sd", at ({ 12, 36 }) },
               { "ma", every (12, 6) } }) },
};

// By style number, the choice index of `rhy_style`.
constexpr RhythmStyle kStyles[] = {
    { "Waltz", 0, 0 },        { "Shuffle", 1, 1 },          { "Slow Rock", 2, 2 },           { "Swing", 3, 3 },
    { "A-Fox Trot/B-Tango", 4, 5 }, { "Boogie", 6, 6 },     { "Enka", 7, 7 },                { "Bossa Nova", 8, 8 },
    { "Samba", 9, 9 },        { "A-Mambo/B-Cha Cha", 10, 11 }, { "A-Beguine/B-Rhumba", 12, 13 }, { "Rock-1", 14, 14 },
    { "Rock-2", 15, 15 },     { "Rock-3", 16, 16 },         { "Rock-4", 17, 17 },            { "Disco-1", 18, 18 },
    { "Disco-2", 19, 19 },
};
static_assert (sizeof (kStyles) / sizeof (kStyles[0]) == kStyleCount, "one style per choice of rhy_style");

constexpr bool ticksFitPatterns()
{
    for (const RhythmPattern& p : kPatterns)
    {
        // The limit of 63 keeps the shift below 64, where it would be undefined. A length that
        // divides the cycle lets tickLookup() wrap ticks at the cycle without shifting a pattern.
        if (p.length < 1 || p.length > 63 || kRhythmCycleTicks % p.length != 0)
            return false;
        const std::uint64_t outside = ~((std::uint64_t { 1 } << p.length) - 1);
        if (p.accentTicks & outside)
            return false;
        for (int v = 0; v < kVoiceCount; ++v)
            if ((p.a.voiceTicks[v] | p.b.voiceTicks[v]) & outside)
                return false;
    }
    return true;
}
static_assert (ticksFitPatterns(), "every tick lies inside its pattern, and every length divides the cycle");

bool validStyle (int style)
{
    return style >= 0 && style < kStyleCount;
}

// C++ remainders take the sign of the dividend: -1 % 144 is -1, which becomes 143 here. `n` must
// be positive.
std::int64_t floorMod (std::int64_t a, std::int64_t n)
{
    const std::int64_t r = a % n;
    return r < 0 ? r + n : r;
}

// Adds to `hits` rather than setting it, so that two styles can be layered. The accent belongs to
// the tick and not to a voice: an accent from either style marks the voices of both.
void addStyleHits (TickHits& hits, std::int64_t cycleTick, int style, int variation)
{
    const PatternChoice choice = choosePattern (style, variation);
    const RhythmPattern& pattern = kPatterns[choice.pattern];
    const PatternVariation& played = choice.variationB ? pattern.b : pattern.a;
    // `cycleTick` must not be negative. Cycle tick 100 is tick 28 of the waltz and tick 4 of a
    // 48-tick pattern.
    const int m = static_cast<int> (cycleTick % pattern.length);
    for (int v = 0; v < kVoiceCount; ++v)
        if ((played.voiceTicks[v] >> m) & 1u)
            hits.voices = static_cast<std::uint16_t> (hits.voices | (1u << v));
    if ((pattern.accentTicks >> m) & 1u)
        hits.accent = true;
}

int patternLength (int style, int variation)
{
    return kPatterns[choosePattern (style, variation).pattern].length;
}

} // namespace

const RhythmPattern& rhythmPattern (int index)
{
    return kPatterns[index >= 0 && index < kPatternCount ? index : 0];
}

const RhythmStyle& rhythmStyle (int style)
{
    return kStyles[validStyle (style) ? style : 0];
}

PatternChoice choosePattern (int style, int variation)
{
    const RhythmStyle& s = rhythmStyle (style);
    const bool chooseB = variation != kRhythmVariationA;
    int pattern = chooseB ? s.bPattern : s.aPattern;
    if (pattern < 0 || pattern >= kPatternCount)
        pattern = 0;
    // Style 4 with variation 1 gives pattern 5 in its A variation; style 1 with variation 1 gives
    // pattern 1 in its B variation.
    return { pattern, chooseB && s.aPattern == s.bPattern };
}

TickHits tickLookup (std::int64_t tick, int style, int secondStyle, int variation)
{
    const std::int64_t h = floorMod (tick, kRhythmCycleTicks);
    TickHits hits;
    addStyleHits (hits, h, style, variation);
    if (secondStyle > 0)
        addStyleHits (hits, h, secondStyle - 1, variation);
    return hits;
}

RhythmGrid chooseRhythmGrid (int n, const HitTickTraits& hits)
{
    // Steps are measured in half ticks because a 32nd lasts 1.5 ticks; this keeps the arithmetic
    // in integers.
    struct Grid
    {
        int rate;
        int halfTicks;
    };
    constexpr Grid kSixteenths { kRateSixteenth, 6 };
    constexpr Grid kEighthTriplets { kRateEighthTriplet, 8 };
    constexpr Grid kSixteenthTriplets { kRateSixteenthTriplet, 4 };
    constexpr Grid kThirtySeconds { kRateThirtySecond, 3 };
    constexpr Grid kEighths { kRateEighth, 12 };

    // A grid is feasible when the loop is a whole number of its steps and fits the lanes.
    const bool sixteenths = n % 3 == 0 && n <= 194;
    // Each upper bound is the largest n that still rounds down to 64 steps, the number of bits in
    // a lane mask: 2 * 194 / 6, 2 * 256 / 8, 2 * 128 / 4 and 2 * 97 / 3 all give 64.
    const bool eighthTriplets = n % 4 == 0 && n <= 256;
    const bool sixteenthTriplets = n % 2 == 0 && n <= 128;
    const bool thirtySeconds = n % 3 == 0 && n <= 97;

    Grid grid = kSixteenths;
    bool inexact = false;
    // Hits at 0, 12 and 24 fit both sixteenths and eighth triplets; they take sixteenths because
    // that test comes first.
    if (! hits.any)
        grid = kSixteenths;
    else if (sixteenths && hits.multiplesOf3)
        grid = kSixteenths;
    else if (eighthTriplets && hits.multiplesOf4)
        grid = kEighthTriplets;
    else if (sixteenthTriplets)
    {
        // Even hits land exactly on sixteenth triplets, such as 0, 20, 24, 30, 42 and 44. One odd
        // tick among them makes the result inexact, and 32nds are then preferred, if they fit, for
        // their smaller step.
        inexact = ! hits.even;
        grid = inexact && thirtySeconds ? kThirtySeconds : kSixteenthTriplets;
    }
    else
    {
        // rhythmToLanes() gets here only with a loop of 144 ticks, too long for both sixteenth
        // triplets and 32nds, so the hits go onto 48 sixteenths.
        inexact = true;
        if (thirtySeconds)
            grid = kThirtySeconds;
        else if (sixteenths)
            grid = kSixteenths;
        else if (eighthTriplets)
            grid = kEighthTriplets;
        else if (n % 6 == 0 && n <= 389)
            grid = kEighths;
        else
            grid = kSixteenths;
    }
    // 48 ticks give 16 sixteenths, 12 eighth triplets, 24 sixteenth triplets or 32 32nds.
    return { grid.rate, grid.halfTicks, 2 * n / grid.halfTicks, inexact };
}

RhythmLanes rhythmToLanes (int style, int secondStyle, int variation)
{
    if (! validStyle (style))
        style = 0;
    // The second style counts from 1, so kStyleCount itself is valid. Without this check
    // tickLookup() would read a larger number as style 0 and layer that instead of nothing.
    if (secondStyle < 0 || secondStyle > kStyleCount)
        secondStyle = 0;
    variation = variation != 0 ? kRhythmVariationB : kRhythmVariationA;

    int n = patternLength (style, variation);
    // 36 and 48 give 144. Both lengths divide kRhythmCycleTicks, so their common multiple does
    // too, and n never exceeds the size of the array below.
    if (secondStyle != 0)
        n = std::lcm (n, patternLength (secondStyle - 1, variation));

    TickHits hits[kRhythmCycleTicks];
    for (int t = 0; t < n; ++t)
        hits[t] = tickLookup (t, style, secondStyle, variation);

    RhythmLanes out {};
    out.ticks = n;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        HitTickTraits traits;
        for (int t = 0; t < n; ++t)
        {
            if (! ((hits[t].voices >> v) & 1u))
                continue;
            traits.any = true;
            traits.multiplesOf3 = traits.multiplesOf3 && t % 3 == 0;
            traits.multiplesOf4 = traits.multiplesOf4 && t % 4 == 0;
            traits.even = traits.even && t % 2 == 0;
        }
        const RhythmGrid grid = chooseRhythmGrid (n, traits);
        // Keeps the modulo below from dividing by zero and the step index below kMaxSteps, even
        // for a loop that the last fallback grid does not fit.
        const int length = std::clamp (grid.length, 1, kMaxSteps);
        out.length[v] = length;
        out.rate[v] = grid.rate;
        if (grid.inexact)
            out.inexact = static_cast<std::uint16_t> (out.inexact | (1u << v));

        // Silent steps keep the accent velocity; the last loop rewrites only the steps with a hit.
        std::fill (std::begin (out.vel[v]), std::end (out.vel[v]), kConvertedAccentVelocity);
        for (int t = 0; t < n; ++t)
        {
            if (! ((hits[t].voices >> v) & 1u))
                continue;
            // Nearest step, halves rounding up: floor(t / ticksPerStep + 1/2) in half ticks.
            const int step = ((4 * t + grid.halfTicksPerStep) / (2 * grid.halfTicksPerStep)) % length;
            // Tick 8 on sixteenths gives (32 + 6) / 12 = 3, the step at tick 9. Tick 143 of 144
            // would give 48, which the modulo wraps to step 0. Two ticks can meet on one step, 8
            // and 9 for instance, and then leave a single hit.
            out.lane[v] |= std::uint64_t { 1 } << step;
            if (hits[t].accent)
                out.accent[v] |= std::uint64_t { 1 } << step;
        }
        // Runs after all ticks are placed, because ticks that share a step also share its accent:
        // if either was accented, the step is.
        for (int i = 0; i < kMaxSteps; ++i)
            if ((out.lane[v] >> i) & 1u)
                out.vel[v][i] = ((out.accent[v] >> i) & 1u) ? kConvertedAccentVelocity : kConvertedVelocity;
    }
    return out;
}

} // namespace zelto
