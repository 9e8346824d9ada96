// Reverb, delay, compressor and master distortion.

#include "Denormals.h"
#include "DrumEngine.h"
#include "EngineHelpers.h"
#include "ReferenceEffects.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

using namespace zelto;
using namespace zelto::test;

namespace
{
// Checks the send reverb, delay, compressor and master distortion, partly through a whole engine
// set up with text parameters and then triggered, and partly on a bare MasterSection or
// MasterCompressor. The bare effects need init first, and the reverb and delay also an update with
// an EffectSettings before they run. The equality tests keep two instances in step, one going
// through the engine's block functions and the other through per-sample reference functions, and
// compare exact floats, so both must see the same input and settings at the same sample. The
// others hold echo times, arrival times and gains to values worked out independently.
constexpr int SD = 1;
constexpr int CY = 4;
} // namespace

TEST (MasterSection, ReverbDefaults)
{
    auto engine = DrumEngine::create();
    const SendReverb& r = engine->master().reverb[0];
    EXPECT_NEAR (r.feedback, 0.620f, 0.001f);
    EXPECT_NEAR (r.tone, 0.449f, 0.001f) << "damping 0.503";
    EXPECT_NEAR (r.hpf, 149.0f, 0.5f);
    EXPECT_NEAR (r.level, 0.803f, 0.001f);
    // The right channel's four combs and two all-passes are each 23 samples longer than the
    // left's. Both channels get the same mono send, so this offset is what sets their tails apart.
    const SendReverb& right = engine->master().reverb[1];
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (right.combLength[k], r.combLength[k] + 23);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ (right.allpassLength[k], r.allpassLength[k] + 23);
}

TEST (MasterSection, MonoSendGivesADecorrelatedStereoTail)
{
    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    set (*engine, "cy_rev", "127");
    set (*engine, "cy_level", "1"); // barely any dry signal: the tail is the reverb's
    engine->trigger (CY, 127, 1.0f);
    const auto take = renderStereo (*engine, 20000);
    // The first 2000 samples are left out: the shortest comb is 1116 samples long, so by then the
    // tail has begun on both sides and the dry attack has passed.
    EXPECT_GT (peakOf (take.left, 2000), 0.0f);
    EXPECT_NE (std::vector<float> (take.left.begin() + 2000, take.left.end()),
               std::vector<float> (take.right.begin() + 2000, take.right.end()));
}

// Skipping a silent effect and catching its positions up must give exactly what running it would.
TEST (MasterSection, SilenceBypassChangesNothingInTheOutput)
{
    const ScopedFlushDenormals flush;
    auto reference = std::make_unique<MasterSection>();
    auto skipping = std::make_unique<MasterSection>();
    // The last two values are the delay division and the ping-pong flag. Choice 3 is 1/8T, a third
    // of a beat, or 7350 samples at 120 bpm.
    EffectSettings s { 0.8f, 0.3f, 120.0f, 1.0f, 0.5f, 0.4f, 90.0f, 1.0f, 3, false };
    for (auto* m : { reference.get(), skipping.get() })
    {
        m->init (kFs);
        m->update (s, kFs);
        // Sets the read position straight to its final place. After an update alone it would still
        // be gliding there while the first impulse is in the line.
        m->delay.length = m->delay.targetLength (kFs);
    }

    // The gap of 399900 samples, about nine seconds, lets both tails die away so that the bypass
    // can start. The impulse at 400000 then wakes the effects from their caught-up positions, and
    // the one five samples later lands while they have only just resumed.
    auto input = [] (int i) { return i == 100 || i == 400000 || i == 400005 ? 0.9f : 0.0f; };
    bool reverbSkipped = false, delaySkipped = false;
    for (int i = 0; i < 500000; ++i)
    {
        const float x = input (i);
        const float refReverb = referenceTick (reference->reverb[1], x);
        const float refDelay = referenceMono (reference->delay, x, kFs);
        float reverb = 0.0f, delay = 0.0f;
        // Blocks of one sample let the bypass start and end at any sample, and let each output be
        // compared before the next input goes in.
        skipping->reverb[1].run (&x, &reverb, 1);
        skipping->delay.runMono (&x, &delay, 1, kFs);
        // Latched with |= because the loop ends with the effects awake again or not, and one
        // sighting of a skip is enough.
        reverbSkipped |= skipping->reverb[1].skipped > 0;
        delaySkipped |= skipping->delay.skipped > 0;
        ASSERT_EQ (reverb, refReverb) << i;
        ASSERT_EQ (delay, refDelay) << i;
    }
    // Without these two checks the comparison above would also pass if the bypass never started.
    EXPECT_TRUE (reverbSkipped);
    EXPECT_TRUE (delaySkipped);
}

TEST (MasterSection, ZeroFeedbackGivesOneEchoOnTheLeftInPingPong)
{
    const ScopedFlushDenormals flush;
    for (const char* pingPong : { "0", "1" })
    {
        auto engine = DrumEngine::create();
        set (*engine, "dly_fdbk", "0");
        set (*engine, "dly_time", "2"); // 1/16 at 120: 5512.5 samples
        set (*engine, "sd_dly", "127");
        // The shortest decay keeps the hit brief, so its echo has ended before the check for
        // silence begins.
        set (*engine, "sd_decay", "0");
        set (*engine, "dly_pp", pingPong);
        // Reset follows the parameters: the checks below expect the echo at the new time from the
        // first hit, with no run-in for the read position to glide.
        engine->reset();
        engine->trigger (SD, 127, 1.0f);
        const int n = 44100;
        std::vector<float> l (n), r (n), frames (size_t (n) * kVoiceCount);
        // The mask takes the struck voice out of the stereo mix and into its own frames. The
        // checks for exact zero depend on this, as the dry hit would otherwise fill the first
        // samples.
        engine->renderStereoWithOutputs (l.data(), r.data(), frames.data(), 1u << SD, n); // echoes only
        // The echo is due at 5512.5, so everything up to 5500 must be exactly zero. The peak is
        // sought up to 11025, where a second echo would start, and silence is required from 13230,
        // which leaves the single echo about 7700 samples to ring out.
        EXPECT_TRUE (std::all_of (l.begin(), l.begin() + 5500, [] (float x) { return x == 0.0f; }));
        EXPECT_GT (peakOf (l, 5500, 11025), 0.05f) << "the echo";
        EXPECT_TRUE (allZero (l, 13230)) << "and nothing after it";
        if (pingPong[0] == '1')
        {
            // The right side is fed only by what the left sends back, and with zero feedback that
            // is nothing.
            EXPECT_TRUE (allZero (r)) << "the first bounce is on the left only";
        }
        else
        {
            EXPECT_EQ (l, r);
        }
    }
}

TEST (MasterSection, PingPongBouncesAlternate)
{
    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    set (*engine, "dly_time", "2");
    set (*engine, "dly_fdbk", "127");
    set (*engine, "sd_dly", "127");
    set (*engine, "sd_decay", "0");
    set (*engine, "dly_pp", "1");
    engine->reset();
    engine->trigger (SD, 127, 1.0f);
    const int n = 30000;
    std::vector<float> l (n), r (n), frames (size_t (n) * kVoiceCount);
    engine->renderStereoWithOutputs (l.data(), r.data(), frames.data(), 1u << SD, n);
    // Bounces fall at multiples of 5512.5: left at 5512, right at 11025, left at 16537. Each
    // window opens just before its bounce. The factor of 10, or 20 dB, leaves room for what still
    // rings from the bounce before.
    EXPECT_GT (peakOf (l, 5500, 8000), 10.0f * peakOf (r, 5500, 8000));
    EXPECT_GT (peakOf (r, 11000, 13500), 10.0f * peakOf (l, 11000, 13500));
    EXPECT_GT (peakOf (l, 16500, 19000), 10.0f * peakOf (r, 16500, 19000));
}

TEST (MasterSection, CompressorAtFullAmount)
{
    struct Case
    {
        float peak;
        float gainDb; // steady state, make-up included
    };
    // threshold -8 dB, 5:1, make-up 8.8 dB; knee 3 dB either side
    const Case cases[] = { { 1.0f, -8.0f * 0.8f + 8.8f }, { 0.1f, 8.8f }, { std::pow (10.0f, -8.0f / 20.0f), -0.75f * 0.8f + 8.8f } };
    // At peak 1.0 the level is 8 dB over the threshold and 5:1 takes away four fifths of that, 6.4
    // dB, so with make-up the gain is +2.4 dB. At 0.1, or -20 dB, the knee is not reached and
    // make-up stands alone. Exactly at the threshold the soft knee already takes 0.6 dB, leaving
    // 8.2 dB.
    for (const auto& c : cases)
    {
        MasterCompressor comp {};
        comp.init (kFs);
        float g = 0.0f;
        // Two seconds at a constant level let attack and release settle; only the last gain is
        // kept.
        for (int i = 0; i < 2 * kEngineRate; ++i)
            g = comp.gainFor (c.peak, 1.0f);
        EXPECT_NEAR (20.0f * std::log10 (g), c.gainDb, 0.01f) << c.peak;
    }
}

TEST (MasterSection, MasterDistortionOffOrCrush)
{
    const ScopedFlushDenormals flush;
    auto plain = DrumEngine::create();
    auto off = DrumEngine::create();
    auto crushed = DrumEngine::create();
    set (*off, "master_drive", "127"); // drive without a shape does nothing
    set (*crushed, "master_dist", "7");
    set (*crushed, "master_drive", "127");
    for (auto* e : { plain.get(), off.get(), crushed.get() })
    {
        // Panning off centre gives the two channels different levels, so the crushed left and
        // right can be told apart at the end. All three engines get the same pan to stay
        // comparable.
        set (*e, "sd_pan", "20");
        e->trigger (SD, 127, 1.0f);
    }
    const auto a = renderStereo (*plain, 4000);
    EXPECT_EQ (a.left, renderStereo (*off, 4000).left);
    const auto c = renderStereo (*crushed, 4000);
    for (const auto* ch : { &c.left, &c.right })
    {
        for (size_t i = 1; i < ch->size(); ++i)
        {
            if ((*ch)[i] != (*ch)[i - 1])
            {
                // A held value may change only on every 18th sample, counted from the first one
                // rendered: index 17, then 35, 53 and so on. This holds because each engine is new
                // and renders from its start.
                ASSERT_EQ ((i + 1) % 18, 0u) << i;
            }
        }
    }
    EXPECT_NE (c.left, c.right) << "each channel has its own hold";
}

// The effects' whole-chunk runs, bypass and all, give exactly what running every sample gives.
TEST (MasterSection, ChunkRunsMatchSampleBySample)
{
    const ScopedFlushDenormals flush;
    for (bool pingPong : { false, true })
    {
        auto single = std::make_unique<MasterSection>();
        auto chunked = std::make_unique<MasterSection>();
        EffectSettings s { 0.8f, 0.3f, 120.0f, 1.0f, 0.5f, 0.4f, 90.0f, 1.0f, 3, pingPong };
        for (auto* m : { single.get(), chunked.get() })
        {
            m->init (kFs);
            // Unlike in the silence test, the delay length is left alone here, so the glide to the
            // first division is compared as well.
            m->update (s, kFs);
        }

        // The eight sizes add up to 255 samples, so chunk borders drift against the bursts and the
        // delay lines. None may exceed the 64 samples of the buffers.
        const int sizes[] = { 64, 1, 17, 64, 3, 64, 2, 40 };
        std::uint32_t noiseState = 555;
        float x[64], revL[64], revR[64], dlyL[64], dlyR[64];
        bool bypassed = false;
        int done = 0;
        for (int chunk = 0; done < 900000; ++chunk)
        {
            // Chunk 6000 starts at sample 750 × 255 = 191250, in the silence after the first
            // burst. The lone noise sample at 200000 then meets the new delay time.
            if (chunk == 6000)
            {
                s.dlyDivision = 9; // the read position glides to the new time
                single->update (s, kFs);
                chunked->update (s, kFs);
            }
            const int n = sizes[chunk % 8];
            for (int i = 0; i < n; ++i)
            {
                const int t = done + i;
                const bool burst = t % 300000 < 3000 || t % 300000 == 200000;
                x[i] = burst ? float (0.5 * nextNoise (noiseState)) : 0.0f;
            }
            chunked->reverb[0].run (x, revL, n);
            chunked->reverb[1].run (x, revR, n);
            if (pingPong)
                chunked->delay.runPingPong (x, dlyL, dlyR, n, kFs);
            else
                chunked->delay.runMono (x, dlyL, n, kFs);

            for (int i = 0; i < n; ++i)
            {
                for (int c = 0; c < 2; ++c)
                {
                    const float expected = referenceTick (single->reverb[c], x[i]);
                    ASSERT_EQ ((c == 0 ? revL : revR)[i], expected) << "reverb " << c << " sample " << done + i;
                }
                if (pingPong)
                {
                    float l = 0.0f, r = 0.0f;
                    referencePingPong (single->delay, x[i], kFs, l, r);
                    ASSERT_EQ (dlyL[i], l) << "sample " << done + i;
                    ASSERT_EQ (dlyR[i], r) << "sample " << done + i;
                }
                else
                {
                    ASSERT_EQ (dlyL[i], referenceMono (single->delay, x[i], kFs)) << "sample " << done + i;
                }
            }
            // The per-sample instance has now taken the same n samples, so the silent flags must
            // agree at every chunk border, whatever the chunk's length.
            ASSERT_EQ (chunked->reverb[0].silent, single->reverb[0].silent) << "sample " << done;
            ASSERT_EQ (chunked->delay.silent, single->delay.silent) << "sample " << done;
            // In ping-pong mode the reverb falling silent is enough; the delay is not required to.
            bypassed |= chunked->reverb[0].silent && (pingPong || chunked->delay.silent);
            done += n;
        }
        EXPECT_TRUE (bypassed) << "the effects fell silent between the bursts";
    }
}

namespace
{
// An impulse through one effect channel: n samples of its output, run the way the engine runs it.
std::vector<float> reverbImpulseResponse (SendReverb& reverb, int n)
{
    // The reverb must be at rest when this is called, since its state is not cleared here and an
    // old tail would add to the response. n must be at least 1 for the impulse to fit.
    std::vector<float> x (static_cast<size_t> (n), 0.0f), y (static_cast<size_t> (n));
    x[0] = 1.0f;
    for (int done = 0; done < n; done += kMaxBlock)
        reverb.run (x.data() + done, y.data() + done, std::min (kMaxBlock, n - done));
    return y;
}
} // namespace

// Each comb and all-pass length shows in the impulse response: an impulse reaches the output through
// each comb once, then again after every round of either all-pass's loop. Before any comb comes
// round a second time, those are the only arrivals.
TEST (MasterSection, ReverbArrivalsFallAtTheCombAndAllpassDelays)
{
    const int combs[] = { 1116, 1188, 1277, 1356 };
    const int allpasses[] = { 556, 441 };
    auto master = std::make_unique<MasterSection>();
    master->init (kFs);
    master->update ({ 0.2f, 0.5f, 30.0f, 1.0f, 0.0f, 0.0f, 30.0f, 0.0f, 7, false }, kFs);
    for (int channel = 0; channel < 2; ++channel)
    {
        const int spread = channel == 0 ? 0 : 23;
        const int window = 2 * (combs[0] + spread); // the first comb's second pass
        // A set drops arrivals that coincide and sorts the rest, which matches the ascending list
        // gathered from the output.
        std::set<int> arrivalTimes;
        // On the left, the 1116 comb gives 1116, 1557 and 1998 by adding 441, then 1672 and 2113
        // after one round of 556, and 2228 after two. The next would fall past the window's end at
        // 2232.
        for (int c : combs)
            for (int first = c + spread; first < window; first += allpasses[0] + spread)
                for (int t = first; t < window; t += allpasses[1] + spread)
                    arrivalTimes.insert (t);
        const std::vector<int> expected (arrivalTimes.begin(), arrivalTimes.end());

        const auto y = reverbImpulseResponse (master->reverb[channel], window);
        std::vector<int> arrivals;
        // The magnitude is tested so that an arrival counts whatever its sign, and 0.03 keeps
        // smaller filter residue out of the list.
        for (int i = 0; i < window; ++i)
            if (std::fabs (y[size_t (i)]) > 0.03f)
                arrivals.push_back (i);
        EXPECT_EQ (arrivals, expected) << (channel == 0 ? "left" : "right");
    }
}

// Every `dly_time` choice at 120 bpm: the echo of an impulse comes back after the musical value.
TEST (MasterSection, DelayDivisionsEchoAfterTheirNoteValues)
{
    struct Case
    {
        const char* name;
        // Counted in quarter notes. A triplet is two thirds of the plain value, so 1/8T is 1/2 ×
        // 2/3 = 1/3, and a dotted value is one and a half times it, so 1/8. is 3/4.
        double beats;
    };
    const Case cases[] = {
        { "1/32", 1.0 / 8 },    { "1/16T", 1.0 / 6 }, { "1/16", 1.0 / 4 },  { "1/8T", 1.0 / 3 },
        { "1/16.", 3.0 / 8 },   { "1/8", 1.0 / 2 },   { "1/4T", 2.0 / 3 },  { "1/8.", 3.0 / 4 },
        { "1/4", 1.0 },         { "1/2T", 4.0 / 3 },  { "1/4.", 3.0 / 2 },  { "1/2", 2.0 },
        { "1/2.", 3.0 },        { "1/64T", 1.0 / 24 }, { "1/64", 1.0 / 16 }, { "1/32T", 1.0 / 12 },
    };
    const auto& options = parameterDefinitions()[size_t (definitionIndex ("dly_time"))].options;
    // The settings carry only the index of a choice, so this table must keep the parameter's own
    // order, in which the shortest values come last. A new choice needs a row here.
    ASSERT_EQ (options.size(), std::size (cases));
    for (int index = 0; index < int (std::size (cases)); ++index)
    {
        const Case& c = cases[index];
        EXPECT_EQ (options[size_t (index)], c.name) << "choice " << index;
        const double expected = c.beats * 0.5 * kFs; // a beat lasts half a second at 120 bpm

        auto master = std::make_unique<MasterSection>();
        master->init (kFs);
        master->update ({ 0.2f, 0.5f, 30.0f, 0.0f, 0.0f, 0.5f, 30.0f, 1.0f, index, false }, kFs);
        std::vector<float> x (kMaxBlock, 0.0f), y (kMaxBlock);
        for (int i = 0; i < 60000; i += kMaxBlock) // the read position glides to the new time first
            master->delay.runMono (x.data(), y.data(), kMaxBlock, kFs);

        const int n = int (expected) + 100;
        std::vector<float> in (static_cast<size_t> (n), 0.0f), out (static_cast<size_t> (n));
        in.at (0) = 1.0f;
        for (int done = 0; done < n; done += kMaxBlock)
            master->delay.runMono (in.data() + done, out.data() + done, std::min (kMaxBlock, n - done), kFs);

        // the line is read between two samples: the echo's time is the first one plus the second's share
        size_t first = 0;
        // Stops one short of the end, so the second sample can be read even if no echo came.
        while (first + 1 < out.size() && std::fabs (out[first]) < 0.01f)
            ++first;
        // For 1/16 the echo is due at 5512.5 and splits evenly between samples 5512 and 5513. The
        // share is then 0.5, and 5512 + 0.5 gives the time back.
        const double share = out[first + 1] / (out[first] + out[first + 1]);
        EXPECT_NEAR (double (first) + share, expected, 0.02) << c.name;
    }
}

// The compressor's static curve at partial amounts: threshold 10 - 18c dB, ratio 2:1 rising to 5:1,
// a 6 dB soft knee and make-up 2.2c + 6.6c² dB. A steady tone at each level, gain read at its crests
// once attack and release have settled.
TEST (MasterSection, CompressorCurveAtPartialAmounts)
{
    struct Case
    {
        float amount;
        float levelDb;
        float gainDb;
    };
    // At c = 0.5 a level of 3 dB is 2 dB over the threshold and inside the knee: (2 + 3)² / 12 ×
    // (1 - 1/3.5) = 1.49 dB is taken from 2.75, leaving 1.262. At 12 dB, above the knee, 11 ×
    // 0.714 = 7.86 dB goes, leaving -5.107.
    const Case cases[] = {
        // c = 0.25: threshold 5.5 dB, 2.57:1, make-up 0.96 dB
        { 0.25f, -12.0f, 0.963f }, { 0.25f, 0.0f, 0.963f }, { 0.25f, 3.0f, 0.949f }, { 0.25f, 6.0f, 0.313f },
        { 0.25f, 9.0f, -1.265f }, { 0.25f, 12.0f, -3.174f },
        // c = 0.5: threshold 1 dB, 3.5:1, make-up 2.75 dB
        { 0.5f, -12.0f, 2.75f }, { 0.5f, -3.0f, 2.75f }, { 0.5f, 0.0f, 2.512f }, { 0.5f, 3.0f, 1.262f },
        { 0.5f, 6.0f, -0.821f }, { 0.5f, 12.0f, -5.107f },
        // c = 0.75: threshold -3.5 dB, 4.25:1, make-up 5.36 dB
        { 0.75f, -12.0f, 5.362f }, { 0.75f, -6.0f, 5.347f }, { 0.75f, -3.0f, 4.582f }, { 0.75f, 0.0f, 2.686f },
        { 0.75f, 6.0f, -1.902f }, { 0.75f, 12.0f, -6.49f },
    };
    constexpr int kPeriod = 10; // 4410 Hz, a crest every tenth sample
    for (const auto& c : cases)
    {
        MasterCompressor comp {};
        comp.init (kFs);
        const float amplitude = std::pow (10.0f, c.levelDb / 20.0f);
        float crestGain = 0.0f;
        for (int i = 0; i < 2 * kEngineRate; ++i)
        {
            const float x = amplitude * float (std::cos (2.0 * kPi * i / kPeriod));
            const float g = comp.gainFor (std::fabs (x), c.amount);
            // The gain can move between crests, so it is read only where the cosine is exactly 1.
            // That needs a period of a whole number of samples.
            if (i % kPeriod == 0)
                crestGain = g;
        }
        EXPECT_NEAR (20.0f * std::log10 (crestGain), c.gainDb, 0.03f) << "amount " << c.amount << ", level " << c.levelDb << " dB";
    }
}
