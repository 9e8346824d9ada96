// The audio-thread rules, shown rather than claimed: rendering (also through the host-rate adapter),
// triggers, parameter text, tempo, mutes and reset allocate nothing, take no lock and make no system
// call.

#include "Denormals.h"
#include "DrumEngine.h"
#include "HostRateAdapter.h"
#include "NoSystemCalls.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>


#include <cstdio>
#include <mutex>

using namespace zelto;

namespace
{
// A busy stretch of audio-thread life: every kind of call the processor makes on the live engine.
class AudioWorkload
{
public:
    static constexpr int kBlock = 256;

    AudioWorkload()
    {
        // 48 kHz and 96 kHz (a row per phase, up), 22.05 kHz (down), 47999 Hz (interpolated rows)
        const double rates[] = { 48000.0, 96000.0, 22050.0, 47999.0 };
        for (size_t i = 0; i < std::size (adapters); ++i)
            adapters[i].prepare (rates[i]);
        engine->setParameter ("comp", "90");
        engine->setParameter ("master_dist", "3");
        engine->setParameter ("master_drive", "40");
        for (int v = 1; v < kVoiceCount; ++v)
        {
            char id[16];
            std::snprintf (id, sizeof (id), "%s_rev", voiceId (v));
            engine->setParameter (id, "70");
            std::snprintf (id, sizeof (id), "%s_dly", voiceId (v));
            engine->setParameter (id, "50");
        }
    }

    float run()
    {
        const ScopedFlushDenormals flush;
        char text[16];
        float sum = 0.0f;
        for (int block = 0; block < 600; ++block)
        {
            std::snprintf (text, sizeof (text), "%d", (block * 7) % 128);
            engine->setParameter ("sd_level", text);
            engine->setParameter ("bd_tune", text);
            engine->setParameter ("dly_pp", block % 200 < 100 ? "1" : "0");
            std::snprintf (text, sizeof (text), "%.6f", 90.0 + block % 50);
            engine->setParameter ("dly_bpm", text);
            engine->setMuteMask (std::uint16_t (block % 3 == 0 ? 1u << 5 : 0u));
            // hits, except for a silent stretch after the reset at block 449
            if (block % 4 == 0 && (block < 450 || block >= 560))
                for (int v = 0; v < kVoiceCount; ++v)
                    engine->trigger (v, 20 + (block + v * 9) % 108, 1.0f + 0.1f * float (v % 3));
            engine->renderStereoWithOutputs (left, right, frames, std::uint16_t (block % 2 ? 0x0f0f : 0), kBlock);
            // host blocks of changing size, with and without voice frames, voices switched on
            auto& adapter = adapters[size_t (block) % std::size (adapters)];
            const int hostBlock = 1 + (block * 37) % kBlock;
            if (block % 5 == 0)
                adapter.resetVoice (block % kVoiceCount);
            adapter.render (*engine, left, right, block % 3 == 0 ? nullptr : frames, 0x00ff, hostBlock);
            if (block % 200 == 199)
                adapter.reset();
            engine->renderStereo (left, right, kBlock);
            float mono[kBlock];
            engine->renderMono (mono, frames, kBlock);
            if (block % 150 == 149)
                engine->reset();
            sum += left[block % kBlock] + mono[0];
        }
        return sum;
    }

private:
    std::unique_ptr<DrumEngine> engine = DrumEngine::create();
    HostRateAdapter adapters[4];
    float left[kBlock] {}, right[kBlock] {}, frames[kBlock * kVoiceCount] {};
};

} // namespace

TEST (Realtime, GuardCountsAllocationsAndLocks)
{
    std::mutex m;
    test::RealtimeGuard guard;
    auto p = std::make_unique<int> (3);
    {
        std::lock_guard<std::mutex> lock (m);
    }
    p.reset();
    EXPECT_EQ (guard.counts(), (test::RealtimeCounts { 1, 1, 1 }));
}

TEST (Realtime, EngineWorkAllocatesNothingAndTakesNoLock)
{
    AudioWorkload work;
    float sum = 0.0f;
    EXPECT_EQ (test::countWhile ([&] { sum = work.run(); }), test::RealtimeCounts {});
    EXPECT_TRUE (std::isfinite (sum));
}

TEST (Realtime, EngineWorkMakesNoSystemCall)
{
    // the harness catches a system call ...
    EXPECT_FALSE (test::runWithoutSystemCalls ([] { syscall (SYS_getpid); }));
    // ... and the engine makes none
    AudioWorkload work;
    EXPECT_TRUE (test::runWithoutSystemCalls ([&] { work.run(); }));
}
