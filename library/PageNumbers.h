#pragma once

// Numbers that come from the page (or any other outside JSON) as JUCE vars. JUCE's own conversions
// pass NaN and infinities through, read "nan" or "1e999" from a text as such, and cast a huge double
// to an integer, which is undefined. These give a finite number or nothing; the caller ignores a
// call whose number is nothing, so no value it keeps can become NaN.
//
// Threads: any.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace zelto
{

// A number, a boolean (0 or 1) or a text that is a finite decimal number ("0.5", " 64 "); nothing for
// NaN, infinities, texts like "nan", "inf" or "1e999", null, arrays and objects.
std::optional<double> pageNumber (const juce::var& v);

// The same, truncated toward zero and pinned to the integer's range.
std::optional<int> pageInt (const juce::var& v);
std::optional<std::int64_t> pageInt64 (const juce::var& v);

// For arguments where anything unusable may simply count as 0.
inline int argInt (const juce::var& v) { return pageInt (v).value_or (0); }

} // namespace zelto
