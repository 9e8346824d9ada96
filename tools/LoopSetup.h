#pragma once

// Setting a processor up for a loop render from the command line: a preset file, or a preset
// rhythm with a kit, at a tempo. zelto-render and the loop benchmark share it; the render itself is
// the "wav" action's (LoopRender.h).
//
// Threads: the caller's (the tool's main thread); nothing here is shared.

#include "ZeltoProcessor.h"

#include <optional>

namespace zelto
{

// A program without a GUI that makes processors: their parameter trees run timers, and JUCE's timers
// post to a message manager, so one exists while this does (nothing is ever dispatched). Nothing of
// the GUI is started.
class ScopedMessageManager
{
public:
    ScopedMessageManager();
    ~ScopedMessageManager();
    ScopedMessageManager (const ScopedMessageManager&) = delete;
    ScopedMessageManager& operator= (const ScopedMessageManager&) = delete;
};

// Index of a `rhy_style` name ("Rock1", ignoring case), or -1.
int styleIndexForName (const juce::String& name);
// Index of a `rhy_style2` choice ("Off" is 0, then the style names), or -1.
int secondStyleIndexForName (const juce::String& name);
// "Waltz Shufl SloRck ..."
juce::String styleNameList();

// Loads a preset file into the processor. "" or what is wrong ("can't read the file: Is a
// directory", "Not a Zelto preset", "Made by a newer Zelto", "Damaged preset").
juce::String loadPresetFile (ZeltoProcessor& processor, const juce::File& file);

// Plays a preset rhythm (style 0 .. 16, second style 0 = none, variation 0 = A, 1 = B) instead of
// the step lanes: the rhythm is switched on and the lanes are emptied.
void playStyle (ZeltoProcessor& processor, int style, int secondStyle, int variation);

// Whether --kit names a file (ends in ".kit", in any case) rather than a factory kit.
bool isKitFileName (const juce::String& nameOrFile);

// A factory kit by name ("Tape Disco", any letter case) or a kit file (a path as fileFromArgument
// takes it). "" or what is wrong ("Kit not found", "can't read the file: Permission denied", the
// kit reader's message, or that the kit sets no parameter this program knows).
juce::String applyKit (ZeltoProcessor& processor, const juce::String& nameOrFile);

// The Standard MIDI File of a style's rhythm-to-lanes conversion at a tempo, under the processor's
// note map.
juce::MemoryBlock styleMidi (ZeltoProcessor& processor, int style, int secondStyle, int variation, double bpm);

} // namespace zelto
