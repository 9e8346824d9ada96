#pragma once

// The sequencer clocks: 14 step lanes (one per voice), the bar clock that counts sixteenths for bars and
// fills, and the rhythm clock that plays the preset rhythms; plus the segment renderer that fires every
// step and tick at its exact sample and renders the sound engine between them.
//
// Threads: beginBlock(), render() and reset() run on the audio thread only; they allocate nothing, take
// no lock and never wait. playhead(), fillState() and rhythmTick() read atomics and may be called from
// any thread (the panel's timer).
//
// Per block the caller runs beginBlock() once with the block's transport and the audio copy of the
// model, then render() for each stretch of the block (the stretches between MIDI events), in order.
// The state passed to beginBlock() must stay untouched until the block's last render().

#include "RhythmPatterns.h"
#include "SequencerState.h"
#include "Voices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zelto
{

// What the block function knows at the start of a block.
struct ClockInputs
{
    double sampleRate = 44100.0; // device rate
    double tempo = kDefaultBpm;  // effective tempo: the host's when it gives one, else the model's
    bool running = false;        // the clocks run (transport or host playing)
    bool hostSynced = false;     // the host supplied a position for this block
    double hostBeat = std::numeric_limits<double>::quiet_NaN(); // quarter notes; NaN when unknown
    bool hostBeatExact = false;  // the beat is exact to the sample (else it may be rounded)
    // Samples between rendering and the output (the rate adapter's delay). A host that makes up for
    // it places the block this much early, so steps placed by its position are rendered this much
    // sooner and sound on its grid.
    double lookaheadSamples = 0.0;
    bool rhythmOn = false;       // `rhy_mode` is "Play"
    int rhythmStyle = 11;        // `rhy_style`
    int rhythmSecondStyle = 0;   // `rhy_style2`: 0 none, n = style n - 1
    int rhythmVariation = kRhythmVariationA; // `rhy_ab`
    int fillEvery = 0;           // choice index of `fill_every`; outside 0 .. 4 counts as off
    bool fillSwitch = false;     // the `fill` switch; each rise counts one fill request
};

// Published fill state.
constexpr int kFillNone = 0;
constexpr int kFillArmed = 1;
constexpr int kFillPlaying = 2;

// The segment renderer drives any sound target with these two calls:
//   void render (int samples);                          // the next `samples` samples of the block
//   void trigger (int voice, int velocity, float level); // strikes a voice at the current position
class SequencerClock
{
public:
    static constexpr int kLaneCount = kVoiceCount + 1;
    static constexpr int kBarLane = kVoiceCount; // counts sixteenths: bars and fills

    SequencerClock();
    SequencerClock (const SequencerClock&) = delete;
    SequencerClock& operator= (const SequencerClock&) = delete;

    // Restarts every clock from the top (processor reset, All Sound Off). When running, the next
    // render() fires step 0 and tick 0 at its first sample. Scheduled fills are dropped; fill
    // requests already seen stay seen.
    void reset();

    void beginBlock (const SequencerState& state, const ClockInputs& inputs);

    template <typename Target>
    void render (Target& target, int samples, std::uint16_t muteMask);

    // Any thread. Lanes 0 .. 13: the step that played last, -1 when none. Lane 14: the fill step
    // being played while the fill state is kFillPlaying, else -1.
    int playhead (int lane) const;
    int fillState() const { return fillState_.load (std::memory_order_relaxed); }
    std::int64_t rhythmTick() const { return rhythmTick_.load (std::memory_order_relaxed); }

private:
    static constexpr double kDue = 1e-8; // a step whose time is at most this is due now
    // A host position within this of where the clocks have got to by themselves is the same place
    // rounded (some hosts give whole ticks of their own grid); the clocks then run on undisturbed. An
    // exact position is the same place within half a sample.
    static constexpr double kHostJitterBeats = 1.0 / 512.0;
    static constexpr double kExactHostSamples = 0.5;
    // A host position that moved by less than this is a correction, not a jump: no step plays twice.
    static constexpr double kHostCorrectionBeats = 1.0 / 16.0;

    struct Lane
    {
        std::int32_t position = 0;  // next position in the pattern
        std::int64_t step = 0;      // number of the next step since the clock started
        double timeToStep = 0.0;    // samples
        double stepSamples = 0.0;   // step duration last used
        double swing = 0.0;         // odd steps start this share of a step late
        double beatsPerStep = 0.25;
        std::int32_t length = kDefaultLength;
        std::int32_t playhead = -1; // shadow of the published value
    };

    void placeLane (Lane& lane, double beat, double catchUpBeat, std::int32_t playedPosition, bool keepStep);
    void resetLane (Lane& lane);
    void publishPlayhead (int lane, std::int32_t value);
    void updateFills (const SequencerState& state, const ClockInputs& in);
    bool isFillStep (std::int64_t sixteenth) const;
    std::int32_t computeFillState() const;

    template <typename Target>
    void fireTick (Target& target, std::uint16_t muteMask);
    template <typename Target>
    void fireLane (Target& target, int v, std::uint16_t muteMask);
    template <typename Target>
    void fireBar (Target& target, std::uint16_t muteMask);
    template <typename Target>
    void strike (Target& target, int voice, int velocity, bool accented, std::uint16_t muteMask);

    const SequencerState* state_ = nullptr; // the audio copy of this block
    double accentAmount_ = kDefaultAccentAmount;

    Lane lanes_[kLaneCount];

    // Rhythm clock.
    std::int64_t tick_ = 0;
    double timeToTick_ = 0.0;
    double samplesPerTick_ = 0.0;
    bool rhythmOn_ = false;
    int rhythmStyle_ = 0;
    int rhythmSecondStyle_ = 0;
    int rhythmVariation_ = 0;

    // Fills, in bar-clock steps (sixteenths).
    std::int64_t fillRequestsSeen_ = 0;
    std::int64_t fillSwitchRises_ = 0;
    bool fillSwitchWasOn_ = false;
    bool fillScheduled_ = false;
    std::int64_t fillStart_ = -1;
    std::int64_t fillEnd_ = -1; // exclusive
    int fillEveryBars_ = 0;

    // The previous block.
    bool running_ = false;
    bool hostSynced_ = false;
    std::uint64_t transportGeneration_ = 0;
    std::uint64_t anchorCount_ = 0;
    // Where the host placed the clocks (or where they ran on to) at the start of the previous block,
    // its samples per beat and the samples rendered since; NaN when they were not host-placed.
    double placedBeat_ = std::numeric_limits<double>::quiet_NaN();
    double placedSamplesPerBeat_ = 0.0;
    std::int64_t renderedInBlock_ = 0;

    // Each published value stands alone (nothing is read through it), so relaxed stores suffice.
    std::atomic<std::int32_t> playheads_[kLaneCount];
    std::atomic<std::int32_t> fillState_ { kFillNone };
    std::atomic<std::int64_t> rhythmTick_ { -1 };
};

// A target that renders a sound engine's stereo mix into two buffers, block position by position.
template <typename Engine>
class StereoEngineTarget
{
public:
    StereoEngineTarget (Engine& engine, float* left, float* right) : engine_ (engine), left_ (left), right_ (right) {}

    void render (int samples)
    {
        engine_.renderStereo (left_, right_, samples);
        left_ += samples;
        right_ += samples;
    }

    void trigger (int voice, int velocity, float level) { engine_.trigger (voice, velocity, level); }

private:
    Engine& engine_;
    float* left_;
    float* right_;
};

// ---------------------------------------------------------------------------------------------------

template <typename Target>
void SequencerClock::render (Target& target, int samples, std::uint16_t muteMask)
{
    if (samples <= 0)
        return;
    renderedInBlock_ += samples;
    if (! running_ || state_ == nullptr)
    {
        target.render (samples);
        return;
    }

    int left = samples;
    while (left > 0)
    {
        if (samplesPerTick_ > 0.0 && timeToTick_ <= kDue)
            fireTick (target, muteMask);

        for (int v = 0; v < kVoiceCount; ++v)
            if (lanes_[v].timeToStep <= kDue)
                fireLane (target, v, muteMask);
        if (lanes_[kBarLane].timeToStep <= kDue)
            fireBar (target, muteMask);

        double next = lanes_[0].timeToStep;
        for (int l = 1; l < kLaneCount; ++l)
            next = std::min (next, lanes_[l].timeToStep);
        if (rhythmOn_ && samplesPerTick_ > 0.0)
            next = std::min (next, timeToTick_);
        const double stretch = std::clamp (std::ceil (next - kDue), 1.0, static_cast<double> (left));
        const int n = static_cast<int> (stretch);

        target.render (n);

        for (Lane& lane : lanes_)
            lane.timeToStep -= n;
        timeToTick_ -= n;
        left -= n;
    }
}

template <typename Target>
void SequencerClock::fireTick (Target& target, std::uint16_t muteMask)
{
    if (! rhythmOn_)
    {
        // Count the ticks that passed silently, all at once, and publish the last of them.
        const double behind = std::floor ((kDue - timeToTick_) / samplesPerTick_) + 1.0;
        tick_ += static_cast<std::int64_t> (behind);
        timeToTick_ += behind * samplesPerTick_;
        rhythmTick_.store (tick_ - 1, std::memory_order_relaxed);
        return;
    }

    rhythmTick_.store (tick_, std::memory_order_relaxed);

    const std::int64_t sixteenth = tick_ >= 0 ? tick_ / 3 : -((-tick_ + 2) / 3);
    if (! isFillStep (sixteenth))
    {
        const TickHits hits = tickLookup (tick_, rhythmStyle_, rhythmSecondStyle_, rhythmVariation_);
        const int velocity = hits.accent ? kRhythmAccentVelocity : kRhythmVelocity;
        for (int v = 0; v < kVoiceCount; ++v)
            if (((hits.voices >> v) & 1u) && ! ((muteMask >> v) & 1u))
                target.trigger (v, velocity, 1.0f);
    }
    timeToTick_ += samplesPerTick_;
    ++tick_;
}

template <typename Target>
void SequencerClock::strike (Target& target, int voice, int velocity, bool accented, std::uint16_t muteMask)
{
    if ((muteMask >> voice) & 1u)
        return;
    velocity = std::clamp (velocity, 1, 127);
    if (accented)
        target.trigger (voice, std::min (velocity, 110) + 17, static_cast<float> (1.0 + accentAmount_));
    else
        target.trigger (voice, velocity, 1.0f);
}

template <typename Target>
void SequencerClock::fireLane (Target& target, int v, std::uint16_t muteMask)
{
    Lane& lane = lanes_[v];
    const int i = lane.position;
    publishPlayhead (v, i);
    if ((state_->lane[v] >> i) & 1u)
    {
        const auto sixteenth = static_cast<std::int64_t> (
            std::floor (static_cast<double> (lane.step) * lane.beatsPerStep * 4.0 + 1e-9));
        if (! isFillStep (sixteenth))
            strike (target, v, state_->vel[v][i], (state_->accent[v] >> i) & 1u, muteMask);
    }
    lane.position = (i + 1) % lane.length;
    const double g = (lane.step & 1) == 0 ? lane.swing : -lane.swing;
    lane.timeToStep += lane.stepSamples * (1.0 + g);
    ++lane.step;
}

template <typename Target>
void SequencerClock::fireBar (Target& target, std::uint16_t muteMask)
{
    Lane& bar = lanes_[kBarLane];
    const std::int64_t t = bar.step;
    if (isFillStep (t))
    {
        const int s = static_cast<int> (((t % kFillSteps) + kFillSteps) % kFillSteps);
        publishPlayhead (kBarLane, s);
        for (int v = 0; v < kVoiceCount; ++v)
            if ((state_->fill[v] >> s) & 1u)
                strike (target, v, state_->fillVel[v][s], (state_->fillAccent[v] >> s) & 1u, muteMask);
    }
    else
        publishPlayhead (kBarLane, -1);
    bar.position = (bar.position + 1) % kFillSteps;
    const double g = (bar.step & 1) == 0 ? bar.swing : -bar.swing;
    bar.timeToStep += bar.stepSamples * (1.0 + g);
    ++bar.step;
}

} // namespace zelto
