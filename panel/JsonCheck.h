#pragma once

// A strict, bounded-depth check that a text is one JSON object (RFC 8259 grammar). The bridge runs it
// on the network thread so that a malformed or hostile message closes its page there and never costs
// the message thread a parse. No allocation; any thread.

#include <string_view>

namespace zelto
{

inline constexpr int kJsonMaxDepth = 64;

bool isJsonObjectText(std::string_view text) noexcept;

// The same, and no member of any object is named "" (valid JSON, but JUCE's parser cannot name a
// property so, and the page never does).
bool isPlainJsonObjectText(std::string_view text) noexcept;

} // namespace zelto
