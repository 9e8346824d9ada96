#pragma once

// The panel bundle's scramble: a byte-wise XOR with an xorshift64* keystream. Applying it twice with
// the same seed gives the bytes back, so the packing tool and the reader share this one function.
// It keeps the page from being read straight out of the binary; it is not encryption.

#include <cstddef>
#include <cstdint>

namespace zelto
{

inline void scramblePageBytes(unsigned char* bytes, std::size_t size, std::uint64_t seed) noexcept
{
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] ^= static_cast<unsigned char>((state * 0x2545F4914F6CDD1DULL) >> 56);
    }
}

} // namespace zelto
