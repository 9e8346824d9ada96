/*
 * Expresses each change to the sequencer as a small function handed to edit(), the one place that
 * locks, repairs and publishes. The setters store raw values and rely on sanitise() to bring them
 * into range before a reader can see them. Play, stop, fill and re-anchor requests travel as
 * counters inside the state, so a reader notices them by comparing with the value it saw last.
 */
#include "SequencerModel.h"

#include <algorithm>
#include <cstring>

namespace zelto
{

SequencerModel::SequencerModel()
{
    std::lock_guard<std::mutex> lock (mutex_);
    sanitise (edit_);
    published_.publish (edit_);
}

template <typename Change>
void SequencerModel::edit (Change&& change)
{
    // The mutex is not recursive, so a change must work only on the state it is given and never
    // call back into the model.
    std::lock_guard<std::mutex> lock (mutex_);
    change (edit_);
    sanitise (edit_);
    published_.publish (edit_);
}

void SequencerModel::setLane (const LaneEdit& e)
{
    edit ([&e] (SequencerState& s) {
        // Clamped here because the index is used before sanitise() runs: 20 edits lane 13.
        const int v = std::clamp (e.lane, 0, kVoiceCount - 1);
        s.lane[v] = e.steps;
        s.accent[v] = e.accents.value_or (0);
        s.length[v] = e.length;
        s.rate[v] = e.rate;
        if (e.vels)
            std::memcpy (s.vel[v], e.vels->data(), kMaxSteps);
        if (e.fill)
        {
            s.fill[v] = e.fill->steps;
            s.fillAccent[v] = e.fill->accents;
        }
        if (e.fillVels)
            std::memcpy (s.fillVel[v], e.fillVels->data(), kFillSteps);
    });
}

void SequencerModel::setSolos (std::uint32_t mask)
{
    edit ([mask] (SequencerState& s) { s.solos = static_cast<std::uint16_t> (mask & kAllVoicesMask); });
}

void SequencerModel::setTempo (double bpm)
{
    edit ([bpm] (SequencerState& s) { s.bpm = bpm; });
}

void SequencerModel::setSwing (double swing)
{
    edit ([swing] (SequencerState& s) { s.swing = swing; });
}

void SequencerModel::setAccentAmount (double amount)
{
    edit ([amount] (SequencerState& s) { s.accentAmount = amount; });
}

void SequencerModel::setEnabled (bool enabled)
{
    edit ([enabled] (SequencerState& s) { s.enabled = enabled; });
}

void SequencerModel::pressFill()
{
    edit ([] (SequencerState& s) { ++s.fillPresses; });
}

void SequencerModel::reAnchor()
{
    edit ([] (SequencerState& s) { ++s.anchorCount; });
}

void SequencerModel::play()
{
    edit ([] (SequencerState& s) {
        // Leaves the generation alone, so a second play does not look like a new start.
        if (s.playing)
            return;
        s.playing = true;
        ++s.transportGeneration;
    });
}

void SequencerModel::stop()
{
    edit ([] (SequencerState& s) {
        s.playing = false;
        ++s.transportGeneration;
    });
}

void SequencerModel::replaceAll (const SequencerState& state)
{
    edit ([&state] (SequencerState& s) {
        const std::int32_t presses = s.fillPresses;
        const std::uint64_t generation = s.transportGeneration;
        s = state;
        s.fillPresses = presses;
        s.playing = false;
        // Counts on from the model's own generation. If both states held 7, keeping the loaded 7
        // would hide the replacement; this gives 8.
        s.transportGeneration = generation + 1;
    });
}

void SequencerModel::loadKeepingTransport (const SequencerState& state)
{
    edit ([&state] (SequencerState& s) {
        // Saved first because the assignment below overwrites them.
        const std::int32_t presses = s.fillPresses;
        const bool playing = s.playing;
        const std::uint64_t generation = s.transportGeneration;
        s = state;
        s.fillPresses = presses;
        s.playing = playing;
        s.transportGeneration = generation;
    });
}

SequencerState SequencerModel::snapshot() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return edit_;
}

PatternExport SequencerModel::exportPattern (bool hostSynced, double hostTempo) const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return makePatternExport (edit_, hostSynced, hostTempo);
}

} // namespace zelto
