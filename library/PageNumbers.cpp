/*
 * Sorts a var by its type into a double or nothing; the integer readers take integer vars that
 * already fit directly and narrow the rest through that double.
 */
#include "PageNumbers.h"

#include "ParameterText.h"

#include <cmath>
#include <limits>

namespace zelto
{

namespace
{
template <typename Integer>
Integer pinned (double d)
{
    // For 64 bits the maximum rounds up to 2^63 as a double, so equality must pin too: casting
    // 2^63 would overflow. NaN would pass both comparisons and reach the cast.
    if (d >= double (std::numeric_limits<Integer>::max()))
        return std::numeric_limits<Integer>::max();
    if (d <= double (std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    return Integer (d); // toward zero
}
} // namespace

std::optional<double> pageNumber (const juce::var& v)
{
    if (v.isInt() || v.isInt64() || v.isBool())
        return double (v);
    if (v.isDouble())
    {
        const double d = v;
        return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
    }
    if (v.isString())
    {
        double d = 0.0;
        if (parseDecimal (v.toString().toRawUTF8(), d))
            return d;
    }
    return std::nullopt;
}

std::optional<int> pageInt (const juce::var& v)
{
    if (v.isInt())
        return int (v);
    // A 64-bit var also comes this way: 5000000000 is pinned to 2147483647.
    if (const auto d = pageNumber (v))
        return pinned<int> (*d);
    return std::nullopt;
}

std::optional<std::int64_t> pageInt64 (const juce::var& v)
{
    if (v.isInt() || v.isInt64())
        return std::int64_t (juce::int64 (v)); // exact, also beyond a double's 53 bits
    if (const auto d = pageNumber (v))
        return pinned<std::int64_t> (*d);
    return std::nullopt;
}

} // namespace zelto
