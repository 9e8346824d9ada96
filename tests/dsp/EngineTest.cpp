// The engine's parameter protocol, triggers, chokes, fades, reset, routing and silence.

#include "DrumEngine.h"
#include "Denormals.h"
#include "EngineHelpers.h"

#include <gtest/gtest.h>

using namespace zelto;
using namespace zelto::test;

namespace
{
// The position in this list is the number given to trigger(), strip() and renderVoice(), the bit
// in the mute and active masks, and the column in interleaved frames, so reordering it changes
// what the tests play. BD is 0 and MB is 13, which makes 14 the first number that names no voice.
enum
{
    BD, SD, RS, HH, CY, MA, CL, HB, LB, LC, CB, TB, GU, MB
};

// GoogleTest builds a new fixture for each test, so no test inherits parameters, phases or tails
// from another.
class Engine : public ::testing::Test
{
protected:
    // Declared before the engine, so it is in force before the engine is created and until after
    // it is destroyed; swapping the two members would change that.
    ScopedFlushDenormals flush;
    std::unique_ptr<DrumEngine> engine = DrumEngine::create();

    // Renders one sample so the fresh engine's active mask settles.
    void settle() { renderStereo (*engine, 1); }
};
} // namespace

TEST_F (Engine, TextProtocolClampsRoundsAndRejectsUnknownIdentifiers)
{
    struct Case
    {
        const char* id;
        const char* text;
        int stored;
    };
    // Halves go up: 64.5 is stored as 65, where rounding to even would give 64. The limits belong
    // to the parameter: 127 for levels and tunes, but 6, 16 and 15 for the selectors tried here.
    // The 1e300 entries need the clamp to come before the conversion to int, because converting a
    // double outside the int range is undefined.
    const Case cases[] = {
        { "bd_level", "200", 127 }, { "bd_level", "-3", 0 },       { "bd_dist_type", "9", 6 }, { "bd_tune", "64.5", 65 },
        { "bd_tune", "64.49", 64 }, { "hh_decay", "default", 56 }, { "rhy_style", "99", 16 },  { "dly_pp", "-1", 0 },
        { "bd_tune", "126.5", 127 }, { "bd_tune", "-0.4", 0 },     { "bd_tune", "1e300", 127 }, { "bd_tune", "-1e300", 0 },
        { "dly_time", "8.5", 9 },   { "dly_time", "1e12", 15 },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (engine->setParameter (c.id, c.text)) << c.id << "=" << c.text;
        EXPECT_EQ (engine->storedValue (c.id), c.stored) << c.id << "=" << c.text;
    }

    // Gives cy_level a known value that none of the rejected texts below contains, so the last
    // check can tell "left alone" from "set to something".
    set (*engine, "cy_level", "12");
    EXPECT_FALSE (engine->setParameter ("bd_rev", "5")) << "the bass drum has no sends";
    EXPECT_FALSE (engine->setParameter ("mute_bd", "1"));
    EXPECT_FALSE (engine->setParameter ("cy_level", "loud"));
    EXPECT_FALSE (engine->setParameter ("cy_level", ""));
    EXPECT_EQ (engine->storedValue ("cy_level"), 12) << "a rejected value changes nothing";
}

TEST_F (Engine, DelayTempoIgnoresTwentyAndBelow)
{
    // A beat at 120 bpm lasts 500 ms and the dotted eighth is 0.75 of it, hence 375 ms; at 44100
    // Hz that is 16537.5 samples, so the target length keeps its fraction.
    EXPECT_NEAR (engine->master().delay.timeMs, 375.0, 1e-9) << "1/8. at 120 bpm";
    EXPECT_NEAR (engine->master().delay.targetLength (kFs), 16537.5, 1e-6);
    set (*engine, "dly_bpm", "20");
    EXPECT_FLOAT_EQ (engine->tempo(), 120.0f);
    set (*engine, "dly_bpm", "90.5");
    EXPECT_FLOAT_EQ (engine->tempo(), 90.5f);
    EXPECT_NEAR (engine->master().delay.timeMs, 0.75 * 60000.0 / 90.5, 1e-3);

    // A beat at 30 bpm lasts 2000 ms, so three of them ask for 6000 ms, more than the delay holds.
    // The expected 1994.195 ms is about 87944 samples at 44100 Hz.
    set (*engine, "dly_bpm", "30");
    set (*engine, "dly_time", "12"); // 1/2. = 3 beats = 6 s
    EXPECT_NEAR (engine->master().delay.timeMs, 1994.195, 1e-3) << "clamped to the line";
}

TEST_F (Engine, VelocityCurveSetsTheHitGain)
{
    struct Case
    {
        const char* depth;
        int velocity;
        float level;
        float gain;
    };
    // At depth 0 the velocity drops out and the gain is the level alone. At full depth the curve
    // is not a straight line: velocity 60 gives 0.675, not 60 / 127 = 0.47. The level multiplies
    // the result without a cap, so 0.675 × 1.5 = 1.0125.
    const Case cases[] = {
        { "0", 1, 0.8f, 0.8f },     { "127", 127, 1.0f, 1.0f },  { "127", 88, 1.0f, 0.990f },
        { "127", 60, 1.0f, 0.675f }, { "127", 60, 1.5f, 1.0125f }, { "127", 200, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        set (*engine, "vel_depth", c.depth);
        // The gain is read straight after the hit with nothing rendered in between, so trigger()
        // itself must work it out, from the depth set just before.
        engine->trigger (CB, c.velocity, c.level);
        EXPECT_NEAR (engine->strip (CB).gain, c.gain, 0.001f) << "depth " << c.depth << " velocity " << c.velocity;
    }
}

TEST_F (Engine, VelocityZeroMutedAndUnknownVoicesDoNothing)
{
    // A fresh engine reports every voice as active until it has rendered, so without this the mask
    // checks could not show that the hits were ignored.
    settle();
    ASSERT_EQ (engine->activeMask(), 0);
    engine->trigger (SD, 0, 1.0f);
    engine->trigger (14, 127, 1.0f);
    engine->trigger (-1, 127, 1.0f);
    engine->setMuteMask (1u << BD);
    engine->trigger (BD, 127, 1.0f);
    EXPECT_EQ (engine->activeMask(), 0);
    EXPECT_TRUE (allZero (renderStereo (*engine, 4410).left));
}

TEST_F (Engine, VelocityAboveTheTopActsAs127)
{
    auto other = DrumEngine::create();
    engine->trigger (SD, 127, 1.0f);
    other->trigger (SD, 200, 1.0f);
    EXPECT_EQ (renderStereo (*engine, 8000).left, renderStereo (*other, 8000).left);
}

TEST_F (Engine, FreshEngineRendersExactZerosAndFallsIdle)
{
    // The mask starts full and the first rendered sample clears it. Code that reads activeMask()
    // before any render sees voices that make no sound.
    EXPECT_EQ (engine->activeMask(), kAllVoicesMask);
    const auto first = renderStereo (*engine, 1);
    EXPECT_EQ (engine->activeMask(), 0);
    const auto take = renderStereo (*engine, 44100);
    EXPECT_EQ (first.left[0], 0.0f);
    EXPECT_TRUE (allZero (take.left));
    EXPECT_TRUE (allZero (take.right));
}

TEST_F (Engine, TailsEndInExactZerosAndTheEffectsStopRunning)
{
    set (*engine, "sd_rev", "127");
    set (*engine, "sd_dly", "127");
    set (*engine, "cy_rev", "100");
    engine->trigger (SD, 127, 1.0f);
    engine->trigger (CY, 127, 1.0f);
    // The take lasts 20 s and its last second must be exactly zero, not merely quiet. The silent
    // flags are read only after that, once both reverbs and the delay have had time to run down.
    const auto take = renderStereo (*engine, 20 * kEngineRate);
    EXPECT_GT (peakOf (take.left), 0.1f);
    EXPECT_TRUE (allZero (take.left, size_t (19 * kEngineRate)));
    EXPECT_TRUE (allZero (take.right, size_t (19 * kEngineRate)));
    EXPECT_EQ (engine->activeMask(), 0);
    EXPECT_TRUE (engine->master().reverb[0].silent);
    EXPECT_TRUE (engine->master().reverb[1].silent);
    EXPECT_TRUE (engine->master().delay.silent);
}

TEST_F (Engine, AllThreeChokeSilencesTheHatWithinTwoMilliseconds)
{
    set (*engine, "hat_choke", "2");
    set (*engine, "hh_decay", "127");
    engine->trigger (HH, 127, 1.0f);
    // Lets the hat sound for 2000 samples first, so the choke acts on a ringing voice and not on
    // one that has just been hit.
    renderVoice (*engine, HH, 2000);
    engine->trigger (TB, 127, 1.0f);
    const auto hat = renderVoice (*engine, HH, 400);
    EXPECT_TRUE (allZero (hat, 88)) << "89 steps of 1/88.2 reach zero at the latest";
    EXPECT_EQ (engine->activeMask() & (1u << HH), 0);
    EXPECT_NE (engine->activeMask() & (1u << TB), 0);
}

TEST_F (Engine, MaracasTambourineChokeNeverTouchesTheHat)
{
    set (*engine, "hat_choke", "1");
    set (*engine, "hh_decay", "127");
    engine->trigger (HH, 127, 1.0f);
    engine->trigger (MA, 127, 1.0f);
    renderVoice (*engine, HH, 100);
    engine->trigger (TB, 127, 1.0f); // chokes the maracas only
    const auto hat = renderVoice (*engine, HH, 400);
    // Sample 300 lies well past the 88 or so samples a choke takes, so any sound there means that
    // no fade was started on this voice.
    EXPECT_GT (peakOf (hat, 300), 0.0f);
    EXPECT_EQ (engine->strip (HH).fadeStep, 0.0f);
    // The step stays negative after the fade has run out, so it still tells which voice was choked
    // 400 samples later.
    EXPECT_LT (engine->strip (MA).fadeStep, 0.0f);
    EXPECT_EQ (engine->activeMask() & (1u << MA), 0) << "the maracas faded out";
}

TEST_F (Engine, SimultaneousHitsUnderAllThreeLeaveTheLastOneSounding)
{
    set (*engine, "hat_choke", "2");
    // Nothing is rendered between the three hits, so each one must choke its predecessors before
    // they have produced a single sample.
    engine->trigger (HH, 127, 1.0f);
    engine->trigger (MA, 127, 1.0f);
    engine->trigger (TB, 127, 1.0f);
    std::vector<float> mono (200), frames (200 * kVoiceCount);
    // Frames are interleaved by voice: sample i of voice v is at i * kVoiceCount + v.
    engine->renderMono (mono.data(), frames.data(), 200);
    for (int i = 88; i < 200; ++i)
    {
        EXPECT_EQ (frames[size_t (i * kVoiceCount + HH)], 0.0f) << i;
        EXPECT_EQ (frames[size_t (i * kVoiceCount + MA)], 0.0f) << i;
    }
    // Two neighbouring samples are added up so that one of them falling on a zero crossing does
    // not fail the check.
    EXPECT_GT (std::fabs (frames[size_t (150 * kVoiceCount + TB)]) + std::fabs (frames[size_t (151 * kVoiceCount + TB)]), 0.0f);
    EXPECT_EQ (engine->activeMask(), 1u << TB);
}

TEST_F (Engine, HitOnAFadingVoiceRestartsItAtFullLevel)
{
    set (*engine, "hat_choke", "2");
    engine->trigger (HH, 127, 1.0f);
    renderVoice (*engine, HH, 20);
    engine->trigger (TB, 127, 1.0f);
    renderVoice (*engine, HH, 20);
    // Twenty samples into the fade the factor is about 1 - 20 / 88.2 = 0.77, so the voice is
    // caught part-way and not yet silent.
    EXPECT_LT (engine->strip (HH).fade, 1.0f);
    engine->trigger (HH, 127, 1.0f);
    EXPECT_EQ (engine->strip (HH).fade, 1.0f);
    EXPECT_EQ (engine->strip (HH).fadeStep, 0.0f);
    const auto hat = renderVoice (*engine, HH, 400);
    // Had the old fade carried on after the new hit, the voice would be silent long before sample
    // 200.
    EXPECT_GT (peakOf (hat, 200), 0.0f);
}

// Choke and mute fade linearly over 2 ms (88.2 samples): not sooner, which clicks, and not later.
// Both start at the hit, so the pulse keeps the voice running: what is heard is the untouched
// twin's signal times the fade.
TEST_F (Engine, ChokeAndMuteFadeOverTwoMilliseconds)
{
    struct Case
    {
        const char* what;
        int voice;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*start) (DrumEngine&);
    };
    const Case cases[] = {
        { "choke", MA, [] (DrumEngine& e) { e.trigger (TB, 127, 1.0f); } },
        { "mute", CY, [] (DrumEngine& e) { e.setMuteMask (1u << CY); } },
    };
    for (const auto& c : cases)
    {
        auto faded = DrumEngine::create();
        auto twin = DrumEngine::create();
        // Both engines get the same settings and the same hit, so the fade started on one of them
        // is the only difference between their outputs.
        for (auto* e : { faded.get(), twin.get() })
        {
            set (*e, "hat_choke", "1");
            set (*e, "ma_decay", "127");
            set (*e, "cy_decay", "127");
            e->trigger (c.voice, 127, 1.0f);
        }
        c.start (*faded);
        const auto out = renderVoice (*faded, c.voice, 400);
        const auto open = renderVoice (*twin, c.voice, 400);
        int compared = 0;
        double worst = 0.0;
        size_t worstAt = 0;
        for (size_t i = 0; i < 88; ++i)
        {
            // Near a zero crossing the quotient below would magnify rounding errors, so those
            // samples are left out.
            if (std::fabs (open[i]) < 1e-4f)
                continue;
            // The first sample is already one step down, hence i + 1. At i = 87 the factor is 1 -
            // 88 / 88.2 = 0.002; the next step would go below zero, so sample 88 is the first
            // silent one.
            const double miss = std::fabs (double (out[i] / open[i]) - (1.0 - double (i + 1) / 88.2));
            if (miss > worst)
            {
                worst = miss;
                worstAt = i;
            }
            ++compared;
        }
        EXPECT_LT (worst, 1e-4) << c.what << ": fade off the 2 ms line at sample " << worstAt;
        // Keeps the test from passing with hardly any samples compared, should most of them be
        // skipped as too small.
        EXPECT_GT (compared, 40) << c.what;
        EXPECT_TRUE (allZero (out, 88)) << c.what << ": silent from the 89th sample";
        EXPECT_GT (peakOf (open, 88), 0.01f) << c.what << ": the twin rings on";
    }
}

TEST_F (Engine, MutingFadesASoundingVoiceOutAndSkipsItsHits)
{
    engine->trigger (CY, 127, 1.0f);
    engine->trigger (HH, 127, 1.0f);
    renderVoice (*engine, CY, 100);
    engine->setMuteMask (1u << CY);
    const auto cymbal = renderVoice (*engine, CY, 400);
    EXPECT_NE (cymbal[0], 0.0f) << "fading, not cut";
    EXPECT_TRUE (allZero (cymbal, 88)) << "silent within 2 ms";
    EXPECT_EQ (engine->activeMask() & (1u << CY), 0);
    EXPECT_NE (engine->activeMask() & (1u << HH), 0) << "other voices ring on";

    engine->trigger (CY, 127, 1.0f);
    EXPECT_EQ (engine->activeMask() & (1u << CY), 0) << "a muted voice ignores hits";

    // unmuting part-way through a fade stops the fade where it is
    engine->setMuteMask (1u << HH);
    renderVoice (*engine, HH, 40);
    // After 40 samples the factor is about 1 - 40 / 88.2 = 0.55. Unmuting holds it there and does
    // not raise it again; a new hit is what brings a voice back to 1.
    const float faded = engine->strip (HH).fade;
    engine->setMuteMask (0);
    EXPECT_EQ (engine->strip (HH).fadeStep, 0.0f);
    renderVoice (*engine, HH, 40);
    EXPECT_EQ (engine->strip (HH).fade, faded);
    engine->trigger (CY, 127, 1.0f);
    EXPECT_EQ (engine->strip (CY).fade, 1.0f);
}

TEST_F (Engine, ResetSilencesTailsAndKeepsEveryValue)
{
    set (*engine, "cy_decay", "127");
    set (*engine, "cy_rev", "127");
    set (*engine, "cy_dly", "90");
    set (*engine, "bd_tune", "3");
    set (*engine, "dly_time", "2");
    set (*engine, "dly_bpm", "96");
    engine->setMuteMask (1u << SD);
    engine->trigger (CY, 127, 1.0f);
    // Proves that there is a tail to silence, without which the zeros after the reset would mean
    // nothing.
    EXPECT_GT (peakOf (renderStereo (*engine, 22050).left), 0.01f);

    engine->reset();
    EXPECT_TRUE (allZero (renderStereo (*engine, 44100).left));
    EXPECT_EQ (engine->storedValue ("cy_decay"), 127);
    EXPECT_EQ (engine->storedValue ("bd_tune"), 3);
    EXPECT_EQ (engine->storedValue ("dly_time"), 2);
    EXPECT_FLOAT_EQ (engine->tempo(), 96.0f);
    EXPECT_EQ (engine->muteMask(), 1u << SD);
    EXPECT_NEAR (engine->master().delay.length, engine->master().delay.targetLength (kFs), 1e-9) << "no glide after a reset";

    // and the engine plays as a fresh one with the same values would
    auto fresh = DrumEngine::create();
    for (const char* id : { "cy_decay", "cy_rev", "cy_dly", "bd_tune", "dly_time" })
        set (*fresh, id, std::to_string (engine->storedValue (id)).c_str());
    set (*fresh, "dly_bpm", "96");
    // The reset puts the delay straight at its target length, where the new time and tempo would
    // otherwise make it glide. The other engine is reset again too, since it has rendered a second
    // of audio since its last reset.
    fresh->reset();
    engine->reset();
    engine->trigger (CY, 100, 1.0f);
    fresh->trigger (CY, 100, 1.0f);
    EXPECT_EQ (renderStereo (*engine, 30000).left, renderStereo (*fresh, 30000).left);
}

TEST_F (Engine, PanPositionsUseTheRawValue)
{
    struct Case
    {
        const char* pan;
        bool left, right;
    };
    for (const Case& c : { Case { "0", true, false }, Case { "127", false, true }, Case { "64", true, true } })
    {
        // Clears the tail of the previous round, which would otherwise show up on the side that
        // should be silent.
        engine->reset();
        set (*engine, "sd_pan", c.pan);
        engine->trigger (SD, 127, 1.0f);
        const auto take = renderStereo (*engine, 4000);
        EXPECT_EQ (peakOf (take.left) > 0.0f, c.left) << c.pan;
        EXPECT_EQ (peakOf (take.right) > 0.0f, c.right) << c.pan;
        if (c.left && c.right)
        {
            EXPECT_EQ (take.left, take.right) << "centre is full level on both sides";
        }
    }
}

TEST_F (Engine, SeparateOutputLeavesTheMainMixButStillFeedsTheEffects)
{
    set (*engine, "sd_rev", "127");
    engine->trigger (SD, 127, 1.0f);
    const int n = 8000;
    std::vector<float> l (n), r (n), frames (size_t (n) * kVoiceCount);
    engine->renderStereoWithOutputs (l.data(), r.data(), frames.data(), 1u << SD, n);
    // The reverb return begins later than sample 1116, so this opening stretch would expose any
    // dry signal left in the main mix.
    EXPECT_TRUE (std::all_of (l.begin(), l.begin() + 1116, [] (float x) { return x == 0.0f; })) << "no dry snare";
    EXPECT_GT (peakOf (l, 1116), 0.0f) << "the reverb return of the snare's send";

    auto mono = DrumEngine::create();
    set (*mono, "sd_rev", "127");
    mono->trigger (SD, 127, 1.0f);
    const auto strip = renderVoice (*mono, SD, n);
    const float volume = engine->working ("volume");
    // The separate output must equal the voice's own strip times the master volume, bit for bit,
    // so a voice keeps its loudness when it is moved off the main mix.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (frames[size_t (i * kVoiceCount + SD)], strip[size_t (i)] * volume) << i;
}

TEST_F (Engine, BassDrumReachesNoEffect)
{
    // Both effect returns are turned fully up so that even a small leak into them would break the
    // exact comparison below.
    for (const char* id : { "rev_level", "dly_level" })
        set (*engine, id, "127");
    engine->trigger (BD, 127, 1.0f);
    const int n = 44100;
    std::vector<float> l (n), r (n), frames (size_t (n) * kVoiceCount);
    engine->renderStereoWithOutputs (l.data(), r.data(), frames.data(), 0, n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (l[size_t (i)], frames[size_t (i * kVoiceCount + BD)]) << i;
    EXPECT_GT (peakOf (l), 0.1f);
}

TEST_F (Engine, DriveAtZeroBypassesEveryShape)
{
    auto crushed = DrumEngine::create();
    // Only the type is changed and lc_drive keeps its default, so identical output shows that the
    // shape is not applied at all. One step of drive is then enough to make the two differ.
    set (*crushed, "lc_dist_type", "6");
    engine->trigger (LC, 127, 1.0f);
    crushed->trigger (LC, 127, 1.0f);
    EXPECT_EQ (renderVoice (*engine, LC, 10000), renderVoice (*crushed, LC, 10000));
    set (*crushed, "lc_drive", "1");
    crushed->trigger (LC, 127, 1.0f);
    engine->trigger (LC, 127, 1.0f);
    EXPECT_NE (renderVoice (*engine, LC, 10000), renderVoice (*crushed, LC, 10000));
}

TEST_F (Engine, TuneChangesAreHeardAtTheNextHit)
{
    auto other = DrumEngine::create();
    set (*engine, "bd_decay", "127");
    set (*other, "bd_decay", "127");
    engine->trigger (BD, 127, 1.0f);
    other->trigger (BD, 127, 1.0f);
    // Set after the hit but before any sample is rendered: the output still matches, so the tune
    // is taken over in trigger() and not while rendering.
    set (*other, "bd_tune", "127");
    EXPECT_EQ (renderVoice (*engine, BD, 20000), renderVoice (*other, BD, 20000));
    engine->trigger (BD, 127, 1.0f);
    other->trigger (BD, 127, 1.0f);
    EXPECT_NE (renderVoice (*engine, BD, 2000), renderVoice (*other, BD, 2000));
}

TEST_F (Engine, SquareOscillatorsCarryOnAcrossHits)
{
    // After the metal beat falls idle its oscillators stand still; the next hit starts from those
    // phases, not from the initial ones, so it differs clearly from a fresh engine's first hit.
    auto fresh = DrumEngine::create();
    engine->trigger (MB, 127, 1.0f);
    renderVoice (*engine, MB, 20000);
    ASSERT_EQ (engine->activeMask() & (1u << MB), 0);
    engine->trigger (MB, 127, 1.0f);
    fresh->trigger (MB, 127, 1.0f);
    const auto again = renderVoice (*engine, MB, 200);
    const auto first = renderVoice (*fresh, MB, 200);
    float difference = 0.0f;
    for (size_t i = 0; i < again.size(); ++i)
        difference = std::fmax (difference, std::fabs (again[i] - first[i]));
    // Measured against the peak of the first hit, so that a mere rounding difference does not
    // count as carried-on phases.
    EXPECT_GT (difference, 0.2f * peakOf (first));

    // a reset returns them to the initial phases
    engine->reset();
    fresh->reset();
    engine->trigger (MB, 127, 1.0f);
    fresh->trigger (MB, 127, 1.0f);
    EXPECT_EQ (renderVoice (*engine, MB, 200), renderVoice (*fresh, MB, 200));
}

TEST_F (Engine, OutputGuardZeroesSamplesOfEightOrMore)
{
    auto loud = DrumEngine::create();
    engine->trigger (BD, 127, 1.0f);
    // The level multiplies the signal before the guard. A normal sample of 0.005 becomes 5 and
    // passes, while one of 0.009 becomes 9 and must come out as zero, not as a clipped 8.
    loud->trigger (BD, 127, 1000.0f); // the bass drum's path is linear: 1000 times the signal
    const auto normal = renderStereo (*engine, 8000);
    const auto guarded = renderStereo (*loud, 8000);
    int zeroed = 0;
    for (size_t i = 0; i < normal.left.size(); ++i)
    {
        const float expected = normal.left[i] * 1000.0f;
        // Values between 7.99 and 8.01 are not checked, because rounding in the scaled path can
        // put them on either side of the limit.
        if (std::fabs (expected) > 8.01f)
        {
            ASSERT_EQ (guarded.left[i], 0.0f) << i;
            ++zeroed;
        }
        else if (std::fabs (expected) < 7.99f)
        {
            ASSERT_NEAR (guarded.left[i], expected, 1e-3f * std::fabs (expected) + 1e-9f) << i;
        }
    }
    EXPECT_GT (zeroed, 100);
}

TEST_F (Engine, LongRingIsNotCutOffWhereItCrossesZero)
{
    // this hit has a sample within a millionth of zero about 0.44 s in, at 0.4 of its peak; the
    // ring must carry on through it to its natural end
    set (*engine, "bd_decay", "127");
    set (*engine, "bd_level", "127");
    engine->trigger (BD, 110, 1.0f);
    const auto ring = renderVoice (*engine, BD, 10 * kEngineRate);
    const float peak = peakOf (ring);
    // This window begins 1 s after the hit, well past the near-zero sample, so a voice stopped
    // there would fail here.
    EXPECT_GT (peakOf (ring, 44100, 46000), 0.1f * peak);
    // Walks back over the closing zeros and leaves end one past the last sample that sounds.
    size_t end = ring.size();
    while (end > 0 && ring[end - 1] == 0.0f)
        --end;
    ASSERT_GT (end, 2u);
    ASSERT_LT (end, ring.size()) << "and it does end";
    // Looks at the sample before the last non-zero one: a ring cut off abruptly would still be
    // loud there, whereas a natural end is below a hundred-thousandth of the peak. The check that
    // end is above 2 keeps the index valid.
    EXPECT_LT (std::fabs (ring[end - 2]), 1e-5f * peak) << "it fades out, it does not stop";
}
