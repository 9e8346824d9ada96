#pragma once

// JSON text from outside (the page's messages, the stored UI settings) as a JUCE var, without
// JUCE's own parser: that one overflows a signed integer on long digit strings and asserts on a
// member named "". Objects, arrays, strings, numbers, true, false and null, nested at most
// kJsonMaxDepth deep.
//
// Threads: any.

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace zelto
{

// The object, or nothing when the text is not one UTF-8 JSON object whose members all have names.
// Whole numbers that fit become int or int64, as JUCE's parser makes them; other numbers double; a
// number beyond the range of a double makes the whole text unreadable.
std::optional<juce::var> readJsonObject (std::string_view text);

} // namespace zelto
