#pragma once

// The panel's UI settings: one JSON object under the key "ui" of UI.settings in the settings folder.
// The native side reads a few keys (theme, window size, "startLast"); every other key belongs to the
// page and is stored and handed back unchanged. Every write is saved at once.
//
// Threads: message thread.

#include <juce_data_structures/juce_data_structures.h>

namespace zelto
{

namespace ui
{
inline constexpr const char* kThemeKey = "iface";
inline constexpr const char* kPluginThemeKey = "pluginIface";
inline constexpr const char* kMirrorKey = "mirror";
inline constexpr const char* kWindowWidthKey = "winW";
inline constexpr const char* kWindowHeightKey = "winH";
inline constexpr const char* kStartLastKey = "startLast";
inline constexpr const char* kDefaultTheme = "walnut";
} // namespace ui

class UiSettings
{
public:
    // The most JSON text the stored object may take. The page stores what it likes, and the object
    // travels to every page it opens; this keeps one page from making that cost without bound.
    static constexpr int kMaxTextBytes = 16 * 1024;
    // The most a change from the page may make it: the rest is kept for the program's own keys (the
    // window's size), which must fit whatever the page stored.
    static constexpr int kMaxPageTextBytes = kMaxTextBytes - 1024;

    static juce::File file();

    // The stored object, or a new empty one when the key is missing, its text is not a JSON object or
    // is longer than kMaxTextBytes.
    static juce::var readUiObject();
    // False, and the stored object left as it is, when the object's text is longer than kMaxTextBytes.
    static bool writeUiObject (const juce::var& object);
    // Whether the object's text is within kMaxPageTextBytes.
    static bool fitsPageLimit (const juce::var& object);

    // What the page receives: the stored object with "iface" set to the theme of this mode (the
    // standalone's "iface" or the plug-in's "pluginIface", "walnut" unless one of the four themes),
    // without "pluginIface" and "mirror". The stored object itself is left as it is.
    static juce::var makeUiObject (const juce::var& stored, bool standalone);
    static juce::var makeUiObject (bool standalone) { return makeUiObject (readUiObject(), standalone); }

    // The stored "startLast" when it is a boolean, true otherwise.
    static bool startLastOf (const juce::var& stored);
    static bool readStartLast() { return startLastOf (readUiObject()); }

    static bool isTheme (const juce::String& name);
    // Single-line JSON with at most 15 decimal places, as stored and as put into the start URL.
    static juce::String toText (const juce::var& object);
};

} // namespace zelto
