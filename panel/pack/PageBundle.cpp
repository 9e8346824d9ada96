/*
 * Turns the bundle compiled into the program back into HTML: a copy is descrambled, then gunzipped
 * chunk by chunk, and the first result is kept for later calls.
 */
#include "PageBundle.h"

#include "PageScramble.h"

#include <zlib.h>

#include <vector>

namespace zelto
{

const std::uint64_t kPanelPageSeed = ZELTO_PAGE_SEED;

std::string unpackPageBytes(const unsigned char* bytes, std::size_t size, std::uint64_t seed)
{
    // The 32 MiB limit also lets the size fit zlib's avail_in below.
    if (bytes == nullptr || size == 0 || size > 2 * kPanelPageMaxBytes)
        return {};
    std::vector<unsigned char> packed(bytes, bytes + size);
    scramblePageBytes(packed.data(), packed.size(), seed);

    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) // gzip wrapper only
        return {};
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());

    std::string html;
    unsigned char chunk[16384];
    int result = Z_OK;
    while (result == Z_OK)
    {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = sizeof chunk - z.avail_out;
        // Checked before appending, so html never grows past 16 MiB, however far the input would
        // expand.
        if (html.size() + produced > kPanelPageMaxBytes)
        {
            result = Z_MEM_ERROR;
            break;
        }
        html.append(reinterpret_cast<const char*>(chunk), produced);
    }
    // Input cut short ends the loop with Z_BUF_ERROR, not Z_STREAM_END.
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (! whole)
        return {};
    return html;
}

// An empty result from a failed unpack is kept too, without another try.
std::string panelPageHtml()
{
    // Unpacked on first use; the server asks for the page on every request.
    static const std::string html = unpackPageBytes(webui_bin, webui_bin_size, kPanelPageSeed);
    return html;
}

} // namespace zelto
