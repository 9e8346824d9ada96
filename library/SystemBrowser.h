#pragma once

// Opening a web address in the user's browser. JUCE's own launcher hands the address to "/bin/sh -c"
// inside double quotes, so that "$(…)" or a backquote in an address would run as a command, and never
// reaps the shell it starts. Here the address is only ever an argument, and nothing is left behind.
//
// Threads: any. It waits for nothing but a shell that starts the browser in the background and exits.

#include <juce_core/juce_core.h>

namespace zelto
{

// Opens an http or https address with xdg-open, or x-www-browser when xdg-open fails. False for any
// other kind of address, one with control characters, or when the launcher could not be started.
bool openInSystemBrowser (const juce::String& url);

} // namespace zelto
