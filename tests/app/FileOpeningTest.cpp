// Files handed to the application on its command line (what a file manager passes): each kind loads
// into the engine through the panel's own readers, anything else changes nothing and says why; and
// the single instance that takes the files of later starts over its socket.

#include "FileExchange.h"
#include "KitFiles.h"
#include "MessageLoop.h"
#include "PresetFiles.h"
#include "Printers.h"
#include "ScratchFolder.h"
#include "UserFiles.h"
#include "ZeltoApp.h"
#include "ZeltoProcessor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace zelto;

namespace
{

float raw (ZeltoProcessor& p, const juce::String& id)
{
    auto* parameter = p.parameters().getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : -1.0f;
}

void setRaw (ZeltoProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::MemoryBlock stateBlock (ZeltoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The whole engine state as text, for comparisons that show what differs.
juce::String stateOf (ZeltoProcessor& p)
{
    const auto block = stateBlock (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), int (block.getSize()));
    return xml != nullptr ? xml->toString() : juce::String();
}

// What the engine plays: every parameter's value and the pattern (the state's text lists the same
// values in an order that depends on how they were set).
juce::String soundAndPattern (ZeltoProcessor& p)
{
    juce::StringArray values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.add (ranged->getParameterID() + "=" + juce::String (ranged->convertFrom0to1 (ranged->getValue())));
    values.sort (false);
    const auto pattern = p.sequencer().snapshot();
    for (int v = 0; v < kVoiceCount; ++v)
        values.add ("lane" + juce::String (v) + "=" + juce::String::toHexString (juce::int64 (pattern.lane[v])));
    values.add ("bpm=" + juce::String (pattern.bpm));
    return values.joinIntoString ("\n");
}

class OpenFileTest : public ::testing::Test
{
protected:
    ZeltoProcessor engine;
    ZeltoProcessor author; // writes the files, as another session of the program would
    test::ScratchFolder scratch { "zelto-open-files" };
    juce::File folder { juce::String (scratch.path()) };

    void SetUp() override
    {
        // no user kits and no remembered folders from an earlier test
        settingsFolder().deleteRecursively();
        engine.kits().resetToFactoryKit();
    }

    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        // JUCE's replaceWithData deletes the file for no bytes
        EXPECT_TRUE (bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize())) << name;
        return file;
    }

    juce::File write (const juce::String& name, const juce::String& text)
    {
        return write (name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    // The author's sound and pattern, away from the defaults.
    void authorSession()
    {
        setRaw (author, "bd_tune", 99.0f);
        setRaw (author, "sd_decay", 17.0f);
        setRaw (author, "volume", 40.0f);
        auto pattern = author.sequencer().snapshot();
        pattern.lane[0] = 0x1111;
        pattern.lane[1] = 0x0101;
        author.sequencer().replaceAll (pattern);
    }
};

// Each kind of file the application takes, written the way the program writes it, with the extension
// in any letter case.
TEST_F (OpenFileTest, EachKindLoadsIntoTheEngine)
{
    authorSession();

    SCOPED_TRACE ("a preset: sound and pattern");
    {
        const auto file = write ("Groove.zeltopreset", presetDocument (author));
        EXPECT_EQ (openFileInEngine (engine, file), "");
        EXPECT_EQ (raw (engine, "bd_tune"), 99.0f);
        EXPECT_EQ (raw (engine, "volume"), 40.0f);
        EXPECT_EQ (engine.sequencer().snapshot().lane[0], 0x1111u);
        EXPECT_EQ (engine.sequencer().snapshot().lane[1], 0x0101u);
    }

    SCOPED_TRACE ("a sound: its voice only");
    {
        setRaw (author, "sd_decay", 111.0f);
        setRaw (author, "bd_tune", 3.0f);
        const auto file = write ("Snare.ZELTOSOUND", soundDocument (author, 1));
        EXPECT_EQ (openFileInEngine (engine, file), "");
        EXPECT_EQ (raw (engine, "sd_decay"), 111.0f);
        EXPECT_EQ (raw (engine, "bd_tune"), 99.0f) << "another voice's parameter is left alone";
    }

    SCOPED_TRACE ("a state: everything the author had");
    {
        auto pattern = author.sequencer().snapshot();
        pattern.lane[2] = 0xF0F0;
        author.sequencer().replaceAll (pattern);
        const auto file = write ("session.zeltostate", stateBlock (author));
        EXPECT_EQ (openFileInEngine (engine, file), "");
        EXPECT_EQ (raw (engine, "bd_tune"), 3.0f);
        EXPECT_EQ (engine.sequencer().snapshot().lane[2], 0xF0F0u);
        EXPECT_EQ (soundAndPattern (engine), soundAndPattern (author));
    }

    SCOPED_TRACE ("a kit: kept among the user's kits and made current");
    {
        setRaw (author, "bd_tune", 77.0f);
        const auto file = write ("night.KIT", formatKitText ("Night", author.kits().captureKitValues()));
        EXPECT_EQ (openFileInEngine (engine, file), "");
        EXPECT_EQ (raw (engine, "bd_tune"), 77.0f);
        EXPECT_EQ (engine.kits().currentKit().kind, "user");
        EXPECT_EQ (engine.kits().currentKit().name, "Night");
        EXPECT_TRUE (engine.kits().listUserKits().contains ("Night"));
    }
}

// What cannot be opened changes nothing in the engine or the user's kits, and says why in the panel's words.
TEST_F (OpenFileTest, AFileThatCannotBeOpenedChangesNothingAndSaysWhy)
{
    authorSession();
    const auto preset = presetDocument (author);
    const auto sound = soundDocument (author, 0);
    juce::MemoryBlock noise;
    for (int i = 0; i < 4096; ++i)
    {
        const auto byte = char ((i * 7919) & 0xff);
        noise.append (&byte, 1);
    }
    juce::MemoryBlock tooLarge (size_t (FileExchange::kMaxReadBytes) + 1, true);
    const auto newerPreset = juce::String (static_cast<const char*> (preset.getData()), preset.getSize())
                                 .replace ("format=\"1\"", "format=\"2\"");

    struct Case
    {
        const char* what;
        juce::String name;
        std::optional<juce::MemoryBlock> bytes; // nullopt: no such file
        juce::String message;
    };
    const std::vector<Case> cases = {
        { "a missing preset", "gone.zeltopreset", std::nullopt, "Can't read the file" },
        { "a missing kit", "gone.kit", std::nullopt, "Can't read the file" },
        { "a missing state", "gone.zeltostate", std::nullopt, "Can't read the file" },
        { "a preset too large to be one", "huge.zeltopreset", tooLarge, "Can't read the file" },
        { "a preset named as a sound", "groove.zeltosound", preset, "Not a Zelto sound" },
        { "a sound named as a preset", "kick.zeltopreset", sound, "Not a Zelto preset" },
        { "a preset of a newer program", "newer.zeltopreset", juce::MemoryBlock (newerPreset.toRawUTF8(), newerPreset.getNumBytesAsUTF8()),
          "Made by a newer Zelto" },
        { "an empty preset", "empty.zeltopreset", juce::MemoryBlock(), "Not a Zelto preset" },
        { "noise as a state", "noise.zeltostate", noise, "Not a Zelto state" },
        { "an empty state", "empty.zeltostate", juce::MemoryBlock(), "Not a Zelto state" },
        { "a preset as a state", "groove.zeltostate", preset, "Not a Zelto state" },
        { "noise as a kit", "noise.kit", noise, "Not a kit file" },
        { "a good preset under another extension", "groove.xml", preset,
          "Zelto opens presets (.zeltopreset), sounds (.zeltosound), states (.zeltostate) and kits (.kit)" },
        { "a good preset without extension", "groove", preset,
          "Zelto opens presets (.zeltopreset), sounds (.zeltosound), states (.zeltostate) and kits (.kit)" },
    };

    const auto before = stateOf (engine);
    const auto kitsBefore = engine.kits().listUserKits();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = c.bytes ? write (c.name, *c.bytes) : folder.getChildFile (c.name);
        EXPECT_EQ (openFileInEngine (engine, file), c.message);
        EXPECT_EQ (stateOf (engine), before);
        EXPECT_EQ (engine.kits().listUserKits(), kitsBefore);
    }

    SCOPED_TRACE ("a folder named like a kit");
    const auto kitFolder = folder.getChildFile ("folder.kit");
    ASSERT_TRUE (kitFolder.createDirectory().wasOk());
    EXPECT_EQ (openFileInEngine (engine, kitFolder), "Can't read the file");
    EXPECT_EQ (stateOf (engine), before);
}

// What a file manager or a shell passes: paths relative to the start's folder, absolute ones, file
// addresses; options are not files.
TEST (CommandLine, NamesTheFilesToOpen)
{
    const juce::File cwd ("/home/someone/Music");
    struct Case
    {
        juce::StringArray arguments;
        juce::StringArray files;
    };
    const Case cases[] = {
        { {}, {} },
        { { "groove.zeltopreset" }, { "/home/someone/Music/groove.zeltopreset" } },
        { { "kits/Night Kit.kit", "/tmp/a b.zeltostate" }, { "/home/someone/Music/kits/Night Kit.kit", "/tmp/a b.zeltostate" } },
        { { "file:///tmp/Night%20Kit.kit" }, { "/tmp/Night Kit.kit" } },
        { { "--verbose", "-x", "", "snare.zeltosound" }, { "/home/someone/Music/snare.zeltosound" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" | "));
        juce::StringArray got;
        for (const auto& file : filesOnCommandLine (c.arguments, cwd))
            got.add (file.getFullPathName());
        EXPECT_EQ (got, c.files);
    }
}

// ---------------------------------------------------------------------------------------------------

class SingleInstanceTest : public ::testing::Test
{
protected:
    test::ScratchFolder scratch { "zelto-instance" };
    juce::File folder { juce::String (scratch.path()) };
    std::vector<juce::StringArray> received;

    SingleInstance::Receiver receiver()
    {
        return [this] (const juce::Array<juce::File>& files) {
            juce::StringArray paths;
            for (const auto& f : files)
                paths.add (f.getFullPathName());
            received.push_back (paths);
        };
    }

    static juce::Array<juce::File> files (const juce::StringArray& paths)
    {
        juce::Array<juce::File> list;
        for (const auto& p : paths)
            list.add (juce::File (p));
        return list;
    }

    bool receivedCount (size_t n)
    {
        return test::pumpMessagesUntil ([&] { return received.size() >= n; }, 20000);
    }
};

TEST_F (SingleInstanceTest, ALaterStartHandsItsFilesToTheRunningOne)
{
    SingleInstance first (folder);
    ASSERT_EQ (first.claim ({}, receiver()), SingleInstance::Claim::running);
    EXPECT_TRUE (first.socketFile().exists());

    const juce::StringArray cases[] = {
        { "/tmp/one.zeltopreset" },
        { "/tmp/with space/Night Kit.kit", juce::String::fromUTF8 ("/tmp/\xc3\xbc" "n\xc3\xaf c\xc3\xb6" "d\xc3\xa9.zeltosound"),
          "/tmp/line\nbreak.zeltostate" },
        {}, // a start without files: the window only comes to the front
    };
    for (const auto& paths : cases)
    {
        SCOPED_TRACE (paths.joinIntoString (" | "));
        SingleInstance later (folder);
        ASSERT_EQ (later.claim (files (paths), receiver()), SingleInstance::Claim::handedOver);
        ASSERT_TRUE (receivedCount (size_t (&paths - cases) + 1)) << "waited 20 s for the hand-over to reach the message thread";
        EXPECT_EQ (received.back(), paths);
    }
}

TEST_F (SingleInstanceTest, TheNextStartRunsOnceTheRunningOneHasGoneEvenWhenItLeftItsSocket)
{
    {
        SingleInstance first (folder);
        ASSERT_EQ (first.claim ({}, receiver()), SingleInstance::Claim::running);
    }
    EXPECT_FALSE (folder.getChildFile ("Zelto.socket").exists()) << "removed as the instance went";

    // a crashed instance leaves its socket (here a file in its place): the lock says nobody listens
    ASSERT_TRUE (folder.getChildFile ("Zelto.socket").replaceWithText ("left over"));
    SingleInstance second (folder);
    ASSERT_EQ (second.claim ({}, receiver()), SingleInstance::Claim::running);
    SingleInstance third (folder);
    ASSERT_EQ (third.claim (files ({ "/tmp/x.kit" }), receiver()), SingleInstance::Claim::handedOver);
    ASSERT_TRUE (receivedCount (1));
    EXPECT_EQ (received[0], juce::StringArray ({ "/tmp/x.kit" }));
}

// A folder deeper than a socket address can name (108 bytes) still works.
TEST_F (SingleInstanceTest, WorksInAFolderWithALongPath)
{
    auto deep = folder;
    while (deep.getFullPathName().length() < 200)
        deep = deep.getChildFile ("a-rather-long-folder-name");
    ASSERT_TRUE (deep.createDirectory().wasOk());
    SingleInstance first (deep);
    ASSERT_EQ (first.claim ({}, receiver()), SingleInstance::Claim::running);
    SingleInstance later (deep);
    ASSERT_EQ (later.claim (files ({ "/tmp/deep.kit" }), receiver()), SingleInstance::Claim::handedOver);
    ASSERT_TRUE (receivedCount (1));
    EXPECT_EQ (received[0], juce::StringArray ({ "/tmp/deep.kit" }));
}

// Whatever else reaches the socket is dropped, and the next start is still served.
TEST_F (SingleInstanceTest, MessagesThatAreNotHandOversAreIgnored)
{
    SingleInstance first (folder);
    ASSERT_EQ (first.claim ({}, receiver()), SingleInstance::Claim::running);

    const std::string header = "zelto-open 1\n";
    const std::string messages[] = {
        "",
        "hello\n",
        "zelto-open 2\n/tmp/a.kit", // another version's
        header + "relative.kit" + std::string (1, '\0'),
        header + "/tmp/no-end.kit",
        header + "/tmp/bad-\xff-utf8.kit" + std::string (1, '\0'),
        header + std::string (2u << 20, '/'), // more than a hand-over can be
    };
    for (const auto& message : messages)
    {
        const int s = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE (s, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = first.socketFile().getFullPathName().toStdString();
        ASSERT_LT (path.size(), sizeof address.sun_path);
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ (::connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof address), 0);
        // the listener may stop reading an oversized message: what it does not take is dropped
        [[maybe_unused]] auto sent = ::send (s, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown (s, SHUT_WR);
        char answer[8];
        EXPECT_LE (::recv (s, answer, sizeof answer, 0), 0) << "no answer to something that is not a hand-over";
        ::close (s);
    }

    SingleInstance later (folder);
    ASSERT_EQ (later.claim (files ({ "/tmp/after.kit" }), receiver()), SingleInstance::Claim::handedOver);
    ASSERT_TRUE (receivedCount (1));
    test::pumpMessagesFor (100);
    ASSERT_EQ (received.size(), 1u) << "only the real hand-over arrived";
    EXPECT_EQ (received[0], juce::StringArray ({ "/tmp/after.kit" }));
}

// An instance that holds the lock but takes nothing (hung, or starting too slowly): the later start
// gives up after its time and says so by its claim.
TEST_F (SingleInstanceTest, ALaterStartGivesUpWhenTheRunningOneDoesNotAnswer)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto lockPath = folder.getChildFile ("Zelto.lock").getFullPathName();
    const int lock = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (lock, 0);
    ASSERT_EQ (::flock (lock, LOCK_EX | LOCK_NB), 0);

    SingleInstance later (folder);
    EXPECT_EQ (later.claim (files ({ "/tmp/x.kit" }), receiver(), 300), SingleInstance::Claim::failed);
    ::close (lock);

    // the lock free again: the same start now runs
    EXPECT_EQ (later.claim ({}, receiver(), 300), SingleInstance::Claim::running);
    EXPECT_TRUE (received.empty());
}

} // namespace
