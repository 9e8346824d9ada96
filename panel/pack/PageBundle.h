#pragma once

// The panel page compiled into the program: one self-contained HTML document, stored gzipped and
// scrambled (see PageScramble.h) by zelto_pack_page at build time. No JUCE.
//
// Threads: panelPageHtml() may be called from any thread, concurrently; the page is unpacked once.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelto
{

// The page's HTML; empty when the stored bundle cannot be unpacked.
std::string panelPageHtml();

// Descrambles a copy of the bytes with seed and gunzips them. Empty on any zlib error, on bytes
// left over after the gzip stream, or when the result would exceed kPanelPageMaxBytes.
std::string unpackPageBytes(const unsigned char* bytes, std::size_t size, std::uint64_t seed);

inline constexpr std::size_t kPanelPageMaxBytes = std::size_t(16) << 20;

// The stored bundle and the seed it was scrambled with (the build's ZELTO_PAGE_SEED).
extern const unsigned char webui_bin[];
extern const std::size_t webui_bin_size;
extern const std::uint64_t kPanelPageSeed;

} // namespace zelto
