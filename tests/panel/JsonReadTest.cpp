// JSON from outside as JUCE values: what JUCE's own parser would make of well-behaved text, and no
// undefined behaviour or assertion for the rest.

#include "JsonRead.h"

#include <gtest/gtest.h>

namespace zelto
{
namespace
{

// A refusal becomes a string, so a test that looks up a member of it gets a void value and fails
// its expectation instead of dereferencing an empty optional.
juce::var read (const std::string& text)
{
    const auto v = readJsonObject (text);
    return v ? *v : juce::var ("<refused>");
}

TEST (JsonRead, NumbersKeepTheirKindAndHugeOnesDoNotWrap)
{
    const auto v = read (R"({"i":-42,"big":4294967296,"d":0.25,"e":3e5,"neg0":-0,)"
                         R"("long":333333333333333333333333333333333333.5,"digits":123456789012345678901234567890})");
    EXPECT_TRUE (v["i"].isInt());
    EXPECT_EQ (int (v["i"]), -42);
    EXPECT_TRUE (v["big"].isInt64());
    // 4294967296 is 2^32, which would come out as 0 if it were cut to 32 bits.
    EXPECT_EQ (juce::int64 (v["big"]), juce::int64 (4294967296));
    EXPECT_DOUBLE_EQ (double (v["d"]), 0.25);
    EXPECT_DOUBLE_EQ (double (v["e"]), 3e5);
    EXPECT_EQ (int (v["neg0"]), 0);
    // The tolerance is about 3e-15 of the value, room for a few rounding steps in the last place
    // of a double.
    EXPECT_NEAR (double (v["long"]), 3.333333333333333e35, 1e21);
    EXPECT_TRUE (v["digits"].isDouble()); // beyond int64: a double, never a wrapped integer
    EXPECT_NEAR (double (v["digits"]), 1.2345678901234568e29, 1e14);
    // Too many digits only cost precision, but an exponent beyond the range of a double refuses
    // the whole object.
    EXPECT_EQ (read (R"({"x":1e400})"), juce::var ("<refused>"));
}

TEST (JsonRead, StringsDecodeEscapesAndNeverHoldWhatTextCannot)
{
    const auto v = read (R"({"a":"caf\u00e9 \"q\" \\ \/ \t","smile":"\ud83d\ude00","lone":"x\ud800y","nul":"a\u0000b","utf8":"Grüße"})");
    EXPECT_EQ (v["a"].toString(), juce::String::fromUTF8 ("caf\xc3\xa9 \"q\" \\ / \t"));
    // The pair joins into one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ (v["smile"].toString(), juce::String::charToString (juce::juce_wchar (0x1F600)));
    EXPECT_EQ (v["lone"].toString(), "x" + juce::String::charToString (juce::juce_wchar (0xFFFD)) + "y");
    // juce::String ends at a NUL, so a decoded one would cut off the "b".
    EXPECT_EQ (v["nul"].toString(), "a" + juce::String::charToString (juce::juce_wchar (0xFFFD)) + "b");
    // The literal is split because "e" is a hex digit and would be read as part of \x9f.
    EXPECT_EQ (v["utf8"].toString(), juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e"));
}

TEST (JsonRead, ShapesAsJuceBuildsThemAndRefusals)
{
    const auto v = read (R"( { "list" : [ 1 , [ ] , { } , true , false , null , "s" ] , "o" : { "k" : [ [ 2 ] ] } } )");
    ASSERT_TRUE (v["list"].isArray());
    EXPECT_EQ (v["list"].size(), 7);
    EXPECT_TRUE (v["list"][1].isArray());
    EXPECT_NE (v["list"][2].getDynamicObject(), nullptr);
    EXPECT_TRUE (bool (v["list"][3]));
    EXPECT_TRUE (v["list"][5].isVoid());
    EXPECT_EQ (int (v["o"]["k"][0][0]), 2);

    const std::string refused[] = { R"([1])", R"({"":1})", R"({"a":[{"":1}]})", "{\"a\":\"\x90\"}", R"({"a":1} x)", "",
                                    "{\"a\":" + std::string (70, '[') };
    for (const auto& bad : refused)
        EXPECT_FALSE (readJsonObject (bad).has_value()) << bad;
}

} // namespace
} // namespace zelto
