#include "SystemBrowser.h"

#include "CleanSpawn.h"

#include <cerrno>
#include <sys/wait.h>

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
    SpawnOptions options;
    options.newSession = true;
    const pid_t pid = spawnClean ("/bin/sh", { "/bin/sh", "-c", script, "zelto-browser", url.toStdString() }, options);
    if (pid < 0)
        return false;
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

} // namespace zelto
