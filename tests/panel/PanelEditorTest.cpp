// The editor without a web view: UI settings, sizes and zoom, the options commands, ticks reaching
// pages over a real socket, and editors opened and closed without leaving anything behind.

#include "MessageLoop.h"
#include "PanelClient.h"
#include "UiSettings.h"
#include "UserFiles.h"
#include "ZeltoEditor.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelto::test
{
namespace
{

// The processor outlives the editors that a test opens on it, so what an editor leaves there, such
// as uiScale or uiW, is still set when the same test opens the next one.
class EditorTest : public ::testing::Test
{
protected:
    ZeltoProcessor processor;

    // UI settings are kept in a file, which outlasts a fixture, so each test starts by clearing
    // the folder.
    void SetUp() override { settingsFolder().deleteRecursively(); }

    std::unique_ptr<ZeltoEditor> open (ZeltoEditor::Mode mode = ZeltoEditor::Mode::plugin)
    {
        ZeltoEditor::Options options;
        options.mode = mode;
        options.webView = false;
        return std::make_unique<ZeltoEditor> (processor, std::move (options));
    }

    static void storeUi (const juce::String& json) { UiSettings::writeUiObject (juce::JSON::parse (json)); }

    // Numbers come back as text too, so a stored 32 compares equal to "32", and a missing key
    // gives an empty string.
    static juce::String stored (const char* key) { return UiSettings::readUiObject()[key].toString(); }

    // Listing /proc/self/fd opens a descriptor that is itself listed. Two counts taken this way
    // both include it, so they can be compared with each other.
    static int count (const char* folder)
    {
        int n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator (folder))
            ++n;
        return n;
    }
};

// ---------------------------------------------------------------------------------------------------
// UI settings

TEST_F (EditorTest, UiObjectTakesTheThemeOfItsModeAndHidesTheRest)
{
    // The standalone reads its theme from "iface" and the plug-in from "pluginIface", but both
    // hand it out as "iface". A theme that is unknown or no string becomes "walnut", as does a
    // stored value that is no object. "grid" passes through, while "mirror" and the other mode's
    // key are left out.
    struct Case
    {
        const char* stored;
        bool standalone;
        const char* expected;
    } cases[] = {
        { R"({"iface":"caps","pluginIface":"phosphor","mirror":1})", true, R"({"iface":"caps"})" },
        { R"({"iface":"caps","pluginIface":"phosphor","mirror":1})", false, R"({"iface":"phosphor"})" },
        { R"({"iface":"teak","grid":16})", true, R"({"iface":"walnut","grid":16})" },
        { R"({"iface":5})", true, R"({"iface":"walnut"})" },
        { R"({"pluginIface":"departures"})", false, R"({"iface":"departures"})" },
        { "[1,2]", true, R"({"iface":"walnut"})" },
    };
    for (const auto& c : cases)
    {
        // The PropertiesFile below loads what is on disk when it is built, so the previous row has
        // to go first.
        UiSettings::file().deleteFile();
        juce::PropertiesFile::Options o;
        // A negative delay turns off automatic saving; the value reaches the disk at
        // saveIfNeeded().
        o.millisecondsBeforeSaving = -1;
        UiSettings::file().getParentDirectory().createDirectory();
        // Writing the property directly puts values in the file that are no object, such as [1,2],
        // without passing through writeUiObject().
        juce::PropertiesFile file (UiSettings::file(), o);
        file.setValue ("ui", c.stored);
        file.saveIfNeeded();
        EXPECT_EQ (UiSettings::toText (UiSettings::makeUiObject (c.standalone)), UiSettings::toText (juce::JSON::parse (c.expected)))
            << c.stored;
    }
}

TEST_F (EditorTest, DamagedSettingsReadAsAnEmptyObject)
{
    // The first two are broken as XML: one stops inside an attribute, the other is no markup. The
    // last two are sound XML around broken JSON, arrays left open many levels deep and an object
    // without its closing brace. That last one holds startLast as false, so reading true below
    // shows that nothing of a half-parsed object gets through.
    const char* damaged[] = { "<PROPERTIES><VALUE name=\"ui\" val=\"{&quot;iface&quot;:\"", "\x01\x02garbage",
                              "<PROPERTIES><VALUE name=\"ui\" val=\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"/></PROPERTIES>",
                              "<PROPERTIES><VALUE name=\"ui\" val=\"{&quot;startLast&quot;:false\"/></PROPERTIES>" };
    for (const auto* text : damaged)
    {
        UiSettings::file().getParentDirectory().createDirectory();
        ASSERT_TRUE (UiSettings::file().replaceWithText (text));
        const auto object = UiSettings::readUiObject();
        ASSERT_NE (object.getDynamicObject(), nullptr) << text;
        EXPECT_EQ (object.getDynamicObject()->getProperties().size(), 0) << text;
        EXPECT_TRUE (UiSettings::readStartLast()) << text;
        EXPECT_EQ (UiSettings::makeUiObject (true)["iface"].toString(), "walnut");
    }
}

// The stored object is bounded: a change that would make its text longer than the limit is refused and
// the stored object kept, and a file that already holds more reads as no settings at all.
TEST_F (EditorTest, UiChangesBeyondTheSizeLimitAreRefusedAndTheStoredObjectKept)
{
    const auto bloat = [] (int characters, const char* letter) {
        return juce::String (R"({"bloat":")") + juce::String::repeatedString (letter, characters) + "\"}";
    };
    // Sizes are measured on the text that toText() makes, in UTF-8 bytes, because the limits are
    // counted that way and the test's own spelling may differ from it.
    const auto storedBytes = [] { return int (UiSettings::toText (UiSettings::readUiObject()).getNumBytesAsUTF8()); };
    // The size of the object around an empty string. The letters used take one byte each, so a
    // string of n letters gives frame + n bytes.
    const int frame = int (UiSettings::toText (juce::JSON::parse (bloat (0, "a"))).getNumBytesAsUTF8());
    const int most = UiSettings::kMaxPageTextBytes - frame; // the longest text a page may store

    auto editor = open (ZeltoEditor::Mode::standalone);
    // The rows run in order on one editor, and each starts from what the one before left. The "b"
    // and "c" rows are refused, so the "a" string stays; "grid" is refused beside the full string
    // and accepted once ten letters have replaced it.
    const struct
    {
        juce::String change;
        juce::String bloatAfter; // the first letter and the length of the stored "bloat"
        int bytesAfter;
    } cases[] = {
        { bloat (most, "a"), "a" + juce::String (most), UiSettings::kMaxPageTextBytes },
        { bloat (most + 1, "b"), "a" + juce::String (most), UiSettings::kMaxPageTextBytes },
        { bloat (140000, "c"), "a" + juce::String (most), UiSettings::kMaxPageTextBytes },
        // a small key added to an object at the limit goes over it
        { R"({"grid":16})", "a" + juce::String (most), UiSettings::kMaxPageTextBytes },
        { bloat (10, "d"), "d10", frame + 10 },
        { R"({"grid":16})", "d10", int (UiSettings::toText (juce::JSON::parse (R"({"bloat":"dddddddddd","grid":16})")).getNumBytesAsUTF8()) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change.substring (0, 30) + " (" + juce::String (c.change.length()) + " characters)");
        editor->appAction ("ui:" + c.change);
        const auto stored = UiSettings::readUiObject()["bloat"].toString();
        // Letter and length together tell which change is stored: ten times "d" reads as "d10".
        EXPECT_EQ (stored.substring (0, 1) + juce::String (stored.length()), c.bloatAfter);
        EXPECT_EQ (storedBytes(), c.bytesAfter);
        EXPECT_EQ (editor->uiObject()["bloat"].toString(), stored) << "the page's object follows the stored one";
    }
    // A direct write is held to kMaxTextBytes, while the "ui:" commands above are held to
    // kMaxPageTextBytes. One byte too many is refused here as well, and the "d" string survives.
    EXPECT_FALSE (UiSettings::writeUiObject (juce::JSON::parse (bloat (UiSettings::kMaxTextBytes - frame + 1, "e"))));
    EXPECT_TRUE (UiSettings::readUiObject()["bloat"].toString().startsWith ("d"));

    // the window's size still fits beside the most a page may store (less the "grid" stored above)
    editor->appAction ("ui:" + bloat (most - 32, "f"));
    // The new string alone makes an object of exactly kMaxPageTextBytes - 32 bytes. Being above
    // that shows that the change was accepted and that "grid" is still there beside it.
    ASSERT_GT (storedBytes(), UiSettings::kMaxPageTextBytes - 32);
    // "grid" takes at least 10 bytes and the two window keys at least 30, so from 32 below the
    // page's limit the object ends at least 8 above it. Only the larger limit of a direct write
    // lets it through.
    auto full = UiSettings::readUiObject();
    ASSERT_TRUE (full["bloat"].toString().startsWith ("f"));
    full.getDynamicObject()->setProperty ("winW", 1234567);
    full.getDynamicObject()->setProperty ("winH", 7654321);
    EXPECT_TRUE (UiSettings::writeUiObject (full));
    EXPECT_EQ (int (UiSettings::readUiObject()["winW"]), 1234567);
}

TEST_F (EditorTest, AStoredUiObjectOverTheSizeLimitReadsAsNone)
{
    // With 0 the text has exactly the permitted length and is read; with 1 it is one byte over and
    // counts as no settings.
    for (const int extra : { 0, 1 })
    {
        SCOPED_TRACE (extra);
        // a theme and startLast that show whether the object was read
        const juce::String head = R"({"iface":"caps","startLast":false,"bloat":")";
        const int frame = int (UiSettings::toText (juce::JSON::parse (head + "\"}")).getNumBytesAsUTF8());
        const int characters = UiSettings::kMaxTextBytes - frame + extra;
        const auto text = head + juce::String::repeatedString ("x", characters) + "\"}";
        // Checks the arithmetic before relying on it: frame + characters has to give the limit
        // plus extra in the store's own spelling.
        ASSERT_EQ (int (UiSettings::toText (juce::JSON::parse (text)).getNumBytesAsUTF8()), UiSettings::kMaxTextBytes + extra);
        UiSettings::file().getParentDirectory().createDirectory();
        juce::PropertiesFile::Options o;
        o.millisecondsBeforeSaving = -1;
        {
            juce::PropertiesFile file (UiSettings::file(), o);
            file.setValue ("ui", UiSettings::toText (juce::JSON::parse (text)));
            ASSERT_TRUE (file.saveIfNeeded());
        }
        // The stored startLast is false and the default is true, so readStartLast() returns the
        // opposite of whether the object was read.
        const bool read = extra == 0;
        EXPECT_EQ (stored ("iface"), read ? "caps" : "");
        EXPECT_EQ (UiSettings::readStartLast(), ! read);
        auto editor = open (ZeltoEditor::Mode::standalone);
        EXPECT_EQ (editor->uiObject()["iface"].toString(), read ? "caps" : "walnut");
        EXPECT_EQ (editor->uiObject()["bloat"].toString().length(), read ? characters : 0);
    }
}

// ---------------------------------------------------------------------------------------------------
// Sizes

TEST_F (EditorTest, ZoomIsClampedAndRemembered)
{
    auto editor = open();
    // Zoom 1 is 1152 by 720 and the range is 0.5 to 2. A zoom of 3 is therefore held at 2, giving
    // 2304 by 1440, and 0.1 at 0.5, giving 576 by 360. The processor receives the clamped scale,
    // not the requested one.
    struct Case
    {
        double zoom;
        int w, h;
        float scale;
    } cases[] = { { 3.0, 2304, 1440, 2.0f }, { 0.1, 576, 360, 0.5f }, { 1.0, 1152, 720, 1.0f }, { 0.75, 864, 540, 0.75f } };
    for (const auto& c : cases)
    {
        editor->setZoom (c.zoom);
        EXPECT_EQ (editor->getWidth(), c.w) << c.zoom;
        EXPECT_EQ (editor->getHeight(), c.h) << c.zoom;
        EXPECT_FLOAT_EQ (processor.uiScale.load(), c.scale) << c.zoom;
        EXPECT_EQ (processor.uiW.load(), c.w);
        EXPECT_EQ (processor.uiH.load(), c.h);
    }
    // plug-ins keep the aspect ratio
    ASSERT_NE (editor->getConstrainer(), nullptr);
    // 1152 / 720 = 1.6. The smallest width is that of zoom 0.5, while the height may go far beyond
    // the 1440 of zoom 2.
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 1.6);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 576);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 8192);
}

TEST_F (EditorTest, StartingSizeComesFromTheStoredSizeTheWindowOrTheZoom)
{
    // A plug-in takes the processor's size if it is large enough, even when it is slightly off the
    // 1.6 ratio, as 1300 by 800 is. A height of 300 is below the minimum of 360, so zoom 1.5 gives
    // 1152 * 1.5 = 1728 by 1080. The standalone takes its stored window, here 900 by 600, unless a
    // side is too small or no number; a width of 500 falls back to the zoom.
    struct Case
    {
        int uiW, uiH;
        float scale;
        const char* ui;
        ZeltoEditor::Mode mode;
        int w, h;
    } cases[] = {
        { 1300, 800, 1.0f, "{}", ZeltoEditor::Mode::plugin, 1300, 800 },
        { 1000, 300, 1.5f, "{}", ZeltoEditor::Mode::plugin, 1728, 1080 },     // too low: the zoom decides
        { 0, 0, 1.0f, R"({"winW":900,"winH":600})", ZeltoEditor::Mode::standalone, 900, 600 },
        { 0, 0, 0.5f, R"({"winW":900,"winH":600})", ZeltoEditor::Mode::plugin, 576, 360 },  // plug-ins ignore the window
        { 0, 0, 1.0f, R"({"winW":500,"winH":600})", ZeltoEditor::Mode::standalone, 1152, 720 },
        // the page may store these keys itself: numbers beyond an int are pinned, others are no size
        { 0, 0, 1.0f, R"({"winW":1e308,"winH":1e308})", ZeltoEditor::Mode::standalone, 8192, 8192 },
        { 0, 0, 1.0f, R"({"winW":"nan","winH":600})", ZeltoEditor::Mode::standalone, 1152, 720 },
        { 0, 0, 1.0f, R"({"winW":[900],"winH":{}})", ZeltoEditor::Mode::standalone, 1152, 720 },
    };
    for (const auto& c : cases)
    {
        // These have to be set before open(), because the size is expected to be right as soon as
        // the editor is constructed.
        processor.uiW = c.uiW;
        processor.uiH = c.uiH;
        processor.uiScale = c.scale;
        ASSERT_TRUE (UiSettings::writeUiObject (juce::JSON::parse (c.ui))) << c.ui;
        auto editor = open (c.mode);
        EXPECT_EQ (editor->getWidth(), c.w) << c.uiW << "x" << c.uiH << " " << c.ui;
        EXPECT_EQ (editor->getHeight(), c.h) << c.uiW << "x" << c.uiH << " " << c.ui;
    }
}

// ---------------------------------------------------------------------------------------------------
// Options commands

TEST_F (EditorTest, SizeAndZoomCommandsResizeAMomentLater)
{
    auto editor = open();
    // "size:" gives a width, held between 576 and 2304, and the height follows from the ratio:
    // 1000 / 1.6 = 625. The rows share one editor, so those that change nothing expect the 2304 by
    // 1440 left by "zoom:3", and moving them would change their expected sizes.
    struct Case
    {
        const char* command;
        int w, h;
    } cases[] = { { "size:100", 576, 360 },    { "size:5000", 2304, 1440 }, { "size:1000", 1000, 625 },
                  { "zoom:1", 1152, 720 },      { "zoom:1.25", 1440, 900 },  { "size:1e308", 2304, 1440 },
                  { "size:-1e308", 576, 360 },  { "zoom:3", 2304, 1440 },
                  // what is no finite number changes nothing
                  { "zoom:abc", 2304, 1440 },   { "size:", 2304, 1440 },     { "zoom:nan", 2304, 1440 },
                  { "zoom:-inf", 2304, 1440 },  { "size:1e999", 2304, 1440 }, { "zoom:1e999", 2304, 1440 } };
    for (const auto& c : cases)
    {
        editor->appAction (c.command);
        // the resize is posted; once a message posted after it has run, it has run too
        bool after = false;
        juce::MessageManager::callAsync ([&after] { after = true; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return after; }, 10000));
        EXPECT_EQ (editor->getWidth(), c.w) << c.command;
        EXPECT_EQ (editor->getHeight(), c.h) << c.command;
    }
    // a resize that arrives after the editor is gone does nothing
    editor->appAction ("size:2000");
    editor.reset();
    // Nothing is compared here. The queued resize runs in this time, and one that touched the
    // destroyed editor would show as a crash.
    pumpMessagesFor (30);
}

TEST_F (EditorTest, UiCommandStoresTheThemeUnderTheModesKeyAndKeepsOtherKeys)
{
    storeUi (R"({"pluginIface":"phosphor","grid":32})");
    {
        auto editor = open (ZeltoEditor::Mode::standalone);
        // A page calls its theme "iface" in both modes. Here it is stored under that name, and the
        // plug-in's theme and "grid", which the command does not mention, must stay.
        editor->appAction (R"(ui:{"iface":"caps","startLast":false})");
        EXPECT_EQ (stored ("iface"), "caps");
        EXPECT_EQ (stored ("pluginIface"), "phosphor");
        EXPECT_EQ (stored ("grid"), "32");
        EXPECT_FALSE (editor->startLast());
        EXPECT_EQ (editor->uiObject()["iface"].toString(), "caps");
    }
    {
        auto editor = open (ZeltoEditor::Mode::plugin);
        // In a plug-in the same key is stored as "pluginIface" and handed back to the page as
        // "iface", so the standalone's "caps" is left alone.
        editor->appAction (R"(ui:{"iface":"departures"})");
        // An array and text that does not parse are both ignored, which leaves the theme from the
        // command before.
        editor->appAction ("ui:[1]");
        editor->appAction ("ui:{broken");
        EXPECT_EQ (stored ("iface"), "caps");
        EXPECT_EQ (stored ("pluginIface"), "departures");
        EXPECT_EQ (editor->uiObject()["iface"].toString(), "departures");
        EXPECT_TRUE (editor->functions().snapshot()["ui"]["iface"] == juce::var ("departures"));
    }
}

TEST_F (EditorTest, OutputsNoteMapAndResetCommands)
{
    auto editor = open();
    // The rows alternate so that each one has to change the value. The last has no number after
    // the colon and counts as 0, which shows only because the outputs were separate before it.
    struct Case
    {
        const char* command;
        bool separate;
    } outputs[] = { { "outputs:1", true }, { "outputs:0", false }, { "outputs:1", true }, { "outputs:", false } };
    for (const auto& c : outputs)
    {
        editor->appAction (c.command);
        EXPECT_EQ (processor.separateOutputs.load(), c.separate) << c.command;
    }

    auto* noteMap = processor.parameters().getParameter ("note_map");
    editor->appAction ("gm:1");
    EXPECT_EQ (noteMap->getValue(), 1.0f);
    editor->appAction ("GM:0"); // commands are case-sensitive
    EXPECT_EQ (noteMap->getValue(), 1.0f);

    // From here to the kit selection the state is moved away from its defaults, so that "reset"
    // has something to undo.
    auto* volume = processor.parameters().getParameter ("volume");
    volume->setValueNotifyingHost (0.1f);
    LaneEdit lane;
    lane.steps = 0xF;
    processor.sequencer().setLane (lane);
    processor.sequencer().pressFill();
    processor.sequencer().play();
    processor.kits().selectKit ("factory", "Dry Room");
    // Read after pressFill(), so it includes that press. The reset must leave the counter as it
    // is, not set it back to zero.
    const auto presses = processor.sequencer().snapshot().fillPresses;

    editor->appAction ("reset");
    const auto s = processor.sequencer().snapshot();
    // The note map set by "gm:1" survives the reset, unlike the volume, the lane, playback and the
    // kit, which go back to their starting state.
    EXPECT_EQ (noteMap->getValue(), 1.0f);
    EXPECT_EQ (volume->getValue(), volume->getDefaultValue());
    EXPECT_EQ (s.lane[0], 0u);
    EXPECT_FALSE (s.playing);
    EXPECT_EQ (s.fillPresses, presses);
    EXPECT_EQ (processor.kits().currentKit().name, "Factory Zelto");
    pumpMessagesFor (30); // the page reload: no panel here, nothing happens

    editor->appAction ("gm:0");
    EXPECT_EQ (noteMap->getValue(), 0.0f);
}

// ---------------------------------------------------------------------------------------------------
// Pages over the socket

TEST_F (EditorTest, PagesGetCompletionsAndTicksOverTheBridge)
{
    auto editor = open();
    auto* session = editor->session();
    ASSERT_NE (session, nullptr);
    // The UI object travels in the address in percent-encoded form: %7B%22iface%22 is {"iface".
    EXPECT_TRUE (editor->startUrl().startsWith ("http://127.0.0.1:" + juce::String (session->port()) + "/index.html?token="
                                                 + juce::String (session->token()) + "&ui=%7B%22iface%22"));

    // not showing and no page: ticks are built (hits consumed) but not sent
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor.requestAudition (3);
    processor.processBlock (buffer, midi);
    // Nothing is sent, yet the hit is taken from the processor. Hits therefore do not pile up
    // while no page listens, and the one looked for further down must come from a new audition.
    EXPECT_FALSE (editor->pushTick (1000));
    EXPECT_EQ (processor.takeHits(), 0u);

    PageClient first, second;
    ASSERT_EQ (first.connectBridge (session->port(), session->token()), 101);
    ASSERT_EQ (second.connectBridge (session->port(), session->token()), 101);
    // A client may have its 101 before the session has counted the page, so the test waits for
    // both before it relies on them.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return session->connectedPages() == 2; }, 5000));

    ASSERT_TRUE (first.sendText (R"({"eventId":"__juce__invoke","payload":{"name":"getState","params":[],"resultId":5}})"));
    // the call hops to this thread, its completion back to the network; ticks may come first
    juce::var completion;
    // An upper bound on the messages read keeps a stream of ticks without a completion from
    // looping forever.
    for (int i = 0; i < 100 && completion.isVoid(); ++i)
    {
        // This thread is the message thread and has to run the call itself. A plain read() would
        // block it and wait for an answer that it is holding up.
        const auto reply = first.readWhile ([] { dispatchOneMessage(); });
        ASSERT_TRUE (reply.has_value());
        const auto message = juce::JSON::parse (juce::String (*reply));
        if (message["eventId"].toString() != "tick")
            completion = message;
    }
    EXPECT_EQ (completion["eventId"].toString(), "__juce__complete");
    // The promiseId repeats the resultId of the request, which is how a page matches an answer to
    // its call.
    EXPECT_EQ (int (completion["payload"]["promiseId"]), 5);
    EXPECT_EQ (completion["payload"]["result"]["params"].size(), 149);

    // a tick goes to both pages; the completion went to the first only
    processor.requestAudition (3);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (editor->pushTick (2000));
    for (auto* page : { &first, &second })
    {
        bool heard = false;
        // Ticks without the hit may be queued ahead of the one just pushed, so reading goes on
        // until the bit appears.
        for (int i = 0; i < 100 && ! heard; ++i)
        {
            // The tick has already been pushed, so no messages need dispatching here and a
            // blocking read is enough.
            const auto text = page->read (2s);
            ASSERT_TRUE (text.has_value());
            const auto event = juce::JSON::parse (juce::String (*text));
            ASSERT_EQ (event["eventId"].toString(), "tick"); // the completion went to the first page, and was read
            // The audition of 3 shows as bit 3 of the mask, and 1 << 3 is 8.
            heard = (juce::int64 (event["payload"]["hits"]) & 8) != 0;
        }
        EXPECT_TRUE (heard);
    }
}

TEST_F (EditorTest, EditorsOpenedAndClosedLeaveNoThreadPortOrDescriptor)
{
    {
        // One editor is opened and closed before counting, so that what is set up once and kept
        // does not look like a leak.
        auto warm = open(); // first-use allocations of JUCE and the system
    }
    pumpMessagesFor (50);
    // The baseline is taken after pending messages have run, because a thread still ending from
    // the first editor would make it too high.
    const int threads = count ("/proc/self/task");
    const int descriptors = count ("/proc/self/fd");
    int lastPort = 0;
    for (int i = 0; i < 200; ++i)
    {
        auto editor = open();
        ASSERT_NE (editor->session(), nullptr);
        // Kept for the check at the end, since the session is gone once its editor is destroyed.
        lastPort = editor->session()->port();
    }
    // what the editors posted runs, and what they started ends
    pumpMessagesUntil ([&] { return count ("/proc/self/task") == threads && count ("/proc/self/fd") == descriptors; }, 5000);
    // The wait above may end by timeout, so the counts are compared again, which also puts the
    // actual numbers in the failure message.
    EXPECT_EQ (count ("/proc/self/task"), threads);
    EXPECT_EQ (count ("/proc/self/fd"), descriptors);
    // A status of 0 means that no reply came from the port of the last editor.
    EXPECT_EQ (httpGet (lastPort, "/index.html", "127.0.0.1:" + std::to_string (lastPort)).status, 0); // nobody listens
}

} // namespace
} // namespace zelto::test
