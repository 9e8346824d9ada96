#include "SystemBrowser.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace zelto
{

bool openInSystemBrowser (const juce::String& url)
{
    if (! url.startsWithIgnoreCase ("https://") && ! url.startsWithIgnoreCase ("http://"))
        return false;
    for (const auto c : url)
        if (c < 0x20 || c == 0x7f)
            return false;

    // The address is the shell's first positional parameter, never part of its script. The browser
    // runs in the background in a session of its own, so the shell exits at once and is reaped here.
    static const char* const script = "(xdg-open \"$1\" || x-www-browser \"$1\") </dev/null >/dev/null 2>&1 &";
    std::string shell = "/bin/sh", dashC = "-c", scriptText = script, name = "zelto-browser", address = url.toStdString();
    char* argv[] = { shell.data(), dashC.data(), scriptText.data(), name.data(), address.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // a host may hold descriptors without close-on-exec; the browser gets none of them
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    const int error = ::posix_spawn (&pid, shell.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    if (error != 0)
        return false;
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

} // namespace zelto
