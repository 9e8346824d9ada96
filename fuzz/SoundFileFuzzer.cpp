// Sound files from untrusted bytes, read as the "soundLoad" action reads them. A refused file
// changes no parameter; a loaded one names a voice and changes only that voice's parameters.

#include "PresetFiles.h"
#include "ZeltoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <vector>

namespace
{
std::vector<float> values (juce::AudioProcessor& p)
{
    std::vector<float> v;
    for (auto* parameter : p.getParameters())
        v.push_back (parameter->getValue());
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // kept until the process ends: destroying JUCE from an exit handler frees its shutdown list twice
    static const auto* juceInitialised = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialised);
    static auto& processor = *new zelto::ZeltoProcessor();

    const auto before = values (processor);
    const auto reply = zelto::parseSound (processor, juce::MemoryBlock (data, size));
    const auto msg = reply.getProperty ("msg", {}).toString();
    const auto after = values (processor);

    if (msg == "Loaded")
    {
        const int voice = reply.getProperty ("voice", -1);
        if (voice < 0 || voice >= processor.voiceCount())
            std::abort();
        // only that voice's parameters may have changed
        const auto ids = processor.voiceParameterIds (voice);
        const auto& parameters = processor.getParameters();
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
    return 0;
}
