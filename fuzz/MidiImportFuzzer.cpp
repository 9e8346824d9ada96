// MIDI files from untrusted bytes, read as the "midiImport" action reads them. The reply is either a
// message or a pattern the panel can apply as it is: 14 lanes of maxSteps digits 0 to 2, 14
// velocity strings of two hex digits per step, a length that is a multiple of 16 within capacity.

#include "FuzzSupport.h"
#include "HexText.h"
#include "MidiPatternFile.h"
#include "ZeltoProcessor.h"

#include <cmath>
#include <cstdlib>

namespace
{
zelto::ZeltoProcessor* processor = nullptr;

void readOne (const std::uint8_t* data, std::size_t size)
{
    const auto reply = zelto::parseMidi (*processor, juce::MemoryBlock (data, size));
    const auto msg = reply.getProperty ("msg", {}).toString();
    if (msg != zelto::kMidiImported)
    {
        if (msg.isEmpty())
            std::abort();
        return;
    }

    const auto seq = reply.getProperty ("seq", {});
    const auto* lanes = seq.getProperty ("lanes", {}).getArray();
    const auto* vels = seq.getProperty ("vels", {}).getArray();
    const int maxSteps = processor->patternExport().maxSteps;
    if (lanes == nullptr || vels == nullptr || lanes->size() != zelto::kVoiceCount || vels->size() != zelto::kVoiceCount)
        std::abort();
    for (int i = 0; i < zelto::kVoiceCount; ++i)
    {
        const auto lane = (*lanes)[i].toString();
        const auto vel = (*vels)[i].toString();
        if (lane.length() != maxSteps || ! lane.containsOnly ("012"))
            std::abort();
        // lowercase only: the helper reads either case
        if (vel.length() != 2 * maxSteps || ! vel.containsOnly ("0123456789abcdef"))
            std::abort();
        std::uint8_t bytes[zelto::kMaxSteps];
        if (maxSteps > zelto::kMaxSteps || ! zelto::parseHexBytes (vel.toRawUTF8(), bytes, size_t (maxSteps)))
            std::abort();
        for (int s = 0; s < maxSteps; ++s)
            if (bytes[s] < 1 || bytes[s] > 127)
                std::abort();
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
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zelto::fuzz::startJuce();
    processor = new zelto::ZeltoProcessor();
    const auto pattern = zelto::makeMidiExport (*processor).bytes;
    readOne (static_cast<const std::uint8_t*> (pattern.getData()), pattern.getSize());
    zelto::fuzz::shutDownAtExit ([] { delete processor; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    readOne (data, size);
    return 0;
}
