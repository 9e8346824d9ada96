// The engine's shortcuts for the audio thread, against the long way round. Its reset (All Sound Off)
// leaves a delay line that holds only zeros as it is, so whatever rang before, a reset engine must
// sound exactly like one that never played. Idle chunks skip the noise ahead instead of making it, so
// a noise voice after silence must sound as if the noise had been made all along.

#include "EngineHelpers.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace zelto;
using namespace zelto::test;

namespace
{
using Settings = std::vector<std::pair<const char*, const char*>>;

void apply (DrumEngine& engine, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        set (engine, id, value);
}

void hitEverything (DrumEngine& engine)
{
    for (int v = 0; v < kVoiceCount; ++v)
        engine.trigger (v, 100 + v, 1.0f);
}

const Settings kSends { { "sd_dly", "127" }, { "cb_dly", "127" }, { "hh_rev", "100" }, { "dly_fdbk", "120" }, { "comp", "60" } };
} // namespace

TEST (EngineReset, ResetEngineSoundsLikeANewOneWhateverRangBefore)
{
    struct Case
    {
        const char* what;
        Settings before;     // while it rings
        int ringSamples;     // rendered after the hits, before the reset
        Settings later;      // then set, and rendered until the left line has fallen silent
        Settings afterReset; // the same on the new engine
    };
    const Settings pingPong = [] { auto s = kSends; s.push_back ({ "dly_pp", "1" }); return s; }();
    const std::vector<Case> cases = {
        { "nothing played", {}, 0, {}, {} },
        { "mono delay ringing", kSends, 30000, {}, {} },
        { "ping-pong ringing", pingPong, 30000, {}, {} },
        { "delay fallen silent", { { "sd_dly", "127" }, { "dly_fdbk", "0" } }, 5 * kEngineRate, {}, {} },
        // the right line keeps its bounces while the delay is mono; ping-pong comes back after the reset
        { "right line left over from ping-pong", pingPong, 20000, { { "dly_pp", "0" }, { "dly_fdbk", "0" } }, { { "dly_pp", "1" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto used = DrumEngine::create();
        apply (*used, c.before);
        hitEverything (*used);
        renderStereo (*used, c.ringSamples);
        if (! c.later.empty())
        {
            apply (*used, c.later);
            renderStereo (*used, 5 * kEngineRate);
        }
        used->reset();
        apply (*used, c.afterReset);

        auto fresh = DrumEngine::create();
        apply (*fresh, c.before);
        apply (*fresh, c.later);
        fresh->reset(); // the same start: a reset sets the delay length without a glide
        apply (*fresh, c.afterReset);

        for (auto* e : { used.get(), fresh.get() })
        {
            hitEverything (*e);
            e->trigger (1, 127, 1.5f);
        }
        const auto heard = renderStereo (*used, 3 * kEngineRate);
        const auto expected = renderStereo (*fresh, 3 * kEngineRate);
        ASSERT_GT (peakOf (expected.left), 0.01f);
        for (size_t i = 0; i < heard.left.size(); ++i)
        {
            ASSERT_EQ (heard.left[i], expected.left[i]) << "left, sample " << i;
            ASSERT_EQ (heard.right[i], expected.right[i]) << "right, sample " << i;
        }
    }
}

TEST (EngineIdle, NoiseRunsOnThroughSilenceAsIfItHadBeenMade)
{
    // the compressor keeps an engine off its idle path (its output stays silent); the other one skips
    auto skipping = DrumEngine::create();
    auto making = DrumEngine::create();
    set (*making, "comp", "127");
    for (int n : { 1, 17, 64, 100, 4096, 333 }) // partial, whole and several chunks
    {
        SCOPED_TRACE (n);
        const auto quiet = renderStereo (*making, n);
        ASSERT_TRUE (allZero (quiet.left));
        renderStereo (*skipping, n);
    }
    set (*making, "comp", "0");
    for (auto* e : { skipping.get(), making.get() })
        e->trigger (3, 100, 1.0f); // the hi-hat: noise through and through
    const auto heard = renderStereo (*skipping, 4000);
    const auto expected = renderStereo (*making, 4000);
    ASSERT_GT (peakOf (expected.left), 0.01f);
    for (size_t i = 0; i < heard.left.size(); ++i)
        ASSERT_EQ (heard.left[i], expected.left[i]) << "sample " << i;
}
