#pragma once

// A processor driven the way a host drives it: prepare, then blocks with MIDI and a play head.

#include "ScratchFolder.h"
#include "ZeltoProcessor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <optional>
#include <string>

namespace zelto::test
{

// A host position: tempo, beat, sample position and playing, any of them may be absent.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<double> bpm;
    juce::Optional<double> beat;
    juce::Optional<juce::int64> samples;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (beat);
        info.setTimeInSamples (samples);
        info.setIsPlaying (playing);
        return info;
    }
};

// The whole process in a locale whose decimal separator is a comma, as many hosts leave it for their
// plug-ins, for the lifetime of the object. Uses a German or French locale when the system has one;
// otherwise builds a small one (only its numbers differ from C) with localedef into a temporary
// folder. numbersUseComma() tells whether it worked.
class CommaDecimalLocale
{
public:
    CommaDecimalLocale()
    {
        for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8" })
            if (use (name))
                return;
        build();
    }

    ~CommaDecimalLocale()
    {
        std::setlocale (LC_ALL, "C");
        std::locale::global (std::locale::classic());
        if (folder_)
        {
            ::unsetenv ("LOCPATH");
            folder_.reset();
        }
    }

    static bool numbersUseComma()
    {
        char text[16];
        std::snprintf (text, sizeof (text), "%.1f", 1.5);
        return std::string (text) == "1,5";
    }

private:
    bool use (const char* name)
    {
        if (std::setlocale (LC_ALL, name) == nullptr)
            return false;
        try
        {
            std::locale::global (std::locale (name));
        }
        catch (const std::runtime_error&)
        {
        }
        return numbersUseComma();
    }

    void build()
    {
        folder_.emplace ("zelto-locale");
        const juce::File folder (folder_->path());
        const auto source = folder.getChildFile ("comma.src");
        source.replaceWithText ("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        const auto command = "localedef -c -i '" + source.getFullPathName() + "' -f ANSI_X3.4-1968 '"
                             + folder.getChildFile ("xx_COMMA").getFullPathName() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system (command.toRawUTF8());
        ::setenv ("LOCPATH", folder_->path().c_str(), 1);
        use ("xx_COMMA");
    }

    std::optional<ScratchFolder> folder_;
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
