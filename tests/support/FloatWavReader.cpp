/*
 * Loads the whole file into memory and walks its RIFF chunks until it reaches the sample data. The
 * format chunk must come before the data chunk, because data counts only once a valid format has
 * been seen; other chunks are stepped over. On failure the output may already hold a channel count
 * and sample rate, so callers must go by the return value.
 */
#include "FloatWavReader.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zelto::test
{

namespace
{
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xfffe;

std::uint32_t get32 (const unsigned char* p)
{
    return std::uint32_t (p[0]) | std::uint32_t (p[1]) << 8 | std::uint32_t (p[2]) << 16 | std::uint32_t (p[3]) << 24;
}

std::uint16_t get16 (const unsigned char* p)
{
    return std::uint16_t (p[0] | p[1] << 8);
}
} // namespace

bool readFloatWav (const std::string& path, FloatWav& out)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (size_t p = 12; p + 8 <= bytes.size();)
    {
        const std::uint32_t size = get32 (&bytes[p + 4]);
        const size_t body = p + 8;
        // The loop condition guarantees body is within the file, so the subtraction cannot wrap;
        // comparing this way also avoids overflow from a huge size.
        if (size > bytes.size() - body)
            return false;
        if (std::memcmp (&bytes[p], "fmt ", 4) == 0 && size >= 16)
        {
            auto tag = get16 (&bytes[body]);
            // the extensible form names its sample format in the first two bytes of the sub-format
            if (tag == kFormatExtensible && size >= 40)
                tag = get16 (&bytes[body + 24]);
            if (tag != kFormatFloat || get16 (&bytes[body + 14]) != 32)
                return false;
            out.channels = get16 (&bytes[body + 2]);
            out.sampleRate = int (get32 (&bytes[body + 4]));
            haveFormat = out.channels > 0;
        }
        else if (std::memcmp (&bytes[p], "data", 4) == 0 && haveFormat)
        {
            // Bytes beyond the last whole float are dropped.
            out.samples.resize (size / 4);
            std::memcpy (out.samples.data(), &bytes[body], out.samples.size() * 4);
            return true;
        }
        // Chunks are padded to even length without counting the pad byte: a size of 5 advances by
        // 6.
        p = body + size + (size & 1u);
    }
    return false;
}

} // namespace zelto::test
