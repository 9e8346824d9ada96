// Hexadecimal text: fixed widths written in lowercase, read back only at exactly that width.

#include "HexText.h"

#include <gtest/gtest.h>

#include <array>

using namespace zelto;

TEST (HexText, WritesLowercaseZeroPaddedAndReadsEitherCaseAtExactWidth)
{
    // This value lies above the signed 64-bit range, so it has to stay unsigned all the way into
    // the text.
    EXPECT_EQ (hexText (0x8000000000000101u, 16), "8000000000000101");
    EXPECT_EQ (hexText (0xabcu, 4), "0abc");
    EXPECT_EQ (hexText (0x12345u, 4), "2345") << "digits above the width are dropped";
    EXPECT_EQ (hexText (0, 1), "0");

    // A refusal is nullopt, which compares unequal to a parsed 0. The texts " 0f0", "+0f0" and
    // "0x0f" have the right length and strtoull would take them, so checking the length does not
    // suffice. Seventeen zeros are refused although their value would fit.
    const struct
    {
        const char* text;
        int digits;
        std::optional<std::uint64_t> value;
    } cases[] = {
        { "8000000000000101", 16, 0x8000000000000101u },
        { "ABCDEF0123456789", 16, 0xabcdef0123456789u },
        { "ffffffffffffffff", 16, 0xffffffffffffffffu },
        { "00f0", 4, 0xf0u },
        { "0f0", 4, std::nullopt },
        { "000f0", 4, std::nullopt },
        { "00g0", 4, std::nullopt },
        { " 0f0", 4, std::nullopt },
        { "+0f0", 4, std::nullopt },
        { "0x0f", 4, std::nullopt },
        { "", 0, std::nullopt },
        { "00000000000000000", 17, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseHex (c.text, c.digits), c.value) << c.text;

    for (std::uint64_t v : { 0ull, 1ull, 0x7full, 0xdeadbeefcafe0001ull })
        EXPECT_EQ (parseHex (hexText (v, 16), 16), v);
}

TEST (HexText, ByteListsAreTwoDigitsPerByte)
{
    const std::array<std::uint8_t, 4> bytes { 0x00, 0x6e, 0x7f, 0xa5 };
    EXPECT_EQ (hexBytes (bytes.data(), bytes.size()), "006e7fa5");

    std::array<std::uint8_t, 4> read {};
    ASSERT_TRUE (parseHexBytes ("006E7Fa5", read.data(), read.size()));
    EXPECT_EQ (read, bytes);

    // Starts with known bytes so that a partial write shows: "006e7fz5" goes wrong only at its
    // fourth byte, and storing bytes while reading would leave 0, 110, 127, 4 here.
    std::array<std::uint8_t, 4> untouched { 1, 2, 3, 4 };
    for (const char* bad : { "006e7fa", "006e7fa500", "006e7fz5", "006e 7a5" })
    {
        EXPECT_FALSE (parseHexBytes (bad, untouched.data(), untouched.size())) << bad;
        EXPECT_EQ (untouched, (std::array<std::uint8_t, 4> { 1, 2, 3, 4 })) << bad;
    }
}
