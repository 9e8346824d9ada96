// PanelView on a private X display: it embeds the helper's window, reports a helper or page process
// that ended once, refuses to pretend when the helper cannot run, and leaves no process, thread or
// descriptor behind however often it is opened and closed. Its idle cost is measured too.

#include "LocalPages.h"
#include "MessageLoop.h"
#include "PanelView.h"
#include "ScratchFolder.h"
#include "ZeltoEditor.h"
#include "VirtualDisplay.h"
#include "WholeFile.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{

using namespace std::chrono_literals;
using zelto::PanelView;
using zelto::test::LocalPages;
using zelto::test::pumpMessagesFor;
using zelto::test::pumpMessagesUntil;

// stopped only after JUCE has closed its connection at the very end
auto* const display = ::testing::AddGlobalTestEnvironment (new zelto::test::VirtualDisplay (true));

const std::map<std::string, std::string> kPages {
    { "/index.html", "<!doctype html><html><body style='background:#0B0B0C;color:#E8DCC4'>panel</body></html>" },
    { "/second.html", "<!doctype html><html><body>second</body></html>" },
    // its request for /running comes from the page's own script: the page process is up and running
    { "/running.html", "<!doctype html><html><body><script>fetch ('/running');</script></body></html>" },
};

const juce::File helper (ZELTO_WEBVIEW);

int entriesIn (const char* folder)
{
    int count = 0;
    if (auto* dir = ::opendir (folder))
    {
        while (auto* entry = ::readdir (dir))
            count += entry->d_name[0] != '.';
        ::closedir (dir);
    }
    return count;
}

// Threads of this process, without JUCE's timer thread: JUCE starts that one on first use and keeps it.
int threads()
{
    int count = 0;
    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            char name[32] = {};
            if (auto* f = std::fopen ((std::string ("/proc/self/task/") + entry->d_name + "/comm").c_str(), "r"))
            {
                if (std::fgets (name, sizeof name, f) == nullptr)
                    name[0] = 0;
                std::fclose (f);
            }
            count += std::string (name) != "JUCE Timer\n";
        }
        ::closedir (dir);
    }
    return count;
}
int descriptors() { return entriesIn ("/proc/self/fd"); }

// Children of PARENT, running or left unreaped, whose name starts with NAME.
std::vector<int> children (int parent, const std::string& name)
{
    std::vector<int> found;
    auto* proc = ::opendir ("/proc");
    while (auto* entry = proc != nullptr ? ::readdir (proc) : nullptr)
    {
        const int pid = std::atoi (entry->d_name);
        if (pid <= 0)
            continue;
        if (auto* f = std::fopen ((std::string ("/proc/") + entry->d_name + "/stat").c_str(), "r"))
        {
            char comm[64] = {};
            int ppid = 0;
            char state = 0;
            if (std::fscanf (f, "%*d (%63[^)]) %c %d", comm, &state, &ppid) == 3 && ppid == parent
                && std::string (comm).rfind (name, 0) == 0)
                found.push_back (pid);
            std::fclose (f);
        }
    }
    if (proc != nullptr)
        ::closedir (proc);
    return found;
}

int helperChildren()
{
    return int (children (::getpid(), "zelto-webview").size());
}

double cpuSeconds (const rusage& u)
{
    return double (u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every process of ours whose command line or environment contains SECRET, as "PID file"; and how
// many of them could be read at all.
std::vector<std::string> processesHolding (const std::string& secret, int& readable)
{
    std::vector<std::string> found;
    readable = 0;
    auto* proc = ::opendir ("/proc");
    while (auto* entry = proc != nullptr ? ::readdir (proc) : nullptr)
    {
        if (std::atoi (entry->d_name) <= 0)
            continue;
        const std::string folder = std::string ("/proc/") + entry->d_name;
        bool any = false;
        for (const char* file : { "cmdline", "environ" })
        {
            const auto text = zelto::test::readWholeFile (folder + "/" + file);
            any = any || ! text.empty();
            if (text.find (secret) != std::string::npos)
                found.push_back (std::string (entry->d_name) + " " + file);
        }
        readable += any;
    }
    if (proc != nullptr)
        ::closedir (proc);
    return found;
}

int tolerateXErrors (Display*, XErrorEvent*)
{
    return 0; // a bare Xvfb without a window manager answers some property requests with errors
}

// A window on the display to hold the view.
class PanelViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // JUCE opens the display (and sets its own error handlers) on first use; ours goes after
        (void) juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        XSetErrorHandler (tolerateXErrors);
        window.setBounds (0, 0, 640, 400);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void TearDown() override
    {
        window.removeAllChildren();
        window.removeFromDesktop();
    }

    std::unique_ptr<PanelView> open (const juce::String& url, std::function<void()> ended = {}, const juce::File& program = helper)
    {
        auto view = std::make_unique<PanelView> (pages.origin(), std::move (ended), program);
        window.addAndMakeVisible (*view);
        view->setBounds (window.getLocalBounds());
        view->goToURL (url);
        return view;
    }

    static bool waitForWindow (PanelView& view)
    {
        return pumpMessagesUntil ([&] { return view.embedded() != nullptr; }, 20000);
    }

    LocalPages pages { kPages };
    juce::Component window;
};

// Whether X window CHILD lies inside X window ANCESTOR.
bool insideOf (unsigned long child, unsigned long ancestor)
{
    auto* dpy = XOpenDisplay (nullptr);
    if (dpy == nullptr)
        return false;
    bool inside = false;
    Window w = child;
    for (int depth = 0; depth < 32 && w != 0; ++depth)
    {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned int count = 0;
        if (XQueryTree (dpy, w, &root, &parent, &kids, &count) == 0)
            break;
        if (kids != nullptr)
            XFree (kids);
        if (parent == ancestor)
        {
            inside = true;
            break;
        }
        if (parent == root)
            break;
        w = parent;
    }
    XCloseDisplay (dpy);
    return inside;
}

TEST_F (PanelViewTest, EmbedsTheHelpersWindowAndTakesItAllAwayWhenDestroyed)
{
    const int threadsBefore = threads();
    auto view = open (pages.origin() + "/index.html?token=a");
    ASSERT_TRUE (view->started());
    ASSERT_TRUE (waitForWindow (*view)) << "no window from the helper";
    EXPECT_EQ (view->getNumChildComponents(), 1);
    EXPECT_EQ (view->embedded()->getBounds(), view->getLocalBounds());
    EXPECT_TRUE (pages.waitFor ("/index.html?token=a"));
    ASSERT_NE (window.getPeer(), nullptr);
    const auto ours = (unsigned long) window.getPeer()->getNativeHandle();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return insideOf (view->helperWindow(), ours); }, 3000))
        << "the helper's window is not inside ours";

    const pid_t pid = view->helperProcess();
    ASSERT_GT (pid, 0);
    const auto before = std::chrono::steady_clock::now();
    view.reset();
    // the helper gets half a second to quit before it is killed; what is allowed beyond that is room for
    // reaping a large process on a loaded machine, not a figure to meet: an unbounded wait hangs here
    EXPECT_LT (std::chrono::steady_clock::now() - before, 10s) << "closing waits for the helper without bound";
    EXPECT_NE (::kill (pid, 0), 0) << "the helper is still there (or unreaped)";
    EXPECT_EQ (threads(), threadsBefore) << "a thread was left running";
}

// Any local user can read a process's arguments and environment: the page's token is in neither, of
// the helper or of any process it starts, while the page is open.
TEST_F (PanelViewTest, NoProcessHasThePagesTokenInItsArgumentsOrEnvironment)
{
    std::random_device random;
    std::string secret;
    for (int i = 0; i < 4; ++i)
        secret += juce::String::toHexString (juce::int64 (random())).paddedLeft ('0', 8).toStdString();
    const auto page = "/index.html?token=" + secret + "&ui=%7B%7D";
    auto view = open (pages.origin() + page);
    ASSERT_TRUE (waitForWindow (*view));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return pages.waitFor (page, 0); }, 15000)) << "the page was not loaded";
    // the web engine's own processes too, once they run
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! children (view->helperProcess(), "WebKitWebProces").empty(); }, 10000));

    const auto helperFolder = "/proc/" + std::to_string (view->helperProcess());
    const auto arguments = zelto::test::readWholeFile (helperFolder + "/cmdline");
    EXPECT_EQ (arguments, helper.getFullPathName().toStdString() + '\0' + pages.origin() + '\0') << "the helper's arguments";
    EXPECT_NE (zelto::test::readWholeFile (helperFolder + "/environ").find ("DISPLAY="), std::string::npos) << "the helper's environment was not read";

    int readable = 0;
    const auto holding = processesHolding (secret, readable);
    EXPECT_TRUE (holding.empty()) << "the token is readable in /proc/" << holding.front();
    EXPECT_GE (readable, 3) << "this process, the helper and its web engine";
}

TEST_F (PanelViewTest, LoadsPagesAskedForBeforeAndAfterTheWindowArrived)
{
    auto view = open (pages.origin() + "/index.html?first");
    view->goToURL (pages.origin() + "/second.html?early"); // the helper is still starting
    ASSERT_TRUE (waitForWindow (*view));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return pages.waitFor ("/second.html?early", 0); }, 15000));
    view->goToURL (pages.origin() + "/second.html?late");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return pages.waitFor ("/second.html?late", 0); }, 15000));
}

TEST_F (PanelViewTest, ReportsTheEndOfTheHelperOrItsPageProcessOnce)
{
    for (const bool pageProcess : { false, true })
    {
        SCOPED_TRACE (pageProcess ? "page process killed" : "helper killed");
        int ended = 0;
        auto view = open (pages.origin() + "/running.html", [&] { ++ended; });
        ASSERT_TRUE (waitForWindow (*view));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return pages.waitFor ("/running", 0); }, 20000)) << "the page's script never ran";
        pumpMessagesFor (300);

        const pid_t pid = view->helperProcess();
        if (pageProcess)
        {
            // the web content process is a child of the helper; it has run the page's script, so it
            // is no longer starting (killing one that is aborts the helper, which is reported too,
            // but as its end)
            std::vector<int> engine, seen;
            pumpMessagesUntil (
                [&] {
                    seen = engine;
                    engine = children (pid, "WebKitWebProces");
                    pumpMessagesFor (250);
                    return engine.size() == 1 && engine == seen;
                },
                10000);
            ASSERT_EQ (engine.size(), 1u) << "no single web content process under the helper";
            ::kill (engine.front(), SIGKILL);
            EXPECT_TRUE (pumpMessagesUntil ([&] { return ended > 0; }, 10000)) << "not reported";
            EXPECT_EQ (::kill (pid, 0), 0) << "the helper ended instead of reporting its page process";
            ::kill (pid, SIGKILL); // and then the helper too: still one report
        }
        else
        {
            ::kill (pid, SIGKILL);
            EXPECT_TRUE (pumpMessagesUntil ([&] { return ended > 0; }, 10000)) << "not reported";
        }
        pumpMessagesFor (500);
        EXPECT_EQ (ended, 1);
        EXPECT_TRUE (view->started());
        view.reset();
        EXPECT_EQ (helperChildren(), 0);
    }
}

TEST_F (PanelViewTest, SaysSoWhenTheHelperCannotRun)
{
    const juce::TemporaryFile notExecutable;
    ASSERT_TRUE (notExecutable.getFile().replaceWithText ("not a program"));
    struct Case
    {
        const char* what;
        juce::File program;
        bool startsAtFirst;
    };
    const Case cases[] = {
        { "missing", helper.getSiblingFile ("zelto-webview-missing"), false },
        { "not executable", notExecutable.getFile(), false },
        { "ends before its window", juce::File ("/bin/false"), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int ended = 0;
        auto view = open (pages.origin() + "/index.html", [&] { ++ended; }, c.program);
        EXPECT_EQ (view->started(), c.startsAtFirst);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return ! view->started(); }, 5000));
        pumpMessagesFor (100);
        EXPECT_EQ (view->embedded(), nullptr);
        EXPECT_EQ (view->getNumChildComponents(), 0);
        EXPECT_EQ (ended, 0) << "a helper that never ran is not a page process that ended";
        view.reset();
        EXPECT_EQ (helperChildren(), 0);
    }
}

TEST_F (PanelViewTest, StartsItsHelperOnlyOnceShown)
{
    // a host may create an editor only to ask it something; that starts no web engine
    window.setVisible (false);
    auto view = open (pages.origin() + "/index.html?hidden");
    pumpMessagesFor (300);
    EXPECT_LE (view->helperProcess(), 0);
    EXPECT_EQ (helperChildren(), 0);
    EXPECT_TRUE (view->started()) << "not started yet is not a failure";

    window.setVisible (true);
    EXPECT_TRUE (waitForWindow (*view));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return pages.waitFor ("/index.html?hidden", 0); }, 15000));
}

TEST_F (PanelViewTest, HandsTheHelperNoDescriptorOfTheHost)
{
    // a host's descriptor without close-on-exec, as hosts have
    int leaky[2];
    ASSERT_EQ (::pipe (leaky), 0);
    char target[64];
    const auto n = ::readlink (("/proc/self/fd/" + std::to_string (leaky[0])).c_str(), target, sizeof target - 1);
    ASSERT_GT (n, 0);
    const std::string pipeName (target, std::size_t (n));

    auto view = open (pages.origin() + "/index.html");
    ASSERT_TRUE (waitForWindow (*view));
    const auto folder = "/proc/" + std::to_string (view->helperProcess()) + "/fd";
    int seen = 0;
    if (auto* dir = ::opendir (folder.c_str()))
    {
        while (auto* entry = ::readdir (dir))
        {
            char link[256];
            const auto length = ::readlink ((folder + "/" + entry->d_name).c_str(), link, sizeof link - 1);
            if (length <= 0)
                continue;
            ++seen;
            EXPECT_NE (std::string (link, std::size_t (length)), pipeName) << "descriptor " << entry->d_name;
        }
        ::closedir (dir);
    }
    EXPECT_GE (seen, 3) << "the helper's descriptors could not be read";
    ::close (leaky[0]);
    ::close (leaky[1]);
}

TEST_F (PanelViewTest, FindsTheHelperNextToItsOwnBinary)
{
    // here the binary is the test executable; in the products the executable or the plug-in library
    EXPECT_EQ (PanelView::helperNextToThisBinary(),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("zelto-webview"));
}

// An editor whose web view cannot start (no helper next to this test program): the view gives way to
// the message and a button that opens the same page in the system's browser. The browser, like the
// options menu's "Open in browser", gets a one-time launch address, never the token.
TEST_F (PanelViewTest, AnEditorWithoutItsWebViewOffersTheBrowserInstead)
{
    ASSERT_FALSE (PanelView::helperNextToThisBinary().exists());
    const zelto::test::ScratchFolder scratch ("zelto-launcher");
    const juce::File folder (scratch.path());
    const auto launcher = folder.getChildFile ("xdg-open");
    const auto got = folder.getChildFile ("got");
    ASSERT_TRUE (launcher.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + got.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (launcher.setExecutePermission (true));
    const juce::String path = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (folder.getFullPathName() + ":" + path).toRawUTF8(), 1);
    const auto opened = [&] { return juce::StringArray::fromLines (got.loadFileAsString().trimEnd()); };

    {
        zelto::ZeltoProcessor processor;
        zelto::ZeltoEditor::Options options;
        options.mode = zelto::ZeltoEditor::Mode::plugin;
        zelto::ZeltoEditor editor (processor, std::move (options));
        window.setSize (editor.getWidth(), editor.getHeight());
        window.addAndMakeVisible (editor);
        ASSERT_NE (editor.panel(), nullptr);
        ASSERT_NE (editor.session(), nullptr);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.openInBrowserButton().isVisible(); }, 5000));
        EXPECT_FALSE (editor.panel()->isVisible());
        EXPECT_TRUE (editor.getLocalBounds().contains (editor.openInBrowserButton().getBounds()));

        editor.openInBrowserButton().triggerClick();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return got.existsAsFile() && opened().size() == 1; }, 10000));
        editor.appAction ("browser");
        EXPECT_TRUE (pumpMessagesUntil ([&] { return opened().size() == 2; }, 10000));

        const auto launch = "http://127.0.0.1:" + juce::String (editor.session()->port()) + "/launch?code=";
        const auto addresses = opened();
        ASSERT_EQ (addresses.size(), 2);
        for (const auto& address : addresses)
        {
            EXPECT_TRUE (address.startsWith (launch) && address.length() > launch.length()) << address;
            EXPECT_FALSE (address.contains (editor.session()->token())) << address;
        }
        EXPECT_NE (addresses[0], addresses[1]) << "a launch address is good for one opening";
        window.removeChildComponent (&editor);
    }
    ::setenv ("PATH", path.toRawUTF8(), 1);
}

TEST_F (PanelViewTest, KeysGoToThePageOnlyWhenWanted)
{
    auto view = open (pages.origin() + "/index.html");
    ASSERT_TRUE (waitForWindow (*view));
    for (const bool on : { true, false, true, false })
    {
        view->setWantsKeys (on);
        EXPECT_EQ (view->embedded()->getWantsKeyboardFocus(), on);
        EXPECT_EQ (view->embedded()->hasKeyboardFocus (true), on);
    }
}

TEST_F (PanelViewTest, OpeningAndClosingTwentyTimesLeavesNothingBehind)
{
    // once first: JUCE sets up its window-system state on first use
    open (pages.origin() + "/index.html").reset();
    pumpMessagesFor (200);
    const int threadsBefore = threads();
    const int descriptorsBefore = descriptors();

    for (int i = 0; i < 20; ++i)
    {
        auto view = open (pages.origin() + "/index.html?round=" + std::to_string (i));
        if (i % 2 == 0)
        {
            ASSERT_TRUE (waitForWindow (*view)) << "round " << i;
        }
        // odd rounds close while the helper is still starting
        view.reset();
        pumpMessagesFor (20); // lines posted by a reader that has gone find no view
    }
    EXPECT_EQ (helperChildren(), 0);
    EXPECT_EQ (threads(), threadsBefore);
    EXPECT_EQ (descriptors(), descriptorsBefore);
}

TEST_F (PanelViewTest, ClosingWhileTheWindowIsBeingResizedIsSafe)
{
    // each resize of the embedded window comes back as an X event that JUCE answers later
    for (int round = 0; round < 8; ++round) // the fault it guards against shows in about half the rounds
    {
        auto view = open (pages.origin() + "/index.html");
        ASSERT_TRUE (waitForWindow (*view));
        for (int step = 0; step < 20; ++step)
        {
            view->setBounds (0, 0, 300 + 10 * step, 200 + 5 * step);
            pumpMessagesFor (2);
        }
        view.reset();
        pumpMessagesFor (100);
    }
}

TEST_F (PanelViewTest, CostsAlmostNothingWhileThePageIsIdle)
{
    auto view = open (pages.origin() + "/index.html");
    ASSERT_TRUE (waitForWindow (*view));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return pages.waitFor ("/index.html", 0); }, 15000));
    pumpMessagesFor (500);

    // the helper's own time too (not its web engine's processes: those run the page, as in any browser)
    const auto helperSeconds = [pid = view->helperProcess()] {
        unsigned long user = 0, system = 0;
        if (auto* f = std::fopen (("/proc/" + std::to_string (pid) + "/stat").c_str(), "r"))
        {
            if (std::fscanf (f, "%*d (%*[^)]) %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
                user = system = 0;
            std::fclose (f);
        }
        return double (user + system) / double (::sysconf (_SC_CLK_TCK));
    };
    rusage before {}, after {};
    const double helperBefore = helperSeconds();
    ::getrusage (RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 5s)
        juce::dispatchNextMessageOnSystemQueue (false); // sleeps until something happens
    ::getrusage (RUSAGE_SELF, &after);
    const double helperCpu = helperSeconds() - helperBefore;
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds (after) - cpuSeconds (before);
    std::printf ("PanelView idle: %.3f s of CPU in %.2f s (%.2f%% of one core); the helper %.3f s\n", cpu, wall,
                 100.0 * cpu / wall, helperCpu);
    RecordProperty ("cpu_seconds_in_5s", std::to_string (cpu));
    RecordProperty ("helper_cpu_seconds_in_5s", std::to_string (helperCpu));
    // JUCE's own web view on Linux keeps a whole core busy; this process idles with a window at ~2 %
    EXPECT_LT (cpu, 0.05 * wall);
    EXPECT_LT (helperCpu, 0.05 * wall);
}

} // namespace
