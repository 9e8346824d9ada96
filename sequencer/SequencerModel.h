#pragma once

// The sequencer model: the edit copy of the SequencerState behind a mutex, and its published copy.
//
// Threads: every editing operation and the snapshots run on the message thread (panel, state loading,
// file operations). Each locks the mutex, changes the edit copy, sanitises it, publishes it and
// unlocks. acquire() is the audio thread's only entry: no lock, no allocation, no waiting.

#include "PublishedState.h"
#include "SequencerState.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zelto
{

// One call of the set-lane edit. Optional parts that are absent keep the lane's current values,
// except the accent mask: an absent accent mask clears the lane's accents.
struct LaneEdit
{
    int lane = 0; // clamped to 0 .. 13
    std::uint64_t steps = 0;
    std::optional<std::uint64_t> accents;
    int length = kDefaultLength;
    int rate = kRateSixteenth;
    std::optional<std::array<std::uint8_t, kMaxSteps>> vels;

    struct FillMasks
    {
        std::uint16_t steps = 0;
        std::uint16_t accents = 0;
    };
    std::optional<FillMasks> fill;
    std::optional<std::array<std::uint8_t, kFillSteps>> fillVels;
};

class SequencerModel
{
public:
    SequencerModel(); // the defaults, published

    SequencerModel (const SequencerModel&) = delete;
    SequencerModel& operator= (const SequencerModel&) = delete;

    // Message thread.
    void setLane (const LaneEdit& edit);
    void setSolos (std::uint32_t mask);
    void setTempo (double bpm);
    void setSwing (double swing);
    void setAccentAmount (double amount);
    void setEnabled (bool enabled);
    void pressFill();
    void reAnchor();
    void play(); // only when not playing already
    void stop();
    // Takes every field from `state` except the fill press count (kept, so the clocks do not replay
    // old presses); stops the transport and starts a new transport generation.
    void replaceAll (const SequencerState& state);
    // Takes the pattern and settings of `state` but keeps the transport as it is (playing on, same
    // generation, same fill press count): a preset loaded while playing is heard from the next block.
    void loadKeepingTransport (const SequencerState& state);

    SequencerState snapshot() const;
    PatternExport exportPattern (bool hostSynced, double hostTempo) const;

    // Audio thread, start of every block: updates `audioCopy` when a whole newer copy can be read.
    // Returns false when a publish was in progress; `audioCopy` then stays as it was.
    bool acquire (SequencerState& audioCopy) const { return published_.acquire (audioCopy); }

    // Audio thread: the publication counter, false while a publish is in progress. Copies acquired
    // while it reads the same even value are the same, so a block may skip acquire() until it changes.
    bool publication (std::uint64_t& counter) const { return published_.beginRead (counter); }

private:
    template <typename Change>
    void edit (Change&& change);

    mutable std::mutex mutex_;
    SequencerState edit_;
    PublishedState published_;
};

} // namespace zelto
