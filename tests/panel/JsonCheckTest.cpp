/*
 * Runs tables of short texts through isJsonObjectText() and isPlainJsonObjectText() and compares
 * each verdict with the expected one. The first asks for one well-formed object; the second also
 * refuses a member with an empty name, at whatever depth the table puts it.
 */
#include "JsonCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto
{
namespace
{

TEST(JsonCheck, AcceptsWellFormedObjectsOnly)
{
    // The object around the arrays takes one level itself, so kJsonMaxDepth - 1 brackets reach the
    // limit exactly and one more goes over it.
    const std::string deepest = std::string(kJsonMaxDepth - 1, '[') + std::string(kJsonMaxDepth - 1, ']');
    const std::string tooDeep = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    struct Case
    {
        std::string text;
        bool object;
    };
    // The last row passes its length, 8, because the seven characters of the object are followed
    // by a NUL that a plain literal would lose.
    const Case cases[] = {
        { R"({"eventId":"__juce__invoke","payload":{"name":"getState","params":[],"resultId":3}})", true },
        { " {\n\t\"a\" : [ 1, -0.5e+3, 2E-2, true, false, null, \"\\u00e9\\n\\\"\" ] }\r\n", true },
        { "{}", true },
        { "{\"a\":" + deepest + "}", true },
        { "{\"a\":" + tooDeep + "}", false },
        { "[1]", false },
        { "\"text\"", false },
        { "", false },
        { "{", false },
        { "{\"a\"}", false },
        { "{\"a\":1,}", false },
        { "{\"a\":1}{}", false },
        { "{\"a\":01}", false },
        { "{\"a\":1.}", false },
        { "{\"a\":-}", false },
        { "{\"a\":.5}", false },
        { "{\"a\":tru}", false },
        { "{\"a\":\"\x01\"}", false },
        { "{\"a\":\"\\x\"}", false },
        { "{\"a\":\"\\u12g4\"}", false },
        { "{\"a\":\"open}", false },
        { "{'a':1}", false },
        { "{a:1}", false },
        { std::string("{\"a\":1}\0", 8), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isJsonObjectText(c.text), c.object) << c.text;
}

TEST(JsonCheck, PlainObjectsNameEveryMember)
{
    const struct
    {
        const char* text;
        bool plain;
    } cases[] = {
        { R"({"a":{"b":[{"c":""}]}})", true }, // an empty string as a value is fine
        { R"({"":1})", false },
        { R"({"a":{"":1}})", false },
        { R"({"a":[{"b":1,"":2}]})", false },
        { R"({"a":1,})", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPlainJsonObjectText(c.text), c.plain) << c.text;
    // The empty name alone makes the difference: this text, refused above, is still well-formed.
    EXPECT_TRUE(isJsonObjectText(R"({"":1})"));
}

} // namespace
} // namespace zelto
