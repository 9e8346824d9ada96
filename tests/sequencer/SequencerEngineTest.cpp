// The clocks driving the real sound engine: steps and ticks sound at their exact sample, mutes keep
// voices silent, and how a block is cut does not change a single output sample.

#include "DrumEngine.h"
#include "SequencerClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace zelto
{
namespace
{

struct Take
{
    std::vector<float> left, right;

    // A sample counts as sound when either channel differs from exact zero, so even the faintest
    // output is found; -1 means the whole take was silent.
    std::int64_t firstSound() const
    {
        for (std::size_t i = 0; i < left.size(); ++i)
            if (left[i] != 0.0f || right[i] != 0.0f)
                return static_cast<std::int64_t> (i);
        return -1;
    }

    // Largest magnitude of either channel over [from, to). The end is cut to the length of the
    // take, and an empty range gives 0.
    float peak (std::size_t from, std::size_t to) const
    {
        float p = 0.0f;
        for (std::size_t i = from; i < to && i < left.size(); ++i)
            p = std::max ({ p, std::fabs (left[i]), std::fabs (right[i]) });
        return p;
    }
};

// play() resets neither the engine nor the clock, so the tests build a new rig for each take and
// set up its state before playing.
struct EngineRig
{
    // Renders `samples` samples at 44100 Hz (the engine's own rate) in blocks of `blockSize`, each
    // block cut into stretches of at most `stretch` samples.
    Take play (int samples, int blockSize = 512, int stretch = 1 << 20)
    {
        Take take { std::vector<float> (static_cast<std::size_t> (samples)),
                    std::vector<float> (static_cast<std::size_t> (samples)) };
        inputs.sampleRate = kEngineRate;
        inputs.running = true;
        // render() is told a sample count but no offset, so one target serves the whole take for
        // the stretches to land one after another.
        StereoEngineTarget<DrumEngine> target (*engine, take.left.data(), take.right.data());
        for (int done = 0; done < samples; done += blockSize)
        {
            const int block = std::min (blockSize, samples - done);
            clock.beginBlock (state, inputs);
            // beginBlock() runs once per block, however many stretches follow. A block of 512 cut
            // by 37 gives 13 full stretches and one of 31.
            for (int cut = 0; cut < block; cut += stretch)
                clock.render (target, std::min (stretch, block - cut), muteMask);
        }
        return take;
    }

    std::unique_ptr<DrumEngine> engine = DrumEngine::create();
    SequencerState state;
    ClockInputs inputs;
    std::uint16_t muteMask = 0;
    SequencerClock clock;
};

TEST (SequencerWithEngine, AStepSoundsFromItsExactSample)
{
    struct Case
    {
        int voice;
        int step;
        int swingPercent;
        std::int64_t sample; // 120 BPM sixteenths at 44100 Hz: 5512.5 samples
    };
    // Step 3 falls at 16537.5 and first sounds at the next whole sample, 16538. Swing of 75
    // percent puts an odd step three quarters into its pair of 11025 samples: step 1 at 8268.75,
    // step 5 at 22050 + 8268.75 = 30318.75.
    const Case cases[] = { { 0, 4, 50, 22050 }, { 1, 3, 50, 16538 }, { 3, 1, 75, 8269 }, { 6, 5, 75, 30319 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "voice " << c.voice << " step " << c.step);
        EngineRig rig;
        rig.state.lane[c.voice] = std::uint64_t { 1 } << c.step;
        rig.state.swing = c.swingPercent / 100.0;
        const Take take = rig.play (40000);
        EXPECT_EQ (take.firstSound(), c.sample);
    }
}

TEST (SequencerWithEngine, TheRhythmClockPlaysThroughTheEngine)
{
    EngineRig rig;
    rig.inputs.rhythmOn = true; // Rock-1: bass and hat on tick 0, the hat again at tick 6
    const Take take = rig.play (20000);
    EXPECT_EQ (take.firstSound(), 0);
    EXPECT_GT (take.peak (0, 100), 0.01f);
    // Tick 6 lies 6 * 1837.5 = 11025 samples in at 120 BPM.
    EXPECT_GT (take.peak (11025, 11125), 0.001f);
}

TEST (SequencerWithEngine, MutedVoicesStaySilent)
{
    EngineRig rig;
    for (int v = 0; v < kVoiceCount; ++v)
        rig.state.lane[v] = 0xffff;
    rig.inputs.rhythmOn = true;
    rig.muteMask = kAllVoicesMask;
    EXPECT_EQ (rig.play (50000).firstSound(), -1);

    // Opening one voice shows that the mask works per voice: with bit 2 cleared, step 0 sounds on
    // the first sample.
    EngineRig open;
    open.state.lane[2] = 0x0001;
    open.muteMask = static_cast<std::uint16_t> (kAllVoicesMask & ~(1u << 2));
    EXPECT_EQ (open.play (50000).firstSound(), 0);
}

TEST (SequencerWithEngine, HowABlockIsCutChangesNoSample)
{
    const auto configure = [] (EngineRig& rig) {
        for (int v = 0; v < kVoiceCount; ++v)
        {
            // Every third step is set, shifted by voice, and lengths and rates vary between lanes,
            // so events meet the cuts at many different offsets.
            rig.state.lane[v] = 0x9249249249249249u >> v;
            rig.state.rate[v] = v % kRateCount;
            rig.state.length[v] = 5 + 4 * v;
            rig.state.accent[v] = rig.state.lane[v] & 0x00ff00ff00ff00ffu;
        }
        rig.state.swing = 0.6;
        rig.inputs.rhythmOn = true;
        rig.inputs.rhythmSecondStyle = 1;
    };
    EngineRig whole;
    configure (whole);
    const Take reference = whole.play (60000, 60000);

    struct Cut
    {
        int block, stretch;
    };
    for (const Cut c : { Cut { 64, 64 }, Cut { 512, 37 }, Cut { 1000, 1 << 20 } })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << c.block << ", stretches of " << c.stretch);
        EngineRig rig;
        configure (rig);
        const Take take = rig.play (60000, c.block, c.stretch);
        // The vectors compare float by float with no tolerance, so a difference in a single sample
        // fails.
        EXPECT_EQ (take.left, reference.left);
        EXPECT_EQ (take.right, reference.right);
    }
}

} // namespace
} // namespace zelto
