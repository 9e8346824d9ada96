// Preset files from untrusted bytes, read as the "presetLoad" action reads them. A file is loaded
// whole or refused with a message; a loaded preset must save again as a file that loads.

#include "FuzzSupport.h"
#include "PresetFiles.h"
#include "ZeltoProcessor.h"

#include <cstdlib>

namespace
{
zelto::ZeltoProcessor* processor = nullptr;
zelto::ZeltoProcessor* second = nullptr;

void readOne (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    const auto reply = zelto::parsePreset (*processor, bytes);
    const auto msg = reply.getProperty ("msg", {}).toString();
    if (msg.isEmpty())
        std::abort(); // every outcome says something

    if (msg == "Loaded")
    {
        if (! bool (reply.getProperty ("reload", false)))
            std::abort();
        const auto again = zelto::parsePreset (*second, zelto::presetDocument (*processor));
        if (again.getProperty ("msg", {}).toString() != "Loaded")
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zelto::fuzz::startJuce();
    processor = new zelto::ZeltoProcessor();
    second = new zelto::ZeltoProcessor();
    const auto preset = zelto::presetDocument (*processor);
    readOne (static_cast<const std::uint8_t*> (preset.getData()), preset.getSize());
    zelto::fuzz::shutDownAtExit ([] {
        delete second;
        delete processor;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    readOne (data, size);
    return 0;
}
