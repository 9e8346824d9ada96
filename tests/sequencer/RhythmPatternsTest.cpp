/*
 * Checks the rhythm tables in two stages: first what tickLookup returns for a tick, a style, an
 * optional second style and a variation, then how rhythmToLanes turns the same rhythms into step
 * lanes. Ticks are twelfths of a quarter note, so a sixteenth is 3 ticks and an eighth triplet 4,
 * and most expected numbers follow from dividing by these. Voices are bit positions in a mask. The
 * last test feeds chooseRhythmGrid directly, which reaches loop lengths that the conversions above
 * do not ask for.
 */
#include "RhythmPatterns.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace zelto
{
namespace
{

// Voice numbers, used both as bit positions in a hit mask and as indices into the lane arrays.
constexpr int bd = 0, sd = 1, rs = 2, hh = 3, cy = 4, ma = 5, cl = 6, hb = 7, lb = 8, lc = 9, cb = 10;
// Style numbers count from 0. As a second style the same number is passed plus 1, because 0 there
// means no second style.
constexpr int kRock1 = 11, kWaltz = 0, kShuffle = 1, kSlowRock = 2, kFoxTrotTango = 4, kBossa = 7;
constexpr int kMamboChaCha = 9, kBeguineRhumba = 10;
constexpr int A = kRhythmVariationA, B = kRhythmVariationB;

std::uint16_t voices (std::initializer_list<int> list)
{
    std::uint16_t mask = 0;
    for (int v : list)
        mask = static_cast<std::uint16_t> (mask | (1u << v));
    return mask;
}

// The ticks at which `voice` plays over one pass of `ticks` ticks.
std::string ticksOf (int voice, int style, int second, int variation, int ticks)
{
    // A space goes in front of every entry but the first, so the result can be compared with a
    // list such as "0 20 24"; a voice that never plays gives an empty string.
    std::string out;
    for (int t = 0; t < ticks; ++t)
        if ((tickLookup (t, style, second, variation).voices >> voice) & 1u)
            out += (out.empty() ? "" : " ") + std::to_string (t);
    return out;
}

TEST (TickLookup, RockOneAPlaysHatsSnareAndBassWithFourAccents)
{
    // Several conditions can hold on one tick and their bits add up: tick 36 has hat, snare and
    // bass together. The accent belongs to the tick, not to a voice, and falls on each quarter.
    for (int t = 0; t < 48; ++t)
    {
        SCOPED_TRACE (t);
        std::uint16_t expected = 0;
        if (t % 6 == 0)
            expected |= voices ({ hh });
        if (t == 12 || t == 36)
            expected |= voices ({ sd });
        if (t == 0 || t == 18 || t == 24 || t == 36)
            expected |= voices ({ bd });
        const TickHits hits = tickLookup (t, kRock1, 0, A);
        EXPECT_EQ (hits.voices, expected);
        EXPECT_EQ (hits.accent, t % 12 == 0);
    }
}

TEST (TickLookup, PatternsHoldTheirListedHits)
{
    struct Case
    {
        int style, variation, voice;
        const char* ticks;
    };
    const Case cases[] = {
        { kWaltz, A, cy, "0 24" },
        { kWaltz, B, cy, "0 24 30" },
        { kWaltz, B, lb, "12 18 24" },
        { kShuffle, A, cy, "0 8 12 20 24 32 36 44" },
        { kShuffle, B, bd, "0 20 24" },
        { kSlowRock, B, bd, "0 20 24 44" },
        { kFoxTrotTango, A, cy, "0 12 24 36" },
        { kFoxTrotTango, B, rs, "36" }, // the tango's A variation
        { kBossa, A, rs, "0 9 24" },
        { kBossa, B, rs, "6 18" },
        { kBossa, A, ma, "0 3 6 9 12 15 18 21 24 27 30 33 36 39 42 45" },
        { kMamboChaCha, A, cb, "0 12 24 36" },
        { kMamboChaCha, B, cl, "0 18 24" }, // the cha cha's A variation
        { kBeguineRhumba, A, rs, "0 9 18 27 36" },
        { kBeguineRhumba, B, cl, "0 9 24" }, // the rhumba's A variation
        { 3, B, hb, "36" },
        { 8, A, lc, "6 18 30 42" },
        { 8, B, rs, "12 27 36" },
        { 12, B, bd, "0 24 30 42" },
        { 14, B, sd, "12 30 36" },
        { 15, B, cy, "6 42" },
        { 16, A, ma, "6 18 30 42" },
        { 16, B, bd, "0 12 24 36 45" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "style " << c.style << " variation " << c.variation << " voice " << c.voice);
        // The loop length comes from the pattern that style and variation select, so the waltz is
        // scanned over 36 ticks and not 48.
        EXPECT_EQ (ticksOf (c.voice, c.style, 0, c.variation, rhythmPattern (choosePattern (c.style, c.variation).pattern).length),
                   c.ticks);
    }
}

TEST (TickLookup, StylesChooseTheirPatternAndVariation)
{
    struct Case
    {
        int style, variation, pattern;
        bool variationB;
    };
    // Styles made of two patterns shift the numbers after them. Three such styles (4, 9 and 10)
    // come before style 16, so its pattern is 19. Styles 17 and -2 fall back to pattern 0 but keep
    // the variation asked for.
    const Case cases[] = {
        { kFoxTrotTango, A, 4, false }, { kFoxTrotTango, B, 5, false }, // two patterns: always variation A
        { kSlowRock, B, 2, true },      { kSlowRock, A, 2, false },     { kMamboChaCha, B, 11, false },
        { 16, B, 19, true },            { 17, A, 0, false },            { -2, B, 0, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "style " << c.style << " variation " << c.variation);
        const PatternChoice choice = choosePattern (c.style, c.variation);
        EXPECT_EQ (choice.pattern, c.pattern);
        EXPECT_EQ (choice.variationB, c.variationB);
    }
    EXPECT_STREQ (rhythmPattern (14).id, "rock1");
    EXPECT_STREQ (rhythmStyle (4).name, "A-Fox Trot/B-Tango");
}

TEST (TickLookup, EveryPatternAccentsTheSameTicksInBothVariations)
{
    for (int style = 0; style < kStyleCount; ++style)
    {
        // For a style made of two patterns, B selects the second one, so this also requires both
        // patterns to accent alike over the length of the first.
        const RhythmPattern& p = rhythmPattern (choosePattern (style, A).pattern);
        for (int t = 0; t < p.length; ++t)
            EXPECT_EQ (tickLookup (t, style, 0, A).accent, tickLookup (t, style, 0, B).accent) << style << " " << t;
    }
}

TEST (TickLookup, ASecondStyleLayersOnItsOwnLoop)
{
    // Waltz (36 ticks) over Rock-1 (48 ticks): each loops on its own length and they realign at 144.
    for (int t = 0; t < 2 * kRhythmCycleTicks; ++t)
    {
        SCOPED_TRACE (t);
        // At t = 40 Rock-1 is at its tick 40 and the waltz at tick 4. Hits and accents are both
        // combined with OR, so an accent in either loop accents whatever the other plays on that
        // tick.
        const TickHits rock = tickLookup (t % 48, kRock1, 0, A);
        const TickHits waltz = tickLookup (t % 36, kWaltz, 0, A);
        const TickHits both = tickLookup (t, kRock1, kWaltz + 1, A);
        EXPECT_EQ (both.voices, rock.voices | waltz.voices);
        EXPECT_EQ (both.accent, rock.accent || waltz.accent);
    }
}

TEST (TickLookup, SecondStyleZeroIsNoneAndTheSameStyleDoublesNothing)
{
    for (int t = 0; t < kRhythmCycleTicks; ++t)
    {
        // A style laid over itself is in phase with itself, and OR of equal masks changes nothing.
        EXPECT_EQ (tickLookup (t, kShuffle, 0, B), tickLookup (t, kShuffle, kShuffle + 1, B)) << t;
        EXPECT_EQ (tickLookup (t, kShuffle, 0, B).voices, tickLookup (t % 48, kShuffle, 0, B).voices) << t;
    }
}

TEST (TickLookup, TicksBeforeTheStartWrapRoundTheLoop)
{
    // A host's count-in gives negative ticks: they continue the loop instead of repeating tick 0.
    for (int t = 1; t <= kRhythmCycleTicks; ++t)
        EXPECT_EQ (tickLookup (-t, kRock1, kWaltz + 1, B), tickLookup (kRhythmCycleTicks - t, kRock1, kWaltz + 1, B)) << t;
    // The C++ remainder of -1 by 48 is -1, so the lookup has to wrap it to 47 itself.
    EXPECT_EQ (tickLookup (-1, kRock1, 0, A).voices, 0) << "tick 47 of Rock-1 is silent";
}

// ----- rhythm-to-lanes -----

std::string stepsOf (const RhythmLanes& lanes, int v)
{
    // One character per step: 2 for an accented hit, 1 for a plain hit, 0 for a rest. An accent
    // bit without its step bit shows as 0, and steps beyond the lane's length are cut off.
    std::string out;
    for (int i = 0; i < kMaxSteps; ++i)
        out += ((lanes.lane[v] >> i) & 1u) ? (((lanes.accent[v] >> i) & 1u) ? '2' : '1') : '0';
    return out.substr (0, static_cast<std::size_t> (lanes.length[v]));
}

TEST (RhythmToLanes, RockOneBecomesSixteenStepLanesOfSixteenths)
{
    const RhythmLanes r = rhythmToLanes (kRock1, 0, A);
    EXPECT_EQ (r.ticks, 48);
    EXPECT_EQ (r.inexact, 0);
    for (int v = 0; v < kVoiceCount; ++v)
    {
        EXPECT_EQ (r.rate[v], kRateSixteenth) << v;
        EXPECT_EQ (r.length[v], 16) << v;
    }
    EXPECT_EQ (stepsOf (r, hh), "2010201020102010");
    EXPECT_EQ (stepsOf (r, sd), "0000200000002000");
    EXPECT_EQ (stepsOf (r, bd), "2000001020002000");
    EXPECT_EQ (stepsOf (r, cy), "0000000000000000");
    // Accented hits get 110 because the accent adds 17 when the lane plays, which gives the 127 of
    // the rhythm clock. A plain hit stores its 88 directly.
    EXPECT_EQ (r.vel[hh][0], 110);
    EXPECT_EQ (r.vel[hh][2], 88);
    EXPECT_EQ (r.vel[hh][1], 110) << "steps without a hit keep 110";
    EXPECT_EQ (r.vel[bd][63], 110);
}

TEST (RhythmToLanes, ShuffleCymbalGoesOntoEighthTriplets)
{
    const RhythmLanes r = rhythmToLanes (kShuffle, 0, A);
    EXPECT_EQ (r.rate[cy], kRateEighthTriplet);
    EXPECT_EQ (r.length[cy], 12);
    // The cymbal's ticks 0, 8, 12, 20 and so on are all multiples of 4, giving 48 / 4 = 12 steps
    // with hits on 0, 2, 3, 5. Accents on ticks 0, 12, 24 and 36 are steps 0, 3, 6 and 9. The rate
    // is chosen per voice, so the bass stays on sixteenths.
    EXPECT_EQ (stepsOf (r, cy), "201201201201");
    EXPECT_EQ (r.rate[bd], kRateSixteenth);
    EXPECT_EQ (r.inexact, 0);
}

TEST (RhythmToLanes, WaltzAloneAndLayeredOverRockOne)
{
    const RhythmLanes waltz = rhythmToLanes (kWaltz, 0, A);
    EXPECT_EQ (waltz.ticks, 36);
    for (int v = 0; v < kVoiceCount; ++v)
    {
        EXPECT_EQ (waltz.rate[v], kRateSixteenth) << v;
        EXPECT_EQ (waltz.length[v], 12) << v;
    }
    EXPECT_EQ (stepsOf (waltz, lb), "000010002000");

    const RhythmLanes both = rhythmToLanes (kWaltz, kRock1 + 1, A);
    // 144 is the first length at which loops of 36 and 48 ticks end together; at 3 ticks a step it
    // fills 48 steps.
    EXPECT_EQ (both.ticks, 144);
    for (int v = 0; v < kVoiceCount; ++v)
    {
        EXPECT_EQ (both.rate[v], kRateSixteenth) << v;
        EXPECT_EQ (both.length[v], 48) << v;
    }
    // The low bongo plays at waltz tick 12, which the waltz does not accent but Rock-1 does.
    EXPECT_FALSE ((waltz.accent[lb] >> 4) & 1u);
    EXPECT_TRUE ((both.accent[lb] >> 4) & 1u);
    EXPECT_EQ (both.vel[lb][4], 110);
    // Rock-1's hat at tick 6 stays plain.
    EXPECT_TRUE ((both.lane[hh] >> 2) & 1u);
    EXPECT_FALSE ((both.accent[hh] >> 2) & 1u);
    EXPECT_EQ (both.vel[hh][2], 88);
}

TEST (RhythmToLanes, OutOfRangeChoicesAreRepaired)
{
    // Style 40 becomes style 0, second style 99 becomes none and variation 7 becomes B.
    const RhythmLanes a = rhythmToLanes (40, 99, 7);
    const RhythmLanes b = rhythmToLanes (kWaltz, 0, B);
    EXPECT_EQ (a.ticks, b.ticks);
    for (int v = 0; v < kVoiceCount; ++v)
        EXPECT_EQ (a.lane[v], b.lane[v]) << v;
}

TEST (RhythmGridChoice, PicksTheFinestExactGridElseMarksTheVoice)
{
    struct Case
    {
        const char* what;
        int ticks;
        HitTickTraits hits;
        int rate, length;
        bool inexact;
    };
    // The flags say whether there are hits, then whether they all lie on multiples of 3, of 4 and
    // of 2. Without hits the last three hold trivially; hits on fours are even as well.
    constexpr HitTickTraits kNone { false, true, true, true };
    constexpr HitTickTraits kOnThrees { true, true, false, false };
    constexpr HitTickTraits kOnFours { true, false, true, true };
    constexpr HitTickTraits kEven { true, false, false, true };
    constexpr HitTickTraits kOdd { true, false, false, false };
    // A grid fits if its step divides the loop and gives at most 64 steps. The steps are 1.5 ticks
    // for 32nds, 2 for sixteenth triplets, 3 for sixteenths, 4 for eighth triplets and 6 for
    // eighths. At 144 ticks even hits would need 72 triplet steps, so sixteenths take over with 48
    // and the voice is inexact. 258 ticks give 43 eighths, but 390 would give 65, so the choice
    // drops to sixteenths and a length of 130, above the limit.
    const Case cases[] = {
        { "no hits", 48, kNone, kRateSixteenth, 16, false },
        { "no hits, long loop", 144, kNone, kRateSixteenth, 48, false },
        { "16ths", 48, kOnThrees, kRateSixteenth, 16, false },
        { "eighth triplets", 48, kOnFours, kRateEighthTriplet, 12, false },
        { "sixteenth triplets", 48, kEven, kRateSixteenthTriplet, 24, false },
        { "odd ticks go to 32nds", 48, kOdd, kRateThirtySecond, 32, true },
        { "odd ticks, 32nds too long, 16th triplets", 100, kOdd, kRateSixteenthTriplet, 50, true },
        { "144 ticks, even hits: 16ths", 144, kEven, kRateSixteenth, 48, true },
        { "144 ticks, on fours", 144, kOnFours, kRateEighthTriplet, 36, false },
        { "odd loop, 32nds fit", 75, kOdd, kRateThirtySecond, 50, true },
        { "odd loop, 16ths fit", 129, kOdd, kRateSixteenth, 43, true },
        { "only eighth triplets fit", 200, kOdd, kRateEighthTriplet, 50, true },
        { "nothing fits, multiple of 6", 258, kOdd, kRateEighth, 43, true },
        { "nothing fits, not a multiple of 6", 388, kOdd, kRateSixteenth, 129, true },
        { "nothing fits, too long for eighths", 390, kOdd, kRateSixteenth, 130, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const RhythmGrid g = chooseRhythmGrid (c.ticks, c.hits);
        EXPECT_EQ (g.rate, c.rate);
        EXPECT_EQ (g.length, c.length);
        EXPECT_EQ (g.inexact, c.inexact);
    }
}

} // namespace
} // namespace zelto
