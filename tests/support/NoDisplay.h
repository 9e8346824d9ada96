#pragma once

// DISPLAY for a test process that needs no display: a name Xlib cannot parse, so nothing in the process
// or its children connects anywhere, and XOpenDisplay fails at once. Unset or empty, DISPLAY would make
// JUCE open ":0.0", which on a machine without X can be the virtual display of another test, gone a
// moment later; a number nobody serves would make Xlib try TCP port 6000 + N on 127.0.0.1, where any
// local server may be listening. Tests that need a display bring their own (VirtualDisplay.h), which
// replaces this.

#include <cstdlib>

namespace zelto::test
{

inline constexpr const char* kNoDisplay = "none";

inline void useNoDisplay()
{
    ::setenv ("DISPLAY", kNoDisplay, 1);
}

} // namespace zelto::test
