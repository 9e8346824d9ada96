// Engine state and preset content from untrusted bytes: read as a state block and as preset XML
// text. Either is applied whole or ignored; nothing may crash, hang or leak.

#include "UserFiles.h"
#include "ZeltoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // made once and never torn down: at exit JUCE's shutdown would run after its own statics are gone
    static const auto* juceInitialised = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new zelto::ZeltoProcessor();
    (void) juceInitialised;

    const int length = int (std::min<std::size_t> (size, 1 << 20));
    processor.setStateInformation (data, length);

    // preset files reach the loader the way every file the user picks is read
    if (auto xml = zelto::parseUntrustedXml (zelto::textFromBytes (data, std::size_t (length))))
    {
        processor.loadPresetXml (*xml);

        // the same document as a state block; written with line breaks, since JUCE's single-line
        // writer cannot write an element that follows text (the program never writes one)
        const auto text = xml->toString();
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        block.writeInt (int (text.getNumBytesAsUTF8()));
        block << text;
        block.writeByte (0);
        processor.setStateInformation (block.getData(), int (block.getDataSize()));
    }

    // whatever was accepted must write back out
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return 0;
}
