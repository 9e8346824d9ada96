/*
 * Converts integers and byte arrays to lowercase hexadecimal text and back. Both writers index one
 * digit table, and both readers go through digitValue, whose -1 makes them refuse the whole text,
 * so signs, spaces and a 0x prefix never pass.
 */
#include "HexText.h"

namespace zelto
{

namespace
{
const char* const kDigits = "0123456789abcdef";

int digitValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string hexText (std::uint64_t value, int digits)
{
    if (digits < 1 || digits > 16)
        return {};
    std::string text (std::size_t (digits), '0');
    // Fills from the last character backwards, four bits at a time: 0x3fff gives "3fff" with 4
    // digits and "ff" with 2.
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[std::size_t (i)] = kDigits[value & 0xf];
    return text;
}

std::string hexBytes (const std::uint8_t* bytes, std::size_t count)
{
    std::string text (2 * count, '0');
    for (std::size_t i = 0; i < count; ++i)
    {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
    return text;
}

std::optional<std::uint64_t> parseHex (std::string_view text, int digits)
{
    if (digits < 1 || digits > 16 || text.size() != std::size_t (digits))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
    {
        const int d = digitValue (c);
        if (d < 0)
            return std::nullopt;
        value = (value << 4) | std::uint64_t (d);
    }
    return value;
}

bool parseHexBytes (std::string_view text, std::uint8_t* out, std::size_t count)
{
    if (text.size() != 2 * count)
        return false;
    // All digits are checked before the first write, so a bad last digit can't leave out half
    // filled.
    for (std::size_t i = 0; i < 2 * count; ++i)
        if (digitValue (text[i]) < 0)
            return false;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::uint8_t (digitValue (text[2 * i]) << 4 | digitValue (text[2 * i + 1]));
    return true;
}

} // namespace zelto
