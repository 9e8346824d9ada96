// zelto-render: renders Zelto to a 32-bit float stereo WAV file.
//
// Loop renders (any of --bars, --preset, --style, --style2, --variation, --kit, --bpm, --rate, --midi):
//
//   zelto-render [--preset FILE | --style NAME [--style2 NAME] [--variation A|B]] [--kit NAME|FILE.kit]
//                [--bars N] [--bpm BPM] [--rate HZ] [--midi FILE] [-o FILE | --stems FOLDER]
//
// a seamless loop of 1 to 16 bars, made exactly as the panel's "Export loop" makes it: a render copy
// of the processor plays the pattern, its effect tails are folded onto the start (LoopRender.h).
// With --stems, from the same single render: the whole mix, and each voice that sounds on its own as
// the plug-in's separate output for it plays it.
//
// Hits on the bare sound engine, at 44100 Hz:
//
//   zelto-render [--set ID=VALUE]... [--hit SAMPLE:VOICE:VELOCITY]... [--seconds S] [-o FILE]
//
// Settings are applied in order, then the engine is reset so the effects start settled. With no hits
// it plays every voice once, in voice order.
//
// Bad arguments, names or files, and files that can't be read or written: a message on standard
// error, exit status 2, no file written. A run writes all of its files or none.

#include "Denormals.h"
#include "DrumEngine.h"
#include "KitFiles.h"
#include "LoopRender.h"
#include "LoopSetup.h"
#include "MidiPatternFile.h"
#include "ParameterSet.h"
#include "ParameterText.h"
#include "ToolFiles.h"

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace zelto;

// Exit status 2 covers bad arguments, names and files, and is the default of fail(). Status 1 is
// passed explicitly where the render or the MIDI data could not be made although the request was
// accepted.
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
// Bounds both a length given with --seconds and one derived from the last hit. The messages in
// parseArguments spell out 3600, so they have to change with it.
constexpr double kMaxSeconds = 3600.0;
// Sets the size of the working buffers, not the timing of hits: renderHits cuts a block wherever a
// hit falls inside it.
constexpr int kHitBlockFrames = 4096;
constexpr int kDemoSpacingSamples = 13230; // 0.3 s between the demo's hits
constexpr int kDemoVelocity = 110;
// Added after the last hit when --seconds is absent, so that its sound and effects can ring out.
constexpr double kTailSeconds = 2.0;

// Thrown while the arguments are parsed and caught in main, which prints the message followed by
// the usage text. Later failures go through fail() instead and print the message alone.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Both parts stay text because the engine's setParameter takes text. After checkSetting the value
// is a number as typed, a choice index in digits, or the word "default".
struct Setting
{
    std::string id, value;
};

// The sample counts from the start of the file at the engine's rate. Voice and velocity have been
// range-checked by checkHit, or come from the demo loop.
struct Hit
{
    long long sample;
    int voice, velocity;
};

// An empty string means the option was not given. That is reliable because parseArguments rejects
// an empty value for these options.
struct LoopOptions
{
    bool wanted = false; // any loop option given
    int bars = 1;
    std::string preset;
    std::string style, style2, variation, kit, midi, stems;
    // Zero can stand for "not given" because parseArguments refuses a tempo below 30.
    double bpm = 0.0;  // 0: the preset's tempo, or 120
    int rate = 44100;
};

struct Options
{
    std::vector<Setting> settings;
    std::vector<Hit> hits;
    // Negative means not given. parseArguments relies on this twice: to reject --seconds beside
    // loop options, and to derive a length from the last hit.
    double seconds = -1.0;
    std::string output; // default: zelto-render.wav, or the loop's own name
    LoopOptions loop;
};

// The limits, defaults and names here are plain text, so a change to the constants or tables
// behind them must be repeated by hand.
const char* const kUsage =
    "usage: zelto-render [--preset FILE | --style NAME [--style2 NAME] [--variation A|B]] [--kit NAME|FILE.kit]\n"
    "                    [--bars N] [--bpm BPM] [--rate HZ] [--midi FILE] [-o FILE | --stems FOLDER]\n"
    "       zelto-render [--set ID=VALUE]... [--hit SAMPLE:VOICE:VELOCITY]... [--seconds S] [-o FILE]\n"
    "Loop renders: a seamless loop with the effect tails folded onto its start.\n"
    "  --preset FILE    a preset file (.zeltopreset): its sound and pattern\n"
    "  --style NAME     a preset rhythm: Waltz Shufl SloRck Swing FoxTng Boogie Enka Bossa Samba MamCha\n"
    "                   BegRhu Rock1 Rock2 Rock3 Rock4 Disco1 Disco2 (default Rock1 without --preset)\n"
    "  --style2 NAME    a second rhythm layered on the first, or Off\n"
    "  --variation A|B  the rhythm's variation (default A)\n"
    "  --kit NAME       a factory kit (Factory Zelto, Dry Room, Tape Disco, Bossa Night, Iron Rhythm)\n"
    "                   or a kit file ending in .kit\n"
    "  --bars N         loop length, 1 .. 16 bars of 4/4 (default 1)\n"
    "  --bpm BPM        tempo, 30 .. 300 (default: the preset's, else 120)\n"
    "  --rate HZ        sample rate of the file, 8000 .. 192000 (default 44100)\n"
    "  --midi FILE      also write the pattern as a MIDI file (for a style, its step-lane version)\n"
    "  -o FILE          output file (default: \"Zelto loop 4 bars 120 BPM.wav\" and so on)\n"
    "  --stems FOLDER   instead, the stems into FOLDER (made when missing): the whole mix as\n"
    "                   \"00 Main.wav\", then \"01 Bass Drum.wav\" ... for each voice that sounds, as\n"
    "                   its separate output plays it; files of the same names are replaced, and\n"
    "                   an earlier export's stems of voices that are silent now are removed\n"
    "Hits on the bare sound engine at 44100 Hz:\n"
    "  --set ID=VALUE   an engine parameter by identifier (bd_tune, dly_time ...) with its raw value\n"
    "                   (0 .. 127, a choice index, a choice name such as 1/16, or \"default\"),\n"
    "                   or dly_bpm=TEMPO; applied in order before the engine is reset\n"
    "  --hit S:V:VEL    a hit at sample S (44100 per second) on voice V (bd sd rs hh cy ma cl hb lb lc\n"
    "                   cb tb gu mb) with velocity 1 .. 127; without hits every voice plays once\n"
    "  --seconds S      length of the file (default: 2 s after the last hit)\n"
    "  -o FILE          output file (default zelto-render.wav)\n";

// The --rate message and the usage text repeat these two limits in words.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;

// Accepts digits alone: no sign, space or decimal point. On failure out is left untouched.
bool parseWhole (const std::string& text, long long& out)
{
    // Fifteen digits give at most 999999999999999, which fits a long long, so the sum below can't
    // overflow and needs no check of its own.
    if (text.empty() || text.size() > 15)
        return false;
    long long v = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        // "120" builds up as 1, then 12, then 120.
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool equalsIgnoringCase (const std::string& a, const std::string& b)
{
    // The sizes are compared first because this form of std::equal takes no end for b and would
    // read past a shorter one.
    return a.size() == b.size()
           && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return std::tolower (x) == std::tolower (y); });
}

// Checks one --set and brings its value into the engine's text form.
Setting checkSetting (const std::string& arg)
{
    const auto eq = arg.find ('=');
    // The split is at the first '=', so a later one would belong to the value. An empty identifier
    // is refused here, while an empty value goes on to the checks below.
    if (eq == std::string::npos || eq == 0)
        throw UsageError ("--set needs ID=VALUE, got '" + arg + "'");
    Setting s { arg.substr (0, eq), arg.substr (eq + 1) };

    double number = 0.0;
    // Handled before the table lookup, with its own range: exactly 20 is refused, 999 is accepted.
    // The text is passed on as typed.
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
    // Let through without a range check, for the engine to resolve.
    if (s.value == "default")
        return s;

    // Names are tried before numbers, so an option whose name looks like a number is matched by
    // name. A match is replaced by its index: if "1/16" were the third option, the value would
    // become "2".
    if (def.kind == ParamKind::Choice)
        for (size_t i = 0; i < def.options.size(); ++i)
            if (equalsIgnoringCase (def.options[i], s.value))
                return { s.id, std::to_string (i) };

    // The highest value allowed: kRawMax for an Int, otherwise the last option's index, so four
    // options accept 0 to 3.
    const int top = def.kind == ParamKind::Int ? kRawMax : int (def.options.size()) - 1;
    // The range is tested on the rounded number, but the setting keeps the text as typed, fraction
    // included.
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

// Needs exactly two colons. "4410:sd:100" has them at 4 and 7, so the sample is "4410", the voice
// is the two characters from 5, and the velocity is "100".
Hit checkHit (const std::string& arg)
{
    const auto a = arg.find (':');
    // A missing first colon is carried over as npos, so the one test below catches both no colon
    // and a single one. Its second half refuses a third.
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

// Works in two stages: it reads the arguments one by one, then checks which of them go together
// and fills in the defaults. The first problem found throws, before any output file is touched. A
// repeated option overrides its earlier value, except --set and --hit, which add up.
Options parseArguments (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the outer loop past it. The value
        // is taken whatever it looks like, even if it begins with a dash.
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
        {
            o.output = next();
            if (o.output.empty())
                throw UsageError ("-o needs a file name");
        }
        else if (arg == "--bars")
        {
            const std::string text = next();
            long long bars = 0;
            if (! parseWhole (text, bars) || bars < kLoopMinBars || bars > kLoopMaxBars)
                throw UsageError ("--bars must be a whole number from 1 to 16, got '" + text + "'");
            o.loop.bars = int (bars);
            o.loop.wanted = true;
        }
        else if (arg == "--bpm")
        {
            const std::string text = next();
            if (! parseDecimal (text.c_str(), o.loop.bpm) || o.loop.bpm < kMinBpm || o.loop.bpm > kMaxBpm)
                throw UsageError ("--bpm must be a tempo from 30 to 300, got '" + text + "'");
            o.loop.wanted = true;
        }
        else if (arg == "--rate")
        {
            const std::string text = next();
            long long rate = 0;
            if (! parseWhole (text, rate) || rate < kMinRate || rate > kMaxRate)
                throw UsageError ("--rate must be a whole number of Hz from 8000 to 192000, got '" + text + "'");
            o.loop.rate = int (rate);
            o.loop.wanted = true;
        }
        else if (arg == "--preset" || arg == "--style" || arg == "--style2" || arg == "--variation" || arg == "--kit"
                 || arg == "--midi" || arg == "--stems")
        {
            std::string value = next();
            if (value.empty())
                throw UsageError (arg + " needs a value");
            // Picks by reference the string to fill, with --variation as the last case by
            // elimination. An option added to the condition above needs its own line here, or it
            // would land in variation.
            auto& field = arg == "--preset" ? o.loop.preset
                        : arg == "--style"  ? o.loop.style
                        : arg == "--style2" ? o.loop.style2
                        : arg == "--kit"    ? o.loop.kit
                        : arg == "--midi"   ? o.loop.midi
                        : arg == "--stems"  ? o.loop.stems
                                            : o.loop.variation;
            field = std::move (value);
            o.loop.wanted = true;
        }
        else
            throw UsageError ("unknown argument '" + arg + "'");
    }

    // -o does not set wanted, as it serves both modes. It is the loop-only options that decide
    // which checks apply.
    if (o.loop.wanted)
    {
        if (! o.hits.empty() || o.seconds >= 0.0 || ! o.settings.empty())
            throw UsageError ("--set, --hit and --seconds render the bare engine; they do not go with loop options");
        // --style2 or --variation without --style is allowed, and then applies to the default
        // Rock1.
        if (! o.loop.preset.empty() && (! o.loop.style.empty() || ! o.loop.style2.empty() || ! o.loop.variation.empty()))
            throw UsageError ("--preset brings its own pattern; it does not go with --style, --style2 or --variation");
        if (! o.loop.stems.empty() && ! o.output.empty())
            throw UsageError ("--stems writes its files into a folder; it does not go with -o");
        // Returns with the output name possibly still empty, because the default loop name
        // contains the tempo, which is not known until a preset has been loaded.
        return o;
    }
    if (o.output.empty())
        o.output = "zelto-render.wav";

    // Must come before the length is worked out, which reads the last hit. Voice 2, for instance,
    // is placed at sample 26460, 0.6 s in.
    if (o.hits.empty())
        for (int v = 0; v < kVoiceCount; ++v)
            o.hits.push_back ({ (long long) v * kDemoSpacingSamples, v, kDemoVelocity });

    // renderHits walks the hits once, forwards, and the code below takes the last one as the
    // latest, so both need this order. The stable sort keeps hits on the same sample in the order
    // they were given.
    std::stable_sort (o.hits.begin(), o.hits.end(), [] (const Hit& x, const Hit& y) { return x.sample < y.sample; });
    if (o.seconds < 0.0)
    {
        // A last hit at sample 44100 gives 1 s plus the tail, so 3 s.
        o.seconds = double (o.hits.back().sample) / kEngineRate + kTailSeconds;
        if (o.seconds > kMaxSeconds)
        {
            // to the microsecond, so that a render just over the limit does not read as the limit
            std::string length (32, '\0');
            // snprintf returns the length without the terminator, which cuts the 32-character
            // buffer down to the text itself.
            length.resize (size_t (std::snprintf (length.data(), length.size(), "%.6f", o.seconds)));
            // Removes trailing zeros, stopping at the decimal point at the latest, so zeros in the
            // whole part survive. "3600.500000" becomes "3600.5", while "3610.000000" becomes
            // "3610." and then loses its point.
            length.erase (length.find_last_not_of ('0') + 1);
            if (length.back() == '.')
                length.pop_back();
            throw UsageError ("a hit at sample " + std::to_string (o.hits.back().sample) + " and the 2 s after it make a render of "
                              + length + " s; the limit is 3600 s");
        }
    }
    const long long frames = std::llround (o.seconds * kEngineRate);
    // Frames count from 0, so a hit on sample number frames is already outside: with --seconds 1
    // the last usable sample is 44099. This also ensures that renderHits reaches all the hits it
    // is given.
    if (o.hits.back().sample >= frames)
        throw UsageError ("a hit at sample " + std::to_string (o.hits.back().sample) + " lies past the end of the render ("
                          + std::to_string (frames) + " samples)");
    return o;
}

// Returns the status it is given, so a caller can report and leave in one statement.
int fail (const std::string& message, int status = kExitUsage)
{
    std::fprintf (stderr, "zelto-render: %s\n", message.c_str());
    return status;
}

// Messages show the path as the user typed it, or the full path when the name was a default.
std::string pathText (const std::string& argument, const juce::File& file)
{
    return argument.empty() ? file.getFullPathName().toStdString() : argument;
}

// Hits on the bare engine, written as they are rendered: the file can be an hour long.
int renderHits (const Options& o)
{
    // The output is claimed and opened before the engine is created, so a path that can't be
    // written fails before any rendering.
    const auto output = fileFromArgument (juce::String::fromUTF8 (o.output.c_str()));
    OutputFiles files;
    if (const auto error = files.add (output); error.isNotEmpty())
        return fail ("can't write " + o.output + ": " + error.toStdString());
    // Declared before the writer so that it outlives it: errors can still arrive while the writer
    // is being closed.
    WriteStatus status;
    auto writer = createWavWriter (files.open (0, status), kEngineRate);
    if (writer == nullptr)
        return fail ("can't write " + o.output + ": " + (status.error.isNotEmpty() ? status.error.toStdString() : "no WAV writer"));

    // Lives until the function returns, so it covers all the rendering below.
    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    for (const auto& s : o.settings)
        engine->setParameter (s.id.c_str(), s.value.c_str());
    engine->reset();

    // The same formula as in parseArguments, so the check made there that the last hit lies inside
    // the render holds here too.
    const long long frames = std::llround (o.seconds * kEngineRate);
    std::vector<float> left (kHitBlockFrames), right (kHitBlockFrames);
    const float* channels[] = { left.data(), right.data() };
    auto hit = o.hits.begin();
    // Moves on by n at the end of the body, and stops at the first write error instead of
    // rendering the rest.
    for (long long start = 0; start < frames && status.error.isEmpty();)
    {
        const int n = int (std::min<long long> (kHitBlockFrames, frames - start));
        int done = 0;
        // the block is cut at every hit inside it
        while (done < n)
        {
            // Triggers everything due at the current position before its audio is rendered,
            // including several hits on one sample. Afterwards the next hit is strictly later, so
            // the stretch below is never empty and the loop always advances.
            for (; hit != o.hits.end() && hit->sample <= start + done; ++hit)
                engine->trigger (hit->voice, hit->velocity, 1.0f);
            // The stretch ends at the next hit or the block's end, whichever is first. With a hit
            // at 13230 and a block starting at 12288, 942 frames are rendered, the hit is
            // triggered, and the other 3154 follow.
            const long long next = hit == o.hits.end() ? start + n : std::min<long long> (start + n, hit->sample);
            const int count = int (next - start - done);
            engine->renderStereo (left.data() + done, right.data() + done, count);
            done += count;
        }
        // An error already reported by the stream is kept, as it says more than this general one.
        if (! writer->writeFromFloatArrays (channels, 2, n) && status.error.isEmpty())
            status.error = "the WAV writer failed";
        start += n;
    }
    writer.reset(); // completes the header
    // Tested after the writer is gone, since completing the header is a write that can fail as
    // well.
    if (status.error.isNotEmpty())
        return fail ("can't write " + o.output + ": " + status.error.toStdString());
    // Comes last, so the error returns above leave before anything is committed.
    if (const auto error = files.commit(); error.isNotEmpty())
        return fail ("can't write " + error.toStdString());

    std::printf ("zelto-render: wrote %s (%.3f s, %zu hits)\n", o.output.c_str(), o.seconds, o.hits.size());
    return 0;
}

// --- Loop renders --------------------------------------------------------------------------------

// Progress on a terminal, for renders long enough to wait for.
class ProgressLine
{
public:
    // Needs standard error to be a terminal, so redirected output stays free of control
    // characters. The ten seconds are audio, not waiting time: at 120 BPM a bar lasts 2 s, so the
    // line appears from five bars on.
    explicit ProgressLine (double mainPassSeconds) : shown_ (isatty (STDERR_FILENO) != 0 && mainPassSeconds >= 10.0) {}

    void update (juce::int64 done, juce::int64 mainPass)
    {
        if (! shown_)
            return;
        // Multiplies before dividing to keep the integer result useful: 22050 of 88200 frames
        // gives 25. Reaching 100 means the main pass is over and the tail is being rendered.
        const int percent = done >= mainPass ? 100 : int (100 * done / std::max<juce::int64> (1, mainPass));
        // Redraws when the number changes, not on each callback. The initial -1 lets 0% appear.
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        // The carriage return overwrites the same line. The tail's text is longer than the
        // percentage, so nothing of the old text is left behind.
        if (percent < 100)
            std::fprintf (stderr, "\rzelto-render: rendering %3d%%", percent);
        else
            std::fprintf (stderr, "\rzelto-render: rendering the tail");
        std::fflush (stderr);
    }

    ~ProgressLine()
    {
        // Erases the line, provided something was drawn, so that the next message starts on a
        // clean one.
        if (shown_ && lastPercent_ >= 0)
            std::fprintf (stderr, "\r\033[K");
    }

private:
    bool shown_;
    int lastPercent_ = -1;
};

// A folder the run made for its files, removed again (when still empty) unless the run keeps it.
struct NewFolder
{
    juce::File folder;
    // Forgets the folder, which turns the destructor into a no-op.
    void keep() { folder = juce::File(); }
    ~NewFolder()
    {
        if (folder != juce::File())
            folder.deleteFile();
    }
};

// The steady clock is unaffected by changes to the system time.
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Goes from cheap to costly: load the pattern and kit, settle tempo and length, claim the files,
// make the MIDI data, render once, then write and commit. Most mistakes are thus reported before
// the long render. An early return before the commit leaves the cleaning up to the destructors.
int renderLoopFile (const Options& o, std::chrono::steady_clock::time_point started)
{
    // Declared before the processor, so it exists first and is destroyed last.
    const ScopedMessageManager messageManager;
    const LoopOptions& loop = o.loop;
    ZeltoProcessor processor;

    // the pattern: a preset file, or a preset rhythm
    int style = -1, style2 = 0, variation = 0;
    if (! loop.preset.empty())
    {
        const auto error = loadPresetFile (processor, fileFromArgument (juce::String::fromUTF8 (loop.preset.c_str())));
        if (error.isNotEmpty())
            return fail (loop.preset + ": " + error.toStdString());
    }
    else
    {
        // With a preset this is not reached and style stays -1, which later decides how the MIDI
        // data is made.
        style = loop.style.empty() ? styleIndexForName ("Rock1") : styleIndexForName (loop.style);
        if (style < 0)
            return fail ("unknown style '" + loop.style + "' (styles: " + styleNameList().toStdString() + ")");
        if (! loop.style2.empty())
        {
            style2 = secondStyleIndexForName (loop.style2);
            if (style2 < 0)
                return fail ("unknown second style '" + loop.style2 + "' (Off or one of: " + styleNameList().toStdString() + ")");
        }
        if (! loop.variation.empty())
        {
            // The parser stores any text for --variation, so this is where it is checked.
            if (! equalsIgnoringCase (loop.variation, "A") && ! equalsIgnoringCase (loop.variation, "B"))
                return fail ("--variation must be A or B, got '" + loop.variation + "'");
            variation = equalsIgnoringCase (loop.variation, "B") ? 1 : 0;
        }
        playStyle (processor, style, style2, variation);
    }

    // Applied after the preset or rhythm, so that loading the pattern can't undo the kit.
    if (! loop.kit.empty())
    {
        const auto error = applyKit (processor, juce::String::fromUTF8 (loop.kit.c_str()));
        if (error.isNotEmpty())
        {
            const bool factory = ! isKitFileName (juce::String::fromUTF8 (loop.kit.c_str()));
            return fail ("kit '" + loop.kit + "': " + error.toStdString()
                         + (factory ? " (factory kits: " + KitLibrary::factoryKitNames().joinIntoString (", ").toStdString() + ")"
                                    : std::string()));
        }
    }

    // Set after loading, so that --bpm wins over the preset's own tempo.
    if (loop.bpm > 0.0)
        processor.sequencer().setTempo (loop.bpm);
    // Read back from the processor, so the length, file name, MIDI data and render all share one
    // tempo whichever way it was set.
    const double bpm = processor.patternExport().bpm;
    const double rate = loop.rate;
    // One bar at 120 BPM and 44100 Hz is four beats of 0.5 s, so 88200 frames.
    const auto frames = loopFrameCount (loop.bars, bpm, rate);
    const double seconds = double (frames) / rate;
    if (! loopLengthAllowed (frames, rate))
        return fail ("a loop of " + std::to_string (loop.bars) + " bars at " + bpmText (bpm).toStdString()
                     + " BPM is not between one sample and 600 s long");

    // both files are checked and started before the render, and land together after it; stems
    // start with the main output's file, the voices' follow once the render shows which sound
    const bool stems = ! loop.stems.empty();
    const auto stemsFolder = stems ? fileFromArgument (juce::String::fromUTF8 (loop.stems.c_str())) : juce::File();
    // Declared before files, so on an early return files is destroyed first. The order matters
    // because the folder can be removed only when it is empty.
    NewFolder folderMade;
    if (stems && ! stemsFolder.isDirectory())
    {
        // Something that exists here but is not a folder is a file in the way, and is left alone.
        if (stemsFolder.exists() || ! stemsFolder.createDirectory())
            return fail ("can't make the folder " + loop.stems);
        // Recorded only when this run made the folder, so one that was already there is never
        // removed.
        folderMade.folder = stemsFolder;
    }
    const auto output = stems ? stemsFolder.getChildFile (stemFileName (0, {}))
                              : fileFromArgument (o.output.empty() ? loopFileName (loop.bars, bpm) : juce::String::fromUTF8 (o.output.c_str()));
    const auto outputText = stems ? output.getFullPathName().toStdString() : pathText (o.output, output);
    const auto midiFile = loop.midi.empty() ? juce::File() : fileFromArgument (juce::String::fromUTF8 (loop.midi.c_str()));
    // Otherwise both would be moved onto one path, and one would replace the other.
    if (! loop.midi.empty() && sameFile (output, midiFile))
        return fail ("-o and --midi name the same file (" + output.getFullPathName().toStdString() + "); give them different names");
    // The order of adding fixes the index used to open each file: 0 is the main audio, 1 the MIDI
    // file if wanted, and the stems follow.
    OutputFiles files;
    if (const auto error = files.add (output); error.isNotEmpty())
        return fail ("can't write " + outputText + ": " + error.toStdString());
    if (! loop.midi.empty())
        if (const auto error = files.add (midiFile); error.isNotEmpty())
            return fail ("can't write " + loop.midi + ": " + error.toStdString());

    juce::MemoryBlock midi;
    if (! loop.midi.empty())
    {
        // A style has its own MIDI version built from the rhythm and variation, while a preset's
        // pattern is exported from the processor as loaded. Both are made before the render, so a
        // failure here costs no waiting.
        midi = style >= 0 ? styleMidi (processor, style, style2, variation, bpm) : makeMidiExport (processor).bytes;
        if (midi.isEmpty())
            return fail ("can't make the MIDI file", kExitFailed);
    }

    auto copy = processor.makeRenderCopy (bpm, stems);
    if (copy == nullptr)
        return fail ("can't render", kExitFailed);

    // The flag handed to renderLoop stays false for the whole run.
    const std::atomic<bool> never { false };
    const auto renderStarted = std::chrono::steady_clock::now();
    juce::AudioBuffer<float> buffer;
    {
        // The inner block ends the progress line before any later message is printed.
        ProgressLine progress (seconds);
        buffer = renderLoop (*copy, processor, rate, bpm, loop.bars, never,
                             [&progress] (juce::int64 done, juce::int64 mainPass) { progress.update (done, mainPass); });
    }
    const double renderSeconds = secondsSince (renderStarted);
    // A buffer of any other length, including an empty one, counts as a failed render.
    if (buffer.getNumSamples() != frames)
        return fail ("can't render", kExitFailed);

    WriteStatus wavStatus, midiStatus;
    {
        // The block destroys the writer before the status is read, so errors from completing the
        // header are seen.
        auto writer = createWavWriter (files.open (0, wavStatus), rate);
        if (writer == nullptr || ! writeWavFrames (*writer, buffer))
            if (wavStatus.error.isEmpty())
                wavStatus.error = "the WAV writer failed";
    } // the writer completes the header
    if (wavStatus.error.isNotEmpty())
        return fail ("can't write " + outputText + ": " + wavStatus.error.toStdString());
    juce::StringArray written { output.getFileName() }, silent;
    // Without --stems the condition is false at once and the loop does nothing.
    for (int v = 0; stems && v < kVoiceCount; ++v)
    {
        // Channels 0 and 1 hold the whole mix and each voice has one channel after them, so voice
        // 3 is on channel 5.
        const int channel = 2 + v;
        // Compared with exact zero, so even a very faint voice gets its file.
        if (buffer.getMagnitude (channel, 0, buffer.getNumSamples()) == 0.0f)
        {
            silent.add (voiceName (v));
            continue;
        }
        // Numbered from 1 because 00 is the main mix: voice 0 becomes "01 Bass Drum.wav".
        const auto file = stemsFolder.getChildFile (stemFileName (v + 1, voiceName (v)));
        if (const auto error = files.add (file); error.isNotEmpty())
            return fail ("can't write " + file.getFullPathName().toStdString() + ": " + error.toStdString());
        // The voice's single channel serves as both left and right, without a copy. The
        // AudioBuffer constructor wants non-const pointers, hence the cast. pair only refers to
        // buffer's samples, so buffer must outlive it.
        const float* sides[2] = { buffer.getReadPointer (channel), buffer.getReadPointer (channel) };
        const juce::AudioBuffer<float> pair (const_cast<float* const*> (sides), 2, buffer.getNumSamples());
        WriteStatus status;
        {
            // The file just added is the last one. The first stem is index 2 with a MIDI file and
            // 1 without, so a fixed number would not do.
            auto writer = createWavWriter (files.open (files.size() - 1, status), rate);
            if ((writer == nullptr || ! writeWavFrames (*writer, pair)) && status.error.isEmpty())
                status.error = "the WAV writer failed";
        }
        if (status.error.isNotEmpty())
            return fail ("can't write " + file.getFullPathName().toStdString() + ": " + status.error.toStdString());
        written.add (file.getFileName());
    }
    if (! loop.midi.empty())
    {
        // The stream is destroyed at the end of the if, before the status is read, so an error on
        // closing it is caught too.
        if (auto stream = files.open (1, midiStatus))
            stream->write (midi.getData(), midi.getSize());
        if (midiStatus.error.isNotEmpty())
            return fail ("can't write " + loop.midi + ": " + midiStatus.error.toStdString());
    }
    // Waits until the audio, stems and MIDI are all written. Old stems of silent voices are
    // deleted after it, so a failed commit does not cost the user those files.
    if (const auto error = files.commit(); error.isNotEmpty())
        return fail ("can't write " + error.toStdString());
    // an earlier export's stems of voices silent now would play along in a DAW
    for (int v = 0; stems && v < kVoiceCount; ++v)
        if (silent.contains (voiceName (v)))
            stemsFolder.getChildFile (stemFileName (v + 1, voiceName (v))).deleteFile();
    const double allSeconds = secondsSince (started);

    // From here the new folder holds finished files and has to stay.
    folderMade.keep();
    std::printf ("zelto-render: wrote %s (%d %s at %s BPM, %lld frames at %d Hz, %.3f s)\n",
                 written.joinIntoString (", ").toRawUTF8(), loop.bars, loop.bars == 1 ? "bar" : "bars", bpmText (bpm).toRawUTF8(),
                 (long long) frames, loop.rate, seconds);
    if (stems)
        std::printf ("zelto-render: into %s%s%s\n", stemsFolder.getFullPathName().toRawUTF8(),
                     silent.isEmpty() ? "" : "; left out, as they never sound: ", silent.joinIntoString (", ").toRawUTF8());
    if (! loop.midi.empty())
        std::printf ("zelto-render: wrote %s\n", loop.midi.c_str());
    // 32 s of audio rendered in 0.5 s reads as 64x. The small lower bound avoids dividing by zero
    // when the clock shows no time passed.
    std::printf ("zelto-render: rendered %.1f s of audio in %.3f s: %.0fx real time (the render alone; %.3f s and %.0fx "
                 "with the set-up and the files, not counting the program's start)\n",
                 seconds, renderSeconds, seconds / std::max (renderSeconds, 1.0e-9), allSeconds, seconds / std::max (allSeconds, 1.0e-9));
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Taken first, so the total time reported for a loop includes parsing and set-up.
    const auto started = std::chrono::steady_clock::now();
    // past a file size limit, a write fails with its reason instead of ending the process
    std::signal (SIGXFSZ, SIG_IGN);

    // Help is recognised only as the sole argument. Next to others, -h is an unknown argument and
    // ends with status 2.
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

    // Both functions return the exit status, having already printed their own messages.
    return options.loop.wanted ? renderLoopFile (options, started) : renderHits (options);
}
