#pragma once

// A processor driven the way a host drives it: prepare, then blocks with MIDI and a play head.

#include "ZeltoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zelto::test
{

// A host position: tempo, beat and playing, any of them may be absent.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<double> bpm;
    juce::Optional<double> beat;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (beat);
        info.setIsPlaying (playing);
        return info;
    }
};

class ProcessorTest : public ::testing::Test
{
protected:
    ZeltoProcessor processor;

    void prepare (double rate = 44100.0, int block = 512) { processor.prepareToPlay (rate, block); }

    void setRaw (const char* id, float raw)
    {
        auto* p = processor.parameters().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (raw));
    }

    juce::AudioBuffer<float> run (int n, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), n);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    static juce::MidiBuffer notes (std::initializer_list<std::pair<int, int>> noteAtSample, int velocity = 100)
    {
        juce::MidiBuffer midi;
        for (const auto& [note, sample] : noteAtSample)
            midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) velocity), sample);
        return midi;
    }

    // First sample of a channel whose magnitude passes the threshold; -1 if none.
    static int onset (const juce::AudioBuffer<float>& b, int channel = 0, float threshold = 1e-6f)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::fabs (b.getSample (channel, i)) > threshold)
                return i;
        return -1;
    }
};

} // namespace zelto::test
