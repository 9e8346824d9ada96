// Engine state and preset content from untrusted bytes: read as a state block and as preset XML
// text. Either is applied whole or ignored; nothing may crash, hang, leak or trip a JUCE assertion.

#include "FuzzSupport.h"
#include "UserFiles.h"
#include "ZeltoProcessor.h"

namespace
{
zelto::ZeltoProcessor* processor = nullptr;
juce::MemoryBlock* defaults = nullptr;

void readOne (const std::uint8_t* data, std::size_t size)
{
    const int length = int (std::min<std::size_t> (size, 1 << 20));

    // an accepted state replaces the parameter tree: the tree in place tells whether one was
    const auto tree = processor->parameters().state;
    processor->setStateInformation (data, length);
    bool accepted = processor->parameters().state != tree;

    // preset files reach the loader the way every file the user picks is read
    if (auto xml = zelto::parseUntrustedXml (zelto::textFromBytes (data, std::size_t (length))))
    {
        if (processor->loadPresetXml (*xml))
        {
            accepted = true;
            // the same document as a state block
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
            processor->setStateInformation (block.getData(), int (block.getSize()));
        }
    }

    if (accepted)
    {
        // whatever was accepted must write back out
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        // and the next input starts from the defaults again, so that a finding replays alone
        processor->setStateInformation (defaults->getData(), int (defaults->getSize()));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zelto::fuzz::startJuce();
    processor = new zelto::ZeltoProcessor();
    defaults = new juce::MemoryBlock();
    processor->getStateInformation (*defaults);
    readOne (static_cast<const std::uint8_t*> (defaults->getData()), defaults->getSize());
    zelto::fuzz::shutDownAtExit ([] {
        delete processor;
        delete defaults;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    readOne (data, size);
    return 0;
}
