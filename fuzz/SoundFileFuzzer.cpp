// Sound files from untrusted bytes, read as the "soundLoad" action reads them. A refused file
// changes no parameter; a loaded one names a voice and changes only that voice's parameters.

#include "FuzzSupport.h"
#include "PresetFiles.h"
#include "ZeltoProcessor.h"

#include <cstdlib>
#include <vector>

namespace
{
zelto::ZeltoProcessor* processor = nullptr;

void valuesOf (juce::AudioProcessor& p, std::vector<float>& v)
{
    v.clear();
    for (auto* parameter : p.getParameters())
        v.push_back (parameter->getValue());
}

void readOne (const std::uint8_t* data, std::size_t size)
{
    static std::vector<float> before, after;
    valuesOf (*processor, before);
    const auto reply = zelto::parseSound (*processor, juce::MemoryBlock (data, size));
    const auto msg = reply.getProperty ("msg", {}).toString();
    valuesOf (*processor, after);

    if (msg == "Loaded")
    {
        const int voice = reply.getProperty ("voice", -1);
        if (voice < 0 || voice >= processor->voiceCount())
            std::abort();
        // only that voice's parameters may have changed
        const auto ids = processor->voiceParameterIds (voice);
        const auto& parameters = processor->getParameters();
        for (int i = 0; i < parameters.size(); ++i)
        {
            const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameters[i]);
            if (before[size_t (i)] != after[size_t (i)] && (ranged == nullptr || ! ids.contains (ranged->getParameterID())))
                std::abort();
        }
    }
    else if (msg.isEmpty() || before != after)
    {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zelto::fuzz::startJuce();
    processor = new zelto::ZeltoProcessor();
    const auto sound = zelto::soundDocument (*processor, 1);
    readOne (static_cast<const std::uint8_t*> (sound.getData()), sound.getSize());
    zelto::fuzz::shutDownAtExit ([] { delete processor; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    readOne (data, size);
    return 0;
}
