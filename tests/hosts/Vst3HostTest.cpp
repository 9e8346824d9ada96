// The built VST3 bundle in a small JUCE host: JUCE's VST3 format scans the bundle, creates an
// instance, and the test drives it as a host would (bus layout, prepare, parameter changes, MIDI in
// process blocks), then compares the main output sample by sample with what the notes must play.

#include "HostChecks.h"
#include "ScratchFolder.h"
#include "HostState.h"
#include "VirtualDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <set>

#ifndef ZELTO_VST3_BINARY
#error "ZELTO_VST3_BINARY must name the shared library inside the built Zelto.vst3"
#endif

namespace zelto::hosts
{
namespace
{

// Host-side JUCE assertions fail the running test, with one exception. A JUCE plug-in on Linux runs
// its own message thread (a host offers its run loop only to editors) and calls the host back from
// there, e.g. restartComponent after its latency changed in prepareToPlay. JUCE's VST3 host asserts
// that it is called on its message thread, then copes by handing the call over; that assertion is
// counted, not failed. The plug-in's own assertions go to standard error, where CTest fails on them.
class HostAssertions : public juce::Logger
{
public:
    static inline std::atomic<int> offThreadCallbacks { 0 };

private:
    void logMessage (const juce::String& message) override
    {
        if (! message.contains ("JUCE Assertion failure"))
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
        else if (message.contains ("juce_VST3PluginFormat.cpp") && ! juce::MessageManager::existsAndIsCurrentThread())
            ++offThreadCallbacks;
        else
            ADD_FAILURE() << message;
    }
};

// Zelto.vst3/Contents/<architecture>-linux/Zelto.so -> Zelto.vst3
juce::File bundle()
{
    return juce::File (ZELTO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

class Vst3Host : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }

    // Runs the host's message loop (where the plug-in's callbacks land) until `done` or the time is up.
    template <typename Predicate>
    static bool pumpMessagesUntil (Predicate done, juce::uint32 milliseconds = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + milliseconds;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }
    static void TearDownTestSuite() { juce_.reset(); }

    // A fresh instance of the bundle's one plug-in, or nullptr with `error` saying why.
    static std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block, juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());
        if (found.size() != 1)
        {
            error = "expected one plug-in in " + bundle().getFullPathName() + ", found " + juce::String (found.size());
            return nullptr;
        }
        return format.createInstanceFromDescription (*found[0], rate, block, error);
    }

private:
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

// Runs blocks as a host does until `length` frames are made; `events` are absolute frames in time
// order. Returns every output channel's signal.
std::vector<std::vector<float>> play (juce::AudioPluginInstance& plugin, const std::vector<MidiEvent>& events, int block, int length)
{
    const int channels = plugin.getTotalNumOutputChannels();
    std::vector<std::vector<float>> out (size_t (channels), std::vector<float> (size_t (length), 0.0f));
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < length; start += block)
    {
        const int n = std::min (block, length - start);
        buffer.setSize (channels, n, false, false, true);
        // a host hands over whatever its buffers held before
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, n);
        midi.clear();
        for (; next < events.size() && events[next].frame < start + n; ++next)
            midi.addEvent (events[next].bytes.data(), 3, events[next].frame - start);
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[size_t (ch)].begin() + start);
    }
    return out;
}

TEST_F (Vst3Host, BundleHoldsAnInstrumentWithAMainOutputAndFourteenVoiceBusesOffByDefault)
{
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
    juce::String error;
    auto plugin = load (44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    juce::PluginDescription description;
    plugin->fillInPluginDescription (description);
    EXPECT_EQ (description.name, "Zelto");
    EXPECT_EQ (description.manufacturerName, "Fennick");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_TRUE (plugin->acceptsMidi());

    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1 + kVoiceCount);
    for (int b = 0; b <= kVoiceCount; ++b)
    {
        const auto* bus = plugin->getBus (false, b);
        const juce::String wanted = b == 0 ? juce::String ("Main") : juce::String (voiceName (b - 1));
        EXPECT_EQ (bus->getName(), wanted) << "output bus " << b;
        EXPECT_EQ (bus->isEnabled(), b == 0) << "output bus " << b << " (" << wanted << ")";
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo()) << "output bus " << b;
    }
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    // the note map is a parameter a host can set
    auto* noteMap = parameterNamed (*plugin, "Note Map");
    ASSERT_NE (noteMap, nullptr);
    EXPECT_EQ (noteMap->getNumSteps(), 2);
    EXPECT_EQ (noteMap->getText (0.0f, 64), "Rack 36");
    EXPECT_EQ (noteMap->getText (1.0f, 64), "GM");

    // all buses on is a layout a host may ask for
    EXPECT_TRUE (plugin->enableAllBuses());
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2 * (1 + kVoiceCount));
}

TEST_F (Vst3Host, ReportsTheRateAdaptersLatency)
{
    for (const auto& setup : runSetups())
    {
        juce::String error;
        auto plugin = load (setup.rate, setup.block, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->prepareToPlay (setup.rate, setup.block);
        // the plug-in learns its latency in prepareToPlay and tells the host through a restart request
        const int wanted = expectedLatency (setup.rate);
        pumpMessagesUntil ([&] { return plugin->getLatencySamples() == wanted; });
        EXPECT_EQ (plugin->getLatencySamples(), wanted) << setupName (setup);
        plugin->releaseResources();
    }
}

// ---------------------------------------------------------------------------------------------------

struct Vst3PlayParam
{
    HostCase hostCase;
    RunSetup setup;
    bool allBuses; // the host switched every voice bus on
};

void PrintTo (const Vst3PlayParam& p, std::ostream* os)
{
    *os << setupName (p.setup) << " " << p.hostCase.name << (p.allBuses ? " all buses" : " main bus");
}

class Vst3Play : public Vst3Host, public ::testing::WithParamInterface<Vst3PlayParam>
{
};

TEST_P (Vst3Play, MainOutputPlaysTheNotesVoicesAtTheirFramesAndVoiceBusesStaySilent)
{
    const auto& [c, setup, allBuses] = GetParam();
    juce::String error;
    auto plugin = load (setup.rate, setup.block, error);
    ASSERT_NE (plugin, nullptr) << error;
    if (allBuses)
        ASSERT_TRUE (plugin->enableAllBuses());
    plugin->prepareToPlay (setup.rate, setup.block);

    if (c.gmMap)
    {
        auto* noteMap = parameterNamed (*plugin, "Note Map");
        ASSERT_NE (noteMap, nullptr);
        noteMap->setValue (1.0f);
    }

    const int channels = plugin->getTotalNumOutputChannels();
    ASSERT_EQ (channels, allBuses ? 2 * (1 + kVoiceCount) : 2);
    const auto out = play (*plugin, c.events, setup.block, kTakeLength);
    plugin->releaseResources();

    const auto want = referenceTake (c, setup.rate, kTakeLength);
    expectMainOutput (c, out, want);
}

// A VST3 host delivers controllers as parameter changes, and JUCE's host puts them at the start of
// the block, so All Sound Off cannot land on its frame here; it has its own test below.
bool hasController (const HostCase& c)
{
    return std::any_of (c.events.begin(), c.events.end(), [] (const MidiEvent& e) { return (e.bytes[0] & 0xf0) == 0xb0; });
}

std::vector<Vst3PlayParam> playParams()
{
    std::vector<Vst3PlayParam> params;
    for (const auto& setup : runSetups())
        for (const auto& c : hostCases())
            if (! hasController (c))
                params.push_back ({ c, setup, false });
    // with every voice bus on (separate outputs stay off): a few cases are enough
    const RunSetup plain { 44100.0, 512 };
    for (const auto& c : hostCases())
        if (! hasController (c) && (c.name.rfind ("Rack36_note_", 0) != 0 || c.name == "Rack36_note_36_bd"))
            params.push_back ({ c, plain, true });
    return params;
}

TEST_F (Vst3Host, AllSoundOffThroughTheControllerMappingSilencesThePlugInWithinItsBlock)
{
    const RunSetup setup { 44100.0, 512 };
    juce::String error;
    auto plugin = load (setup.rate, setup.block, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (setup.rate, setup.block);

    // long voices in the first block, All Sound Off in the middle of the third, a claves hit in the fifth
    const int soundOffBlock = 2, noteBlock = 4;
    const int noteFrame = noteBlock * setup.block + 100;
    const auto out = play (*plugin, { noteOn (0, 40, 127), noteOn (10, 47, 127), allSoundOff (soundOffBlock * setup.block + 200, 3), noteOn (noteFrame, 42, 90) },
                           setup.block, kTakeLength);
    plugin->releaseResources();

    const auto from = [&] (int block) { return int (block * setup.block); };
    EXPECT_GT (peak (out[0], size_t (from (soundOffBlock - 1)), size_t (from (soundOffBlock))), 1.0e-3f) << "the cymbal and tambourine stopped early";
    EXPECT_EQ (peak (out[0], size_t (from (soundOffBlock + 1)), size_t (noteFrame)), 0.0f) << "still sounding a block after All Sound Off";
    EXPECT_EQ (peak (out[1], size_t (from (soundOffBlock + 1)), size_t (noteFrame)), 0.0f);

    // after it the plug-in plays as if fresh: the claves exactly as a fresh engine plays them
    const int tail = kTakeLength - from (noteBlock);
    const auto want = referenceTake ({ "claves", false, {}, { hit (100, 6, 90) } }, setup.rate, tail);
    EXPECT_EQ (compareChannel ("left after All Sound Off", std::vector<float> (out[0].begin() + from (noteBlock), out[0].end()), want.left), "");
}

TEST_F (Vst3Host, SeparateOutputsPutEachVoiceOnItsOwnBusAndTakeItOutOfTheMainMix)
{
    const auto c = separateOutputsCase();
    for (const auto& setup : runSetups())
    {
        SCOPED_TRACE (setupName (setup));
        juce::String error;
        auto plugin = load (setup.rate, setup.block, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->enableAllBuses());

        // the host restores a state in which the option is on
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), int (hostState.getSize()));
        ASSERT_NE (head, nullptr);
        auto* component = head->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);
        juce::MemoryBlock componentState;
        ASSERT_TRUE (componentState.fromBase64Encoding (component->getAllSubText().trim()));
        const auto changed = withSeparateOutputs (componentState);
        ASSERT_FALSE (changed.isEmpty()) << "the component state does not start with the plug-in's state";
        component->deleteAllTextElements();
        component->addTextElement (changed.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (*head, hostState);
        plugin->setStateInformation (hostState.getData(), int (hostState.getSize()));

        plugin->prepareToPlay (setup.rate, setup.block);
        const auto out = play (*plugin, c.events, setup.block, kTakeLength);
        plugin->releaseResources();

        const auto want = referenceTake (c, setup.rate, kTakeLength, 0x3fff);
        expectSeparateOutputs (c, out, want);
    }
}

// ---------------------------------------------------------------------------------------------------
// The editor's panel bridge: one loopback server per process, started by the first editor and stopped
// with the last. Its network thread has no name of its own, so it is told apart by its id: a thread
// that starts with an editor must be gone once that editor is.

std::set<int> threadIds()
{
    std::set<int> ids;
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        ids.insert (task.getFile().getFileName().getIntValue());
    return ids;
}

std::string describeThreads (const std::set<int>& ids)
{
    std::string text;
    for (const int id : ids)
        text += " " + std::to_string (id) + " \""
                + juce::File ("/proc/self/task/" + juce::String (id) + "/comm").loadFileAsString().trim().toStdString() + "\"";
    return text;
}

std::set<int> common (const std::set<int>& a, const std::set<int>& b)
{
    std::set<int> both;
    std::set_intersection (a.begin(), a.end(), b.begin(), b.end(), std::inserter (both, both.end()));
    return both;
}

int openDescriptors()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

// 0 when something accepts a connection on 127.0.0.1:port, else the errno of the failed connect.
int connectError (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (std::uint16_t (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    const int result = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof address) == 0 ? 0 : errno;
    ::close (fd);
    return result;
}

// The port of "http://127.0.0.1:PORT/index.html?token=...", or 0.
int portOf (const juce::String& url)
{
    const juce::String prefix ("http://127.0.0.1:");
    if (! url.startsWith (prefix))
        return 0;
    return url.substring (prefix.length()).upToFirstOccurrenceOf ("/", false, false).getIntValue();
}

TEST_F (Vst3Host, OpeningAndClosingTheEditorRepeatedlyStopsTheBridgeEachTimeAndLeaksNothing)
{
    const juce::TemporaryFile urlFile ("panel-url");
    ::setenv ("ZELTO_PANEL_URL_FILE", urlFile.getFile().getFullPathName().toRawUTF8(), 1);
    struct Unset
    {
        ~Unset() { ::unsetenv ("ZELTO_PANEL_URL_FILE"); }
    } unset;

    juce::String error;
    auto plugin = load (44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (44100.0, 512);

    constexpr int kCycles = 30;
    std::set<int> settled; // after the first editor: whatever JUCE starts once for good stays
    int descriptorsAfterFirst = 0, lastPort = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        urlFile.getFile().deleteFile();
        const auto beforeOpen = threadIds();
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        // the plug-in writes its URL as its bridge starts listening
        const int port = portOf (urlFile.getFile().loadFileAsString());
        ASSERT_GT (port, 0) << urlFile.getFile().loadFileAsString();
        EXPECT_EQ (connectError (port), 0) << "the bridge of an open editor does not accept";
        pumpMessagesUntil ([] { return false; }, 20); // the editor's timers and posted calls run
        auto started = threadIds();
        for (const int id : beforeOpen)
            started.erase (id);
        EXPECT_FALSE (started.empty()) << "no thread started with the editor, not even the bridge's";

        editor.reset(); // the host's window tells the plug-in (editorBeingDeleted) and releases the view
        EXPECT_EQ (connectError (port), ECONNREFUSED) << "port " << port << " still listens";
        lastPort = port;
        const auto afterClose = threadIds();
        if (cycle == 1)
        {
            settled = afterClose;
            descriptorsAfterFirst = openDescriptors();
            continue;
        }
        EXPECT_EQ (common (started, afterClose), std::set<int>())
            << "threads that started with the editor outlived it:" << describeThreads (common (started, afterClose));
        EXPECT_LE (afterClose.size(), settled.size()) << "threads now:" << describeThreads (afterClose);
    }
    EXPECT_EQ (openDescriptors(), descriptorsAfterFirst) << "descriptors after the first and after the last cycle";
    EXPECT_EQ (connectError (lastPort), ECONNREFUSED);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Cases, Vst3Play, ::testing::ValuesIn (playParams()), [] (const auto& p) {
    return setupName (p.param.setup) + "_" + p.param.hostCase.name + (p.param.allBuses ? "_all_buses" : "");
});


// The host's program list: the five factory kits, then the user's kits as they were when the plug-in
// was made; choosing a program chooses that kit.
TEST_F (Vst3Host, ProgramsAreTheFactoryKitsThenTheUsersKits)
{
    const zelto::test::ScratchFolder home ("zelto-vst3-programs");
    const char* const previousHome = std::getenv ("HOME");
    const std::string restore = previousHome != nullptr ? previousHome : "";
    ::setenv ("HOME", home.path().c_str(), 1);
    struct RestoreHome
    {
        std::string home;
        ~RestoreHome() { ::setenv ("HOME", home.c_str(), 1); }
    } restoreHome { restore };
    const auto kits = juce::File (home.path()).getChildFile (".config/Fennick/Zelto/Kits");
    ASSERT_TRUE (kits.createDirectory().wasOk());
    ASSERT_TRUE (kits.getChildFile ("Night.kit").replaceWithText (
        R"({"format":"fennick-kit","product":"Zelto","version":1,"name":"Night","params":{"bd_decay":101,"volume":77}})"));

    juce::String error;
    auto plugin = load (48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    const juce::StringArray wanted { "Factory Zelto", "Dry Room", "Tape Disco", "Bossa Night", "Iron Rhythm", "Night" };
    ASSERT_EQ (plugin->getNumPrograms(), wanted.size());
    for (int i = 0; i < wanted.size(); ++i)
        EXPECT_EQ (plugin->getProgramName (i), wanted[i]);

    // the bass drum's ring after 0.4 s: Night's decay is far longer than the factory kit's
    plugin->prepareToPlay (48000.0, 256);
    const auto ring = [&] {
        const auto out = play (*plugin, { noteOn (0, 36, 127) }, 256, 48000);
        float peak = 0.0f;
        for (size_t i = 19200; i < out[0].size(); ++i)
            peak = std::max (peak, std::abs (out[0][i]));
        return peak;
    };
    const float factoryRing = ring();
    plugin->setCurrentProgram (5);
    float nightRing = 0.0f;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return (nightRing = ring()) > 4.0f * factoryRing; })) << nightRing << " vs " << factoryRing;
    plugin->setCurrentProgram (0);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ring() < 2.0f * factoryRing; })) << "Factory Zelto again";
    plugin->releaseResources();
}

} // namespace
} // namespace zelto::hosts

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // a private Xvfb, set as DISPLAY before either copy of JUCE opens a display, kept until the process
    // ends (the plug-in's copy closes its connection when the library goes)
    ::testing::AddGlobalTestEnvironment (new zelto::test::VirtualDisplay (true));
    zelto::hosts::HostAssertions logger;
    juce::Logger::setCurrentLogger (&logger);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
