#pragma once

// Hexadecimal text for masks and byte lists in the files and states this program writes: written in
// lowercase, zero-padded to a fixed width; read back only at exactly that width, in either case.
// Standard library only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto
{

// value as `digits` lowercase digits (1 .. 16), most significant first; higher digits are dropped.
std::string hexText (std::uint64_t value, int digits);

// Two lowercase digits per byte, in order.
std::string hexBytes (const std::uint8_t* bytes, std::size_t count);

// Exactly `digits` hexadecimal digits (1 .. 16) of either case; nothing else around them.
std::optional<std::uint64_t> parseHex (std::string_view text, int digits);

// Exactly 2 × count digits into count bytes; out is left alone when the text does not read.
bool parseHexBytes (std::string_view text, std::uint8_t* out, std::size_t count);

} // namespace zelto
