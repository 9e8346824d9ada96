// zelto-webview on a private X display with a local page server: its protocol lines (the page's
// address comes over its input, however long, never as an argument), the navigation policy, its end
// on end of input, and the report when its web content process dies.

#include "LocalPages.h"
#include "NoDisplay.h"
#include "ScratchFolder.h"
#include "VirtualDisplay.h"
#include "WholeFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using zelto::test::LocalPages;

auto* const display = ::testing::AddGlobalTestEnvironment (new zelto::test::VirtualDisplay);

const std::map<std::string, std::string> kPages {
    { "/index.html", "<!doctype html><html><body style='background:#0B0B0C'>panel</body></html>" },
    { "/second.html", "<!doctype html><html><body>second</body></html>" },
};

// The helper as a child with its stdin and stdout on pipes of ours.
class Helper
{
public:
    explicit Helper (std::vector<std::string> args, std::vector<std::string> environment = {})
    {
        int in[2], out[2];
        if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        args.insert (args.begin(), ZELTO_WEBVIEW);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back (*e);
        for (const auto& e : environment)
        {
            const auto name = e.substr (0, e.find ('=') + 1);
            env.erase (std::remove_if (env.begin(), env.end(), [&] (const std::string& x) { return x.rfind (name, 0) == 0; }),
                       env.end());
            env.push_back (e);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        if (::posix_spawn (&pid_, ZELTO_WEBVIEW, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (in[0]);
        ::close (out[1]);
        input_ = in[1];
        output_ = out[0];
    }

    ~Helper()
    {
        closeInput();
        if (pid_ > 0 && ! reaped_)
        {
            ::kill (pid_, SIGKILL);
            ::waitpid (pid_, nullptr, 0);
        }
        if (output_ >= 0)
            ::close (output_);
    }

    pid_t pid() const { return pid_; }

    // The next line on the helper's stdout, without its newline; nothing at the end or after timeoutMs.
    std::optional<std::string> line (int timeoutMs = 15000)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            const auto end = buffer_.find ('\n');
            if (end != std::string::npos)
            {
                auto text = buffer_.substr (0, end);
                buffer_.erase (0, end + 1);
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (giveUp - std::chrono::steady_clock::now());
            pollfd p { output_, POLLIN, 0 };
            if (left.count() <= 0 || ::poll (&p, 1, int (left.count())) != 1)
                return std::nullopt;
            char chunk[1024];
            const auto n = ::read (output_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append (chunk, std::size_t (n));
        }
    }

    // The X window from the first line; 0 when it was not "window N".
    unsigned long window()
    {
        const auto first = line();
        if (! first || first->rfind ("window ", 0) != 0)
            return 0;
        return std::stoul (first->substr (7));
    }

    void send (const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size())
        {
            const auto n = ::write (input_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ASSERT_GT (n, 0) << "the helper stopped reading";
            done += std::size_t (n);
        }
    }

    void load (const std::string& url) { send ("load " + url + "\n"); }

    void closeInput()
    {
        if (input_ >= 0)
            ::close (input_);
        input_ = -1;
    }

    // The wait status once the helper has ended, or nothing after timeoutMs.
    std::optional<int> exitStatus (int timeoutMs)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            int status = 0;
            if (::waitpid (pid_, &status, WNOHANG) == pid_)
            {
                reaped_ = true;
                return status;
            }
            std::this_thread::sleep_for (5ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// Processes whose parent is PARENT and whose program path contains NAME.
std::vector<pid_t> children (pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    auto* proc = ::opendir ("/proc");
    while (auto* entry = proc != nullptr ? ::readdir (proc) : nullptr)
    {
        const pid_t pid = std::atoi (entry->d_name);
        if (pid <= 0)
            continue;
        const auto text = zelto::test::readWholeFile ("/proc/" + std::to_string (pid) + "/stat");
        const auto close = text.rfind (')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields (text.substr (close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        const auto cmdline = zelto::test::readWholeFile ("/proc/" + std::to_string (pid) + "/cmdline");
        const std::string program = cmdline.substr (0, cmdline.find ('\0'));
        if (ppid == parent && program.find (name) != std::string::npos)
            found.push_back (pid);
    }
    if (proc != nullptr)
        ::closedir (proc);
    return found;
}

bool alive (pid_t pid)
{
    // a zombie has exited; only a process that still runs counts
    const auto text = zelto::test::readWholeFile ("/proc/" + std::to_string (pid) + "/stat");
    const auto close = text.rfind (')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

bool xWindowExists (unsigned long id)
{
    const auto command = "xwininfo -id " + std::to_string (id) + " >/dev/null 2>&1";
    return std::system (command.c_str()) == 0;
}

// The helper's web content processes, once there is one (up to ten seconds).
std::vector<pid_t> webProcesses (const Helper& helper)
{
    std::vector<pid_t> engine;
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while ((engine = children (helper.pid(), "WebKitWebProcess")).empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (20ms);
    return engine;
}

TEST (WebViewHelper, ShowsItsWindowAndLoadsTheFirstPageItIsSent)
{
    LocalPages pages (kPages);
    Helper helper ({ pages.origin() });
    const auto window = helper.window();
    ASSERT_NE (window, 0u);
    EXPECT_TRUE (xWindowExists (window)) << "window " << window << " is not on the display";
    EXPECT_FALSE (xWindowExists (window + 1000000)) << "xwininfo finds windows that do not exist";
    helper.load (pages.origin() + "/index.html?token=t1");
    EXPECT_TRUE (pages.waitFor ("/index.html?token=t1"));
}

// A page's address carries the UI settings; it is longer than one argument may be (128 KiB), and the
// pipe takes it whole. A line over the helper's limit is dropped, and the next one still counts.
TEST (WebViewHelper, TakesAddressesLongerThanAnArgumentAndDropsOnlyOverlongLines)
{
    LocalPages pages (kPages);
    Helper helper ({ pages.origin() });
    ASSERT_NE (helper.window(), 0u);
    const auto longAddress = "/index.html?ui=" + std::string (200 * 1024, 'u');
    helper.load (pages.origin() + longAddress);
    EXPECT_TRUE (pages.waitFor (longAddress)) << "the long address was not loaded";

    helper.load (pages.origin() + "/second.html?x=" + std::string (1 << 20, 'x'));
    helper.load (pages.origin() + "/second.html?after");
    EXPECT_TRUE (pages.waitFor ("/second.html?after"));
    for (const auto& path : pages.requested())
        EXPECT_EQ (path.rfind ("/second.html?x=", 0), std::string::npos) << "an overlong line was loaded";
}

TEST (WebViewHelper, LoadsOnlyPagesOfItsOrigin)
{
    LocalPages pages (kPages);
    LocalPages foreign (kPages);
    Helper helper ({ pages.origin() });
    ASSERT_NE (helper.window(), 0u);
    helper.load (pages.origin() + "/index.html");
    ASSERT_TRUE (pages.waitFor ("/index.html"));

    const std::string port = std::to_string (foreign.port());
    for (const auto& url : { foreign.origin() + "/index.html",
                             pages.origin() + "@127.0.0.1:" + port + "/index.html", // the origin as user name
                             "http://localhost:" + port + "/index.html",
                             std::string ("file:///etc/hostname") })
        helper.send ("load " + url + "\n");
    // refused outright: neither loaded nor handed to the parent as a link to open elsewhere
    const auto said = helper.line (1500);
    EXPECT_FALSE (said.has_value()) << *said;
    EXPECT_TRUE (foreign.requested().empty()) << "loaded " << foreign.requested().front();

    helper.send ("load " + pages.origin() + "/second.html\n");
    EXPECT_TRUE (pages.waitFor ("/second.html")) << "a page of the origin was not loaded";
}

// Shows the helper's window on the display as a top-level window of its own, as no editor embeds it
// here; true once it is viewable.
bool showOnItsOwn (unsigned long id)
{
    const auto command = "xdotool windowmap --sync " + std::to_string (id) + " && xwininfo -id " + std::to_string (id)
                         + " | grep -q IsViewable";
    return std::system (command.c_str()) == 0;
}

// A page may not open the system's browser by itself: navigations away that a script starts are
// refused without a word; only one the user starts with a click is reported, for the parent to open.
TEST (WebViewHelper, NavigationAwayIsFollowedNowhereAndOnlyAClickIsReported)
{
    struct Case
    {
        const char* what;
        std::string script;
        std::string link; // what the user then clicks
        bool reported;    // whether the click is handed on
    };
    LocalPages foreign (kPages);
    const auto local = foreign.origin() + "/index.html";
    // a name that never resolves: nothing is fetched from it, but it is a public address
    const std::string elsewhere = "https://elsewhere.invalid/index.html";
    const std::string clicked = "https://elsewhere.invalid/second.html?clicked";
    // each navigation its own turn (a newer one cancels one still waiting), then one to the page's
    // own origin: once that is asked for, every navigation before it has been decided
    const auto inTurn = [] (const std::string& steps) {
        return "<script>const steps = [" + steps + ", () => { location = '/decided.html'; }];"
               "steps.forEach((step, i) => setTimeout(step, 30 * i));</script>";
    };
    // where the scripts end: a page that is all link, and says when it is laid out
    const auto linkPage = [] (const std::string& href) {
        return "<!doctype html><html><body style='margin:0' onload=\"fetch('/shown')\"><a href='" + href
               + "' style='position:fixed;inset:0;display:block'>link</a></body></html>";
    };
    const std::vector<Case> cases {
        { "script sets the location", inTurn ("() => { location = 'https://example.invalid/'; }"), clicked, true },
        { "script sets the location to another local server", inTurn ("() => { location = '" + local + "'; }"), clicked, true },
        { "a script clicks a link", "<a id=l href='" + elsewhere + "'></a>" + inTurn ("() => document.getElementById('l').click()"),
          clicked, true },
        { "a script sends a form",
          "<form id=f action='" + elsewhere + "'></form>" + inTurn ("() => document.getElementById('f').submit()"), clicked, true },
        { "ten in 300 ms", inTurn ("...Array.from({ length: 10 }, (_, i) => () => { location = '" + elsewhere + "?' + i; })"),
          clicked, true },
        // a local address may carry a page's token: never handed to a browser, not even on a click
        { "the user clicks a link to a local server", inTurn ("() => {}"), foreign.origin() + "/second.html?clicked", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LocalPages pages ({ { "/index.html", "<!doctype html><html><body>" + c.script + "</body></html>" },
                            { "/decided.html", linkPage (c.link) } });
        Helper helper ({ pages.origin() });
        const auto window = helper.window();
        ASSERT_NE (window, 0u);
        helper.load (pages.origin() + "/index.html");
        ASSERT_TRUE (pages.waitFor ("/decided.html")) << "the page's scripts did not run";
        const auto said = helper.line (100);
        EXPECT_FALSE (said.has_value()) << *said;

        // the user's click on the link: the one navigation reported
        ASSERT_TRUE (pages.waitFor ("/shown")) << "the link page did not load";
        ASSERT_TRUE (showOnItsOwn (window));
        const auto click = "xdotool mousemove --window " + std::to_string (window) + " 20 20 click 1";
        ASSERT_EQ (std::system (click.c_str()), 0);
        if (c.reported)
            EXPECT_EQ (helper.line().value_or ("(nothing)"), "open " + c.link);
        else
            EXPECT_EQ (helper.line (1000).value_or ("(nothing)"), "(nothing)") << "a click no one should hand on";
    }
    EXPECT_TRUE (foreign.requested().empty()) << "navigated to " << foreign.requested().front();
}

// A drag starts only while the user holds the left button on the page (the application's test drags
// a file onto another program); each "drag" gets exactly one answer.
TEST (WebViewHelper, RefusesADragWithoutAPressOrWithoutAFile)
{
    LocalPages pages (kPages);
    Helper helper ({ pages.origin() });
    ASSERT_NE (helper.window(), 0u);
    helper.load (pages.origin() + "/index.html");
    ASSERT_TRUE (pages.waitFor ("/index.html"));
    const zelto::test::ScratchFolder scratch ("zelto-drag");
    const std::string folder = scratch.path();
    const std::string file = scratch / "pattern.mid";
    std::fclose (std::fopen (file.c_str(), "w"));
    for (const auto& path : { file, std::string ("pattern.mid"), folder + "/missing.mid", folder,
                              std::string() })
    {
        SCOPED_TRACE (path);
        helper.send ("drag " + path + "\n");
        EXPECT_EQ (helper.line().value_or ("(nothing)"), "drag refused");
    }
    EXPECT_FALSE (helper.line (500).has_value());
}

// It leaves at once (the time is printed); the bound is wide, as a loaded machine may hold any process
// back for a while, and a helper that hangs on its way out never ends at all.
TEST (WebViewHelper, EndOfInputEndsIt)
{
    LocalPages pages (kPages);
    Helper helper ({ pages.origin() });
    ASSERT_NE (helper.window(), 0u);
    helper.load (pages.origin() + "/index.html");
    ASSERT_TRUE (pages.waitFor ("/index.html"));
    const auto engine = webProcesses (helper);
    ASSERT_FALSE (engine.empty()) << "no web content process found";

    helper.closeInput();
    const auto closed = std::chrono::steady_clock::now();
    const auto status = helper.exitStatus (10000);
    std::printf ("ended %.0f ms after the end of its input\n",
                 std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - closed).count());
    ASSERT_TRUE (status.has_value()) << "still running 10 s after the end of its input";
    EXPECT_TRUE (WIFEXITED (*status));
    EXPECT_EQ (WEXITSTATUS (*status), 0);
    EXPECT_FALSE (helper.line (200).has_value()) << "its output stays open after it ended";

    // its web engine's processes do not outlive it
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (std::any_of (engine.begin(), engine.end(), alive) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (20ms);
    for (const auto pid : engine)
        EXPECT_FALSE (alive (pid)) << "web content process " << pid << " outlived the helper";
}

TEST (WebViewHelper, ReportsTheEndOfItsWebContentProcess)
{
    LocalPages pages (kPages);
    Helper helper ({ pages.origin() });
    ASSERT_NE (helper.window(), 0u);
    helper.load (pages.origin() + "/index.html");
    ASSERT_TRUE (pages.waitFor ("/index.html"));
    const auto engine = webProcesses (helper);
    ASSERT_EQ (engine.size(), 1u);

    ::kill (engine.front(), SIGKILL);
    EXPECT_EQ (helper.line().value_or ("(nothing)"), "ended");
    EXPECT_FALSE (helper.exitStatus (100).has_value()) << "the helper itself ended";
}

TEST (WebViewHelper, RefusesBadArgumentsAndAMissingDisplay)
{
    const std::string origin = "http://127.0.0.1:9";
    const std::vector<std::vector<std::string>> bad {
        {},
        { origin, origin + "/index.html" }, // a page as an argument: its token would be readable by all
        { origin + "/" },
        { origin + "/index.html?token=t" },
        { "http://" },
        { "http://user@127.0.0.1:9" },
        { "ftp://127.0.0.1:9" },
        { origin, "extra" },
    };
    for (const auto& args : bad)
    {
        Helper helper (args);
        const auto status = helper.exitStatus (5000);
        ASSERT_TRUE (status.has_value()) << "still running with " << args.size() << " arguments";
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 2) << "status " << *status;
    }
    for (const auto& x : { std::string ("DISPLAY="), std::string ("DISPLAY=") + zelto::test::kNoDisplay })
    {
        Helper helper ({ origin }, { x, "WAYLAND_DISPLAY=" });
        const auto status = helper.exitStatus (5000);
        ASSERT_TRUE (status.has_value()) << "still running with " << x;
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 2) << x << ": status " << *status;
        EXPECT_FALSE (helper.line (100).has_value());
    }
}

} // namespace
