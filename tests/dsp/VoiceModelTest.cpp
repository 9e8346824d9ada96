// The voice models and shapes against their calibration figures.

#include "Denormals.h"
#include "DrumEngine.h"
#include "EngineHelpers.h"
#include "ReferenceVoices.h"
#include "Shaper.h"

#include <gtest/gtest.h>

using namespace zelto;
using namespace zelto::test;

// Holds the exciter, the voice models and the shaper to calibration figures and to per-sample
// reference code. A model is given its preset and sample rate by init, then struck, and only then
// ticked or rendered; a strike sets pitch, decay and velocity anew without another init. The block
// tests drive twins with the same strikes and noise, one by blocks and one by ticks, and demand
// equal samples and an equal count of them, because a block render returns early once its voice
// falls quiet. The shaper tests pass in a ShaperState, which carries what a curve keeps from one
// sample to the next.
TEST (Exciter, KneeStepsAtPointFiftyFive)
{
    Exciter e {};
    e.init (kFs);
    e.arm (1.0);
    std::vector<double> full;
    // The pulse lasts 44 samples, about a millisecond, and these are all of them. The first is
    // near 1.0 - 0.55 = 0.45, and the last is still above the step, so at full velocity the knee
    // is never crossed.
    for (int i = 0; i < 44; ++i)
        full.push_back (e.tick());
    EXPECT_NEAR (full.front(), 0.447, 0.001);
    EXPECT_NEAR (full.back(), 0.322, 0.001);
    EXPECT_EQ (e.tick(), 0.0) << "the pulse's end swings the high-pass negative";

    Exciter soft {};
    soft.init (kFs);
    // Armed at 0.6 the pulse starts barely above the step, so the first output is only about 0.6 -
    // 0.55 = 0.05, and it shrinks as the pulse decays.
    soft.arm (0.6);
    EXPECT_NEAR (soft.tick(), 0.048, 0.001);
    for (int i = 1; i < 27; ++i)
    {
        const double k = soft.tick();
        EXPECT_GT (k, 0.0) << i;
        EXPECT_LT (k, 0.048) << "still above the step at 0.55: y - 0.55, " << i;
    }
    // On the 28th tick the decaying pulse has dropped below 0.55 and the output jumps up, from
    // almost nothing to 0.275. A softer hit thus gets its strongest push late in the pulse.
    EXPECT_NEAR (soft.tick(), 0.275, 0.001);
    double k = 0.0;
    // Ends on the 44th tick, the last of the pulse, as for the full hit above.
    for (int i = 28; i < 44; ++i)
        k = soft.tick();
    EXPECT_NEAR (k, 0.249, 0.001);
}

// A single full-velocity hit in an engine just reset: model output × output scale peaks whole
// decibels apart. Holds only when exciter, model and strip all behave.
TEST (VoiceModels, CalibrationPeaksOfAllFourteenVoices)
{
    // In voice index order. Taking 0.522 as the reference, 0.414 is 2 dB below it, 0.369 is 3,
    // 0.329 is 4, 0.293 is 5, 0.262 is 6 and 0.185 is 9.
    const float expected[kVoiceCount] = { 0.522f, 0.522f, 0.329f, 0.293f, 0.329f, 0.185f, 0.262f,
                                          0.369f, 0.369f, 0.414f, 0.329f, 0.293f, 0.329f, 0.329f };
    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    const float level = engine->working ("bd_level"); // 64 → 1.0079 for every voice
    for (int v = 0; v < kVoiceCount; ++v)
    {
        // Clears what the previous voice left behind, so that each peak belongs to one hit alone.
        engine->reset();
        engine->trigger (v, 127, 1.0f);
        // Dividing by the level takes the default level setting out of the peak. One voice's level
        // serves for all because their defaults are equal.
        const float peak = peakOf (renderVoice (*engine, v, 44100)) / level;
        EXPECT_NEAR (peak, expected[v], 0.004f) << voiceId (v);
    }
}

TEST (VoiceModels, MembraneQualityFollowsTheDecay)
{
    MembraneVoice bd {};
    bd.init (kBassDrumPreset, kFs);
    // The ratio is 0.0945 semitones up, a factor of 1.00547, which puts 62.5 Hz at 62.84. Q
    // follows frequency times decay: 62.84 × 0.1011 × 1.365 = 8.67.
    bd.strike (std::pow (2.0, 0.0945 / 12.0), 0.1011, 1.0);
    EXPECT_NEAR (bd.fc, 62.84, 0.01) << "the default tune is slightly sharp";
    EXPECT_NEAR (bd.q, 8.67, 0.01);
    // Striking again replaces the tuning and the Q. With 62.5 Hz and 0.03 s the same rule gives
    // 62.5 × 0.03 × 1.365 = 2.56.
    bd.strike (1.0, 0.03, 1.0);
    EXPECT_NEAR (bd.q, 2.56, 0.02);
    EXPECT_NEAR (bd.norm, 4.19, 0.02);

    ClickVoice rs {};
    rs.init (kRimShotPreset, kFs);
    rs.strike (1.0, 0.002, 1.0);
    EXPECT_NEAR (rs.fc, 1480.0, 1e-9);
    EXPECT_NEAR (ringQ (rs.fc, 0.002), 4.04, 0.01);
    // Kept from the strike at ratio 1 and compared exactly after one at ratio 4, two octaves up.
    const double corner = rs.output.a;
    rs.strike (4.0, 0.002, 1.0);
    EXPECT_EQ (rs.output.a, corner) << "the output high-pass ignores the tune";
}

// Snappy 0 is the body alone: the noise changes nothing. At 127 the body is scaled by 0.505 and the
// rattle comes in.
TEST (VoiceModels, SnappyBlendsBodyAndRattle)
{
    // Each call builds a new voice, so nothing carries over between renders. A seed of 0 stands
    // for silent noise; any other seed is also the running state of the noise.
    const auto render = [] (double snappy, std::uint32_t seed) {
        SnareVoice sd {};
        sd.init (kFs);
        sd.strike (1.0, 0.1, 1.0, snappy);
        std::vector<float> out;
        for (int chunk = 0; chunk < 40; ++chunk)
        {
            double noise[kMaxBlock];
            float y[kMaxBlock];
            for (double& x : noise)
                x = seed == 0 ? 0.0 : nextNoise (seed);
            // The voice may stop inside a chunk, so only the samples it rendered are kept. The
            // length of the result therefore shows when it fell quiet.
            const int ran = sd.render (noise, y, kMaxBlock);
            out.insert (out.end(), y, y + ran);
        }
        return out;
    };
    const auto body = render (0.0, 0);
    // Makes sure there is a body to compare; two silent renders would be equal as well.
    ASSERT_GT (peakOf (body), 0.1f);
    // Comparing whole vectors also compares their lengths, so at snappy 0 the noise must not delay
    // the stop either.
    EXPECT_EQ (render (0.0, 17), body) << "no rattle at snappy 0";
    EXPECT_EQ (render (0.0, 4242), body);

    const auto quietBody = render (127.0, 0); // silent noise: the body share alone
    ASSERT_EQ (quietBody.size(), body.size());
    for (size_t i = 0; i < body.size(); ++i)
        ASSERT_NEAR (quietBody[i], 0.505f * body[i], 1e-6f) << i;
    const auto full = render (127.0, 17);
    float rattle = 0.0f;
    // Both renders hold the same body share, so their difference is the noise path alone. It is
    // taken over the shorter length, since the noise may change when the voice stops.
    for (size_t i = 0; i < std::min (full.size(), quietBody.size()); ++i)
        rattle = std::fmax (rattle, std::fabs (full[i] - quietBody[i]));
    EXPECT_GT (rattle, 0.1f) << "the rattle at snappy 127";
}

TEST (VoiceModels, GuiroRateIgnoresTheTune)
{
    GuiroVoice gu {};
    gu.init (kFs);
    // The last argument sets the scrape rate, 77 Hz at 0 and 125 Hz at 1. The increment is in
    // cycles per sample, so multiplying by the sample rate gives hertz.
    gu.strike (1.0, 0.2, 1.0, 0.0);
    EXPECT_NEAR (gu.increment * kFs, 77.0, 1e-9);
    gu.strike (4.0, 0.2, 1.0, 1.0);
    EXPECT_NEAR (gu.increment * kFs, 125.0, 1e-9);

    // clicks alternate +1 / -0.85 at twice the scrape rate
    GuiroVoice g {};
    g.init (kFs);
    g.strike (1.0, 1.0, 1.0, 0.0);
    int changes = 0;
    // Read after the strike, so that whatever the strike sets is not counted as a change.
    int last = g.upperHalf;
    for (int i = 0; i < kEngineRate; ++i)
    {
        g.tick();
        changes += g.upperHalf != last ? 1 : 0;
        last = g.upperHalf;
    }
    // One second at 77 Hz has 154 half cycles. The tolerance of one allows for where in a half
    // cycle the count begins and ends.
    EXPECT_NEAR (changes, 154, 1);
}

TEST (Shaper, DriveBelowAThousandthLeavesSignalAndStateAlone)
{
    for (int type = 0; type < kShapeCount; ++type)
    {
        // Starting from values other than zero shows up a shape that clears its state as well as
        // one that advances it.
        ShaperState st { 0.25f, 0.5f };
        EXPECT_EQ (shape (type, st, 0.3f, 0.0009f), 0.3f) << type;
        EXPECT_EQ (st.held, 0.25f);
        EXPECT_EQ (st.phase, 0.5f);
    }
}

TEST (Shaper, CurvesAtFullDrive)
{
    ShaperState st {};
    // At drive 10 Diode multiplies tiny inputs by 5 and levels off at ±0.5. An input of 0.001 is
    // small enough to read the slope at zero.
    EXPECT_NEAR (shape (kDiode, st, 0.001f, 10.0f) / 0.001f, 5.0f, 0.01f) << "small-signal gain";
    EXPECT_NEAR (shape (kDiode, st, 3.0f, 10.0f), 0.5f, 0.001f);
    EXPECT_NEAR (shape (kDiode, st, -3.0f, 10.0f), -0.5f, 0.001f);
    EXPECT_EQ (shape (99, st, 0.2f, 3.0f), shape (kDiode, st, 0.2f, 3.0f)) << "unknown types are Diode";

    // Clip: linear up to ±1/11, flat at ±0.237 beyond
    EXPECT_NEAR (shape (kClip, st, 1.0f, 10.0f), 0.2373f, 0.0005f);
    EXPECT_NEAR (shape (kClip, st, -0.2f, 10.0f), -0.2373f, 0.0005f);
    EXPECT_NEAR (shape (kClip, st, 0.0909f, 10.0f), 0.2373f, 0.0005f) << "the clip point";
    EXPECT_NEAR (shape (kClip, st, 0.08f, 10.0f) / 0.08f, shape (kClip, st, 0.01f, 10.0f) / 0.01f, 1e-5f)
        << "one gain below the clip point";
    // On the straight part 0.085 gives 0.085 × 11 × 0.2373 = 0.222, clearly under the ceiling, so
    // the flat part has not started yet.
    EXPECT_LT (shape (kClip, st, 0.085f, 10.0f), 0.2373f - 0.01f);

    for (float d : { 0.5f, 3.0f, 10.0f })
    {
        // Silence in must give silence out at every drive, or these curves would add a constant
        // offset.
        EXPECT_NEAR (shape (kBfz, st, 0.0f, d), 0.0f, 1e-6f) << d;
        EXPECT_NEAR (shape (kPdist, st, 0.0f, d), 0.0f, 1e-6f) << d;
        EXPECT_NE (shape (kSat, st, 0.5f, d), -shape (kSat, st, -0.5f, d)) << "SAT is asymmetric";
    }

    // The gain before folding is 1 + d, so at drive 0.001 the input 12.98 becomes 12.993 and can
    // still be folded back within ±1, while 14 becomes 14.014 and cannot. That drive is also the
    // lowest at which a shape acts at all.
    EXPECT_LE (std::fabs (shape (kFold, st, 12.98f, 0.001f)), 1.0f);
    EXPECT_GT (std::fabs (shape (kFold, st, 14.0f, 0.001f)), 1.0f) << "three reflections only";
    // Fold at d = 3: the output peaks where x × 4 reaches 1 and folds back symmetrically about it
    EXPECT_NEAR (shape (kFold, st, 0.25f, 3.0f), 0.5f, 1e-6f);
    // With offset 0.125 the inputs are 0.375 and 0.125. Times 4 they are 1.5 and 0.5, and 1.5
    // folds back about 1 to 0.5, so both give the same output.
    for (float offset : { 0.05f, 0.125f, 0.25f })
        EXPECT_NEAR (shape (kFold, st, 0.25f + offset, 3.0f), shape (kFold, st, 0.25f - offset, 3.0f), 1e-6f) << offset;
}

TEST (Shaper, CrushQuantisesAndHoldsEighteenSamples)
{
    const ShaperCurve curve = ShaperCurve::make (kCrush, 10.0f);
    EXPECT_NEAR (1.0f / curve.steps, 1.0f / 2.318f, 1e-3f);
    ShaperState st {};
    std::vector<float> out;
    // The peak is 0.4 × 2.318 = 0.93 of a step and a cycle takes about 126 samples, or seven
    // holds, so the input moves slowly enough for the held values to follow it.
    for (int i = 0; i < 400; ++i)
        out.push_back (curve.apply (st, 0.4f * std::sin (float (i) * 0.05f)));
    for (float y : out)
    {
        const float steps = y * curve.steps;
        EXPECT_NEAR (steps, std::round (steps), 1e-4f);
    }
    // updates every 18 samples: the value can only change at multiples of the hold
    int changesOffGrid = 0;
    // The first sample counts towards the hold, so changes are allowed at index 17, 35, 53 and so
    // on, the same grid as on the master.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] != out[i - 1] && (i + 1) % 18 != 0)
            ++changesOffGrid;
    EXPECT_EQ (changesOffGrid, 0);
}

TEST (VoiceModels, GlidingBandPassMatchesTheDirectDesign)
{
    for (double f : { 31.25, 62.84, 208.0, 600.0, 2400.0 })
        for (double q : { 0.612, 8.6, 199.0 })
        {
            BandPassGlide glide {};
            // The last argument is the largest share the glide will be asked for, and the shares
            // below start there and fall towards zero, as a pitch drop does. A share of 0.035 on
            // 62.84 Hz means 65.04 Hz.
            glide.prepare (f, q, kFs, 0.035);
            const double shares[] = { 0.035, 0.02, 0.001, 1e-6 };
            double b0[4], a1[4], a2[4];
            glide.design (shares, b0, a1, a2, 4);
            for (int i = 0; i < 4; ++i)
            {
                const double p = shares[i];
                BandPass direct {};
                direct.design ((1.0 + p) * f, q, kFs);
                // The allowance for b0 grows with b0 itself, which becomes very small at low
                // frequency and high Q, where a fixed allowance would say little.
                EXPECT_NEAR (b0[i], direct.b0, 1e-15 + 1e-13 * direct.b0) << f << " " << q << " " << p;
                EXPECT_NEAR (a1[i], direct.a1, 1e-14) << f << " " << q << " " << p;
                EXPECT_NEAR (a2[i], direct.a2, 1e-14) << f << " " << q << " " << p;
            }
        }
}

TEST (VoiceModels, SoftLimitIsTheAsymmetricTanh)
{
    for (double x : { -40.0, -4.5, -1.0, -1e-3, -1e-9, 0.0, 1e-9, 1e-3, 0.7, 5.0, 12.0, 100.0 })
    {
        // Positive input levels off at 12 and negative at -4.5: 100 gives 12, and -40 gives -4.5.
        // The tolerance scales with the limit in use.
        const double limit = x >= 0.0 ? 12.0 : 4.5;
        EXPECT_NEAR (softLimit (x), limit * std::tanh (x / limit), 1e-15 * limit) << x;
    }
}

TEST (VoiceModels, SoftLimitOfABlockMatchesOneAtATime)
{
    std::uint32_t noise = 99;
    double x[kMaxBlock], y[kMaxBlock];
    for (int round = 0; round < 4000; ++round)
    {
        // Goes through every length from 1 to kMaxBlock, so the tail left over by any grouping of
        // samples is covered too.
        const int n = 1 + round % kMaxBlock;
        for (int i = 0; i < n; ++i)
            x[i] = nextNoise (noise) * std::pow (10.0, 5.0 * nextNoise (noise) - 2.0);
        // The first slot takes zero, negative zero and 1e300 in turn, and keeps its random value
        // in two rounds of five. The huge value must reach the limit without overflowing on the
        // way.
        x[0] = round % 5 == 0 ? 0.0 : (round % 5 == 1 ? -0.0 : (round % 5 == 2 ? 1e300 : x[0]));
        softLimit (x, y, n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (y[i], softLimit (x[i])) << x[i];
    }
}

TEST (VoiceModels, SoftLimitExceedsAgreesWithTheSoftLimit)
{
    std::uint32_t noise = 7;
    int above = 0, below = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const double level = 0.000001;
        // Puts the input within a few millionths of the level, where a shortcut is likeliest to
        // disagree with the limiter. The sign alternates so that both limits are used.
        const double x = level * (1.0 + 3e-6 * nextNoise (noise)) * (i % 2 == 0 ? 1.0 : -1.0);
        const bool exceeds = std::fabs (softLimit (x)) > level;
        ASSERT_EQ (softLimitExceeds (x, level), exceeds) << x;
        (exceeds ? above : below)++;
    }
    // Both answers must be common, or a test that always said yes or always no could pass.
    EXPECT_GT (above, 1000);
    EXPECT_GT (below, 1000);
}

namespace
{
// Runs a voice by chunks of irregular lengths through its block render, and a twin sample by sample
// (activity test, tick), restriking both now and then; every output and every stop must agree.
// Counts in `stops` how often the voice fell quiet.
template <class Voice, class Render, class Tick, class Strike>
void expectBlocksMatchTicks (Voice& block, Voice& single, Render render, Tick tick, Strike strike, int& stops)
{
    // Long, short and odd lengths make pulses end and rings run out at block borders as well as
    // inside blocks.
    const int sizes[] = { kMaxBlock, 1, 17, kMaxBlock, 3, kMaxBlock, 2, 40 };
    std::uint32_t noiseState = 4321;
    double noise[kMaxBlock];
    float out[kMaxBlock];
    int done = 0;
    stops = 0;
    strike (block, single, 0);
    for (int chunk = 0; done < 300000; ++chunk)
    {
        if (chunk % 1500 == 50)
            strike (block, single, chunk);
        const int n = sizes[chunk % 8];
        // Noise is drawn for the whole chunk even if the voice stops early, so the twins read the
        // same value at the same index.
        for (int i = 0; i < n; ++i)
            noise[i] = nextNoise (noiseState);
        const int ran = render (block, noise, out, n);
        int expected = 0;
        // The activity test comes before each tick, so the twin stops at the first sample where
        // neither the pulse nor the ring is active. The block render must return exactly that
        // count. The cast matches the float output of the block.
        for (; expected < n && (single.exciter.count > 0 || single.sounding()); ++expected)
            ASSERT_EQ (out[expected], float (tick (single, noise[expected]))) << "sample " << done + expected;
        ASSERT_EQ (ran, expected) << "sample " << done;
        ASSERT_EQ (block.sounding(), single.sounding()) << "sample " << done;
        if (ran < n)
        {
            ++stops;
            // A voice that has stopped is struck again at once; otherwise the rest of the run
            // would compare silence until the next regular strike.
            strike (block, single, chunk);
        }
        done += n;
    }
}
} // namespace

TEST (VoiceModels, MembraneBlockRenderMatchesTickBySample)
{
    const ScopedFlushDenormals flush;
    for (const MembranePreset* preset : { &kBassDrumPreset, &kLowCongaPreset, &kLowBongoPreset, &kHiBongoPreset })
        for (double decay : { 0.004, 0.1, 3.0 })
        {
            MembraneVoice block {}, single {};
            block.init (*preset, kFs);
            single.init (*preset, kFs);
            int stops = 0;
            expectBlocksMatchTicks (
                block, single,
                [] (MembraneVoice& v, const double*, float* out, int n) { return v.render (out, n); },
                [] (MembraneVoice& v, double) { return referenceTick (v); },
                [decay] (MembraneVoice& a, MembraneVoice& b, int chunk) {
                    // The chunk number chooses the strike: chunk 50 gives ratio 4 at full
                    // velocity. Ratios 0.25 and 4 are two octaves down and up, so a restrike also
                    // changes the pitch of a voice that may still be ringing.
                    const double ratio = chunk % 3 == 0 ? 1.0 : (chunk % 3 == 1 ? 0.25 : 4.0);
                    const double velocity = chunk % 2 == 0 ? 1.0 : 0.3;
                    a.strike (ratio, decay, velocity);
                    b.strike (ratio, decay, velocity);
                },
                stops);
            // A ring of 3 seconds may still be sounding whenever the next strike comes, so a stop
            // is demanded only of the shorter decays.
            if (decay < 1.0)
            {
                EXPECT_GT (stops, 0) << "the ring also ran out, decay " << decay;
            }
        }
}

TEST (VoiceModels, SnareBlockRenderMatchesTickBySample)
{
    const ScopedFlushDenormals flush;
    for (double decay : { 0.004, 0.1, 3.0 })
        for (double snappy : { 0.0, 64.0, 127.0 })
        {
            SnareVoice block {}, single {};
            block.init (kFs);
            single.init (kFs);
            int stops = 0;
            expectBlocksMatchTicks (
                block, single,
                [] (SnareVoice& v, const double* noise, float* out, int n) { return v.render (noise, out, n); },
                [] (SnareVoice& v, double noise) { return referenceTick (v, noise); },
                [decay, snappy] (SnareVoice& a, SnareVoice& b, int chunk) {
                    // Both twins must get the same four values, in one call each, or they would
                    // part from the first sample.
                    const double ratio = chunk % 3 == 0 ? 1.0 : (chunk % 3 == 1 ? 0.25 : 4.0);
                    const double velocity = chunk % 2 == 0 ? 1.0 : 0.3;
                    a.strike (ratio, decay, velocity, snappy);
                    b.strike (ratio, decay, velocity, snappy);
                },
                stops);
            if (decay < 1.0)
            {
                EXPECT_GT (stops, 0) << "the ring also ran out, decay " << decay;
            }
        }
}

// Two membranes rendered side by side give what each gives on its own, whichever stops first.
TEST (VoiceModels, MembranePairRenderMatchesTickBySample)
{
    const ScopedFlushDenormals flush;
    MembraneVoice pairA {}, pairB {}, singleA {}, singleB {};
    pairA.init (kBassDrumPreset, kFs);
    singleA.init (kBassDrumPreset, kFs);
    pairB.init (kHiBongoPreset, kFs);
    singleB.init (kHiBongoPreset, kFs);

    const int sizes[] = { kMaxBlock, 1, 17, kMaxBlock, 3, kMaxBlock, 2, 40 };
    float outA[kMaxBlock], outB[kMaxBlock];
    int done = 0, stopsA = 0, stopsB = 0;
    for (int chunk = 0; done < 400000; ++chunk)
    {
        // different decays and strike times, so each in turn outlasts the other
        if (chunk % 700 == 0)
        {
            // The first voice alternates between 0.05 at chunks 0, 1400 and so on and 0.6 at 700,
            // 2100. The second is first struck at chunk 300 with 0.6, then at 1200 with 0.02, so
            // until then the pair runs with one member that has not been struck.
            const double decay = chunk % 1400 == 0 ? 0.05 : 0.6;
            pairA.strike (1.0, decay, 0.9);
            singleA.strike (1.0, decay, 0.9);
        }
        if (chunk % 900 == 300)
        {
            const double decay = chunk % 1800 == 300 ? 0.6 : 0.02;
            pairB.strike (4.0, decay, 0.5);
            singleB.strike (4.0, decay, 0.5);
        }
        const int nA = sizes[chunk % 8];
        // Shifting by three gives the two voices different lengths in most chunks, such as 1 and 3
        // or 17 and kMaxBlock, so one can reach its end while the other goes on.
        const int nB = sizes[(chunk + 3) % 8];
        // Counts that cannot occur, so a render that left one unwritten would fail the comparison
        // below.
        int ranA = -1, ranB = -1;
        MembraneVoice::render (pairA, outA, nA, ranA, pairB, outB, nB, ranB);

        int expectedA = 0;
        for (; expectedA < nA && (singleA.exciter.count > 0 || singleA.sounding()); ++expectedA)
            ASSERT_EQ (outA[expectedA], float (referenceTick (singleA))) << "sample " << done + expectedA;
        int expectedB = 0;
        for (; expectedB < nB && (singleB.exciter.count > 0 || singleB.sounding()); ++expectedB)
            ASSERT_EQ (outB[expectedB], float (referenceTick (singleB))) << "sample " << done + expectedB;
        ASSERT_EQ (ranA, expectedA) << "sample " << done;
        ASSERT_EQ (ranB, expectedB) << "sample " << done;
        // Counted only when this voice stopped short and the other went further within the same
        // call, which is the case where the side by side render has to carry on with one voice.
        stopsA += ranA < nA && ranB > ranA ? 1 : 0;
        stopsB += ranB < nB && ranA > ranB ? 1 : 0;
        done += std::max (nA, nB);
    }
    EXPECT_GT (stopsA, 0) << "the first stopped while the second ran on";
    EXPECT_GT (stopsB, 0) << "the second stopped while the first ran on";
}
