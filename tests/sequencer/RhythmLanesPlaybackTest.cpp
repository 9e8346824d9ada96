// Every preset rhythm written out as step lanes and played through the lane clocks must sound like the
// rhythm clock's tick lookup: hit for hit wherever the grid is exact, and the "inexact" mask must name
// exactly the voices whose hits moved.

#include "RecordingTarget.h"
#include "RhythmPatterns.h"
#include "SequencerClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace zelto
{
namespace
{

using test::ClockRig;
using test::Hit;

constexpr double kRate = 48000.0;
constexpr std::int64_t kSamplesPerTick = 2000; // 120 BPM at 48000 Hz

struct Combination
{
    int style, second, variation;
};

std::vector<Combination> everyCombination()
{
    std::vector<Combination> out;
    for (int style = 0; style < kStyleCount; ++style)
        for (int variation : { kRhythmVariationA, kRhythmVariationB })
            for (int second = 0; second <= kStyleCount; ++second)
                out.push_back ({ style, second, variation });
    return out;
}

TEST (RhythmLanesPlayback, LanesMatchTheTickLookupWhereverTheGridIsExact)
{
    for (const Combination& c : everyCombination())
    {
        SCOPED_TRACE (testing::Message() << "style " << c.style << " second " << c.second << " variation " << c.variation);
        const RhythmLanes lanes = rhythmToLanes (c.style, c.second, c.variation);
        const std::int64_t loops = 2;
        const std::int64_t ticks = loops * lanes.ticks;

        ClockRig rig;
        rig.inputs.sampleRate = kRate;
        rig.state.accentAmount = 0.0; // the rhythm clock plays accents at level 1
        for (int v = 0; v < kVoiceCount; ++v)
        {
            rig.state.lane[v] = lanes.lane[v];
            rig.state.accent[v] = lanes.accent[v];
            rig.state.length[v] = lanes.length[v];
            rig.state.rate[v] = lanes.rate[v];
            std::copy (std::begin (lanes.vel[v]), std::end (lanes.vel[v]), rig.state.vel[v]);
        }
        rig.run (ticks * kSamplesPerTick, 4096);

        std::vector<Hit> expected[kVoiceCount];
        for (std::int64_t t = 0; t < ticks; ++t)
        {
            const TickHits hits = tickLookup (t, c.style, c.second, c.variation);
            for (int v = 0; v < kVoiceCount; ++v)
                if ((hits.voices >> v) & 1u)
                    expected[v].push_back ({ t * kSamplesPerTick, v, hits.accent ? 127 : 88, 1.0f });
        }

        for (int v = 0; v < kVoiceCount; ++v)
        {
            SCOPED_TRACE (testing::Message() << "voice " << kVoices[v].id);
            const std::vector<Hit> played = rig.target.hitsOf (v);
            if (((lanes.inexact >> v) & 1u) == 0)
            {
                EXPECT_EQ (played, expected[v]);
                continue;
            }
            EXPECT_NE (played, expected[v]) << "marked inexact, yet every hit stayed in place";
            // A moved hit lands on the nearest step of its lane.
            const double halfStep = kRate * 60.0 / 120.0 * rateAt (lanes.rate[v]).beatsPerStep / 2.0;
            for (const Hit& e : expected[v])
            {
                bool near = false;
                for (const Hit& p : played)
                    near = near || std::abs (static_cast<double> (p.sample - e.sample)) <= halfStep + 1.0;
                EXPECT_TRUE (near) << "tick at sample " << e.sample << " has no step within half a step";
            }
        }
    }
}

TEST (RhythmLanesPlayback, SomeStylesDoNeedACoarserGrid)
{
    // The comparison above must see inexact voices, or its second half tests nothing.
    int inexactCombinations = 0;
    for (const Combination& c : everyCombination())
        inexactCombinations += rhythmToLanes (c.style, c.second, c.variation).inexact != 0 ? 1 : 0;
    EXPECT_GT (inexactCombinations, 0);
    EXPECT_NE (rhythmToLanes (1, 9, kRhythmVariationB).inexact, 0) << "Shuffle B's bass at tick 20 with the samba's at 9";
}

} // namespace
} // namespace zelto
