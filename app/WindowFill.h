#pragma once

// Whether a desktop window fills the screen because the window manager maximised it or made it full
// screen. JUCE on Linux knows only the full screen it set itself; a press on the title bar's maximise
// button, or the window manager's full-screen key, goes past it.
//
// Threads: message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelto
{

// From the window's _NET_WM_STATE: maximised both ways, or full screen. False without a window.
bool windowManagerFillsScreen (const juce::ComponentPeer* peer);

} // namespace zelto
