// Preset files from untrusted bytes, read as the "presetLoad" action reads them. A file is loaded
// whole or refused with a message; a loaded preset must save again as a file that loads.

#include "PresetFiles.h"
#include "ZeltoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // kept until the process ends: destroying JUCE from an exit handler frees its shutdown list twice
    static const auto* juceInitialised = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialised);
    static auto& processor = *new zelto::ZeltoProcessor();
    static auto& second = *new zelto::ZeltoProcessor();

    const juce::MemoryBlock bytes (data, size);
    const auto reply = zelto::parsePreset (processor, bytes);
    const auto msg = reply.getProperty ("msg", {}).toString();
    if (msg.isEmpty())
        std::abort(); // every outcome says something

    if (msg == "Loaded")
    {
        if (! bool (reply.getProperty ("reload", false)))
            std::abort();
        const auto again = zelto::parsePreset (second, zelto::presetDocument (processor));
        if (again.getProperty ("msg", {}).toString() != "Loaded")
            std::abort();
    }
    return 0;
}
