#pragma once

// A stand-in for the sound engine that records what the segment renderer asks of it: every trigger
// with the block sample it lands on, and every render length.

#include "SequencerClock.h"
#include "SequencerState.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace zelto::test
{

struct Hit
{
    std::int64_t sample;
    int voice;
    int velocity;
    float level;

    bool operator== (const Hit& o) const
    {
        return sample == o.sample && voice == o.voice && velocity == o.velocity && level == o.level;
    }

    friend std::ostream& operator<< (std::ostream& out, const Hit& h)
    {
        return out << "voice " << h.voice << " at " << h.sample << " velocity " << h.velocity << " level " << h.level;
    }
};

class RecordingTarget
{
public:
    void render (int samples)
    {
        if (samples < 1)
            ++emptyRenders;
        position += samples;
    }

    void trigger (int voice, int velocity, float level) { hits.push_back ({ position, voice, velocity, level }); }

    std::vector<Hit> hitsOf (int voice) const
    {
        std::vector<Hit> out;
        std::copy_if (hits.begin(), hits.end(), std::back_inserter (out), [voice] (const Hit& h) { return h.voice == voice; });
        return out;
    }

    std::vector<std::int64_t> samplesOf (int voice) const
    {
        std::vector<std::int64_t> out;
        for (const Hit& h : hits)
            if (h.voice == voice)
                out.push_back (h.sample);
        return out;
    }

    std::int64_t position = 0; // samples rendered so far
    int emptyRenders = 0;
    std::vector<Hit> hits;
};

// A clock, the audio copy it plays and the block inputs, run block by block like the block function.
struct ClockRig
{
    ClockRig()
    {
        inputs.sampleRate = 44100.0;
        inputs.tempo = 120.0;
        inputs.running = true;
    }

    // Renders `samples` more samples in blocks of at most `blockSize`.
    void run (std::int64_t samples, int blockSize = 512)
    {
        while (samples > 0)
        {
            const int n = static_cast<int> (std::min<std::int64_t> (samples, blockSize));
            block (n);
            samples -= n;
        }
    }

    // One block: the block start, then one stretch.
    void block (int samples)
    {
        clock.beginBlock (state, inputs);
        clock.render (target, samples, muteMask);
    }

    SequencerState state;
    ClockInputs inputs;
    std::uint16_t muteMask = 0;
    SequencerClock clock;
    RecordingTarget target;
};

} // namespace zelto::test
