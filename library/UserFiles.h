#pragma once

// Where the program keeps the user's things, and the careful reads and writes every file
// operation shares: the settings folder, the folder the file choosers open in, bounded reads of
// files the user picks, and writes that replace a file all at once or not at all.
//
// Threads: message thread (the settings file is read and saved on each call).

#include <juce_core/juce_core.h>

#include <memory>

namespace zelto
{

// ~/.config/Fennick/Zelto on Linux; Library/Application Support/Fennick/Zelto on macOS.
juce::File settingsFolder();

// The folder both the kit and the preset choosers start in: the folder remembered under "folder"
// in Files.settings when it still exists, else Documents/Fennick/Zelto (created when missing).
juce::File lastFolder();

// Remembers a folder for the next chooser and saves the settings file at once.
void rememberLastFolder (const juce::File& folder);

// The settings file holding the last folder.
juce::File fileSettingsFile();

// Bytes from a file as text: UTF-8, with a leading byte-order mark dropped and every byte that
// is not part of a valid UTF-8 sequence (and every NUL) replaced by U+FFFD, so that no reader
// sees a truncated or malformed string.
juce::String textFromBytes (const void* data, size_t size);

// Elements nested deeper than this are refused: JUCE's parser recurses once per level, and the
// program's own documents are three levels deep.
constexpr int kMaxXmlDepth = 32;

// Parses XML that anyone could have written (a file the user picked, a host's state block). Only
// documents made the way this program makes them are read, checked in one pass before parsing and
// otherwise refused as nullptr: an optional declaration at the very start, comments, and elements
// whose tag and attribute names are XML names of ASCII letters, digits, '_', ':', '-' and '.', with
// quoted attribute values (no '<', no attribute twice, only the five named entities and character
// references) and nothing but white space and comments between tags. Refused as well: more than
// maxElements elements or kMaxXmlDepth levels, a document type declaration (entities can expand
// without bound), character data and CDATA (no value tree can hold it), processing instructions
// after the start, close tags that do not match, anything after the root element.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, int maxElements = 4096);

// A state block as juce::AudioProcessor::copyXmlToBinary writes it, its text made valid UTF-8 first
// and then read by parseUntrustedXml; nullptr when it is not one.
std::unique_ptr<juce::XmlElement> xmlFromUntrustedBinary (const void* data, size_t size);

// Reads a whole regular file of at most maxBytes bytes. False for a missing, larger, unreadable
// or special file (a pipe or a device would never end or block).
bool readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& out);

// Replaces target with bytes. They go to a hidden temporary file next to the target first, are
// read back to check they arrived whole, and the file is then moved over the target; on any
// failure the target is left as it was.
//
// otherSpelling: the same file under a name that differs in letter case, which the new file
// replaces. It is moved aside before the target is replaced (so that a file system that ignores
// case takes the new spelling), deleted once the new file is in place, and put back when the
// replacement fails.
bool replaceFileWithData (const juce::File& target, const juce::MemoryBlock& bytes,
                          const juce::File& otherSpelling = {});

// The same with text, written as UTF-8 without a byte-order mark and with "\n" line ends.
bool replaceFileWithText (const juce::File& target, const juce::String& text, const juce::File& otherSpelling = {});

// The reply of a file action: {msg: text}, the text shown to the user ("" when nothing needs saying).
// Actions add their own members to the object.
juce::var messageReply (const juce::String& msg);

// target with its extension replaced by (or, without one, extended with) extension, unless its
// name already ends with extension (compared ignoring case). extension includes the dot.
juce::File withExtension (const juce::File& target, const juce::String& extension);

} // namespace zelto
