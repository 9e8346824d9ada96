#pragma once

// Separate outputs are an option the panel switches and the state block keeps; a host brings them
// back by restoring a state. This edits a state block as the plug-in wrote it: the processor's
// binary XML, possibly followed by data a plug-in wrapper appends.

#include <juce_core/juce_core.h>

namespace zelto::hosts
{

// The block with separateOutputs set to 1, everything else as it was; empty when the block does
// not start with the plug-in's state.
inline juce::MemoryBlock withSeparateOutputs (const juce::MemoryBlock& block)
{
    // binary XML: a magic number, the text's size in bytes, the text, a null
    constexpr size_t kHeader = 8;
    if (block.getSize() < kHeader || juce::ByteOrder::littleEndianInt (block.getData()) != 0x21324356)
        return {};
    const auto textSize = size_t (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4)));
    const size_t used = kHeader + textSize + 1;
    if (used > block.getSize())
        return {};
    auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + kHeader, int (textSize)));
    if (xml == nullptr || ! xml->hasTagName ("ZeltoState"))
        return {};
    xml->setAttribute ("separateOutputs", 1);

    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (int (text.getNumBytesAsUTF8()));
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    out.write (juce::addBytesToPointer (block.getData(), used), block.getSize() - used);
    return out.getMemoryBlock();
}

} // namespace zelto::hosts
