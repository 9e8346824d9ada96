#pragma once

// A private Xvfb for the tests that need a display, on a display number it picks itself (-displayfd), set as
// DISPLAY for this process and its children while it runs. Stopped (terminated, then killed) at the end.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zelto::test
{

class VirtualDisplay : public ::testing::Environment
{
public:
    // stopAtExit: keep the display until the process exits, for code that closes its connection
    // after the tests (JUCE does, when the test main's initialiser goes).
    explicit VirtualDisplay (bool stopAtExit = false) : stopAtExit_ (stopAtExit) {}

    void SetUp() override
    {
        int fds[2];
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            giveUp ("cannot make a pipe");
        // forked rather than spawned so that the server goes with this process even when it crashes
        pid_ = ::fork();
        if (pid_ == 0)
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
            ::execlp ("Xvfb", "Xvfb", "-displayfd", "5", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
            ::_exit (127);
        }
        const int error = pid_ > 0 ? 0 : errno;
        ::close (fds[1]);
        if (error != 0)
            giveUp ("cannot start Xvfb");

        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        char c = 0;
        while (::poll (&p, 1, 15000) == 1 && ::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (fds[0]);
        if (number.empty())
            giveUp ("Xvfb named no display within 15 s (scripts/setup.sh installs xvfb)");
        display_ = ":" + number;
        ::setenv ("DISPLAY", display_.c_str(), 1);
        if (stopAtExit_)
        {
            server() = pid_;
            std::atexit ([] { stop (server()); });
        }
    }

    void TearDown() override
    {
        if (! stopAtExit_)
            stop (pid_);
    }

    const std::string& display() const { return display_; }

private:
    // gtest turns a failure here into skipped tests, which would pass: without a display, fail loudly
    [[noreturn]] static void giveUp (const char* why)
    {
        std::fprintf (stderr, "FAILED: %s\n", why);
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
