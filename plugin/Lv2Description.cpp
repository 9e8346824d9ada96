// Corrects the plug-in description that JUCE's LV2 helper writes into the bundle, in place:
// - a scale point's value is the parameter's own value (a choice index, an integer, 0 or 1), on the
//   scale of its lv2:minimum and lv2:maximum, not its normalised position between them;
// - the audio outputs are named after what they carry: "Main L", "Main R", then each voice's pair
//   ("Bass Drum L", "Bass Drum R" …), in bus order;
// - an empty e-mail address is left out (as <> it would name the description file itself).
// Run by the build after the helper, on the Zelto_LV2 target: zelto_lv2_description BUNDLE_FOLDER

#include "Voices.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using zelto::kVoiceCount;

constexpr int kOutputBuses = 1 + kVoiceCount;
constexpr const char* kGeneratedOutputName = "Audio Out ";
constexpr const char* kOutputGroup = "pg:group plug:output_group_";
constexpr const char* kLeftDesignation = "port-groups#left>";
constexpr const char* kRightDesignation = "port-groups#right>";

bool readNumber (const std::string& text, double& out)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    const auto result = std::from_chars (begin, end, out);
    return result.ec == std::errc();
}

// The number after `key` on a line ("\tlv2:minimum 0 ;"), if the line holds that key.
bool numberAfter (const std::string& line, const std::string& key, double& out)
{
    const auto at = line.find (key);
    return at != std::string::npos && readNumber (line.substr (at + key.size()), out);
}

std::string integerText (double value)
{
    char text[32];
    const auto result = std::to_chars (text, text + sizeof (text), std::llround (value));
    return std::string (text, result.ptr);
}

std::string outputName (int bus, bool left)
{
    const std::string base = bus == 0 ? "Main" : zelto::voiceName (bus - 1);
    return base + (left ? " L" : " R");
}

struct Fixer
{
    std::vector<std::string> lines;
    int scalePoints = 0, outputs = 0;
    std::string error;

    // Scale points sit after their parameter's minimum and maximum, inside the same statement.
    void fixScalePoints()
    {
        double minimum = 0.0, maximum = 1.0;
        for (auto& line : lines)
        {
            if (line.rfind ("plug:", 0) == 0)
                minimum = 0.0, maximum = 1.0;
            numberAfter (line, "lv2:minimum", minimum);
            numberAfter (line, "lv2:maximum", maximum);
            const std::string key = "rdf:value ";
            const auto at = line.find (key);
            double position = 0.0;
            if (at == std::string::npos || ! readNumber (line.substr (at + key.size()), position))
                continue;
            // every scaled parameter of this plug-in steps by whole numbers
            line = line.substr (0, at + key.size()) + integerText (minimum + position * (maximum - minimum)) + " ;";
            ++scalePoints;
        }
    }

    // Each generated output port names itself "Audio Out N"; its group and side follow in the same port.
    void nameOutputs()
    {
        for (size_t i = 0; i < lines.size(); ++i)
        {
            auto& line = lines[i];
            const auto at = line.find (std::string ("lv2:name \"") + kGeneratedOutputName);
            if (at == std::string::npos)
                continue;
            int bus = -1;
            bool left = false, right = false;
            for (size_t j = i + 1; j < lines.size() && lines[j].find (']') == std::string::npos; ++j)
            {
                const auto group = lines[j].find (kOutputGroup);
                if (group != std::string::npos)
                    bus = std::atoi (lines[j].c_str() + group + std::string (kOutputGroup).size()) - 1;
                left = left || lines[j].find (kLeftDesignation) != std::string::npos;
                right = right || lines[j].find (kRightDesignation) != std::string::npos;
            }
            if (bus < 0 || bus >= kOutputBuses || left == right)
            {
                error = "an output port without a known bus and side: " + line;
                return;
            }
            line = line.substr (0, at) + "lv2:name \"" + outputName (bus, left) + "\" ;";
            ++outputs;
        }
    }

    void dropEmptyMailbox()
    {
        std::vector<std::string> kept;
        for (auto& line : lines)
            if (line.find ("foaf:mbox <>") == std::string::npos)
                kept.push_back (std::move (line));
        lines.swap (kept);
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zelto_lv2_description BUNDLE_FOLDER\n");
        return 2;
    }
    const std::string path = std::string (argv[1]) + "/dsp.ttl";
    Fixer fixer;
    {
        std::ifstream in (path);
        if (! in)
        {
            std::fprintf (stderr, "zelto_lv2_description: can't read %s\n", path.c_str());
            return 1;
        }
        for (std::string line; std::getline (in, line);)
            fixer.lines.push_back (line);
    }

    // the helper writes the file afresh on every build; one already corrected stays as it is
    bool generated = false;
    for (const auto& line : fixer.lines)
        generated = generated || line.find (std::string ("lv2:name \"") + kGeneratedOutputName) != std::string::npos;
    if (! generated)
        return 0;

    fixer.fixScalePoints();
    fixer.nameOutputs();
    fixer.dropEmptyMailbox();
    if (fixer.error.empty() && fixer.outputs != 2 * kOutputBuses)
        fixer.error = "expected " + std::to_string (2 * kOutputBuses) + " audio outputs, found " + std::to_string (fixer.outputs);
    if (fixer.error.empty() && fixer.scalePoints == 0)
        fixer.error = "no scale points found";
    if (! fixer.error.empty())
    {
        std::fprintf (stderr, "zelto_lv2_description: %s in %s\n", fixer.error.c_str(), path.c_str());
        return 1;
    }

    std::ostringstream text;
    for (const auto& line : fixer.lines)
        text << line << '\n';
    std::ofstream out (path, std::ios::trunc);
    out << text.str();
    return out ? 0 : 1;
}
