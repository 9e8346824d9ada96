/*
 * Decides whether a text is exactly one JSON object, by recursive descent with one cursor and
 * without building a tree. Both free functions make a fresh Checker and call object(), which
 * enters value(); that calls itself for nested containers and leaves strings, numbers and literals
 * to their own scanners. A scanner that succeeds leaves pos just past what it accepted, and the
 * first false ends the whole check.
 */
#include "JsonCheck.h"

namespace zelto
{
namespace
{

// UTF-8 validity is left to the WebSocket layer, which refuses text frames that are not UTF-8.
class Checker
{
public:
    explicit Checker(std::string_view s) : text(s) {}

    // pos is not rewound, so a Checker serves one call. The final test refuses anything but
    // whitespace after the closing brace, as in {} {}.
    bool object()
    {
        skipSpace();
        if (! value(0, true))
            return false;
        skipSpace();
        return pos == text.size();
    }

    bool emptyName = false; // some member is named ""

private:
    std::string_view text;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    // The end reads as NUL, which no rule outside a string accepts, so a text cut short fails like
    // one with a wrong character.
    char peek() const { return atEnd() ? '\0' : text[pos]; }

    void skipSpace()
    {
        while (! atEnd() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    bool literal(std::string_view word)
    {
        if (text.substr(pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool digits()
    {
        const auto start = pos;
        while (isDigit(peek()))
            ++pos;
        return pos > start;
    }

    bool number()
    {
        if (peek() == '-')
            ++pos;
        // A leading zero ends the integer part: in 01 the scan stops before the 1, which the
        // caller then refuses as neither comma nor close.
        if (peek() == '0')
            ++pos;
        else if (! digits())
            return false;
        if (peek() == '.')
        {
            ++pos;
            if (! digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E')
        {
            ++pos;
            if (peek() == '+' || peek() == '-')
                ++pos;
            if (! digits())
                return false;
        }
        return true;
    }

    bool string()
    {
        ++pos; // opening quote
        while (! atEnd())
        {
            const auto c = static_cast<unsigned char>(text[pos++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            const char e = peek();
            // When the text ends at the backslash this puts pos one beyond the size; e is then NUL
            // and is refused below.
            ++pos;
            if (e == 'u')
            {
                for (int i = 0; i < 4; ++i, ++pos)
                    if (! isHex(peek()))
                        return false;
            }
            else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || e == '\0')
                return false;
        }
        return false;
    }

    bool value(int depth, bool mustBeObject)
    {
        const char c = peek();
        if (mustBeObject && c != '{')
            return false;
        if (c == '{' || c == '[')
        {
            // The outermost object has depth 0, so 64 nested containers pass and a 65th is
            // refused. This also bounds the recursion of the Builder in JsonRead.cpp, which keeps
            // no count.
            if (depth >= kJsonMaxDepth)
                return false;
            const char close = c == '{' ? '}' : ']';
            ++pos;
            skipSpace();
            if (peek() == close)
            {
                ++pos;
                return true;
            }
            for (;;)
            {
                if (c == '{')
                {
                    const auto nameStart = pos;
                    if (peek() != '"' || ! string())
                        return false;
                    // A length of 2 is just the quotes; "a" gives 3.
                    emptyName = emptyName || pos - nameStart == 2;
                    skipSpace();
                    if (peek() != ':')
                        return false;
                    ++pos;
                    skipSpace();
                }
                if (! value(depth + 1, false))
                    return false;
                skipSpace();
                if (peek() == close)
                {
                    ++pos;
                    return true;
                }
                if (peek() != ',')
                    return false;
                // Another member or element must follow a comma: in [1,] the ] reaches number(),
                // which finds no digit.
                ++pos;
                skipSpace();
            }
        }
        if (c == '"')
            return string();
        if (c == 't')
            return literal("true");
        if (c == 'f')
            return literal("false");
        if (c == 'n')
            return literal("null");
        return number();
    }
};

} // namespace

bool isJsonObjectText(std::string_view text) noexcept
{
    return Checker(text).object();
}

bool isPlainJsonObjectText(std::string_view text) noexcept
{
    Checker checker(text);
    // object() has to run first, since it is what sets emptyName.
    return checker.object() && ! checker.emptyName;
}

} // namespace zelto
