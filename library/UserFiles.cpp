#include "UserFiles.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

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

// A strict reading of the XML the program writes, in one pass and without recursion: an optional
// declaration, comments, and elements of plain names with quoted attributes. Whatever JUCE's parser
// would read differently, recurse on without bound, or meet with an assertion (names that are not
// XML names, character data, which no value tree can hold) is refused.
class PlainXmlScan
{
public:
    PlainXmlScan (std::string_view text, int maxElements, int maxDepth)
        : p_ (text.data()), end_ (text.data() + text.size()), maxElements_ (maxElements), maxDepth_ (maxDepth)
    {
    }

    bool document()
    {
        skipSpace();
        if (startsWith ("<?") && ! skipPast ("?>")) // the declaration, only at the very start
            return false;
        if (! skipMisc() || ! element())
            return false;
        return skipMisc() && p_ == end_;
    }

private:
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
    static bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool startsWith (std::string_view s) const
    {
        return size_t (end_ - p_) >= s.size() && std::memcmp (p_, s.data(), s.size()) == 0;
    }

    void skipSpace()
    {
        while (p_ < end_ && isSpace (*p_))
            ++p_;
    }

    bool skipPast (std::string_view s)
    {
        const std::string_view rest (p_, size_t (end_ - p_));
        const auto at = rest.find (s);
        if (at == std::string_view::npos)
            return false;
        p_ += at + s.size();
        return true;
    }

    // white space and comments between elements
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return true;
            p_ += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    // A name ends where the parser's own name ends: at white space or markup, never at a character
    // it might take as part of the name.
    std::string_view name()
    {
        const char* start = p_;
        if (p_ == end_ || ! isNameStart (*p_))
            return {};
        while (p_ < end_ && isNameChar (*p_))
            ++p_;
        if (p_ < end_ && ! isSpace (*p_) && *p_ != '=' && *p_ != '/' && *p_ != '>')
            return {};
        return { start, size_t (p_ - start) };
    }

    // &amp; &quot; &apos; &lt; &gt; or a character reference to a character a string can hold
    bool reference()
    {
        for (const char* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
            if (startsWith (named))
            {
                p_ += std::strlen (named);
                return true;
            }
        if (! startsWith ("&#"))
            return false;
        p_ += 2;
        const bool hex = p_ < end_ && *p_ == 'x';
        p_ += hex ? 1 : 0;
        std::uint32_t code = 0;
        int digits = 0;
        for (; p_ < end_ && *p_ != ';'; ++p_, ++digits)
        {
            int d = -1;
            if (*p_ >= '0' && *p_ <= '9')
                d = *p_ - '0';
            else if (hex && *p_ >= 'a' && *p_ <= 'f')
                d = *p_ - 'a' + 10;
            else if (hex && *p_ >= 'A' && *p_ <= 'F')
                d = *p_ - 'A' + 10;
            if (d < 0 || digits >= 7)
                return false;
            code = code * (hex ? 16u : 10u) + std::uint32_t (d);
        }
        if (p_ == end_ || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        ++p_;
        return true;
    }

    bool attributeValue()
    {
        if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
            return false;
        const char quote = *p_++;
        while (p_ < end_ && *p_ != quote)
        {
            if (*p_ == '<')
                return false;
            if (*p_ == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++p_;
        }
        if (p_ == end_)
            return false;
        ++p_;
        return true;
    }

    // An opening tag with its attributes, p_ at its '<'. Sets `empty` for a tag that closes itself.
    bool openTag (std::string_view& tag, bool& empty)
    {
        ++p_;
        tag = name();
        if (tag.empty() || ++elements_ > maxElements_)
            return false;
        attributes_.clear();
        for (;;)
        {
            const char* before = p_;
            skipSpace();
            if (startsWith ("/>") || startsWith (">"))
            {
                empty = *p_ == '/';
                p_ += empty ? 2 : 1;
                return true;
            }
            if (p_ == before) // attributes are set apart by white space
                return false;
            const auto attribute = name();
            if (attribute.empty() || ! attributes_.insert (attribute).second)
                return false;
            skipSpace();
            if (p_ == end_ || *p_++ != '=')
                return false;
            skipSpace();
            if (! attributeValue())
                return false;
        }
    }

    bool element()
    {
        std::vector<std::string_view> open;
        for (;;)
        {
            if (p_ == end_ || *p_ != '<')
                return false;
            if (p_ + 1 < end_ && p_[1] == '/')
            {
                p_ += 2;
                if (open.empty() || name() != open.back())
                    return false;
                skipSpace();
                if (p_ == end_ || *p_++ != '>')
                    return false;
                open.pop_back();
            }
            else
            {
                std::string_view tag;
                bool empty = false;
                if (int (open.size()) >= maxDepth_ || ! openTag (tag, empty))
                    return false;
                if (! empty)
                    open.push_back (tag);
            }
            if (open.empty())
                return true;
            // inside an element: only white space and comments between the tags
            if (! skipMisc() || startsWith ("<!") || startsWith ("<?"))
                return false;
        }
    }

    const char* p_;
    const char* const end_;
    const int maxElements_;
    const int maxDepth_;
    int elements_ = 0;
    std::unordered_set<std::string_view> attributes_;
};

bool isPlainXml (std::string_view text, int maxElements, int maxDepth)
{
    return PlainXmlScan (text, maxElements, maxDepth).document();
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

    // valid runs are copied whole, each bad byte replaced
    juce::MemoryOutputStream text (0);
    size_t run = 0;
    const auto replace = [&] (size_t at) {
        if (run == 0)
            text.preallocate (size + 16);
        text.write (bytes + run, at - run);
        text.write ("\xef\xbf\xbd", 3);
        run = at + 1;
    };
    size_t i = 0;
    while (i < size)
    {
        const juce::uint8 lead = bytes[i];
        if (lead == 0)
        {
            replace (i++);
            continue;
        }
        if (lead < 0x80)
        {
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
            i += length;
        else
            replace (i++);
    }
    if (run == 0)
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), int (size));
    text.write (bytes + run, size - run);
    return juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getDataSize());
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, int maxElements)
{
    const char* begin = text.toRawUTF8();
    if (! isPlainXml ({ begin, text.getNumBytesAsUTF8() }, maxElements, kMaxXmlDepth))
        return nullptr;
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
    // a folder of the file's name is the user's, never ours to replace
    if (target == juce::File() || target.isDirectory())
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

juce::var messageReply (const juce::String& msg)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("msg", msg);
    return juce::var (object);
}

juce::File withExtension (const juce::File& target, const juce::String& extension)
{
    if (target.getFileName().endsWithIgnoreCase (extension))
        return target;
    return target.withFileExtension (extension);
}

} // namespace zelto
