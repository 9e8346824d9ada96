/*
 * Writes and reads WAV files of 32-bit float samples. The writer builds a 58-byte header and the
 * sample bytes in memory, writes both to a temporary file and renames it over the target. The
 * reader loads the whole file and walks its chunks, taking the layout from "fmt " and the samples
 * from the first "data" after it. Both return false on failure, but only the writer gives a
 * reason.
 */
#include "WavFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zelto
{

namespace
{
constexpr std::uint16_t kFormatFloat = 3;

// Lowest byte first, as WAV requires, whatever the machine's own order: 0x12345678 is stored as 78
// 56 34 12.
void put32 (std::vector<unsigned char>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((unsigned char) (v >> (8 * i)));
}

void put16 (std::vector<unsigned char>& b, std::uint16_t v)
{
    b.push_back ((unsigned char) v);
    b.push_back ((unsigned char) (v >> 8));
}

// Copies exactly four characters without a terminator, so shorter tags need their trailing space,
// as in "fmt ".
void putTag (std::vector<unsigned char>& b, const char* tag)
{
    b.insert (b.end(), tag, tag + 4);
}

std::uint32_t get32 (const unsigned char* p)
{
    return std::uint32_t (p[0]) | std::uint32_t (p[1]) << 8 | std::uint32_t (p[2]) << 16 | std::uint32_t (p[3]) << 24;
}

std::uint16_t get16 (const unsigned char* p)
{
    return std::uint16_t (p[0] | p[1] << 8);
}
} // namespace

bool writeFloatWav (const std::string& path, const std::vector<float>& interleaved, int channels, int sampleRate, std::string& error)
{
    const std::uint64_t dataBytes = std::uint64_t (interleaved.size()) * 4;
    // Sizes in the header are 32-bit, and the RIFF size is 50 more than the data, so the limit
    // leaves room for that. Testing the channels here also guards the division below.
    if (channels < 1 || dataBytes > 0xffffff00ull - 64)
    {
        error = "the render is too long for a WAV file";
        return false;
    }
    const auto frames = std::uint32_t (interleaved.size() / size_t (channels));

    std::vector<unsigned char> header;
    putTag (header, "RIFF");
    // Counts everything after this field: "WAVE", then the whole "fmt " and "fact" chunks, then
    // the header and contents of "data". 96000 samples are 384000 bytes and give 384050.
    put32 (header, std::uint32_t (4 + 26 + 12 + 8 + dataBytes));
    putTag (header, "WAVE");
    putTag (header, "fmt ");
    // 16 bytes of basic fields plus the 2-byte extension length, written as 0 below.
    put32 (header, 18);
    put16 (header, kFormatFloat);
    put16 (header, std::uint16_t (channels));
    put32 (header, std::uint32_t (sampleRate));
    put32 (header, std::uint32_t (sampleRate * channels * 4));
    put16 (header, std::uint16_t (channels * 4));
    put16 (header, 32);
    put16 (header, 0);
    putTag (header, "fact");
    put32 (header, 4);
    put32 (header, frames);
    putTag (header, "data");
    put32 (header, std::uint32_t (dataBytes));

    const std::string temporary = path + ".part";
    std::FILE* f = std::fopen (temporary.c_str(), "wb");
    if (f == nullptr)
    {
        error = "can't write " + path + ": " + std::strerror (errno);
        return false;
    }
    std::vector<unsigned char> body (static_cast<size_t> (dataBytes));
    for (size_t i = 0; i < interleaved.size(); ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &interleaved[i], 4);
        for (int k = 0; k < 4; ++k)
            body[4 * i + size_t (k)] = (unsigned char) (bits >> (8 * k));
    }
    const bool written = std::fwrite (header.data(), 1, header.size(), f) == header.size()
                         && std::fwrite (body.data(), 1, body.size(), f) == body.size();
    // Closed in a statement of its own so that it happens after a failed write too. Buffered bytes
    // may only reach the disk here, so its result counts.
    const bool closed = std::fclose (f) == 0;
    if (! written || ! closed || std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        error = "can't write " + path + ": " + std::strerror (errno);
        std::remove (temporary.c_str());
        return false;
    }
    return true;
}

bool readFloatWav (const std::string& path, FloatWav& out)
{
    std::FILE* f = std::fopen (path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), f)) > 0;)
        bytes.insert (bytes.end(), chunk, chunk + n);
    std::fclose (f);

    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (size_t p = 12; p + 8 <= bytes.size();)
    {
        const std::uint32_t size = get32 (&bytes[p + 4]);
        const size_t body = p + 8;
        // Compared with what is left rather than by adding to body, which could overflow where
        // size_t has 32 bits. A chunk cut short by the end of the file is refused.
        if (size > bytes.size() - body)
            return false;
        // The fields read below end at byte 15 of the chunk, hence the minimum of 16.
        if (std::memcmp (&bytes[p], "fmt ", 4) == 0 && size >= 16)
        {
            if (get16 (&bytes[body]) != kFormatFloat || get16 (&bytes[body + 14]) != 32)
                return false;
            out.channels = get16 (&bytes[body + 2]);
            out.sampleRate = int (get32 (&bytes[body + 4]));
            haveFormat = out.channels > 0;
        }
        else if (std::memcmp (&bytes[p], "data", 4) == 0 && haveFormat)
        {
            // Division drops an incomplete sample at the end: 10 bytes give 2 samples.
            out.samples.resize (size / 4);
            std::memcpy (out.samples.data(), &bytes[body], out.samples.size() * 4);
            return true;
        }
        // Chunks start at even offsets, so an odd size is followed by a padding byte: after 5
        // bytes of content, p moves on by 14.
        p = body + size + (size & 1u);
    }
    return false;
}

} // namespace zelto
