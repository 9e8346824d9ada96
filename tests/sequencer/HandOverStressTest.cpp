// One thread publishes a stream of distinct sequencer states through the model while another acquires
// them as the audio thread does at every block start. Every copy the reader accepts must be exactly
// one of the published states, whole; a torn copy would mix two of them. Built and run under
// ThreadSanitizer as well, where it also proves the hand-over free of data races.

#include "SequencerModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace zelto
{
namespace
{

std::uint64_t mix (std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

// Published state number k: every field differs from its neighbours', so any mixture of two is caught.
// Replacing the whole state starts transport generation k when k replacements were made before.
SequencerState stateNumber (std::uint64_t k)
{
    SequencerState s;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        const std::uint64_t bits = mix (k * kVoiceCount + static_cast<std::uint64_t> (v));
        s.lane[v] = bits;
        s.accent[v] = bits & mix (bits);
        s.length[v] = static_cast<std::int32_t> (1 + (k + v) % kMaxSteps);
        s.rate[v] = static_cast<std::int32_t> ((k + v) % kRateCount);
        for (int i = 0; i < kMaxSteps; ++i)
            s.vel[v][i] = static_cast<std::uint8_t> (1 + (k * 31 + v * 7 + i) % 127);
        s.fill[v] = static_cast<std::uint16_t> (bits >> 7);
        s.fillAccent[v] = static_cast<std::uint16_t> (s.fill[v] & (bits >> 29));
        for (int i = 0; i < kFillSteps; ++i)
            s.fillVel[v][i] = static_cast<std::uint8_t> (1 + (k + v + 3 * i) % 127);
    }
    s.mutes = static_cast<std::uint16_t> (k & kAllVoicesMask);
    s.solos = static_cast<std::uint16_t> ((k >> 2) & kAllVoicesMask);
    s.bpm = 30.0 + static_cast<double> (k % 27000) * 0.01;
    s.accentAmount = static_cast<double> (k % 101) / 100.0;
    s.swing = 0.5 + static_cast<double> (k % 26) * 0.01;
    s.enabled = (k & 1u) != 0;
    s.anchorCount = 3 * k;
    s.transportGeneration = k;
    sanitise (s);
    return s;
}

TEST (HandOver, EveryAcquiredCopyIsOnePublishedWhole)
{
    constexpr std::uint64_t kPublishes = 20000;
    SequencerModel model;
    std::atomic<bool> done { false };

    std::thread writer ([&] {
        for (std::uint64_t k = 1; k <= kPublishes; ++k)
            model.replaceAll (stateNumber (k));
        done.store (true);
    });

    SequencerState audio;
    std::uint64_t lastSeen = 0;
    std::uint64_t torn = 0;
    std::uint64_t distinctSeen = 0;
    while (! done.load())
    {
        if (! model.acquire (audio))
            continue; // the audio thread would carry on with its previous copy
        const std::uint64_t k = audio.transportGeneration;
        if (k == lastSeen)
            continue;
        ASSERT_GT (k, lastSeen) << "an older state came back";
        if (audio != stateNumber (k))
            ++torn;
        lastSeen = k;
        ++distinctSeen;
    }
    writer.join();

    EXPECT_EQ (torn, 0u);
    ASSERT_TRUE (model.acquire (audio)) << "with no writer left the next block must get the copy";
    EXPECT_EQ (audio, stateNumber (kPublishes));
    RecordProperty ("distinct_states_seen", static_cast<int> (distinctSeen));
}

} // namespace
} // namespace zelto
