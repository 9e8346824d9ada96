// MIDI files from untrusted bytes, read as the "midiImport" action reads them. The reply is either a
// message or a pattern the panel can apply as it is: 14 lanes of maxSteps digits 0 to 2, 14
// velocity strings of two hex digits per step, a length that is a multiple of 16 within capacity.

#include "MidiPatternFile.h"
#include "ZeltoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>

namespace
{
bool onlyCharacters (const juce::String& text, const char* allowed)
{
    return text.containsOnly (allowed);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // kept until the process ends: destroying JUCE from an exit handler frees its shutdown list twice
    static const auto* juceInitialised = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialised);
    static auto& processor = *new zelto::ZeltoProcessor();

    const auto reply = zelto::parseMidi (processor, juce::MemoryBlock (data, size));
    const auto msg = reply.getProperty ("msg", {}).toString();
    if (msg != zelto::kMidiImported)
    {
        if (msg.isEmpty())
            std::abort();
        return 0;
    }

    const auto seq = reply.getProperty ("seq", {});
    const auto* lanes = seq.getProperty ("lanes", {}).getArray();
    const auto* vels = seq.getProperty ("vels", {}).getArray();
    const int maxSteps = processor.patternExport().maxSteps;
    if (lanes == nullptr || vels == nullptr || lanes->size() != zelto::kVoiceCount || vels->size() != zelto::kVoiceCount)
        std::abort();
    for (int i = 0; i < zelto::kVoiceCount; ++i)
    {
        const auto lane = (*lanes)[i].toString();
        const auto vel = (*vels)[i].toString();
        if (lane.length() != maxSteps || ! onlyCharacters (lane, "012"))
            std::abort();
        if (vel.length() != 2 * maxSteps || ! onlyCharacters (vel, "0123456789abcdef"))
            std::abort();
        for (int s = 0; s < maxSteps; ++s)
        {
            const int v = vel.substring (2 * s, 2 * s + 2).getHexValue32();
            if (v < 1 || v > 127)
                std::abort();
        }
    }
    const int length = seq.getProperty ("length", 0);
    if (length < 16 || length > maxSteps || length % 16 != 0)
        std::abort();
    if (seq.hasProperty ("bpm"))
    {
        const double bpm = seq.getProperty ("bpm", 0.0);
        if (! (bpm > 0.0) || ! std::isfinite (bpm))
            std::abort();
    }
    return 0;
}
