#pragma once

// A private Xvfb for the web-view tests, on a display number it picks itself (-displayfd), set as
// DISPLAY for this process and its children while it runs. Stopped (terminated, then killed) at the end.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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
        ASSERT_EQ (::pipe2 (fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 5);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = { const_cast<char*> ("Xvfb"), const_cast<char*> ("-displayfd"), const_cast<char*> ("5"),
                         const_cast<char*> ("-screen"), const_cast<char*> ("0"), const_cast<char*> ("1280x800x24"),
                         const_cast<char*> ("-nolisten"), const_cast<char*> ("tcp"), nullptr };
        const int error = ::posix_spawnp (&pid_, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);
        ASSERT_EQ (error, 0) << "Xvfb is missing (scripts/setup.sh installs xvfb)";

        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        char c = 0;
        while (::poll (&p, 1, 15000) == 1 && ::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (fds[0]);
        ASSERT_FALSE (number.empty()) << "Xvfb named no display within 15 s";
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
