// zelto-render as a user runs it: arguments, messages, exit status and the file it writes.

#include "Denormals.h"
#include "DrumEngine.h"
#include "RhythmPatterns.h"
#include "FloatWavReader.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

using namespace zelto;
using zelto::test::FloatWav;
using zelto::test::readFloatWav;

namespace
{
// Each test gets a fresh scratch folder, writes its input files into the working folder there, and
// starts the real binary through the shell with run(). It then judges the result from outside, by
// exit status, captured messages and the names and contents of the files left behind. Audio is
// checked in two ways: read back with readFloatWav for sample comparisons, or described by sox,
// md5sum and python through firstLine(). The expected samples and notes come from the engine and
// its rhythm tables, linked into the test. Nothing is shared between tests, so they may run in any
// order.
class RenderTool : public ::testing::Test
{
protected:
    // Must stay the first member: members are built in the order they are declared, and base takes
    // its path from this one. Its destructor removes the working and home folders with all the
    // files in them, so the tests need no TearDown.
    const zelto::test::ScratchFolder scratch { "zelto-render-test" };
    const std::string base = scratch.path(); // holds the tool's messages, the working folder and the home folder
    std::string dir;  // the working folder
    std::string home;
    // Not a constant, because the permission test points it at a copy of the binary; run() reads
    // it at each call.
    std::string tool = ZELTO_RENDER_PATH;

    // The two folders lie side by side under base, so neither the captured messages nor anything
    // put in the home folder can show up in listing(). An ASSERT that fails here keeps the test
    // body from running.
    void SetUp() override
    {
        dir = base + "/work";
        home = base + "/home";
        ASSERT_EQ (mkdir (dir.c_str(), 0777), 0);
        ASSERT_EQ (mkdir (home.c_str(), 0777), 0);
    }

    // Runs the tool in the working folder, after `before` (shell commands such as a ulimit), with a
    // home folder of its own; returns its exit status, standard error in `err` and standard output
    // in `out`.
    int run (const std::string& args, std::string& err, std::string* out = nullptr, const std::string& before = "")
    {
        const std::string errFile = base + "/stderr.txt", outFile = base + "/stdout.txt";
        // The arguments stay unquoted so that the shell splits them and honours quotes inside
        // them, as in --kit 'Tape Disco'. The text in `before` lands directly in front of env, so
        // it is either a complete command ending in && (ulimit) or a prefix that runs env itself
        // (setpriv). The redirections are opened by the shell, before such a prefix changes the
        // user.
        const std::string cmd = "cd '" + dir + "' && " + before + " env HOME='" + home + "' TMPDIR='" + base + "' '" + tool
                                + "' " + args + " >'" + outFile + "' 2>'" + errFile + "'";
        const int status = std::system (cmd.c_str());
        err = slurp (errFile);
        if (out != nullptr)
            *out = slurp (outFile);
        // Both captures go after each run, so a later run whose shell fails before the
        // redirections cannot return the previous messages.
        std::remove (errFile.c_str());
        std::remove (outFile.c_str());
        // A shell ended by a signal, or one that could not be started, gives -1, which matches
        // none of the statuses the tests expect.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    // The names in the working folder, hidden ones included, sorted.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list. The sort further down matters
        // because readdir promises no order and the callers compare whole lists.
        if (DIR* d = opendir (dir.c_str()))
        {
            while (const dirent* e = readdir (d))
                if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                    names.push_back (e->d_name);
            closedir (d);
        }
        std::sort (names.begin(), names.end());
        return names;
    }

    // Gives an empty string for a missing file as well as for an empty one, so a test for which
    // the difference matters has to ask exists() too.
    static std::string slurp (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The first line a command prints (sox, python), run in the test's folder.
    std::string firstLine (const std::string& command) const
    {
        // In a pipeline the added 2>/dev/null belongs to the last command only; an earlier one can
        // still send its standard error down the pipe with 2>&1, as the sox peak measurement does.
        const std::string cmd = "cd '" + dir + "' && " + command + " 2>/dev/null";
        std::string line;
        // The command's exit status is not looked at: a program that is not installed yields an
        // empty line, and the caller's comparison fails on that. A line longer than 4095
        // characters is cut.
        if (FILE* pipe = popen (cmd.c_str(), "r"))
        {
            char buffer[4096];
            if (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
                line = buffer;
            pclose (pipe);
        }
        while (! line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    std::string soxi (const std::string& flag, const std::string& file) const
    {
        return firstLine (std::string (ZELTO_SOXI) + " " + flag + " '" + file + "'");
    }

    void write (const std::string& name, const std::string& content) const
    {
        // The stream is a temporary, closed at the end of the statement, so the content is in the
        // file before the tool is started.
        std::ofstream (dir + "/" + name) << content;
    }

    std::string read (const std::string& name) const { return slurp (dir + "/" + name); }

    bool exists (const std::string& name) const { return access ((dir + "/" + name).c_str(), F_OK) == 0; }

    bool isFolder (const std::string& name) const
    {
        // stat follows links, so a link to a folder counts as a folder as well.
        struct stat info {};
        return stat ((dir + "/" + name).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }
};
} // namespace

TEST_F (RenderTool, BadArgumentsGiveAMessageAndStatusTwoAndNoFile)
{
    struct Case
    {
        // These are put last on the command line, which is what leaves a bare --seconds without a
        // value. The numbers sit just outside the accepted range: velocities 0 and 128 around 1 ..
        // 127, and a tempo of exactly 20 where it has to be above 20.
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        { "--set nope=3", "unknown parameter 'nope'" },
        { "--set bd_tune", "--set needs ID=VALUE" },
        { "--set bd_tune=loud", "bad value 'loud' for bd_tune" },
        { "--set bd_tune=128", "bad value '128' for bd_tune" },
        { "--set dly_time=1/5", "bad value '1/5' for dly_time" },
        { "--set dly_bpm=20", "dly_bpm must be a tempo above 20" },
        { "--hit 10:xx:100", "unknown voice 'xx'" },
        { "--hit 10:sd", "--hit needs SAMPLE:VOICE:VELOCITY" },
        { "--hit -5:sd:100", "bad sample position" },
        { "--hit 10:sd:0", "velocity must be 1 .. 127" },
        { "--hit 10:sd:128", "velocity must be 1 .. 127" },
        { "--hit 88200:sd:100 --seconds 1", "past the end of the render (44100 samples)" },
        { "--seconds 0", "--seconds must be above 0" },
        { "--seconds", "--seconds needs a value" },
        { "--bogus", "unknown argument '--bogus'" },
    };
    for (const auto& c : cases)
    {
        std::string err;
        EXPECT_EQ (run ("-o out.wav " + std::string (c.args), err), 2) << c.args;
        EXPECT_NE (err.find (c.message), std::string::npos) << c.args << "\n" << err;
        EXPECT_FALSE (exists ("out.wav")) << c.args;
    }
}

TEST_F (RenderTool, RendersTheSameSamplesAsTheEngine)
{
    std::string err;
    // The hits are given out of time order, sample 1000 before sample 30, so the tool has to order
    // them itself to match the engine calls below. Half a second at 44100 Hz makes the 22050
    // frames expected of the file.
    ASSERT_EQ (run ("--set sd_rev=100 --set dly_time=1/16 --set sd_dly=default --hit 1000:sd:127 --hit 30:bd:90 "
                    "--hit 1000:hh:64 --seconds 0.5 -o take.wav",
                    err),
               0)
        << err;
    FloatWav wav;
    ASSERT_TRUE (readFloatWav (dir + "/take.wav", wav));
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.sampleRate, 44100);
    ASSERT_EQ (wav.samples.size(), 2u * 22050u);

    // The samples are compared for equality, not within a tolerance, so the way the processor
    // treats denormals matters too; this holds until the end of the test.
    const ScopedFlushDenormals flush;
    auto engine = DrumEngine::create();
    engine->setParameter ("sd_rev", "100");
    // The engine is given "2" where the command line said 1/16: the same setting, once as the
    // stored value and once as the user writes it.
    engine->setParameter ("dly_time", "2");
    engine->setParameter ("sd_dly", "default");
    engine->reset();
    std::vector<float> l (22050), r (22050);
    // The render is cut at the hits so that each trigger falls exactly on its sample: 30 frames,
    // the bass drum, 970 frames to reach sample 1000, the snare and hi-hat together, then the
    // remaining 21050. The three pieces add up to 22050.
    engine->renderStereo (l.data(), r.data(), 30);
    engine->trigger (0, 90, 1.0f);
    engine->renderStereo (l.data() + 30, r.data() + 30, 970);
    engine->trigger (1, 127, 1.0f);
    engine->trigger (3, 64, 1.0f);
    engine->renderStereo (l.data() + 1000, r.data() + 1000, 21050);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ (wav.samples[2 * i], l[i]) << i;
        ASSERT_EQ (wav.samples[2 * i + 1], r[i]) << i;
    }
    // The first hit is at sample 30, so the file has to begin with silence.
    EXPECT_EQ (wav.samples[0], 0.0f);
}

TEST_F (RenderTool, WithoutHitsPlaysEveryVoiceOnce)
{
    std::string err;
    ASSERT_EQ (run ("-o demo.wav", err), 0) << err;
    FloatWav wav;
    ASSERT_TRUE (readFloatWav (dir + "/demo.wav", wav));
    const size_t spacing = 13230; // 0.3 s
    for (size_t v = 0; v < 14; ++v)
    {
        float peak = 0.0f;
        // Looks at the first 2000 frames after each voice's start, about 45 ms, in the left
        // channel only. Voice 3, for example, is searched from frame 39690 to 41689.
        for (size_t i = v * spacing; i < v * spacing + 2000; ++i)
            peak = std::max (peak, std::fabs (wav.samples[2 * i]));
        EXPECT_GT (peak, 0.05f) << "voice " << v;
    }
}

// --- Loop renders ----------------------------------------------------------------------------------

TEST_F (RenderTool, BadLoopArgumentsNamesAndFilesGiveAMessageAndStatusTwoAndNoFile)
{
    // Each file is meant to fail at a different check: text that is no kit, a preset of another
    // product, one with a higher format number, and one whose header is right but which holds
    // nothing.
    write ("garbage.kit", "this is no kit");
    write ("garbage.zeltopreset", "<Fennick format=\"1\" product=\"Other\" kind=\"preset\"/>");
    write ("newer.zeltopreset", "<Fennick format=\"2\" product=\"Zelto\" kind=\"preset\"/>");
    write ("empty.zeltopreset", "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\"/>");
    struct Case
    {
        // Where two options exclude each other, the clash is reported before any file is opened:
        // x.zeltopreset does not exist, yet the expected message is about --style and not about
        // reading.
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        { "--bars 0", "--bars must be a whole number from 1 to 16, got '0'" },
        { "--bars 17", "--bars must be a whole number from 1 to 16, got '17'" },
        { "--bars four", "--bars must be a whole number from 1 to 16" },
        { "--bpm 29", "--bpm must be a tempo from 30 to 300" },
        { "--bpm 301", "--bpm must be a tempo from 30 to 300" },
        { "--bpm fast", "--bpm must be a tempo from 30 to 300" },
        { "--rate 100", "--rate must be a whole number of Hz from 8000 to 192000" },
        { "--rate 44100.5", "--rate must be a whole number of Hz" },
        { "--style Polka", "unknown style 'Polka' (styles: Waltz Shufl SloRck" },
        { "--style Rock1 --style2 Polka", "unknown second style 'Polka'" },
        { "--style Rock1 --variation C", "--variation must be A or B, got 'C'" },
        { "--kit 'Wet Room'", "kit 'Wet Room': Kit not found (factory kits: Factory Zelto, Dry Room, Tape Disco" },
        { "--kit missing.kit", "kit 'missing.kit': can't read the file" },
        { "--kit garbage.kit", "kit 'garbage.kit': Not a kit file" },
        { "--preset missing.zeltopreset", "missing.zeltopreset: can't read the file" },
        { "--preset garbage.zeltopreset", "garbage.zeltopreset: Not a Zelto preset" },
        { "--preset newer.zeltopreset", "newer.zeltopreset: Made by a newer Zelto" },
        { "--preset empty.zeltopreset", "empty.zeltopreset: Damaged preset" },
        { "--preset x.zeltopreset --style Rock1", "--preset brings its own pattern" },
        { "--bars 2 --hit 0:bd:100", "do not go with loop options" },
        { "--bars 2 --set bd_tune=3", "do not go with loop options" },
        { "--style", "--style needs a value" },
        { "--stems out", "--stems writes its files into a folder; it does not go with -o" },
    };
    for (const auto& c : cases)
    {
        std::string err;
        // Both outputs are asked for in every case, so a refusal has to hold back the MIDI file as
        // well as the audio. The fixed -o is also what the --stems case collides with.
        EXPECT_EQ (run ("-o out.wav --midi out.mid " + std::string (c.args), err), 2) << c.args;
        EXPECT_NE (err.find (c.message), std::string::npos) << c.args << "\n" << err;
        EXPECT_FALSE (exists ("out.wav")) << c.args;
        EXPECT_FALSE (exists ("out.mid")) << c.args;
    }
}

TEST_F (RenderTool, ALoopIsStereoFloatWithExactlyItsBarsAtTheRate)
{
    const struct
    {
        const char* args;
        const char* file;
        const char* rate;
        // Every bar counts as four beats, the waltz included. Four bars at 98.6 BPM are 16 x 60 /
        // 98.6 x 44100 = 429371.2, cut to 429371 frames; three bars at 300 BPM are 12 beats of 0.2
        // s, so 2.4 s x 22050 = 52920. The second case leaves out bars and tempo and gets one bar
        // at 120 BPM, 2 s x 48000 = 96000.
        const char* frames;
    } cases[] = {
        { "--bars 4 --bpm 98.6 --style Rock1", "Zelto loop 4 bars 98.6 BPM.wav", "44100", "429371" },
        { "--rate 48000", "Zelto loop 1 bar 120 BPM.wav", "48000", "96000" },
        { "--bars 3 --bpm 300 --rate 22050 --style waltz --style2 Bossa --variation B -o odd.wav", "odd.wav", "22050", "52920" },
    };
    for (const auto& c : cases)
    {
        std::string err, out;
        ASSERT_EQ (run (c.args, err, &out), 0) << c.args << "\n" << err;
        EXPECT_EQ (err, "") << "no progress line when standard error is not a terminal";
        // the speed, saying what was timed
        EXPECT_NE (out.find (" s of audio in "), std::string::npos) << out;
        EXPECT_NE (out.find ("x real time (the render alone; "), std::string::npos) << out;
        ASSERT_TRUE (exists (c.file)) << c.args;
        EXPECT_EQ (soxi ("-r", c.file), c.rate) << c.args;
        EXPECT_EQ (soxi ("-s", c.file), c.frames) << c.args;
        EXPECT_EQ (soxi ("-c", c.file), "2");
        EXPECT_EQ (soxi ("-b", c.file), "32");
        EXPECT_EQ (soxi ("-e", c.file), "Floating Point PCM");
        // sox prints its statistics on standard error, hence the 2>&1 ahead of the pipe. The
        // sample count alone would also be right for a silent file; the peak shows that something
        // plays.
        const auto peak = firstLine (std::string (ZELTO_SOX) + " '" + c.file + "' -n stat 2>&1 | grep 'Maximum amplitude' | tr -s ' ' | cut -d' ' -f3");
        EXPECT_GT (std::atof (peak.c_str()), 0.05) << c.args << " plays";
        std::remove ((dir + "/" + c.file).c_str());
    }
}

TEST_F (RenderTool, KitsByNameAndByFileChangeTheSound)
{
    // a kit file whose bass drum is silent: the Rock1 loop then differs from the factory sound
    write ("quiet.kit", "{\"format\": \"fennick-kit\", \"version\": 1, \"product\": \"Zelto\", \"name\": \"Quiet\", "
                        "\"params\": {\"bd_level\": 0}}");
    std::string err;
    for (const char* args : { "--kit 'Factory Zelto' -o factory.wav", "--kit 'Tape Disco' -o disco.wav", "--kit quiet.kit -o quiet.wav" })
        ASSERT_EQ (run (args, err), 0) << args << "\n" << err;

    // md5sum prints the digest, then the file name; the first 32 characters are the digest alone,
    // so files with different names can be compared.
    const auto md5 = [this] (const char* f) { return firstLine ("md5sum '" + std::string (f) + "'").substr (0, 32); };
    // A missing md5sum gives an empty string; this makes that the reported failure instead of a
    // misleading one about the sound.
    ASSERT_EQ (md5 ("factory.wav").size(), 32u);
    EXPECT_NE (md5 ("factory.wav"), md5 ("disco.wav"));
    EXPECT_NE (md5 ("factory.wav"), md5 ("quiet.wav"));
    EXPECT_NE (md5 ("disco.wav"), md5 ("quiet.wav"));
}

TEST_F (RenderTool, MidiOfAStyleHoldsItsRhythmAsStepLanes)
{
    std::string err;
    ASSERT_EQ (run ("--style Rock1 --bpm 98.6 --midi rock.mid -o rock.wav", err), 0) << err;
    // mido (Debian's python3-mido) reads the file: type, resolution, tempo and the note count per note
    const auto summary = firstLine (
        "/usr/bin/python3 -c \"import mido, collections; m = mido.MidiFile('rock.mid'); "
        "c = collections.Counter(x.note for t in m.tracks for x in t if x.type == 'note_on' and x.velocity > 0); "
        "t = [x.tempo for x in m.tracks[0] if x.type == 'set_tempo']; "
        "print(m.type, m.ticks_per_beat, len(m.tracks), t[0], ' '.join('%d:%d' % (k, c[k]) for k in sorted(c)))\"");
    // The summary is four numbers followed by note:count pairs. An empty one, from a python
    // without mido, leaves the numbers at 0 and fails the checks below.
    std::istringstream in (summary);
    int type = 0, tpq = 0, tracks = 0, tempo = 0;
    in >> type >> tpq >> tracks >> tempo;
    EXPECT_EQ (type, 1) << summary;
    EXPECT_EQ (tpq, 96);
    EXPECT_EQ (tracks, 2);
    EXPECT_EQ (tempo, 608519); // 60,000,000 / 98.6
    std::map<int, int> counts;
    // Splits each pair at the colon, so "36:4" becomes counts[36] = 4.
    for (std::string item; in >> item;)
        counts[std::stoi (item.substr (0, item.find (':')))] = std::stoi (item.substr (item.find (':') + 1));

    // every voice of the rhythm (style 11, A) with as many notes in the bar as the rhythm has hits
    const int rock1 = 11;
    std::map<int, int> expected;
    // Walks the 48 ticks of the bar and counts, for each voice, the ticks whose bit is set in the
    // voices mask. Voice v is expected on note 36 + v, so the hi-hat, voice 3, is note 39.
    for (int tick = 0; tick < 48; ++tick)
        for (int v = 0; v < kVoiceCount; ++v)
            if ((tickLookup (tick, rock1, 0, 0).voices >> v) & 1u)
                ++expected[36 + v];
    // If the lookup found nothing, two empty maps would compare equal and the test would prove
    // nothing.
    ASSERT_FALSE (expected.empty());
    // The maps are compared whole, so a note in the file that the rhythm does not have fails just
    // as a missing one does.
    EXPECT_EQ (counts, expected) << summary;
}

TEST_F (RenderTool, LongLoopsShowTheirProgressOnATerminal)
{
    // script(1) gives the tool a terminal; 16 bars at 30 BPM are over two minutes of audio
    const std::string command = "cd '" + dir + "' && HOME='" + home + "' TMPDIR='" + base + "' script -qec \"'" ZELTO_RENDER_PATH
                                "' --bars 16 --bpm 30 -o long.wav\" /dev/null > terminal.txt 2>&1";
    // script's -e option passes on the exit status of the command it ran, so a 0 here means that
    // the tool itself succeeded.
    ASSERT_EQ (std::system (command.c_str()), 0);
    const auto screen = slurp (dir + "/terminal.txt");
    // The leading carriage return is part of what is checked: each update starts again at the left
    // edge and overwrites the line instead of adding a new one.
    EXPECT_NE (screen.find ("\rzelto-render: rendering  50%"), std::string::npos) << screen;
    EXPECT_NE (screen.find ("\rzelto-render: rendering the tail"), std::string::npos);
    EXPECT_NE (screen.find ("x real time"), std::string::npos);
    EXPECT_TRUE (exists ("long.wav"));
}

// --- Files: what is read, what is written, and what is left when something fails ---------------

TEST_F (RenderTool, AFolderInPlaceOfAnOutputIsLeftAlone)
{
    // One case for the hit render, one for the loop's audio and one for its MIDI file, as each
    // output has to refuse a folder.
    for (const char* args : { "-o folder", "--bars 1 -o folder", "--bars 1 -o out.wav --midi folder" })
    {
        ASSERT_EQ (mkdir ((dir + "/folder").c_str(), 0777), 0);
        std::string err;
        EXPECT_EQ (run (args, err), 2) << args;
        EXPECT_NE (err.find ("folder: Is a directory"), std::string::npos) << args << "\n" << err;
        EXPECT_TRUE (isFolder ("folder")) << args;
        // For the third case this also means no out.wav: the audio must not be left behind when
        // the MIDI output is refused.
        EXPECT_EQ (listing(), std::vector<std::string> { "folder" }) << args;
        // rmdir removes only an empty folder; if the tool had put something inside, the mkdir of
        // the next round would fail.
        rmdir ((dir + "/folder").c_str());
    }
}

TEST_F (RenderTool, ALoopWritesBothOfItsFilesOrNeither)
{
    write ("out.wav", "the take before");
    write ("out.mid", "the pattern before");
    ASSERT_EQ (mkdir ((dir + "/folder").c_str(), 0777), 0);
    // The target is relative to the link's own folder, so link.wav leads to out.wav. Comparing the
    // two names as text would not notice that they are one file.
    ASSERT_EQ (symlink ("out.wav", (dir + "/link.wav").c_str()), 0);
    struct Case
    {
        const char* args;
        // With ulimit -f 400 the limit is 204,800 or 409,600 bytes, as shells count in blocks of
        // 512 or 1024. One bar at 120 BPM is 88200 frames of 8 bytes, 705,600 bytes, and so
        // exceeds either.
        const char* before; // shell commands run first
        const char* message;
    };
    const Case cases[] = {
        { "-o same.wav --midi same.wav", "", "-o and --midi name the same file" },
        { "-o same.wav --midi ./folder/../same.wav", "", "-o and --midi name the same file" },
        { "-o out.wav --midi link.wav", "", "-o and --midi name the same file" },
        { "-o out.wav --midi missing/out.mid", "", "can't write missing/out.mid: No such file or directory" },
        { "-o missing/out.wav --midi out.mid", "", "can't write missing/out.wav: No such file or directory" },
        { "-o out.wav --midi folder", "", "can't write folder: Is a directory" },
        // the WAV file (700 kB) outgrows the file size limit half-way; the MIDI file fits
        { "-o out.wav --midi out.mid", "ulimit -f 400 &&", "can't write out.wav: File too large" },
    };
    for (const auto& c : cases)
    {
        std::string err;
        // Status 2 also says that the tool outlives the file size limit: going over it raises
        // SIGXFSZ, which by default ends a process, and then there would be no message and no
        // cleaning up.
        EXPECT_EQ (run (std::string ("--bars 1 ") + c.args, err, nullptr, c.before), 2) << c.args;
        EXPECT_NE (err.find (c.message), std::string::npos) << c.args << "\n" << err;
        EXPECT_EQ (read ("out.wav"), "the take before") << c.args;
        EXPECT_EQ (read ("out.mid"), "the pattern before") << c.args;
        EXPECT_TRUE (isFolder ("folder"));
        // no temporary file stays behind
        EXPECT_EQ (listing(), (std::vector<std::string> { "folder", "link.wav", "out.mid", "out.wav" })) << c.args;
    }

    std::string err;
    // The same two outputs without a limit: now both old files have to be replaced, and still
    // nothing extra may remain.
    ASSERT_EQ (run ("--bars 1 -o out.wav --midi out.mid", err), 0) << err;
    EXPECT_EQ (soxi ("-s", "out.wav"), "88200");
    EXPECT_EQ (read ("out.mid").substr (0, 4), "MThd");
    EXPECT_EQ (listing(), (std::vector<std::string> { "folder", "link.wav", "out.mid", "out.wav" }));
}

TEST_F (RenderTool, AHitRenderThatCannotBeWrittenLeavesNothing)
{
    write ("beat.wav", "the take before");
    std::string err;
    // ten seconds are 3.5 MB
    EXPECT_EQ (run ("--hit 0:bd:100 --seconds 10 -o beat.wav", err, nullptr, "ulimit -f 400 &&"), 2);
    EXPECT_NE (err.find ("can't write beat.wav: File too large"), std::string::npos) << err;
    EXPECT_EQ (read ("beat.wav"), "the take before");
    EXPECT_EQ (listing(), std::vector<std::string> { "beat.wav" });

    EXPECT_EQ (run ("--hit 0:bd:100 -o missing/beat.wav", err), 2);
    EXPECT_NE (err.find ("can't write missing/beat.wav: No such file or directory"), std::string::npos) << err;
}

// The hit limits follow from 44100 samples a second. Sample 158760000 is at 3600 s and with its 2
// s tail makes 3602 s. The last position that fits is 3598 x 44100 = 158671800, so 158671801 is
// over by one sample, 0.000023 s. In the case with three hits the latest one stands in the middle,
// so neither the first nor the last argument may decide the length.
TEST_F (RenderTool, EveryLengthIsCheckedBeforeTheRender)
{
    // limits: 3600 s for hits (44100 samples a second, 2 s after the last hit unless --seconds says
    // otherwise); loops are at most 16 bars at 30 BPM (128 s) by their arguments' ranges
    const struct
    {
        const char* args;
        const char* message;
    } cases[] = {
        { "--hit 999999999999999:bd:100", "a hit at sample 999999999999999 and the 2 s after it make a render of" },
        { "--hit 158760000:bd:100", "make a render of 3602 s; the limit is 3600 s" },
        { "--hit 158671801:bd:100", "make a render of 3600.000023 s; the limit is 3600 s" },
        { "--hit 10:bd:100 --hit 158760000:sd:100 --hit 20:hh:90", "a hit at sample 158760000" },
        { "--hit 999999999999999:bd:100 --seconds 2", "lies past the end of the render (88200 samples)" },
        { "--hit 1000000000000000:bd:100", "bad sample position" },
        { "--seconds 3600.01", "--seconds must be above 0 and at most 3600" },
        { "--hit 0:bd:100 --seconds 1e300", "--seconds must be above 0 and at most 3600" },
        { "--bars 16 --bpm 29.99", "--bpm must be a tempo from 30 to 300" },
        { "--bars 17 --bpm 30", "--bars must be a whole number from 1 to 16" },
    };
    for (const auto& c : cases)
    {
        std::string err;
        // a memory limit far below what any of these lengths would take
        EXPECT_EQ (run (std::string ("-o out.wav ") + c.args, err, nullptr, "ulimit -v 1000000 &&"), 2) << c.args;
        EXPECT_NE (err.find (c.message), std::string::npos) << c.args << "\n" << err;
        EXPECT_FALSE (exists ("out.wav")) << c.args;
    }
}

TEST_F (RenderTool, InputsThatCannotBeReadSayWhy)
{
    // Both kits are well formed and still refused: one has no parameters, the other only names
    // that match none. BD_LEVEL in capitals is among them, so parameter names, unlike kit names,
    // depend on letter case.
    write ("empty.kit", "{\"format\": \"fennick-kit\", \"version\": 1, \"product\": \"Zelto\", \"name\": \"E\", \"params\": {}}");
    write ("alien.kit", "{\"format\": \"fennick-kit\", \"version\": 1, \"product\": \"Zelto\", \"name\": \"A\", "
                        "\"params\": {\"tuba_tune\": 3, \"BD_LEVEL\": 5}}");
    ASSERT_EQ (mkdir ((dir + "/folder.kit").c_str(), 0777), 0);
    ASSERT_EQ (mkdir ((dir + "/folder.zeltopreset").c_str(), 0777), 0);
    // The files are created empty because truncate needs an existing one; it then extends them to
    // their size without the test having to write megabytes.
    write ("big.kit", "");
    write ("big.zeltopreset", "");
    ASSERT_EQ (truncate ((dir + "/big.kit").c_str(), 3 * 1048576), 0);
    // 4 x 1048576 + 1 = 4194305. The message has to give this size in bytes, since rounded to MiB
    // it would read the same as the limit.
    ASSERT_EQ (truncate ((dir + "/big.zeltopreset").c_str(), 4194305), 0); // one byte over
    const struct
    {
        const char* args;
        const char* message;
    } cases[] = {
        { "--kit empty.kit", "kit 'empty.kit': the kit sets none of Zelto's sound parameters" },
        { "--kit alien.kit", "kit 'alien.kit': the kit sets none of Zelto's sound parameters" },
        { "--kit folder.kit", "kit 'folder.kit': can't read the file: Is a directory" },
        { "--kit missing.kit", "kit 'missing.kit': can't read the file: No such file or directory" },
        { "--kit big.kit", "kit 'big.kit': can't read the file: too large: 3 MiB, the limit is 1 MiB" },
        { "--preset folder.zeltopreset", "folder.zeltopreset: can't read the file: Is a directory" },
        { "--preset big.zeltopreset", "big.zeltopreset: can't read the file: too large: 4194305 bytes, the limit is 4 MiB" },
    };
    for (const auto& c : cases)
    {
        std::string err;
        EXPECT_EQ (run (std::string ("-o out.wav ") + c.args, err), 2) << c.args;
        EXPECT_NE (err.find (c.message), std::string::npos) << c.args << "\n" << err;
        EXPECT_FALSE (exists ("out.wav")) << c.args;
    }
}

TEST_F (RenderTool, UnreadableAndUnwritablePlacesSayPermissionDenied)
{
    // root may read and write anything: the tool then runs as nobody
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    // mkdtemp makes the folder for its owner alone (mode 0700); without this, the other user could
    // not get to anything below it, and each case would fail for the wrong reason.
    ASSERT_EQ (chmod (base.c_str(), 0777), 0);
    if (! as.empty())
    {
        // a copy of the tool that nobody can reach, wherever the build folder is
        tool = base + "/zelto-render";
        std::error_code error;
        ASSERT_TRUE (std::filesystem::copy_file (ZELTO_RENDER_PATH, tool, error)) << error.message();
        ASSERT_EQ (chmod (tool.c_str(), 0755), 0);
    }
    // The working folder itself is open to writing, so a missing open.wav is the result of the
    // unreadable kit and not of the folder's mode.
    ASSERT_EQ (chmod (dir.c_str(), 0777), 0);
    write ("locked.kit", "{\"format\": \"fennick-kit\", \"version\": 1, \"product\": \"Zelto\", \"params\": {\"bd_level\": 0}}");
    ASSERT_EQ (chmod ((dir + "/locked.kit").c_str(), 0), 0);
    ASSERT_EQ (mkdir ((dir + "/shut").c_str(), 0555), 0);
    // mkdir's mode is reduced by the umask; chmod sets exactly 0555, which lets the tool enter the
    // folder but not create files in it.
    ASSERT_EQ (chmod ((dir + "/shut").c_str(), 0555), 0);
    const struct
    {
        const char* args;
        const char* message;
    } cases[] = {
        { "--kit locked.kit -o open.wav", "kit 'locked.kit': can't read the file: Permission denied" },
        { "--bars 1 -o shut/loop.wav", "can't write shut/loop.wav: Permission denied" },
        { "--hit 0:bd:100 -o shut/hit.wav", "can't write shut/hit.wav: Permission denied" },
    };
    for (const auto& c : cases)
    {
        std::string err;
        // Here the prefix has no &&: setpriv runs env and the tool as the other user, while the
        // shell keeps its own rights for the cd and the two message files.
        EXPECT_EQ (run (c.args, err, nullptr, as), 2) << c.args;
        EXPECT_NE (err.find (c.message), std::string::npos) << c.args << "\n" << err;
    }
    EXPECT_FALSE (exists ("open.wav"));
    EXPECT_EQ (listing(), (std::vector<std::string> { "locked.kit", "shut" }));
}

TEST_F (RenderTool, KitNamesIgnoreLetterCaseAsStylesDo)
{
    std::string err;
    ASSERT_EQ (run ("--style rock1 --kit 'Tape Disco' -o named.wav", err), 0) << err;
    ASSERT_EQ (run ("--style ROCK1 --kit 'tape DISCO' -o lower.wav", err), 0) << err;
    ASSERT_EQ (run ("--style Rock1 -o factory.wav", err), 0) << err;
    const auto md5 = [this] (const char* f) { return firstLine ("md5sum '" + std::string (f) + "'").substr (0, 32); };
    // Needed before the equality check, as two failed md5sum calls would give equal empty strings.
    ASSERT_EQ (md5 ("named.wav").size(), 32u);
    EXPECT_EQ (md5 ("named.wav"), md5 ("lower.wav"));
    EXPECT_NE (md5 ("named.wav"), md5 ("factory.wav")) << "the kit changes the sound";
}

TEST_F (RenderTool, TildeIsTheHomeFolderInBothModes)
{
    // quoted, so the shell leaves "~" to the tool
    write ("garbage.zeltopreset", "never read");
    // The working folder and the home folder each have a file of this name, with different
    // content; only the home one has the form of a preset.
    std::ofstream (home + "/garbage.zeltopreset") << "<Fennick format=\"1\" product=\"Other\" kind=\"preset\"/>";
    std::ofstream (home + "/quiet.kit") << "{\"format\": \"fennick-kit\", \"version\": 1, \"product\": \"Zelto\", "
                                           "\"params\": {\"bd_level\": 0}}";
    std::string err;
    ASSERT_EQ (run ("--hit 0:bd:100 -o '~/hit.wav'", err), 0) << err;
    ASSERT_EQ (run ("--kit '~/quiet.kit' -o '~/loop.wav' --midi '~/loop.mid'", err), 0) << err;
    EXPECT_EQ (run ("--preset '~/garbage.zeltopreset'", err), 2);
    // The message repeats the path as it was typed, with the tilde and not the home folder's full
    // name.
    EXPECT_NE (err.find ("~/garbage.zeltopreset: Not a Zelto preset"), std::string::npos) << err;

    FloatWav wav;
    EXPECT_TRUE (readFloatWav (home + "/hit.wav", wav));
    EXPECT_TRUE (readFloatWav (home + "/loop.wav", wav));
    EXPECT_EQ (slurp (home + "/loop.mid").substr (0, 4), "MThd");
    // A tool that took the tilde literally would leave a folder or file of that name here, or fail
    // to write at all.
    EXPECT_EQ (listing(), std::vector<std::string> { "garbage.zeltopreset" }) << "nothing in a folder named ~";
}

TEST_F (RenderTool, StemsGoIntoAFolderTheWholeMixAndEachVoiceThatSounds)
{
    std::string err, out;
    ASSERT_EQ (run ("--style Rock1 --bars 2 --rate 48000 --stems 'my stems'", err, &out), 0) << err;
    ASSERT_TRUE (isFolder ("my stems"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (dir + "/my stems"))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    // The number in front is the voice's index plus one, with 00 for the mix; 03 is absent because
    // voices that never sound get no file, and the others keep their numbers.
    const std::vector<std::string> wanted { "00 Main.wav", "01 Bass Drum.wav", "02 Snare Drum.wav", "04 Hi-Hat.wav" };
    EXPECT_EQ (names, wanted) << "Rock1 plays the bass drum, the snare and the hi-hat";
    for (const auto& name : names)
    {
        // Two bars at the default 120 BPM are 8 beats of 0.5 s, 4 s x 48000 = 192000 frames, and
        // each stem has the full length so that all of them line up.
        EXPECT_EQ (soxi ("-s", "my stems/" + name), "192000") << name;
        EXPECT_EQ (soxi ("-c", "my stems/" + name), "2") << name;
    }
    EXPECT_NE (out.find ("left out, as they never sound: Rim Shot, Cymbal"), std::string::npos) << out;

    ASSERT_EQ (run ("--style Rock1 --bars 2 --rate 48000 -o loop.wav", err), 0) << err;
    // Compares the files byte for byte, header included, so writing stems may not alter the mix in
    // any way.
    EXPECT_EQ (read ("loop.wav"), read ("my stems/00 Main.wav")) << "the main stem is the loop";

    // A plain file already has the name wanted for the folder; it has to survive the refusal
    // unchanged.
    write ("taken", "a file");
    EXPECT_EQ (run ("--style Rock1 --stems taken", err), 2);
    EXPECT_NE (err.find ("can't make the folder taken"), std::string::npos) << err;
    EXPECT_EQ (read ("taken"), "a file");
}
