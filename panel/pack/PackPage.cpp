// zelto_pack_page PAGE_FOLDER SHIM_FILE SEED OUT_CPP
//
// Builds the panel as one self-contained document and writes it as a C++ source holding the bundle:
// index.html with each `<script src="NAME"></script>` and `<link rel="stylesheet" href="NAME">`
// replaced by NAME's content inline, the bridge shim as the first script right after `<head>`, then
// gzip (level 9) and the scramble with SEED. NAME must be a plain file name in the page folder.
// Any problem is reported on standard error, exit status 1, and OUT_CPP is left untouched.

#include "PageScramble.h"

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Failure
{
    std::string message;
};

std::string readFile(const std::string& path, const std::string& what)
{
    std::error_code ignored;
    if (! std::filesystem::is_regular_file(path, ignored))
        throw Failure{ "cannot read " + what + " \"" + path + "\": no such file" };
    std::ifstream in(path, std::ios::binary);
    if (! in)
        throw Failure{ "cannot read " + what + " \"" + path + "\"" };
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw Failure{ "cannot read " + what + " \"" + path + "\"" };
    return text.str();
}

// Only files that sit in the page folder itself may be inlined.
bool plainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool containsNoCase(const std::string& text, const char* needle)
{
    const std::size_t n = std::strlen(needle);
    for (std::size_t i = 0; i + n <= text.size(); ++i)
    {
        std::size_t k = 0;
        while (k < n && std::tolower(static_cast<unsigned char>(text[i + k])) == needle[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

// The inlined text must not end its own element early.
std::string inlineable(const std::string& text, const char* closing, const std::string& name)
{
    if (containsNoCase(text, closing))
        throw Failure{ "\"" + name + "\" contains \"" + closing + "\" and cannot be inlined" };
    return text;
}

std::string inlinePage(const std::string& folder, const std::string& shimPath)
{
    static const std::string headTag = "<head>";
    static const std::string scriptOpen = "<script src=\"";
    static const std::string scriptClose = "\"></script>";
    static const std::string linkOpen = "<link rel=\"stylesheet\" href=\"";
    static const std::string linkClose = "\">";

    const std::string index = readFile(folder + "/index.html", "page file");
    const std::string shim = inlineable(readFile(shimPath, "bridge shim"), "</script", shimPath);

    auto pageFile = [&](std::size_t nameStart, std::size_t nameEnd, const char* closing) {
        const std::string name = index.substr(nameStart, nameEnd - nameStart);
        if (! plainFileName(name))
            throw Failure{ "index.html refers to \"" + name + "\", which is not a file name in the page folder" };
        return inlineable(readFile(folder + "/" + name, "page file"), closing, name);
    };

    std::string out;
    out.reserve(index.size() * 4 + shim.size());
    bool shimPlaced = false;
    std::size_t i = 0;
    while (i < index.size())
    {
        if (! shimPlaced && index.compare(i, headTag.size(), headTag) == 0)
        {
            out += headTag + "<script>" + shim + "</script>";
            i += headTag.size();
            shimPlaced = true;
        }
        else if (index.compare(i, scriptOpen.size(), scriptOpen) == 0)
        {
            const std::size_t start = i + scriptOpen.size();
            const std::size_t end = index.find(scriptClose, start);
            if (end == std::string::npos || index.find_first_of("\"<>", start) < end)
                throw Failure{ "index.html: unterminated <script src=\"...\"></script>" };
            out += "<script>" + pageFile(start, end, "</script") + "</script>";
            i = end + scriptClose.size();
        }
        else if (index.compare(i, linkOpen.size(), linkOpen) == 0)
        {
            const std::size_t start = i + linkOpen.size();
            const std::size_t end = index.find(linkClose, start);
            if (end == std::string::npos || index.find_first_of("\"<>", start) < end)
                throw Failure{ "index.html: unterminated <link rel=\"stylesheet\" href=\"...\">" };
            out += "<style>" + pageFile(start, end, "</style") + "</style>";
            i = end + linkClose.size();
        }
        else
        {
            out += index[i++];
        }
    }
    if (! shimPlaced)
        throw Failure{ "index.html has no <head> to put the bridge shim in" };
    return out;
}

std::vector<unsigned char> gzip(const std::string& text)
{
    if (text.size() > (1u << 30))
        throw Failure{ "page too large" };
    z_stream z{};
    // windowBits 15 + 16: a gzip wrapper. Its header time stays 0, so the same page packs the same.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure{ "zlib: deflateInit2 failed" };
    std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    const std::size_t written = z.total_out;
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        throw Failure{ "zlib: deflate failed" };
    out.resize(written);
    return out;
}

std::uint64_t parseSeed(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0' || errno != 0 || text.find('-') != std::string::npos)
        throw Failure{ "seed \"" + text + "\" is not a 64-bit hex number" };
    if (seed == 0)
        throw Failure{ "seed 0 would leave the bundle unscrambled" };
    return seed;
}

std::string cppSource(const std::vector<unsigned char>& bytes, std::size_t htmlSize)
{
    std::ostringstream out;
    out << "// Generated by zelto_pack_page from the panel page (" << htmlSize << " bytes of HTML). Do not edit.\n"
        << "#include <cstddef>\n\n"
        << "namespace zelto\n{\n"
        << "extern const unsigned char webui_bin[];\n"
        << "extern const std::size_t webui_bin_size;\n\n"
        << "const unsigned char webui_bin[] = {";
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
        out << (i % 20 == 0 ? "\n    " : "") << hex;
    }
    out << "\n};\n"
        << "const std::size_t webui_bin_size = " << bytes.size() << ";\n"
        << "} // namespace zelto\n";
    return out.str();
}

// Written beside the target and renamed over it, so a failed run never leaves half a file.
void writeFile(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (! out)
        {
            std::remove(temp.c_str());
            throw Failure{ "cannot write \"" + temp + "\"" };
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
    {
        std::remove(temp.c_str());
        throw Failure{ "cannot write \"" + path + "\"" };
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: zelto_pack_page PAGE_FOLDER SHIM_FILE SEED_HEX OUT_CPP\n");
        return 1;
    }
    try
    {
        const std::uint64_t seed = parseSeed(argv[3]);
        const std::string html = inlinePage(argv[1], argv[2]);
        std::vector<unsigned char> bytes = gzip(html);
        zelto::scramblePageBytes(bytes.data(), bytes.size(), seed);
        writeFile(argv[4], cppSource(bytes, html.size()));
        return 0;
    }
    catch (const Failure& f)
    {
        std::fprintf(stderr, "zelto_pack_page: %s\n", f.message.c_str());
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "zelto_pack_page: %s\n", e.what());
    }
    return 1;
}
