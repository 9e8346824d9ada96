/*
 * Moves the whole sequencer model between threads through a set of atomics, guarded by a counter
 * that goes up by one before and after each write. A write makes the counter odd, stores the
 * fields one at a time and makes it even again. A read notes an even counter, loads the same
 * fields into a scratch copy and hands that over only if the counter still has the noted value.
 * Storing and loading mirror each other, so the two field lists and the word packing have to
 * change together.
 */
#include "PublishedState.h"

#include <cstring>

namespace zelto
{

// All loads and stores are sequentially consistent: the reader's second look at the counter is
// ordered after every field it loaded, and the writer's odd counter before every field it stores, so
// a field from a newer publish cannot be read with a counter that did not move.

namespace
{
// Needs eight readable bytes at the pointer, with no alignment demand. The word takes the
// machine's own byte order, which does not matter because unpackBytes() reverses the same copy.
std::uint64_t packBytes (const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy (&word, bytes, sizeof (word));
    return word;
}

void unpackBytes (std::uint64_t word, std::uint8_t* bytes)
{
    std::memcpy (bytes, &word, sizeof (word));
}
} // namespace

void PublishedState::publish (const SequencerState& state)
{
    beginPublish();
    storeFields (state);
    endPublish();
}

void PublishedState::beginPublish()
{
    // From 4 to 5, say: a reader that noted 4 now fails endRead(), and one that starts now sees an
    // odd value and gives up.
    sequence_.fetch_add (1);
}

void PublishedState::endPublish()
{
    sequence_.fetch_add (1);
}

void PublishedState::storeFields (const SequencerState& s)
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        Lane& lane = lanes_[v];
        lane.steps.store (s.lane[v]);
        lane.accent.store (s.accent[v]);
        lane.length.store (s.length[v]);
        lane.rate.store (s.rate[v]);
        for (int w = 0; w < kVelocityWords; ++w)
            lane.vel[w].store (packBytes (&s.vel[v][8 * w]));
        // Fill 0x0001 with fill accent 0x0100 becomes 0x01000001.
        lane.fillPair.store (std::uint64_t { s.fill[v] } | (std::uint64_t { s.fillAccent[v] } << 16));
        for (int w = 0; w < kFillVelocityWords; ++w)
            lane.fillVel[w].store (packBytes (&s.fillVel[v][8 * w]));
    }
    fillPresses_.store (s.fillPresses);
    mutes_.store (s.mutes);
    solos_.store (s.solos);
    bpm_.store (s.bpm);
    accentAmount_.store (s.accentAmount);
    swing_.store (s.swing);
    playing_.store (s.playing);
    enabled_.store (s.enabled);
    transportGeneration_.store (s.transportGeneration);
    anchorCount_.store (s.anchorCount);
}

bool PublishedState::beginRead (std::uint64_t& sequence) const
{
    sequence = sequence_.load();
    return (sequence & 1u) == 0;
}

void PublishedState::loadFields (SequencerState& s) const
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        const Lane& lane = lanes_[v];
        s.lane[v] = lane.steps.load();
        s.accent[v] = lane.accent.load();
        s.length[v] = lane.length.load();
        s.rate[v] = lane.rate.load();
        for (int w = 0; w < kVelocityWords; ++w)
            unpackBytes (lane.vel[w].load(), &s.vel[v][8 * w]);
        const std::uint64_t fillPair = lane.fillPair.load();
        s.fill[v] = static_cast<std::uint16_t> (fillPair & 0xffffu);
        s.fillAccent[v] = static_cast<std::uint16_t> ((fillPair >> 16) & 0xffffu);
        for (int w = 0; w < kFillVelocityWords; ++w)
            unpackBytes (lane.fillVel[w].load(), &s.fillVel[v][8 * w]);
    }
    s.fillPresses = fillPresses_.load();
    s.mutes = mutes_.load();
    s.solos = solos_.load();
    s.bpm = bpm_.load();
    s.accentAmount = accentAmount_.load();
    s.swing = swing_.load();
    s.playing = playing_.load();
    s.enabled = enabled_.load();
    s.transportGeneration = transportGeneration_.load();
    s.anchorCount = anchorCount_.load();
}

bool PublishedState::endRead (std::uint64_t sequence) const
{
    // A publish that started and finished during the copy leaves the counter even again, so only
    // comparing the value catches it: 4 has become 6.
    return sequence_.load() == sequence;
}

bool PublishedState::acquire (SequencerState& into) const
{
    std::uint64_t sequence = 0;
    if (! beginRead (sequence))
        return false;
    SequencerState scratch;
    loadFields (scratch);
    if (! endRead (sequence))
        return false;
    // fillEvery is not published: it only travels with the saved state.
    scratch.fillEvery = into.fillEvery;
    into = scratch;
    return true;
}

} // namespace zelto
