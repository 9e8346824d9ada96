// The panel bundle: the scramble, the packing tool run on page folders of the test's own, and the
// bundle compiled into the program.

#include "PageBundle.h"
#include "PageScramble.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using namespace zelto;

namespace
{

// A file that cannot be opened yields an empty string, not an error, so callers that need the text
// must check for emptiness themselves. Binary mode keeps the bytes exactly as stored.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of its statement, so the text is on disk before a
// packing run starts. An existing file is replaced, which lets one test rewrite index.html case
// after case.
void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<unsigned char> gzipped(const std::string& text)
{
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own wrapper.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // The buffer must hold the whole stream, because deflate is called just once with Z_FINISH and
    // has to reach Z_STREAM_END in that call.
    std::vector<unsigned char> out(deflateBound(&z, uLong(text.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Unused buffer bytes have to go: they would count as data after the end of the stream, which
    // unpacking is expected to refuse.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Compresses first and scrambles second, the reverse of the order in which unpacking has to undo
// them.
std::vector<unsigned char> packed(const std::string& text, std::uint64_t seed)
{
    auto bytes = gzipped(text);
    scramblePageBytes(bytes.data(), bytes.size(), seed);
    return bytes;
}

// The bytes of the webui_bin array in a source written by the tool; checks its stated size too.
std::vector<unsigned char> bytesOfGeneratedSource(const std::string& source)
{
    // Stays empty when the array is not found, so callers check for that before they unpack.
    std::vector<unsigned char> bytes;
    const auto open = source.find("webui_bin[] = {");
    const auto close = source.find("};", open);
    if (open == std::string::npos || close == std::string::npos)
        return bytes;
    const std::string body = source.substr(open, close - open);
    const std::regex hexByte("0x([0-9a-f]{2})");
    // Searching only the array's body keeps hex numbers elsewhere in the source out of the result.
    // Each match gives one byte: 0x1f becomes 31.
    for (auto it = std::sregex_iterator(body.begin(), body.end(), hexByte); it != std::sregex_iterator(); ++it)
        bytes.push_back(static_cast<unsigned char>(std::stoi((*it)[1].str(), nullptr, 16)));
    // Also catches array entries in a form the pattern does not match, since the stated size would
    // then exceed the number of bytes collected.
    EXPECT_NE(source.find("webui_bin_size = " + std::to_string(bytes.size()) + ";"), std::string::npos);
    return bytes;
}

// A scratch page folder, removed afterwards.
class PackTool : public ::testing::Test
{
protected:
    fs::path dir;
    fs::path page;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zelto-pack-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string's own buffer, so pattern holds the
        // real folder name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        page = dir / "page";
        fs::create_directories(page);
        writeText(dir / "shim.js", "var shim = 1;");
        // Exists, but beside the page folder: a refusal of ../x.js is then about where the file
        // lies, not about it being absent.
        writeText(dir / "x.js", "var outside = 1;");
    }

    void TearDown() override
    {
        // With an error code passed in, a failed removal is ignored instead of throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    struct Run
    {
        // The tool's exit code, or -1 when it did not exit normally, for example when a signal
        // ended it.
        int status;
        std::string errors;
        std::string source; // empty when no output was written
    };

    Run pack(const std::string& seed = "0x0123456789ABCDEF")
    {
        const fs::path out = dir / "out.cpp";
        const fs::path err = dir / "stderr.txt";
        // A source left by an earlier run in the same test would otherwise be taken for the output
        // of this one.
        fs::remove(out);
        const std::string command = std::string("'") + ZELTO_PACK_TOOL + "' '" + page.string() + "' '"
                                    + (dir / "shim.js").string() + "' '" + seed + "' '" + out.string() + "' 2> '"
                                    + err.string() + "'";
        // system returns a wait status, not the exit code itself, so it has to be decoded with the
        // macros below.
        const int raw = std::system(command.c_str());
        Run run{ WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(err), {} };
        if (fs::exists(out))
            run.source = readText(out);
        return run;
    }
};

} // namespace

TEST(PageScramble, KeystreamMatchesXorshift64StarTopBytes)
{
    // Expected bytes computed once with Python's arbitrary-precision integers, masking to 64 bits:
    //   s ^= s << 13; s ^= s >> 7; s ^= s << 17; byte = ((s * 0x2545F4914F6CDD1D) mod 2**64) >> 56
    struct Case
    {
        std::uint64_t seed;
        unsigned char first[8];
    };
    const Case cases[] = {
        { 1, { 0xba, 0x02, 0xfe, 0xe1, 0xb2, 0xc7, 0x4c, 0xcd } },
        { 0x0123456789ABCDEFULL, { 0x52, 0x82, 0x3c, 0x9d, 0xb8, 0xbf, 0xdc, 0x98 } },
        { 0x6D2B79F5C3A1E847ULL, { 0x98, 0x4f, 0xa1, 0x0a, 0xe8, 0x9a, 0xd5, 0xab } },
    };
    for (const auto& c : cases)
    {
        unsigned char zeros[8] = {};
        // XOR with zero leaves the keystream itself in the buffer. For seed 1 the state goes
        // 0x2001, 0x2041, 0x40822041, and the top byte of its product with the multiplier is 0xba,
        // the first byte expected above.
        scramblePageBytes(zeros, sizeof zeros, c.seed);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(zeros[i], c.first[i]) << "seed " << std::hex << c.seed << " byte " << std::dec << i;
    }

    // Far into the stream: the state carries across bytes (same Python computation, byte 1000).
    std::vector<unsigned char> zeros(1000, 0);
    scramblePageBytes(zeros.data(), zeros.size(), 1);
    EXPECT_EQ(zeros[999], 0xd8);
}

TEST(PageScramble, TwiceWithTheSameSeedIsIdentityAndDifferentSeedsDiffer)
{
    // The factor 131 is odd, so the pattern passes through all 256 byte values before it repeats.
    // The length is not a multiple of eight, which also covers a tail shorter than a word.
    std::vector<unsigned char> original(4099);
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<unsigned char>(i * 131 + 7);

    auto once = original;
    scramblePageBytes(once.data(), once.size(), 0x6D2B79F5C3A1E847ULL);
    EXPECT_NE(once, original);
    // The scramble is an XOR with a stream that depends only on the seed, so a second pass cancels
    // the first.
    auto twice = once;
    scramblePageBytes(twice.data(), twice.size(), 0x6D2B79F5C3A1E847ULL);
    EXPECT_EQ(twice, original);

    auto other = original;
    // This seed differs from the one above in its lowest bit alone.
    scramblePageBytes(other.data(), other.size(), 0x6D2B79F5C3A1E846ULL);
    EXPECT_NE(other, once);
}

TEST(PageUnpack, RoundTripsAndRefusesEverythingElse)
{
    const std::string html = "<!DOCTYPE html><html><head><title>t</title></head><body>hello</body></html>";
    const std::uint64_t seed = 0x1122334455667788ULL;
    const auto good = packed(html, seed);
    EXPECT_EQ(unpackPageBytes(good.data(), good.size(), seed), html);

    EXPECT_EQ(unpackPageBytes(good.data(), good.size(), seed ^ 1), "") << "wrong seed";
    // A state of zero stays zero through the shift and XOR steps, so its keystream is all zeros
    // and the bytes remain scrambled.
    EXPECT_EQ(unpackPageBytes(good.data(), good.size(), 0), "") << "no descrambling";
    EXPECT_EQ(unpackPageBytes(nullptr, 0, seed), "");
    EXPECT_EQ(unpackPageBytes(good.data(), 0, seed), "");
    // The cuts fall inside the ten-byte gzip header, right after it, in the middle, and one byte
    // before the end of the trailer, where the page data is complete but the length field is not.
    for (std::size_t cut : { std::size_t(1), std::size_t(10), good.size() / 2, good.size() - 1 })
        EXPECT_EQ(unpackPageBytes(good.data(), cut, seed), "") << "truncated to " << cut;

    auto trailing = good;
    trailing.push_back(0x55);
    EXPECT_EQ(unpackPageBytes(trailing.data(), trailing.size(), seed), "") << "bytes after the stream";

    // Descrambling is not skipped for input that is already gzip: the XOR turns its valid header
    // into noise.
    auto plainGzip = gzipped(html);
    EXPECT_EQ(unpackPageBytes(plainGzip.data(), plainGzip.size(), seed), "") << "unscrambled input";
}

TEST(PageUnpack, GivesUpBeyondSixteenMebibytes)
{
    // Runs of one letter compress a thousandfold: the bound is what stops such a bundle.
    const std::uint64_t seed = 99;
    // The limit is inclusive: a page of exactly this size unpacks whole, and one more letter gives
    // an empty result rather than a shortened page.
    const std::string atLimit(kPanelPageMaxBytes, 'a');
    const auto fits = packed(atLimit, seed);
    EXPECT_EQ(unpackPageBytes(fits.data(), fits.size(), seed).size(), kPanelPageMaxBytes);

    const auto over = packed(atLimit + "a", seed);
    EXPECT_EQ(unpackPageBytes(over.data(), over.size(), seed), "");
}

TEST_F(PackTool, InlinesScriptsAndStylesAndPutsTheShimFirst)
{
    // The #top link must come through untouched, as only the style sheet link and the script
    // sources are replaced. The newline after the head tag also stays, now behind the inserted
    // shim.
    writeText(page / "index.html",
              "<!DOCTYPE html>\n<html style=\"background:#0B0B0C\">\n<head>\n<title>T</title>\n"
              "<link rel=\"stylesheet\" href=\"s.css\">\n</head>\n<body><a href=\"#top\">top</a>\n"
              "<script src=\"a.js\"></script>\n<script src=\"b.js\"></script>\n</body></html>\n");
    writeText(page / "s.css", "body { color: #EFE6D2 }");
    writeText(page / "a.js", "var a = '<b>';");
    writeText(page / "b.js", "var b = 2;");

    const auto run = pack("0x0123456789ABCDEF");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const auto bytes = bytesOfGeneratedSource(run.source);
    ASSERT_FALSE(bytes.empty());

    EXPECT_EQ(unpackPageBytes(bytes.data(), bytes.size(), 0x0123456789ABCDEFULL),
              "<!DOCTYPE html>\n<html style=\"background:#0B0B0C\">\n<head><script>var shim = 1;</script>\n"
              "<title>T</title>\n<style>body { color: #EFE6D2 }</style>\n</head>\n<body><a href=\"#top\">top</a>\n"
              "<script>var a = '<b>';</script>\n<script>var b = 2;</script>\n</body></html>\n");
    EXPECT_EQ(unpackPageBytes(bytes.data(), bytes.size(), 0x0123456789ABCDEEULL), "");

    // The same page packs to the same bytes (nothing time-dependent in the gzip header).
    EXPECT_EQ(pack("0x0123456789ABCDEF").source, run.source);
}

TEST_F(PackTool, RefusesFilesOutsideThePageFolderAndBrokenPages)
{
    struct Case
    {
        const char* what;
        std::string index;
        std::string seed;
        // For the absolute path only the file name is looked for, because the folder differs from
        // run to run.
        std::string named; // must appear in the message
    };
    // This page has nothing to inline, so in the two seed cases only the seed can be the reason
    // for refusal.
    const std::string head = "<html><head></head><body>";
    const Case cases[] = {
        { "script from the parent folder", head + "<script src=\"../x.js\"></script>", "0x1", "../x.js" },
        { "style sheet from the parent folder", head + "<link rel=\"stylesheet\" href=\"../x.js\">", "0x1", "../x.js" },
        { "script in a sub-folder", head + "<script src=\"sub/x.js\"></script>", "0x1", "sub/x.js" },
        { "absolute path", head + "<script src=\"" + (dir / "x.js").string() + "\"></script>", "0x1", "x.js" },
        { "missing script", head + "<script src=\"gone.js\"></script>", "0x1", "gone.js" },
        { "missing style sheet", head + "<link rel=\"stylesheet\" href=\"gone.css\">", "0x1", "gone.css" },
        { "script that closes its own element", head + "<script src=\"closes.js\"></script>", "0x1", "closes.js" },
        { "no head", "<html><body><script src=\"ok.js\"></script>", "0x1", "<head>" },
        { "seed zero", head, "0x0", "seed" },
        { "seed not hex", head, "0xZZ", "seed" },
    };
    writeText(page / "ok.js", "var ok = 1;");
    // HTML matches end tags without regard to case, so once inlined this string would end the
    // script element early.
    writeText(page / "closes.js", "document.write('</SCRIPT>');");
    fs::create_directories(page / "sub");
    // The file is really there, so the refusal comes from the sub-folder in its path.
    writeText(page / "sub" / "x.js", "var sub = 1;");

    for (const auto& c : cases)
    {
        writeText(page / "index.html", c.index);
        const auto run = pack(c.seed);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.errors.find(c.named), std::string::npos) << c.what << ": " << run.errors;
        EXPECT_EQ(run.source, "") << c.what << ": no output on failure";
    }

    fs::remove(page / "index.html");
    const auto run = pack();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("index.html"), std::string::npos) << run.errors;
}

TEST(PageBundle, TheCompiledPageIsOneSelfContainedDocumentWithTheShimFirst)
{
    const std::string html = panelPageHtml();
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(html, unpackPageBytes(webui_bin, webui_bin_size, kPanelPageSeed));
    EXPECT_EQ(panelPageHtml(), html) << "the cached copy is handed out unchanged";

    const fs::path source = ZELTO_SOURCE_DIR;
    const std::string shim = readText(source / "panel/shim/juce-bridge.js");
    const std::string wrapper = readText(source / "panel/page/juce.js");
    const std::string page = readText(source / "panel/page/page.js");
    const std::string style = readText(source / "panel/page/page.css");
    // Guards against a wrong source path: an unreadable shim would read as empty, and the search
    // below would look for an empty script element.
    ASSERT_FALSE(shim.empty());

    const auto shimAt = html.find("<head><script>" + shim + "</script>");
    const auto wrapperAt = html.find("<script>" + wrapper + "</script>");
    const auto pageAt = html.find("<script>" + page + "</script>");
    ASSERT_NE(shimAt, std::string::npos);
    ASSERT_NE(wrapperAt, std::string::npos);
    ASSERT_NE(pageAt, std::string::npos);
    EXPECT_LT(shimAt, wrapperAt);
    EXPECT_LT(wrapperAt, pageAt);
    EXPECT_NE(html.find("<style>" + style + "</style>"), std::string::npos);
    // The opening head tag is six characters long, so the first script tag in the document has to
    // be the shim's own.
    EXPECT_EQ(html.find("<script>"), shimAt + 6) << "no script runs before the shim";

    std::smatch external;
    // a data: URL (the empty icon that spares the browser a request) is part of the document
    EXPECT_FALSE(std::regex_search(html, external,
        std::regex(R"((^|[\s"'])(src|href)\s*=(?!\s*["']?data:))", std::regex::icase)))
        << "external reference: " << external.str();

    // The names are searched with their double quotes, so a longer name that merely contains one
    // of them does not count.
    for (const char* name : { "panelNote", "getState", "viewState", "setParam", "gesture", "seqLane", "seqMutes",
                              "seqSolos", "seqBpm", "seqSwing", "seqAccent", "seqEnabled", "fillPress", "fillEvery",
                              "rhythmLanes", "seqAnchor", "transport", "voiceWave", "appAction", "webKeys", "kits",
                              "exchange", "dragMidi", "update", "audition" })
        EXPECT_NE(html.find('"' + std::string(name) + '"'), std::string::npos) << name;

    EXPECT_NE(html.find("<title>Zelto</title>"), std::string::npos);
    EXPECT_NE(html.find("<html lang=\"en\" style=\"background:#0B0B0C"), std::string::npos)
        << "dark from the first frame, before any style sheet";
}

TEST(PageBundle, DamagedOrWronglySeededBundleGivesNothing)
{
    const std::vector<unsigned char> stored(webui_bin, webui_bin + webui_bin_size);
    // Shows that the untouched copy unpacks, so the empty results below come from the changed seed
    // or byte.
    ASSERT_FALSE(unpackPageBytes(stored.data(), stored.size(), kPanelPageSeed).empty());

    for (std::uint64_t seed : { kPanelPageSeed ^ 1, kPanelPageSeed + 1, ~kPanelPageSeed, std::uint64_t(0) })
        EXPECT_EQ(unpackPageBytes(stored.data(), stored.size(), seed), "") << std::hex << seed;

    // These positions hit the gzip magic, the header flags, the compressed data twice, the last
    // checksum byte and the last length byte: the trailer is four bytes of checksum, then four of
    // length.
    for (std::size_t at : { std::size_t(0), std::size_t(3), stored.size() / 3, stored.size() / 2, stored.size() - 5,
                            stored.size() - 1 })
    {
        auto damaged = stored;
        // Flipping a bit of a scrambled byte flips the same bit after descrambling, so the first
        // byte 0x1f arrives as 0x3f.
        damaged[at] ^= 0x20;
        EXPECT_EQ(unpackPageBytes(damaged.data(), damaged.size(), kPanelPageSeed), "") << "byte " << at;
    }
}
