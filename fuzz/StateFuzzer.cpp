// Engine state and preset content from untrusted bytes: read as a state block and as preset XML
// text. Either is applied whole or ignored; nothing may crash, hang or leak.

#include "UserFiles.h"
#include "ZeltoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI juceInitialised;
    static zelto::ZeltoProcessor processor;

    const int length = int (std::min<std::size_t> (size, 1 << 20));
    processor.setStateInformation (data, length);

    // preset files reach the loader the way every file the user picks is read
    if (auto xml = zelto::parseUntrustedXml (zelto::textFromBytes (data, std::size_t (length))))
    {
        processor.loadPresetXml (*xml);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        processor.setStateInformation (block.getData(), int (block.getSize()));
    }
    return 0;
}
