#include "UserFiles.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zelto
{

namespace
{
const char* const kFolderKey = "folder";

std::unique_ptr<juce::PropertiesFile> openFileSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Files";
    options.filenameSuffix = ".settings";
    options.folderName = "Fennick/Zelto";
    options.osxLibrarySubFolder = "Application Support";
    options.millisecondsBeforeSaving = -1; // saved explicitly after each change
    return std::make_unique<juce::PropertiesFile> (fileSettingsFile(), options);
}

bool isRegularFile (const juce::File& file)
{
    std::error_code error;
    const auto status = std::filesystem::status (std::filesystem::u8path (file.getFullPathName().toStdString()), error);
    return ! error && std::filesystem::is_regular_file (status);
}

// Writes bytes into a file that does not exist yet and reads them back: a full disk or a size
// limit can cut a write short without the stream reporting it.
bool writeAndCheck (const juce::File& file, const void* data, size_t size)
{
    {
        juce::FileOutputStream out (file);
        if (out.failedToOpen())
            return false;
        if (size > 0 && ! out.write (data, size))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    juce::MemoryBlock back;
    if (! readWholeFile (file, juce::int64 (size), back))
        return false;
    return back.getSize() == size && (size == 0 || std::memcmp (back.getData(), data, size) == 0);
}
} // namespace

juce::File settingsFolder()
{
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_MAC
    base = base.getChildFile ("Application Support");
#endif
    return base.getChildFile ("Fennick").getChildFile ("Zelto");
}

juce::File fileSettingsFile()
{
    return settingsFolder().getChildFile ("Files.settings");
}

juce::File lastFolder()
{
    const auto stored = openFileSettings()->getValue (kFolderKey);
    // only a plain absolute path: "~" forms would be resolved against another home or the working folder
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && ! stored.startsWithChar ('~'))
    {
        const juce::File folder (stored);
        if (folder.isDirectory())
            return folder;
    }
    const auto fallback = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                              .getChildFile ("Fennick")
                              .getChildFile ("Zelto");
    (void) fallback.createDirectory(); // a folder that cannot be made still serves as the chooser's start
    return fallback;
}

void rememberLastFolder (const juce::File& folder)
{
    auto settings = openFileSettings();
    settings->setValue (kFolderKey, folder.getFullPathName());
    settings->save();
}

juce::String textFromBytes (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }

    juce::MemoryOutputStream text (size + 1);
    const auto replacement = [&text] { text.write ("\xef\xbf\xbd", 3); };
    size_t i = 0;
    while (i < size)
    {
        const juce::uint8 lead = bytes[i];
        if (lead == 0)
        {
            replacement();
            ++i;
            continue;
        }
        if (lead < 0x80)
        {
            text.writeByte ((char) lead);
            ++i;
            continue;
        }

        // the length of the sequence and the range of its second byte (no overlong forms, no
        // surrogates, nothing above U+10FFFF)
        size_t length = 0;
        juce::uint8 low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        }

        bool valid = length > 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k)
        {
            const juce::uint8 b = bytes[i + k];
            valid = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xbf);
        }

        if (valid)
        {
            text.write (bytes + i, length);
            i += length;
        }
        else
        {
            replacement();
            ++i;
        }
    }
    return juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getDataSize());
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, int maxElements)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return nullptr;

    const char* s = text.toRawUTF8();
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
        ++s;
    if (s[0] == '<' && s[1] == '?')
    {
        s = std::strstr (s + 2, "?>");
        if (s == nullptr)
            return nullptr;
        s += 2;
    }
    int openings = 0;
    for (; *s != 0; ++s)
    {
        if (s[0] != '<')
            continue;
        if (s[1] == '?')
            return nullptr;
        if (s[1] != '/' && s[1] != '!' && ++openings > maxElements)
            return nullptr;
    }
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> xmlFromUntrustedBinary (const void* data, size_t size)
{
    // a magic number, the text's length in bytes, the text (then a null)
    constexpr size_t kHeader = 8;
    if (data == nullptr || size <= kHeader || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return nullptr;
    const auto length = size_t (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (length == 0)
        return nullptr;
    auto* text = static_cast<const juce::uint8*> (data) + kHeader;
    auto usable = std::min (length, size - kHeader);
    // the text ends at its first null, as the writer's string did
    if (const auto* end = static_cast<const juce::uint8*> (std::memchr (text, 0, usable)))
        usable = size_t (end - text);
    return parseUntrustedXml (textFromBytes (text, usable));
}

bool readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    if (! isRegularFile (file) || file.getSize() > maxBytes)
        return false;

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return false;

    // the size may have changed since it was asked: read at most one byte more than allowed
    const auto read = in.readIntoMemoryBlock (out, static_cast<ssize_t> (maxBytes + 1));
    if (juce::int64 (read) > maxBytes || in.getStatus().failed())
    {
        out.reset();
        return false;
    }
    return true;
}

bool replaceFileWithData (const juce::File& target, const juce::MemoryBlock& bytes, const juce::File& otherSpelling)
{
    if (target == juce::File())
        return false;
    // hidden, so that a folder listing never shows a half-written file
    const juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    if (! writeAndCheck (temp.getFile(), bytes.getData(), bytes.getSize()))
        return false;

    juce::File aside;
    if (otherSpelling != juce::File() && otherSpelling.getFullPathName() != target.getFullPathName()
        && otherSpelling.existsAsFile())
    {
        aside = otherSpelling.getParentDirectory().getNonexistentChildFile (
            "." + otherSpelling.getFileNameWithoutExtension() + "_replaced", otherSpelling.getFileExtension(), false);
        if (! otherSpelling.moveFileTo (aside))
            return false;
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        if (aside != juce::File())
            aside.moveFileTo (otherSpelling);
        return false;
    }
    if (aside != juce::File())
        aside.deleteFile();
    return true;
}

bool replaceFileWithText (const juce::File& target, const juce::String& text, const juce::File& otherSpelling)
{
    const auto unixText = text.replace ("\r\n", "\n");
    const auto utf8 = unixText.toUTF8();
    return replaceFileWithData (target, juce::MemoryBlock (utf8.getAddress(), utf8.sizeInBytes() - 1), otherSpelling);
}

juce::File withExtension (const juce::File& target, const juce::String& extension)
{
    if (target.getFileName().endsWithIgnoreCase (extension))
        return target;
    return target.withFileExtension (extension);
}

} // namespace zelto
