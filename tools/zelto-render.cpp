// zelto-render: renders the sound engine to a 32-bit float stereo WAV file at 44100 Hz.
//
//   zelto-render [--set ID=VALUE]... [--hit SAMPLE:VOICE:VELOCITY]... [--seconds S] [-o FILE]
//
// Settings are applied in order, then the engine is reset so the effects start settled. With no hits
// it plays every voice once, in voice order. Bad arguments: a message on standard error, exit status 2,
// no file written.

#include "Denormals.h"
#include "DrumEngine.h"
#include "ParameterSet.h"
#include "ParameterText.h"
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace zelto;

constexpr int kExitUsage = 2;
constexpr double kMaxSeconds = 3600.0;
constexpr int kDemoSpacingSamples = 13230; // 0.3 s between the demo's hits
constexpr int kDemoVelocity = 110;
constexpr double kTailSeconds = 2.0;

struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Setting
{
    std::string id, value;
};

struct Hit
{
    long long sample;
    int voice, velocity;
};

struct Options
{
    std::vector<Setting> settings;
    std::vector<Hit> hits;
    double seconds = -1.0;
    std::string output = "zelto-render.wav";
};

const char* const kUsage =
    "usage: zelto-render [--set ID=VALUE]... [--hit SAMPLE:VOICE:VELOCITY]... [--seconds S] [-o FILE]\n"
    "  --set ID=VALUE   an engine parameter by identifier (bd_tune, dly_time ...) with its raw value\n"
    "                   (0 .. 127, a choice index, a choice name such as 1/16, or \"default\"),\n"
    "                   or dly_bpm=TEMPO; applied in order before the engine is reset\n"
    "  --hit S:V:VEL    a hit at sample S (44100 per second) on voice V (bd sd rs hh cy ma cl hb lb lc\n"
    "                   cb tb gu mb) with velocity 1 .. 127; without hits every voice plays once\n"
    "  --seconds S      length of the file (default: 2 s after the last hit)\n"
    "  -o FILE          output file (default zelto-render.wav)\n";

bool parseWhole (const std::string& text, long long& out)
{
    if (text.empty() || text.size() > 15)
        return false;
    long long v = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool equalsIgnoringCase (const std::string& a, const std::string& b)
{
    return a.size() == b.size()
           && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return std::tolower (x) == std::tolower (y); });
}

// Checks one --set and brings its value into the engine's text form.
Setting checkSetting (const std::string& arg)
{
    const auto eq = arg.find ('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError ("--set needs ID=VALUE, got '" + arg + "'");
    Setting s { arg.substr (0, eq), arg.substr (eq + 1) };

    double number = 0.0;
    if (s.id == "dly_bpm")
    {
        if (! parseDecimal (s.value.c_str(), number) || number <= 20.0 || number > 999.0)
            throw UsageError ("dly_bpm must be a tempo above 20 and at most 999, got '" + s.value + "'");
        return s;
    }

    const int index = definitionIndex (s.id.c_str());
    if (index < 0)
        throw UsageError ("unknown parameter '" + s.id + "'");
    const ParameterDef& def = parameterDefinitions()[size_t (index)];
    if (s.value == "default")
        return s;

    if (def.kind == ParamKind::Choice)
        for (size_t i = 0; i < def.options.size(); ++i)
            if (equalsIgnoringCase (def.options[i], s.value))
                return { s.id, std::to_string (i) };

    const int top = def.kind == ParamKind::Int ? kRawMax : int (def.options.size()) - 1;
    if (! parseDecimal (s.value.c_str(), number) || roundRawValue (number) < 0 || roundRawValue (number) > top)
    {
        std::string range = "0 .. " + std::to_string (top);
        if (def.kind == ParamKind::Choice)
        {
            range += " or one of";
            for (const auto& o : def.options)
                range += " " + o;
        }
        throw UsageError ("bad value '" + s.value + "' for " + s.id + " (expected " + range + ")");
    }
    return s;
}

Hit checkHit (const std::string& arg)
{
    const auto a = arg.find (':');
    const auto b = a == std::string::npos ? a : arg.find (':', a + 1);
    if (b == std::string::npos || arg.find (':', b + 1) != std::string::npos)
        throw UsageError ("--hit needs SAMPLE:VOICE:VELOCITY, got '" + arg + "'");
    Hit hit {};
    long long velocity = 0;
    if (! parseWhole (arg.substr (0, a), hit.sample))
        throw UsageError ("bad sample position in --hit '" + arg + "'");
    hit.voice = voiceIndexForId (arg.substr (a + 1, b - a - 1).c_str());
    if (hit.voice < 0)
        throw UsageError ("unknown voice '" + arg.substr (a + 1, b - a - 1) + "' in --hit (voices: bd sd rs hh cy ma cl hb lb lc cb tb gu mb)");
    if (! parseWhole (arg.substr (b + 1), velocity) || velocity < 1 || velocity > 127)
        throw UsageError ("velocity must be 1 .. 127 in --hit '" + arg + "'");
    hit.velocity = int (velocity);
    return hit;
}

Options parseArguments (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError (arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--set")
            o.settings.push_back (checkSetting (next()));
        else if (arg == "--hit")
            o.hits.push_back (checkHit (next()));
        else if (arg == "--seconds")
        {
            const std::string text = next();
            if (! parseDecimal (text.c_str(), o.seconds) || o.seconds <= 0.0 || o.seconds > kMaxSeconds)
                throw UsageError ("--seconds must be above 0 and at most 3600, got '" + text + "'");
        }
        else if (arg == "-o")
            o.output = next();
        else
            throw UsageError ("unknown argument '" + arg + "'");
    }
    if (o.output.empty())
        throw UsageError ("-o needs a file name");

    if (o.hits.empty())
        for (int v = 0; v < kVoiceCount; ++v)
            o.hits.push_back ({ (long long) v * kDemoSpacingSamples, v, kDemoVelocity });

    std::stable_sort (o.hits.begin(), o.hits.end(), [] (const Hit& x, const Hit& y) { return x.sample < y.sample; });
    if (o.seconds < 0.0)
        o.seconds = double (o.hits.back().sample) / kEngineRate + kTailSeconds;
    const long long frames = std::llround (o.seconds * kEngineRate);
    if (o.hits.back().sample >= frames)
        throw UsageError ("a hit at sample " + std::to_string (o.hits.back().sample) + " lies past the end of the render ("
                          + std::to_string (frames) + " samples)");
    return o;
}

std::vector<float> render (const Options& o)
{
    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    for (const auto& s : o.settings)
        engine->setParameter (s.id.c_str(), s.value.c_str());
    engine->reset();

    const long long frames = std::llround (o.seconds * kEngineRate);
    std::vector<float> interleaved (size_t (frames) * 2);
    std::vector<float> left (static_cast<size_t> (frames)), right (static_cast<size_t> (frames));
    long long position = 0;
    auto renderTo = [&] (long long end) {
        if (end > position)
            engine->renderStereo (left.data() + position, right.data() + position, int (end - position));
        position = std::max (position, end);
    };
    for (const auto& hit : o.hits)
    {
        renderTo (hit.sample);
        engine->trigger (hit.voice, hit.velocity, 1.0f);
    }
    renderTo (frames);

    for (size_t i = 0; i < size_t (frames); ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    return interleaved;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && (std::strcmp (argv[1], "-h") == 0 || std::strcmp (argv[1], "--help") == 0))
    {
        std::fputs (kUsage, stdout);
        return 0;
    }

    Options options;
    try
    {
        options = parseArguments (argc, argv);
    }
    catch (const UsageError& e)
    {
        std::fprintf (stderr, "zelto-render: %s\n%s", e.what(), kUsage);
        return kExitUsage;
    }

    const auto samples = render (options);
    std::string error;
    if (! zelto::writeFloatWav (options.output, samples, 2, kEngineRate, error))
    {
        std::fprintf (stderr, "zelto-render: %s\n", error.c_str());
        return 1;
    }
    std::printf ("zelto-render: wrote %s (%.3f s, %zu hits)\n", options.output.c_str(), options.seconds, options.hits.size());
    return 0;
}
