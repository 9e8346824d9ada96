#include "SequencerClock.h"

#include "ParameterSet.h"

namespace zelto
{

namespace
{

constexpr double kFallbackRate = 44100.0;
constexpr double kMinClockRate = 1000.0;
constexpr double kMaxClockRate = 1.0e7;
// Tempi outside this range (from a host) are held at its ends, so step times stay finite and positive.
constexpr double kMinClockTempo = 1.0;
constexpr double kMaxClockTempo = 10000.0;
// Host beat positions further out than this cannot be counted in whole steps; the clocks then free-run.
constexpr double kMaxBeatPosition = 1.0e12;
constexpr double kJustUnderOneSample = 0.9999999;
constexpr int kSixteenthsPerBar = 16;

std::int64_t floorDiv (std::int64_t a, std::int64_t n)
{
    const std::int64_t q = a / n;
    return (a % n != 0 && (a < 0) != (n < 0)) ? q - 1 : q;
}

std::int64_t floorMod (std::int64_t a, std::int64_t n)
{
    return a - floorDiv (a, n) * n;
}

double finiteOr (double value, double fallback)
{
    return std::isfinite (value) ? value : fallback;
}

} // namespace

SequencerClock::SequencerClock()
{
    for (auto& p : playheads_)
        p.store (-1, std::memory_order_relaxed);
}

int SequencerClock::playhead (int lane) const
{
    if (lane < 0 || lane >= kLaneCount)
        return -1;
    return playheads_[lane].load (std::memory_order_relaxed);
}

void SequencerClock::publishPlayhead (int lane, std::int32_t value)
{
    Lane& l = lanes_[lane];
    if (l.playhead == value)
        return;
    l.playhead = value;
    playheads_[lane].store (value, std::memory_order_relaxed);
}

void SequencerClock::resetLane (Lane& lane)
{
    lane.timeToStep = 0.0;
    lane.position = 0;
    lane.step = 0;
    lane.playhead = -1;
}

void SequencerClock::reset()
{
    for (int l = 0; l < kLaneCount; ++l)
    {
        resetLane (lanes_[l]);
        playheads_[l].store (-1, std::memory_order_relaxed);
    }
    tick_ = 0;
    timeToTick_ = 0.0;
    rhythmTick_.store (-1, std::memory_order_relaxed);
    // the restarted clocks are nowhere on the host's grid: the next host position places them
    placedBeat_ = std::numeric_limits<double>::quiet_NaN();
    renderedInBlock_ = 0;
    // A fill counted in the old bar-clock steps would land at a random place of the restarted clock.
    fillScheduled_ = false;
    fillStart_ = -1;
    fillEnd_ = -1;
}

// Places a lane at a beat: its next step is the first that starts after the beat (less just under a
// sample). After a start or a jump, a step that starts at or after catchUpBeat but before the beat
// plays at once rather than not at all (NaN: none), unless the lookahead of the block before has just
// played the step at that position (playedPosition; -1: none), as at the end of a loop. With
// keepStep the next step stays the one that was next, moved to its time from the beat: a small
// correction neither repeats nor drops a step.
void SequencerClock::placeLane (Lane& lane, double beat, double catchUpBeat, std::int32_t playedPosition, bool keepStep)
{
    const double w = lane.stepSamples;
    const double m = lane.swing;
    const double s = beat / lane.beatsPerStep;
    const double d = s - kJustUnderOneSample / w;
    const auto startOf = [m] (std::int64_t h) { return static_cast<double> (h) + ((h & 1) != 0 ? m : 0.0); };

    auto h = static_cast<std::int64_t> (std::floor (d - m));
    while (startOf (h) <= d)
        ++h;

    // a caught-up step is overdue: it plays at once and the steps after it keep their places
    double timeToStep = std::max (0.0, (startOf (h) - s) * w);
    if (startOf (h - 1) >= catchUpBeat / lane.beatsPerStep - kJustUnderOneSample / w // false for NaN
        && floorMod (h - 1, lane.length) != playedPosition)
    {
        --h;
        timeToStep = std::min (0.0, (startOf (h) - s) * w);
    }
    if (keepStep)
    {
        h = lane.step;
        timeToStep = std::max (0.0, (startOf (h) - s) * w);
    }

    lane.timeToStep = timeToStep;
    lane.step = h;
    lane.position = static_cast<std::int32_t> (floorMod (h, lane.length));
    lane.playhead = (lane.position + lane.length - 1) % lane.length;
}

void SequencerClock::beginBlock (const SequencerState& state, const ClockInputs& in)
{
    state_ = &state;

    const double rate = in.sampleRate > 0.0 && std::isfinite (in.sampleRate)
                            ? std::clamp (in.sampleRate, kMinClockRate, kMaxClockRate)
                            : kFallbackRate;
    const double tempo = in.tempo > 0.0 && std::isfinite (in.tempo)
                             ? std::clamp (in.tempo, kMinClockTempo, kMaxClockTempo)
                             : std::clamp (finiteOr (state.bpm, kDefaultBpm), kMinBpm, kMaxBpm);
    const double samplesPerBeat = rate * 60.0 / tempo;
    const double swing = std::clamp (2.0 * finiteOr (state.swing, kStraightSwing) - 1.0, 0.0, 0.5);
    accentAmount_ = std::clamp (finiteOr (state.accentAmount, kDefaultAccentAmount), 0.0, 1.0);

    const bool hostPosition = in.hostSynced && std::isfinite (in.hostBeat) && std::abs (in.hostBeat) <= kMaxBeatPosition;
    const bool generationChanged = state.transportGeneration != transportGeneration_;
    const bool runningChanged = in.running != running_ || in.hostSynced != hostSynced_;

    // The host's position, moved on by the lookahead. While it agrees with where the clocks ran to by
    // themselves, they keep their own (sample-exact) time; otherwise they are placed by it. After a
    // start or a jump, what lies between the host's position and the lookahead plays at once.
    const double lookahead = std::isfinite (in.lookaheadSamples) ? std::clamp (in.lookaheadSamples, 0.0, samplesPerBeat) : 0.0;
    const double hostBeat = hostPosition ? in.hostBeat + lookahead / samplesPerBeat : 0.0;
    const bool wasPlaced = std::isfinite (placedBeat_) && in.running && ! runningChanged && ! generationChanged;
    const double ranTo = wasPlaced ? placedBeat_ + static_cast<double> (renderedInBlock_) / placedSamplesPerBeat_ : 0.0;
    const double sameBeat = in.hostBeatExact ? kExactHostSamples / samplesPerBeat : kHostJitterBeats;
    const bool hostRoundOff = hostPosition && wasPlaced && std::abs (hostBeat - ranTo) <= sameBeat;
    // lanes whose rate, length or swing changed are placed again, at the clocks' own beat
    bool shapeChanged = state.anchorCount != anchorCount_;
    for (int l = 0; l < kLaneCount && ! shapeChanged; ++l)
    {
        const bool bar = l == kBarLane;
        const Rate& r = bar ? kRates[kRateSixteenth] : rateAt (state.rate[l]);
        const int length = bar ? kFillSteps : std::clamp (state.length[l], 1, kMaxSteps);
        shapeChanged = lanes_[l].beatsPerStep != r.beatsPerStep || lanes_[l].length != length
                       || lanes_[l].swing != (bar || r.swung ? swing : 0.0);
    }
    const bool hostPlaced = hostPosition && in.running && (! hostRoundOff || shapeChanged);
    const double placeBeat = hostRoundOff ? ranTo : hostBeat;
    const bool hostCorrection = hostPlaced && wasPlaced && std::abs (hostBeat - ranTo) < kHostCorrectionBeats;
    const double catchUpBeat = hostPlaced && ! hostCorrection && lookahead > 0.0 ? in.hostBeat
                                                                                 : std::numeric_limits<double>::quiet_NaN();
    // what the previous block played within the lookahead at its end: the last tick, or none
    const std::int64_t tickInTail = hostPlaced && samplesPerTick_ > 0.0 && samplesPerTick_ - timeToTick_ > 0.0
                                            && samplesPerTick_ - timeToTick_ <= lookahead + 1.0
                                        ? tick_ - 1
                                        : std::numeric_limits<std::int64_t>::min();
    renderedInBlock_ = 0;
    placedBeat_ = hostPosition && in.running ? placeBeat : std::numeric_limits<double>::quiet_NaN();
    placedSamplesPerBeat_ = samplesPerBeat;

    // Re-anchoring lines the lanes up again with the beats the rhythm clock has counted since the
    // transport started, for example after lane rates or lengths changed while playing.
    const bool reanchor = ! hostPosition && in.running && running_ && state.anchorCount != anchorCount_
                          && ! generationChanged && samplesPerTick_ > 0.0;
    const double anchorBeat = reanchor ? (static_cast<double> (tick_) - timeToTick_ / samplesPerTick_) / kRhythmTicksPerBeat
                                       : 0.0;

    for (int l = 0; l < kLaneCount; ++l)
    {
        Lane& lane = lanes_[l];
        const bool bar = l == kBarLane;
        const Rate& r = bar ? kRates[kRateSixteenth] : rateAt (state.rate[l]);
        const double w = samplesPerBeat * r.beatsPerStep;
        // step numbers count steps of the lane's rate: a lane whose rate changed cannot keep its step
        const bool keepStep = hostCorrection && lane.beatsPerStep == r.beatsPerStep;
        std::int32_t playedPosition = -1;
        if (lane.stepSamples > 0.0)
        {
            const std::int64_t last = lane.step - 1;
            const double since = lane.stepSamples * (1.0 + ((last & 1) == 0 ? lane.swing : -lane.swing)) - lane.timeToStep;
            if (since > 0.0 && since <= lookahead + 1.0)
                playedPosition = static_cast<std::int32_t> (floorMod (last, lane.length));
        }
        lane.beatsPerStep = r.beatsPerStep;
        lane.swing = bar || r.swung ? swing : 0.0;
        lane.length = bar ? kFillSteps : std::clamp (state.length[l], 1, kMaxSteps);

        if (hostPlaced || reanchor)
        {
            lane.stepSamples = w;
            placeLane (lane, hostPlaced ? placeBeat : anchorBeat, hostPlaced ? catchUpBeat : std::numeric_limits<double>::quiet_NaN(),
                       playedPosition, hostPlaced && keepStep);
        }
        else if ((! hostPosition && generationChanged) || runningChanged)
            resetLane (lane);
        else if (lane.stepSamples > 0.0 && w != lane.stepSamples)
            lane.timeToStep *= w / lane.stepSamples; // a running clock never jumps

        lane.stepSamples = w;
        if (lane.position >= lane.length)
            lane.position = 0;
        if (! in.running || lane.playhead >= lane.length)
            lane.playhead = -1;
        playheads_[l].store (lane.playhead, std::memory_order_relaxed);
    }

    // The rhythm clock.
    const double w = samplesPerBeat / kRhythmTicksPerBeat;
    if (hostPlaced)
    {
        const double ticks = kRhythmTicksPerBeat * placeBeat;
        double next = std::ceil (ticks - kJustUnderOneSample / w);
        double time = std::max (0.0, (next - ticks) * w);
        constexpr std::int64_t kTicksPerBar = 4 * kRhythmTicksPerBeat;
        if (next - 1.0 >= kRhythmTicksPerBeat * catchUpBeat - kJustUnderOneSample / w // false for NaN
            && (tickInTail == std::numeric_limits<std::int64_t>::min()
                || floorMod (static_cast<std::int64_t> (next) - 1, kTicksPerBar) != floorMod (tickInTail, kTicksPerBar)))
        {
            next -= 1.0;
            time = std::min (0.0, (next - ticks) * w);
        }
        if (hostCorrection)
        {
            next = static_cast<double> (tick_);
            time = std::max (0.0, (next - ticks) * w);
        }
        timeToTick_ = time;
        tick_ = static_cast<std::int64_t> (next);
    }
    else if (generationChanged || runningChanged)
    {
        timeToTick_ = 0.0;
        tick_ = 0;
    }
    else if (samplesPerTick_ > 0.0 && w != samplesPerTick_)
        timeToTick_ *= w / samplesPerTick_;
    samplesPerTick_ = w;
    rhythmTick_.store (in.running ? tick_ - 1 : -1, std::memory_order_relaxed);

    rhythmOn_ = in.rhythmOn;
    rhythmStyle_ = in.rhythmStyle;
    rhythmSecondStyle_ = in.rhythmSecondStyle;
    rhythmVariation_ = in.rhythmVariation;

    if (! in.running || generationChanged || in.hostSynced != hostSynced_)
        fillScheduled_ = false;

    running_ = in.running;
    hostSynced_ = in.hostSynced;
    transportGeneration_ = state.transportGeneration;
    anchorCount_ = state.anchorCount;

    updateFills (state, in);
    fillState_.store (computeFillState(), std::memory_order_relaxed);
}

void SequencerClock::updateFills (const SequencerState& state, const ClockInputs& in)
{
    fillEveryBars_ = barsForFillEvery (in.fillEvery);

    if (in.fillSwitch && ! fillSwitchWasOn_)
        ++fillSwitchRises_;
    fillSwitchWasOn_ = in.fillSwitch;

    const std::int64_t requests = static_cast<std::int64_t> (state.fillPresses) + fillSwitchRises_;
    const std::int64_t c = lanes_[kBarLane].step;
    if (requests > fillRequestsSeen_ && running_)
    {
        constexpr std::int64_t kMaxTogglesPerBlock = 4;
        const std::int64_t toggles = std::min (requests - fillRequestsSeen_, kMaxTogglesPerBlock);
        for (std::int64_t i = 0; i < toggles; ++i)
        {
            if (fillScheduled_ && fillStart_ > c)
            {
                fillScheduled_ = false; // a second press before the fill starts cancels it
                continue;
            }
            // From the next quarter-note boundary to the end of that boundary's bar.
            fillStart_ = -floorDiv (-c, 4) * 4;
            fillEnd_ = floorDiv (fillStart_, kSixteenthsPerBar) * kSixteenthsPerBar + kSixteenthsPerBar;
            fillScheduled_ = true;
        }
    }
    fillRequestsSeen_ = requests;

    if (fillScheduled_ && fillEnd_ < c)
        fillScheduled_ = false;
    if (! fillScheduled_)
    {
        fillStart_ = -1;
        fillEnd_ = -1;
    }
}

bool SequencerClock::isFillStep (std::int64_t t) const
{
    if (fillScheduled_ && fillStart_ <= t && t < fillEnd_)
        return true;
    return fillEveryBars_ > 0 && t >= 0 && (t / kSixteenthsPerBar) % fillEveryBars_ == fillEveryBars_ - 1;
}

std::int32_t SequencerClock::computeFillState() const
{
    if (! running_)
        return kFillNone;
    const std::int64_t c = lanes_[kBarLane].step;
    if (isFillStep (c - 1) || isFillStep (c))
        return kFillPlaying;
    return fillScheduled_ ? kFillArmed : kFillNone;
}

} // namespace zelto
