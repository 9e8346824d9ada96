// Opening an address in the user's browser: what reaches the launcher is the address itself, whatever
// it holds, nothing runs from inside it, and no process is left behind. A stand-in xdg-open on the
// PATH writes down what it was given.

#include "ScratchFolder.h"
#include "SystemBrowser.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

namespace
{

class SystemBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        oldPath_ = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
        ::setenv ("PATH", (folder_.getFullPathName() + ":" + oldPath_).toRawUTF8(), 1);
    }

    void TearDown() override
    {
        ::setenv ("PATH", oldPath_.toRawUTF8(), 1);
    }

    // A launcher that writes its one argument to NAME.got (whole, by a rename) and exits with status.
    void launcher (const char* name, int status)
    {
        const auto script = folder_.getChildFile (name);
        const auto got = "\"$(dirname \"$0\")/" + juce::String (name) + ".got";
        ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > " + got + ".part\"\nmv " + got + ".part\" " + got
                                                 + "\"\nexit " + juce::String (status) + "\n",
                                             false, false, "\n"));
        ASSERT_TRUE (script.setExecutePermission (true));
    }

    // What NAME was given, waiting for it up to ten seconds (a loaded machine); nothing when it was
    // never run.
    juce::String given (const char* name, int waitMs = 10000)
    {
        const auto got = folder_.getChildFile (juce::String (name) + ".got");
        for (int waited = 0; waited < waitMs && ! got.existsAsFile(); waited += 20)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        return got.existsAsFile() ? got.loadFileAsString() : juce::String ("(not run)");
    }

    const zelto::test::ScratchFolder scratch_ { "zelto-browser" };
    const juce::File folder_ { scratch_.path() };
    juce::String oldPath_;
};

TEST_F (SystemBrowser, HandsTheAddressOverAsItIsAndRunsNothingInsideIt)
{
    launcher ("xdg-open", 0);
    const auto marker = folder_.getChildFile ("ran");
    const auto m = marker.getFullPathName();
    for (const auto& url : { juce::String ("https://example.invalid/notes?v=1.2&x=y#top"),
                             "https://example.invalid/$(touch " + m + ")",
                             "https://example.invalid/`touch " + m + "`",
                             "http://example.invalid/\"; touch " + m + "; \"",
                             juce::String ("https://example.invalid/it's a b") })
    {
        SCOPED_TRACE (url);
        folder_.getChildFile ("xdg-open.got").deleteFile();
        EXPECT_TRUE (zelto::openInSystemBrowser (url));
        EXPECT_EQ (given ("xdg-open"), url);
    }
    EXPECT_FALSE (marker.exists()) << "a command inside an address ran";
    // the shell that started the launcher has been reaped; the launcher itself belongs to init
    EXPECT_EQ (::waitpid (-1, nullptr, WNOHANG), -1);
    EXPECT_EQ (errno, ECHILD);
}

TEST_F (SystemBrowser, RefusesWhatIsNotAWebAddress)
{
    launcher ("xdg-open", 0);
    for (const auto* url : { "file:///etc/passwd", "javascript:alert(1)", "ftp://example.invalid/", "", "example.invalid",
                             "https://example.invalid/\n--help", "https://example.invalid/\x1b[2J" })
    {
        SCOPED_TRACE (url);
        EXPECT_FALSE (zelto::openInSystemBrowser (url));
    }
    EXPECT_EQ (given ("xdg-open", 300), "(not run)"); // time for a launcher that must not start
}

TEST_F (SystemBrowser, FallsBackWhenXdgOpenFails)
{
    launcher ("xdg-open", 3);
    launcher ("x-www-browser", 0);
    EXPECT_TRUE (zelto::openInSystemBrowser ("https://example.invalid/"));
    EXPECT_EQ (given ("x-www-browser"), "https://example.invalid/");
}

} // namespace
