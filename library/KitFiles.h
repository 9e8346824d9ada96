#pragma once

// Kit values and the text of kit files: names, the JSON kit format, and a preset file read as a
// kit. Nothing here touches the parameter tree or the disk, so the readers can be fed any bytes.
//
// Threads: any; no shared state.

#include <juce_core/juce_core.h>

#include <vector>

namespace zelto
{

// One parameter of a kit: identifier and value in the parameter's own units (raw 0 .. 127 or a
// choice index).
struct KitValue
{
    juce::String id;
    float value = 0.0f;

    bool operator== (const KitValue& other) const { return id == other.id && value == other.value; }
};

using KitValues = std::vector<KitValue>;

// What reading a kit gives: on success an empty error, the kit's name (may be empty) and its
// values as the file holds them (partial, possibly with unknown ids or an id twice).
struct KitReadResult
{
    juce::String name;
    KitValues values;
    juce::String error;
};

constexpr const char* kKitExtension = ".kit";
constexpr const char* kPresetExtension = ".zeltopreset";
constexpr juce::int64 kMaxKitFileBytes = 1048576;
constexpr int kMaxKitNameLength = 40;

// A name that is safe as a file name in the kit folder: no path separators or other characters
// that file systems refuse, no control characters, nothing that starts with "." or "~" (hidden
// files, "..", home folders), trimmed and at most 40 characters. May be empty.
juce::String sanitiseKitName (const juce::String& text);

// name, sanitised, or the first of "name 2", "name 3" … that is not in taken (ignoring case),
// kept within 40 characters. Never a taken name: the count goes beyond 9999 when it must.
juce::String uniqueKitName (const juce::String& name, const juce::StringArray& taken);

// Reads the text of a kit file.
KitReadResult parseKitText (const juce::String& text);

// Reads a preset file and keeps only its parameter values; the name stays empty.
KitReadResult parsePresetAsKit (const juce::String& text);

// The text of a kit file for a name and a list of values, with "\n" line ends and a final "\n".
juce::String formatKitText (const juce::String& name, const KitValues& values);

// Same length, same ids in order and the same values once rounded to whole numbers.
bool sameKitValues (const KitValues& a, const KitValues& b);

// Nearest whole number, halves to the even neighbour.
double roundHalfEven (double value);

} // namespace zelto
