#pragma once

// A private Xvfb for the tests that need a display, set as DISPLAY for this process and its children
// while it runs. Stopped (terminated, then killed) at the end.
//
// The display number is drawn at random from a high range, never :0 or the low numbers a desktop or an
// ssh session uses (Xvfb's -displayfd alone would take the lowest free number, :0 on a machine without
// X, where any program without a DISPLAY ends up). Xvfb started on a number another server holds exits
// at once; another number is then drawn. tests/support/session.sh does the same for the scripts.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zelto::test
{

class VirtualDisplay : public ::testing::Environment
{
public:
    static constexpr int kFirstNumber = 20000, kNumbers = 40000; // :20000 ... :59999
    static constexpr int kAttempts = 20;
    static constexpr int kReadyWithinMs = 15000;

    // stopAtExit: keep the display until the process exits, for code that closes its connection
    // after the tests (JUCE does, when the test main's initialiser goes).
    explicit VirtualDisplay (bool stopAtExit = false) : stopAtExit_ (stopAtExit) {}

    void SetUp() override
    {
        std::random_device seed;
        std::mt19937 random (seed());
        std::uniform_int_distribution<int> draw (kFirstNumber, kFirstNumber + kNumbers - 1);
        for (int attempt = 0; attempt < kAttempts; ++attempt)
        {
            const int number = draw (random);
            if (! start (number))
                continue;
            display_ = ":" + std::to_string (number);
            ::setenv ("DISPLAY", display_.c_str(), 1);
            if (stopAtExit_)
            {
                server() = pid_;
                std::atexit ([] { stop (server()); });
            }
            return;
        }
        giveUp ("Xvfb found every display number it was given taken (" + std::to_string (kAttempts) + " tried)");
    }

    void TearDown() override
    {
        if (! stopAtExit_)
            stop (pid_);
    }

    const std::string& display() const { return display_; }

private:
    // Runs Xvfb on :number. True once it says it is ready there (it writes the number to the descriptor
    // given with -displayfd); false when it exited first, as it does when the number is taken.
    bool start (int number)
    {
        int fds[2];
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            giveUp ("cannot make a pipe");
        const std::string name = ":" + std::to_string (number);
        // forked rather than spawned so that the server goes with this process even when it crashes
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            // dup2 onto itself keeps close-on-exec: clear it by hand when the pipe already is fd 5
            if (fds[1] == 5)
                ::fcntl (5, F_SETFD, 0);
            else
                ::dup2 (fds[1], 5);
            const int null = ::open ("/dev/null", O_WRONLY);
            ::dup2 (null, STDOUT_FILENO);
            ::dup2 (null, STDERR_FILENO);
            ::execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", "5", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                      nullptr);
            ::_exit (127);
        }
        ::close (fds[1]);
        if (pid < 0)
            giveUp ("cannot start Xvfb");

        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (kReadyWithinMs);
        bool ended = false; // the pipe closed: Xvfb exited
        for (char c = 0; ! ended && c != '\n';)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            pollfd p { fds[0], POLLIN, 0 };
            const int ready = left.count() > 0 ? ::poll (&p, 1, int (left.count())) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
            {
                ::close (fds[0]);
                pid_t late = pid;
                stop (late);
                giveUp ("Xvfb " + name + " was not ready within " + std::to_string (kReadyWithinMs / 1000) + " s");
            }
            if (::read (fds[0], &c, 1) != 1)
                ended = true;
            else if (c != '\n')
                said += c;
        }
        ::close (fds[0]);

        if (! ended && said == std::to_string (number))
        {
            pid_ = pid;
            return true;
        }
        int status = 0;
        ::waitpid (pid, &status, 0);
        if (WIFEXITED (status) && WEXITSTATUS (status) == 127)
            giveUp ("cannot run Xvfb (scripts/setup.sh installs xvfb)");
        if (! ended)
            giveUp ("Xvfb " + name + " named display :" + said);
        return false;
    }

    // gtest turns a failure here into skipped tests, which would pass: without a display, fail loudly
    [[noreturn]] static void giveUp (const std::string& why)
    {
        std::fprintf (stderr, "FAILED: %s\n", why.c_str());
        std::_Exit (1);
    }

    static pid_t& server()
    {
        static pid_t pid = -1;
        return pid;
    }

    static void stop (pid_t& pid)
    {
        if (pid <= 0)
            return;
        for (int signal : { SIGTERM, SIGKILL })
        {
            ::kill (pid, signal);
            for (int i = 0; i < 100; ++i)
            {
                if (::waitpid (pid, nullptr, WNOHANG) == pid)
                {
                    pid = -1;
                    return;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        }
    }

    bool stopAtExit_;
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace zelto::test
