#include "KitFiles.h"

#include "UserFiles.h"

#include "ParameterText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>

namespace zelto
{

namespace
{
const char* const kProduct = "Zelto";
const char* const kFormat = "fennick-kit";
const char* const kNotAKitFile = "Not a kit file";
const char* const kDamagedKit = "Damaged kit";
const char* const kDamagedPreset = "Damaged preset";

// Deeper than any kit file; nesting beyond it is refused instead of followed.
constexpr int kMaxJsonDepth = 64;

// No preset holds more than a few hundred elements. The XML reader descends once per nested
// element, so the number of element openings bounds how deep it can go; a file with more is
// refused before it can exhaust the stack.
constexpr int kMaxPresetElements = 4096;

bool isDigit (char c) { return c >= '0' && c <= '9'; }

// The power of ten just above the first significant digit of a decimal number ("123" gives 3,
// "0.001" gives -2), exponent included; exponents of any length saturate instead of overflowing.
long long decimalMagnitude (const std::string& token)
{
    long long magnitude = 0, exponent = 0;
    bool significant = false, point = false;
    size_t i = token.empty() || (token[0] != '-' && token[0] != '+') ? 0 : 1;
    for (; i < token.size() && (isDigit (token[i]) || token[i] == '.'); ++i)
    {
        if (token[i] == '.')
            point = true;
        else if (significant || token[i] != '0')
        {
            significant = true;
            magnitude += point ? 0 : 1;
        }
        else if (point)
            --magnitude;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E'))
    {
        const bool negative = ++i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+'))
            ++i;
        for (; i < token.size() && isDigit (token[i]); ++i)
            exponent = std::min (exponent * 10 + (token[i] - '0'), 1000000000LL);
        exponent = negative ? -exponent : exponent;
    }
    return magnitude + exponent;
}

// A decimal number (digits, a point, an exponent, checked by the caller) read by the program's
// one decimal reader. Beyond a double's range it refuses; here a huge number counts as infinite
// (a version of 1e999 is newer than any) and a tiny one as zero.
double decimalNumber (const std::string& token)
{
    double value = 0.0;
    if (parseDecimal (token.c_str(), value))
        return value;
    const double beyond = decimalMagnitude (token) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return ! token.empty() && token[0] == '-' ? -beyond : beyond;
}

// A JSON value as far as a kit needs it: members that are objects or arrays are only checked
// for being well formed.
struct JsonScalar
{
    enum class Kind
    {
        Null,
        Bool,
        Number,
        String,
        Composite
    };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    juce::String text;

    // What a member reads "as text".
    juce::String asText() const
    {
        switch (kind)
        {
            case Kind::String: return text;
            case Kind::Bool: return boolean ? "1" : "0";
            case Kind::Number: return std::floor (number) == number && std::fabs (number) < 1e15
                                          ? juce::String ((juce::int64) number)
                                          : juce::String (number);
            case Kind::Null:
            case Kind::Composite: break;
        }
        return {};
    }
};

// The top-level members of a kit file.
struct KitDocument
{
    JsonScalar format, version, product, name;
    bool paramsIsObject = false;
    KitValues params;
};

// A strict JSON reader for kit files (RFC 8259, plus the "\a" escape that JUCE's writer
// produces). It reads the one top-level object without building a tree, refuses nesting deeper
// than kMaxJsonDepth, and reads numbers of any length without overflow.
//
// juce::JSON::parse is not used for text from outside: it overflows signed integers on long
// digit strings, takes text after the object, trailing commas, "-x" and "01" as JSON, refuses a
// whole file for "\u0000" or an empty member name, splits surrogate pairs into two invalid
// characters, and keeps a member named twice at its first place (the kit text tests hold each
// of these cases).
class KitJsonReader
{
public:
    explicit KitJsonReader (const juce::String& text)
        : p_ (text.toRawUTF8()), end_ (p_ + text.getNumBytesAsUTF8())
    {
    }

    // A member's name and the colon after it, with the white space around them.
    bool readKey (std::string& key)
    {
        skipSpace();
        if (! take ('"') || ! readString (key))
            return false;
        skipSpace();
        if (! take (':'))
            return false;
        skipSpace();
        return true;
    }

    bool read (KitDocument& doc)
    {
        skipSpace();
        if (! take ('{'))
            return false;
        skipSpace();
        if (! take ('}'))
        {
            for (;;)
            {
                std::string key;
                if (! readKey (key))
                    return false;

                if (key == "params")
                {
                    doc.params.clear();
                    doc.paramsIsObject = peek() == '{';
                    if (! (doc.paramsIsObject ? readParams (doc.params) : skipValue (1)))
                        return false;
                }
                else
                {
                    JsonScalar value;
                    if (! readScalar (value, 1))
                        return false;
                    // a member named twice: the later one counts
                    if (key == "format")
                        doc.format = value;
                    else if (key == "version")
                        doc.version = value;
                    else if (key == "product")
                        doc.product = value;
                    else if (key == "name")
                        doc.name = value;
                }

                skipSpace();
                if (take (','))
                    continue;
                if (take ('}'))
                    break;
                return false;
            }
        }
        skipSpace();
        return p_ == end_;
    }

private:
    char peek() const { return p_ < end_ ? *p_ : '\0'; }

    bool take (char c)
    {
        if (p_ < end_ && *p_ == c)
        {
            ++p_;
            return true;
        }
        return false;
    }

    void skipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    bool word (const char* w)
    {
        for (; *w != 0; ++w)
            if (! take (*w))
                return false;
        return true;
    }

    static void appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        char bytes[4];
        juce::CharPointer_UTF8 end (bytes);
        end.write (c);
        out.append (bytes, size_t (end.getAddress() - bytes));
    }

    bool readHex4 (juce::uint32& value)
    {
        value = 0;
        for (int k = 0; k < 4; ++k)
        {
            if (p_ >= end_)
                return false;
            const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) *p_++);
            if (digit < 0)
                return false;
            value = (value << 4) | (juce::uint32) digit;
        }
        return true;
    }

    // After the opening quote; the text is valid UTF-8 already.
    bool readString (std::string& out)
    {
        constexpr juce::uint32 kReplacement = 0xfffd;
        for (;;)
        {
            if (p_ >= end_)
                return false;
            const auto c = (juce::uint8) *p_++;
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
            {
                out += (char) c;
                continue;
            }
            if (p_ >= end_)
                return false;
            switch (*p_++)
            {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                {
                    juce::uint32 unit = 0;
                    if (! readHex4 (unit))
                        return false;
                    juce::uint32 code = unit;
                    if (unit >= 0xd800 && unit <= 0xdbff)
                    {
                        // a high surrogate pairs with an immediately following low one
                        const char* mark = p_;
                        juce::uint32 low = 0;
                        if (take ('\\') && take ('u') && readHex4 (low) && low >= 0xdc00 && low <= 0xdfff)
                            code = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                        else
                        {
                            p_ = mark;
                            code = kReplacement;
                        }
                    }
                    else if ((unit >= 0xdc00 && unit <= 0xdfff) || unit == 0)
                    {
                        code = kReplacement;
                    }
                    appendUtf8 (out, (juce::juce_wchar) code);
                    break;
                }
                default: return false;
            }
        }
    }

    bool readNumber (double& value)
    {
        const char* start = p_;
        take ('-');
        if (! take ('0'))
        {
            if (! (p_ < end_ && *p_ >= '1' && *p_ <= '9'))
                return false;
            while (p_ < end_ && isDigit (*p_))
                ++p_;
        }
        if (take ('.'))
        {
            if (! (p_ < end_ && isDigit (*p_)))
                return false;
            while (p_ < end_ && isDigit (*p_))
                ++p_;
        }
        if (take ('e') || take ('E'))
        {
            if (! take ('+'))
                take ('-');
            if (! (p_ < end_ && isDigit (*p_)))
                return false;
            while (p_ < end_ && isDigit (*p_))
                ++p_;
        }
        value = decimalNumber (std::string (start, p_));
        return true;
    }

    bool readScalar (JsonScalar& value, int depth)
    {
        const char c = peek();
        if (c == '"')
        {
            ++p_;
            std::string text;
            if (! readString (text))
                return false;
            value.kind = JsonScalar::Kind::String;
            value.text = juce::String::fromUTF8 (text.data(), (int) text.size());
            return true;
        }
        if (c == '-' || isDigit (c))
        {
            value.kind = JsonScalar::Kind::Number;
            return readNumber (value.number);
        }
        if (c == 't' || c == 'f')
        {
            value.kind = JsonScalar::Kind::Bool;
            value.boolean = c == 't';
            return word (c == 't' ? "true" : "false");
        }
        if (c == 'n')
        {
            value.kind = JsonScalar::Kind::Null;
            return word ("null");
        }
        if (c == '{' || c == '[')
        {
            value.kind = JsonScalar::Kind::Composite;
            return skipValue (depth);
        }
        return false;
    }

    bool skipValue (int depth)
    {
        const char c = peek();
        if (c != '{' && c != '[')
        {
            JsonScalar ignored;
            return readScalar (ignored, depth);
        }
        if (depth >= kMaxJsonDepth)
            return false;
        ++p_;
        const char close = c == '{' ? '}' : ']';
        skipSpace();
        if (take (close))
            return true;
        for (;;)
        {
            std::string key;
            if (c == '{' && ! readKey (key))
                return false;
            skipSpace();
            if (! skipValue (depth + 1))
                return false;
            skipSpace();
            if (take (','))
                continue;
            return take (close);
        }
    }

    // The members of "params": numbers and booleans become values, anything else is skipped.
    bool readParams (KitValues& values)
    {
        take ('{');
        skipSpace();
        if (take ('}'))
            return true;
        for (;;)
        {
            std::string key;
            if (! readKey (key))
                return false;
            JsonScalar value;
            if (! readScalar (value, 2))
                return false;

            double number = std::numeric_limits<double>::quiet_NaN();
            if (value.kind == JsonScalar::Kind::Number)
                number = value.number;
            else if (value.kind == JsonScalar::Kind::Bool)
                number = value.boolean ? 1.0 : 0.0;
            if (std::isfinite (number))
            {
                // beyond a float's range counts as its largest value, like any other value out of range
                const double largest = double (std::numeric_limits<float>::max());
                values.push_back ({ juce::String::fromUTF8 (key.data(), (int) key.size()),
                                    (float) juce::jlimit (-largest, largest, number) });
            }

            skipSpace();
            if (take (','))
                continue;
            return take ('}');
        }
    }

    const char* p_;
    const char* const end_;
};

} // namespace

double roundHalfEven (double value)
{
    if (! std::isfinite (value))
        return value;
    const double lower = std::floor (value);
    const double fraction = value - lower;
    if (fraction > 0.5)
        return lower + 1.0;
    if (fraction < 0.5)
        return lower;
    return std::fmod (lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

juce::String sanitiseKitName (const juce::String& text)
{
    auto name = text.trim();

    juce::String replaced;
    replaced.preallocateBytes (name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool refused = c < 32 || c == 127 || (c < 128 && std::strchr ("/\\:*?\"<>|", (int) c) != nullptr);
        replaced += refused ? (juce::juce_wchar) '-' : c;
    }
    name = replaced.trim();

    while (name.startsWithChar ('.'))
        name = name.substring (1).trimStart();

    // "~" at the start would be read as a home folder wherever the name becomes a path
    if (name.startsWithChar ('~'))
        name = "-" + name.substring (1);

    if (name.length() > kMaxKitNameLength)
        name = name.substring (0, kMaxKitNameLength).trimEnd();
    return name;
}

juce::String uniqueKitName (const juce::String& name, const juce::StringArray& taken)
{
    const auto base = sanitiseKitName (name);
    // JUCE compares ignoring case character by character in upper case; so does this set
    std::unordered_set<juce::String> upperCaseTaken;
    for (const auto& t : taken)
        upperCaseTaken.insert (t.toUpperCase());
    const auto isTaken = [&] (const juce::String& n) { return upperCaseTaken.count (n.toUpperCase()) > 0; };

    if (! isTaken (base))
        return base;
    // Candidates end in different numbers, so one of the first taken.size() + 1 is free: the
    // count goes on as far as it must and never falls back on a taken name.
    for (int i = 2; i <= taken.size() + 2; ++i)
    {
        const auto suffix = " " + juce::String (i);
        const auto candidate = base.substring (0, kMaxKitNameLength - suffix.length()).trimEnd() + suffix;
        if (! isTaken (candidate))
            return candidate;
    }
    jassertfalse;
    return {};
}

KitReadResult parseKitText (const juce::String& text)
{
    KitReadResult result;
    KitDocument doc;
    if (! KitJsonReader (text).read (doc) || doc.format.kind != JsonScalar::Kind::String || doc.format.text != kFormat)
    {
        result.error = kNotAKitFile;
        return result;
    }

    const auto product = doc.product.asText();
    if (product != kProduct)
    {
        result.error = product.isNotEmpty() ? "This kit is for " + product + ", not " + kProduct
                                            : juce::String ("Not a ") + kProduct + " kit";
        return result;
    }

    const double version = doc.version.kind == JsonScalar::Kind::Number ? std::trunc (doc.version.number) : 0.0;
    if (! (version >= 1.0))
    {
        result.error = kDamagedKit;
        return result;
    }
    if (version >= 2.0)
    {
        result.error = juce::String ("Made by a newer ") + kProduct;
        return result;
    }

    if (! doc.paramsIsObject)
    {
        result.error = kDamagedKit;
        return result;
    }

    result.values = std::move (doc.params);
    result.name = sanitiseKitName (doc.name.asText());
    return result;
}

KitReadResult parsePresetAsKit (const juce::String& text)
{
    KitReadResult result;
    const auto root = parseUntrustedXml (text, kMaxPresetElements);
    if (root == nullptr || root->getTagName() != "Fennick"
        || root->getStringAttribute ("kind") != "preset")
    {
        result.error = kNotAKitFile;
        return result;
    }

    const auto product = root->getStringAttribute ("product");
    if (product != kProduct)
    {
        // a preset that names no product is not recognisably one of ours
        result.error = product.isNotEmpty() ? "This preset is for " + product + ", not " + kProduct
                                            : juce::String (kNotAKitFile);
        return result;
    }

    const juce::XmlElement* state = nullptr;
    for (auto* child : root->getChildIterator())
        if (! child->isTextElement())
        {
            state = child;
            break;
        }
    if (state == nullptr)
    {
        result.error = kDamagedPreset;
        return result;
    }

    std::set<juce::String> taken;
    for (auto* child : state->getChildIterator())
    {
        // tag names exactly as the program writes them, like the state loader reads them
        if (child->getTagName() != "PARAM")
            continue;
        const auto id = child->getStringAttribute ("id");
        // a parameter named twice keeps its first usable value: a kit file holds one value per parameter
        if (taken.count (id) != 0)
            continue;
        // missing, not a number or beyond a double: NaN, and the entry is skipped
        double value = std::numeric_limits<double>::quiet_NaN();
        parseDecimal (child->getStringAttribute ("value").toRawUTF8(), value);
        if (id.isNotEmpty() && std::isfinite (value))
        {
            const double largest = double (std::numeric_limits<float>::max());
            result.values.push_back ({ id, (float) juce::jlimit (-largest, largest, value) });
            taken.insert (id);
        }
    }
    if (result.values.empty())
        result.error = kDamagedPreset;
    return result;
}

juce::String formatKitText (const juce::String& name, const KitValues& values)
{
    auto* params = new juce::DynamicObject();
    const juce::var paramsVar (params);
    for (const auto& v : values)
    {
        if (v.id.isEmpty())
            continue;
        const double value = double (v.value);
        const double whole = std::round (value); // halves away from zero
        juce::var written (value);
        if (whole == value && std::fabs (whole) <= (double) std::numeric_limits<int>::max())
            written = (int) whole;
        params->setProperty (v.id, written);
    }

    auto* kit = new juce::DynamicObject();
    const juce::var kitVar (kit);
    kit->setProperty ("format", kFormat);
    kit->setProperty ("version", 1);
    kit->setProperty ("product", kProduct);
    kit->setProperty ("name", name);
    kit->setProperty ("params", paramsVar);
    return juce::JSON::toString (kitVar, false, 15).replace ("\r\n", "\n") + "\n";
}

bool sameKitValues (const KitValues& a, const KitValues& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || roundHalfEven (double (a[i].value)) != roundHalfEven (double (b[i].value)))
            return false;
    return true;
}

} // namespace zelto
