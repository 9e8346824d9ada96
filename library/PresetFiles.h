#pragma once

// Preset and sound files: two small XML documents under one header.
//
// Every file has the root element "Fennick" with the attributes format (1), product ("Zelto"),
// kind ("preset" or "sound") and version (the program's). A preset holds the processor state in
// preset form as its one child; a sound names its voice and holds one PARAM per parameter of that
// voice, with the value in the parameter's own units and as display text.
//
// Readers validate everything before they change anything: a sound with one bad value changes no
// parameter at all.
//
// Threads: message thread (parameters are set with host notification and gestures).

#include "Instrument.h"
#include "UserFiles.h" // messageReply

#include <juce_core/juce_core.h>

#include <memory>

namespace zelto
{

constexpr const char* kPresetFileExtension = ".zeltopreset";
constexpr const char* kSoundFileExtension = ".zeltosound";
constexpr const char* kPresetKind = "preset";
constexpr const char* kSoundKind = "sound";
constexpr int kDocumentFormat = 1;

// "Zelto preset.zeltopreset", "Zelto Bass Drum.zeltosound".
juce::String defaultPresetFileName();
juce::String defaultSoundFileName (const Instrument& instrument, int voice);

// The root element with format, product, kind and version, in that order.
std::unique_ptr<juce::XmlElement> writeHeader (const juce::String& kind);

// The root element of text when it is a readable file of this product and kind (root tag "Fennick",
// compared exactly, as XML names are); otherwise an error: "Not a Zelto preset" (label "preset"), "Made by a newer Zelto", "Damaged preset".
struct HeaderRead
{
    std::unique_ptr<juce::XmlElement> root;
    juce::String error;
};
HeaderRead readHeader (const juce::String& text, const juce::String& kind, const juce::String& label);

// A document as stored: XML declaration, "\r\n" line ends, UTF-8 bytes.
juce::MemoryBlock documentBytes (const juce::XmlElement& root);

// The preset file of the current state; empty when the instrument gives no preset.
juce::MemoryBlock presetDocument (Instrument& instrument);

// The sound file of one voice (0 .. 13); empty for another index.
juce::MemoryBlock soundDocument (Instrument& instrument, int voice);

// Replies of "presetLoad" and "soundLoad" for a file's bytes: {msg: "Loaded", reload: true},
// {msg: "Loaded", voice: index} or {msg: what is wrong}.
juce::var parsePreset (Instrument& instrument, const juce::MemoryBlock& bytes);
juce::var parseSound (Instrument& instrument, const juce::MemoryBlock& bytes);

} // namespace zelto
