#pragma once

// The copy of the sequencer model that the audio thread reads: a sequence lock with one writer and one
// reader, where the reader never waits.
//
// Threads: publish() runs on the message thread with the model's mutex held, so two publishes never
// overlap. acquire() runs on the audio thread at the start of a block; it takes no lock, allocates
// nothing and does not retry: when a publish is in progress or lands during the copy it reports
// false and the caller keeps the copy it had, picking the new one up on the next block.
//
// Every field lives in its own atomic (velocities eight to a word, a lane's fill and fill accent in
// one word), so a read that overlaps a write is a detectable torn read, never a data race.

#include "SequencerState.h"

#include <atomic>
#include <cstdint>

namespace zelto
{

class PublishedState
{
public:
    PublishedState() = default;
    PublishedState (const PublishedState&) = delete;
    PublishedState& operator= (const PublishedState&) = delete;

    // Writer side. publish() is beginPublish(), storeFields(), endPublish().
    void publish (const SequencerState& state);
    void beginPublish();
    void storeFields (const SequencerState& state);
    void endPublish();

    // Reader side. acquire() copies into `into` only a copy that was published whole; on a torn read it
    // leaves `into` untouched and returns false. It is beginRead(), loadFields() into a scratch copy
    // and endRead() on the counter that beginRead() returned.
    bool acquire (SequencerState& into) const;
    // The counter, or nothing when a publish is in progress (an odd counter).
    bool beginRead (std::uint64_t& sequence) const;
    void loadFields (SequencerState& into) const;
    // True when no publish started since beginRead() returned `sequence`.
    bool endRead (std::uint64_t sequence) const;

private:
    static constexpr int kVelocityWords = kMaxSteps / 8;
    static constexpr int kFillVelocityWords = kFillSteps / 8;

    struct Lane
    {
        std::atomic<std::uint64_t> steps { 0 };
        std::atomic<std::uint64_t> accent { 0 };
        std::atomic<std::int32_t> length { 0 };
        std::atomic<std::int32_t> rate { 0 };
        std::atomic<std::uint64_t> vel[kVelocityWords] {};
        std::atomic<std::uint64_t> fillPair { 0 }; // fill in bits 0 .. 15, fill accent in bits 16 .. 31
        std::atomic<std::uint64_t> fillVel[kFillVelocityWords] {};
    };

    std::atomic<std::uint64_t> sequence_ { 0 }; // odd while a publish is in progress
    Lane lanes_[kVoiceCount];
    std::atomic<std::int32_t> fillPresses_ { 0 };
    std::atomic<std::uint16_t> mutes_ { 0 };
    std::atomic<std::uint16_t> solos_ { 0 };
    std::atomic<double> bpm_ { 0.0 };
    std::atomic<double> accentAmount_ { 0.0 };
    std::atomic<double> swing_ { 0.0 };
    std::atomic<bool> playing_ { false };
    std::atomic<bool> enabled_ { false };
    std::atomic<std::uint64_t> transportGeneration_ { 0 };
    std::atomic<std::uint64_t> anchorCount_ { 0 };

    static_assert (std::atomic<double>::is_always_lock_free, "the audio thread may not take a hidden lock");
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the audio thread may not take a hidden lock");
};

} // namespace zelto
