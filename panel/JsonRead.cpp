/*
 * Turns the text of one JSON object into a juce::var tree. readJsonObject() first has the whole
 * text checked for encoding, size and grammar, and only then lets a Builder walk it. The Builder
 * therefore indexes without bounds tests and steps over colons, commas and quotes unread; running
 * it on unchecked text could read past the end. Its methods share pos_ and leave it just after the
 * value they consumed, and the one thing that can still fail is the conversion of a number.
 */
#include "JsonRead.h"

#include "JsonCheck.h"
#include "ParameterText.h"

#include <charconv>
#include <string>

namespace zelto
{

namespace
{

// Builds the value of text already checked by isPlainJsonObjectText, so the grammar holds.
class Builder
{
public:
    explicit Builder (std::string_view s) : text_ (s) {}

    // Skips whitespace before the value itself, so object() and array() need not do so after a
    // colon, comma or bracket.
    bool value (juce::var& out)
    {
        space();
        const char c = text_[pos_];
        if (c == '{')
            return object (out);
        if (c == '[')
            return array (out);
        if (c == '"')
        {
            out = string();
            return true;
        }
        if (c == 't' || c == 'f' || c == 'n')
        {
            out = c == 'n' ? juce::var() : juce::var (c == 't');
            pos_ += c == 'f' ? 5 : 4;
            return true;
        }
        return number (out);
    }

private:
    void space()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool object (juce::var& out)
    {
        auto* o = new juce::DynamicObject();
        // The var holds the reference-counted object from here on, so an early return on a bad
        // number leaks nothing, and o stays valid while out holds it.
        out = juce::var (o);
        ++pos_;
        space();
        if (text_[pos_] == '}')
        {
            ++pos_;
            return true;
        }
        for (;;)
        {
            space();
            const juce::Identifier name (string());
            space();
            ++pos_; // ':'
            juce::var v;
            if (! value (v))
                return false;
            // A repeated name replaces the earlier value: {"a":1,"a":2} gives 2.
            o->setProperty (name, v);
            space();
            if (text_[pos_++] == '}')
                return true; // else ','
        }
    }

    bool array (juce::var& out)
    {
        juce::Array<juce::var> list;
        ++pos_;
        space();
        if (text_[pos_] == ']')
        {
            ++pos_;
            out = list;
            return true;
        }
        for (;;)
        {
            juce::var v;
            if (! value (v))
                return false;
            list.add (v);
            space();
            if (text_[pos_++] == ']')
            {
                out = list;
                return true;
            }
        }
    }

    // Setting bit 0x20 folds upper case to lower, so both A and a give 10. Only valid for
    // characters already known to be hex digits.
    static int hex (char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

    juce::juce_wchar unit()
    {
        const int u = (hex (text_[pos_]) << 12) | (hex (text_[pos_ + 1]) << 8) | (hex (text_[pos_ + 2]) << 4) | hex (text_[pos_ + 3]);
        pos_ += 4;
        return juce::juce_wchar (u);
    }

    // Copies plain stretches in one piece and decodes escapes one by one; runStart marks where the
    // uncopied stretch begins. Bytes of multi-byte UTF-8 characters are all 0x80 or above, so none
    // can be taken for a quote or backslash.
    juce::String string()
    {
        ++pos_; // opening quote
        juce::String result;
        std::size_t runStart = pos_;
        const auto flush = [&] {
            if (pos_ > runStart)
                result += juce::String::fromUTF8 (text_.data() + runStart, int (pos_ - runStart));
        };
        for (;;)
        {
            const char c = text_[pos_];
            if (c == '"')
            {
                flush();
                ++pos_;
                return result;
            }
            if (c != '\\')
            {
                ++pos_;
                continue;
            }
            flush();
            const char e = text_[pos_ + 1];
            pos_ += 2;
            juce::juce_wchar ch = 0xFFFD;
            switch (e)
            {
                case 'b': ch = '\b'; break;
                case 'f': ch = '\f'; break;
                case 'n': ch = '\n'; break;
                case 'r': ch = '\r'; break;
                case 't': ch = '\t'; break;
                case 'u':
                {
                    ch = unit();
                    // A high surrogate joins with a low one straight after it: D83D and DE00 give
                    // 0x10000 + 0xF400 + 0x200 = 0x1F600. If the next escape is no low surrogate,
                    // pos_ goes back to its backslash so that it is decoded by itself in the next
                    // round.
                    if (ch >= 0xD800 && ch < 0xDC00 && text_.substr (pos_, 2) == "\\u")
                    {
                        const auto save = pos_;
                        pos_ += 2;
                        const auto low = unit();
                        if (low >= 0xDC00 && low < 0xE000)
                            ch = 0x10000 + ((ch - 0xD800) << 10) + (low - 0xDC00);
                        else
                            pos_ = save;
                    }
                    // a lone surrogate, or a character the text type cannot hold
                    if (ch == 0 || (ch >= 0xD800 && ch < 0xE000))
                        ch = 0xFFFD;
                    break;
                }
                default: ch = juce::juce_wchar (e); break; // '"', '\\', '/'
            }
            result += juce::String::charToString (ch);
            runStart = pos_;
        }
    }

    // Whole numbers become int when they fit, else int64: 2147483647 is an int, 2147483648 an
    // int64. Those too large for 64 bits, and all with a point or exponent, become double, so 1e3
    // is the double 1000.
    bool number (juce::var& out)
    {
        const auto start = pos_;
        bool whole = true;
        while (pos_ < text_.size() && std::string_view ("+-0123456789.eE").find (text_[pos_]) != std::string_view::npos)
        {
            whole = whole && text_[pos_] != '.' && text_[pos_] != 'e' && text_[pos_] != 'E';
            ++pos_;
        }
        const auto digits = text_.substr (start, pos_ - start);
        if (whole)
        {
            std::int64_t n = 0;
            const auto [end, error] = std::from_chars (digits.data(), digits.data() + digits.size(), n);
            if (error == std::errc() && end == digits.data() + digits.size())
            {
                if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
                    out = int (n);
                else
                    out = juce::int64 (n);
                return true;
            }
        }
        double d = 0.0;
        // The view has no terminator of its own, hence the std::string copy. A refusal here makes
        // the whole read fail.
        if (! parseDecimal (std::string (digits).c_str(), d))
            return false;
        out = d;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<juce::var> readJsonObject (std::string_view text)
{
    // The length is clamped so that the cast to int cannot overflow; a text of 1u << 30 bytes or
    // more is refused by the next test whatever the clamped scan found. The encoding is tested
    // here because the grammar check leaves it out.
    if (! juce::CharPointer_UTF8::isValidString (text.data(), int (std::min<std::size_t> (text.size(), 1u << 30)))
        || text.size() >= (1u << 30) || ! isPlainJsonObjectText (text))
        return std::nullopt;
    juce::var result;
    if (! Builder (text).value (result))
        return std::nullopt;
    return result;
}

} // namespace zelto
