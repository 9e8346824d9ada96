/*
 * Parses decimal text by narrowing two pointers over the caller's string, without a copy, and
 * rounds doubles to integers within a pinned range.
 */
#include "ParameterText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zelto
{

namespace
{
bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
} // namespace

bool parseDecimal (const char* text, double& out)
{
    if (text == nullptr)
        return false;
    const char* begin = text;
    const char* end = text + std::strlen (text);
    while (begin < end && isSpace (*begin))
        ++begin;
    while (end > begin && isSpace (end[-1]))
        --end;
    // from_chars takes no plus sign, and a sign after one is not a number
    if (begin < end && *begin == '+')
    {
        ++begin;
        if (begin < end && *begin == '-')
            return false;
    }
    if (begin == end)
        return false;

    double value = 0.0;
    const auto result = std::from_chars (begin, end, value, std::chars_format::general);
    // The end check refuses trailing text such as "64x"; the finite check is needed because
    // from_chars also reads "inf" and "nan". out is written only on success.
    if (result.ec != std::errc() || result.ptr != end || ! std::isfinite (value))
        return false;
    out = value;
    return true;
}

int roundRawValue (double x)
{
    // Pinning comes first because converting a double beyond int's range is undefined. 98.5 gives
    // 99, and -1.6 gives -1.
    constexpr double kPin = 1.0e6;
    const double pinned = x < -kPin ? -kPin : (x > kPin ? kPin : x);
    return int (std::trunc (pinned + 0.5));
}

} // namespace zelto
