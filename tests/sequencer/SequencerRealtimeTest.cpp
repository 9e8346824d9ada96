// The audio thread's side of the sequencer, shown rather than claimed: taking the published copy,
// starting a block and rendering it through the engine allocate nothing, take no lock and make no
// system call.

#include "DrumEngine.h"
#include "NoSystemCalls.h"
#include "RealtimeGuard.h"
#include "SequencerClock.h"
#include "SequencerModel.h"

#include <gtest/gtest.h>


#include <cmath>
#include <memory>

namespace zelto
{
namespace
{

// Busy sequencer blocks: every lane, fills every 2 bars and a fill press, a layered preset rhythm,
// a host position for half of the blocks, tempo and transport changes.
class SequencerWorkload
{
public:
    static constexpr int kBlock = 256;

    SequencerWorkload()
    {
        for (int v = 0; v < kVoiceCount; ++v)
        {
            LaneEdit e;
            e.lane = v;
            e.steps = 0x5555555555555555u >> (v % 3);
            e.accents = 0x000f000f000f000fu;
            e.length = 3 + 4 * v;
            e.rate = v % kRateCount;
            e.fill = LaneEdit::FillMasks { static_cast<std::uint16_t> (0x1111u << (v % 4)), 0x0001 };
            model.setLane (e);
        }
        model.pressFill();
        model.play();
    }

    float run()
    {
        float sum = 0.0f;
        for (int block = 0; block < 800; ++block)
        {
            model.acquire (audio);
            ClockInputs in;
            in.sampleRate = 48000.0;
            in.tempo = 100.0 + block % 60;
            in.running = block % 300 < 280;
            in.hostSynced = block >= 400;
            in.hostBeat = block * kBlock / 28800.0;
            in.rhythmOn = true;
            in.rhythmStyle = block % kStyleCount;
            in.rhythmSecondStyle = 3;
            in.fillEvery = 1;
            in.fillSwitch = block % 100 < 50;
            clock.beginBlock (audio, in);
            StereoEngineTarget<DrumEngine> target (*engine, left, right);
            clock.render (target, 100, 0x0004);
            clock.render (target, kBlock - 100, 0x0004);
            if (block % 250 == 249)
                clock.reset();
            sum += left[block % kBlock] + static_cast<float> (clock.playhead (block % SequencerClock::kLaneCount));
        }
        return sum;
    }

private:
    SequencerModel model;
    SequencerState audio;
    SequencerClock clock;
    std::unique_ptr<DrumEngine> engine = DrumEngine::create();
    float left[kBlock] {}, right[kBlock] {};
};


TEST (SequencerRealtime, BlocksAllocateNothingAndTakeNoLock)
{
    SequencerWorkload work;
    float sum = 0.0f;
    EXPECT_EQ (test::countWhile ([&] { sum = work.run(); }), test::RealtimeCounts {});
    EXPECT_TRUE (std::isfinite (sum));
}

TEST (SequencerRealtime, BlocksMakeNoSystemCall)
{
    EXPECT_FALSE (test::runWithoutSystemCalls ([] { syscall (SYS_getpid); })) << "the harness must catch a system call";
    SequencerWorkload work;
    EXPECT_TRUE (test::runWithoutSystemCalls ([&] { work.run(); }));
}

} // namespace
} // namespace zelto
