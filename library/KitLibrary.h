#pragma once

// KitLibrary: the five factory kits, the user's kit files, and which kit is current.
//
// A kit is a value for every parameter of the sound set (every sound parameter of the processor,
// without the rhythm, note-map, mute and fill settings). User kits are JSON files "Name.kit" in
// the kit folder (~/.config/Fennick/Zelto/Kits). A library made for an offline render copy has no
// kit folder at all: it lists no user kits and writes none, so it never touches the user's.
//
// The current kit is a descriptor: where the kit came from ("factory", "user" or "custom"), its
// name, and the values it had when it became current. Editing a parameter by hand does not change
// the descriptor; the kit then reads as edited.
//
// Operations answer with a message for the user; the empty text means success. A failed
// operation changes neither the parameters nor the descriptor.
//
// Threads: everything runs on the message thread, except that a host may restore or save state
// on another. The descriptor is guarded by a lock so that the state writer and the panel's
// snapshot always see a consistent kind, name and reference; the kit folder is settled at
// construction and never changes, so any thread may read it.

#include "KitFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unordered_map>
#include <vector>

namespace zelto
{

// Where a library keeps its user kits.
enum class KitFolder
{
    standard, // "Kits" in the settings folder, under the user's home
    none      // no user kits: none listed, read or written (a render copy)
};

struct KitDescriptor
{
    juce::String kind; // "factory", "user" or "custom"
    juce::String name;
    bool edited = false;
};

class KitLibrary
{
public:
    static constexpr int kFactoryKitCount = 5;

    KitLibrary (juce::AudioProcessorValueTreeState& tree, const std::vector<juce::String>& soundParameterIds,
                KitFolder folder);

    // --- Operations --------------------------------------------------------------------------

    // Loads a kit and makes it current. kind "factory" names one of the five factory kits
    // exactly; any other kind is a user kit. "", "Kit not found" or a reading error.
    juce::String selectKit (const juce::String& kind, const juce::String& name);

    // The next (direction >= 1) or previous kit: factory kits first, then user kits, wrapping.
    juce::String stepKit (int direction);

    // Overwrites the current user kit: "", "Save as new", "Name the kit" or "Can't save the kit".
    juce::String saveKit();

    // Stores the current values as a user kit (replacing one of the same name in any letter
    // case): "", "Name the kit" or "Can't save the kit".
    juce::String saveKitAs (const juce::String& name);

    // "" or "Can't delete the kit". Deleting the current kit leaves the sound and makes it "Custom".
    juce::String deleteKit (const juce::String& name);

    // Stores an imported kit or preset file as a user kit and selects it; the same kit imported
    // again selects the stored one. finalName receives the user kit name used.
    juce::String importKitData (const juce::String& fileName, const juce::MemoryBlock& bytes, juce::String& finalName);

    // The kit file text of the current kit with its current values.
    juce::String kitFileText() const;

    KitDescriptor currentKit() const;

    // User kit names in natural order, ignoring case ("Kit 2" before "Kit 10").
    juce::StringArray listUserKits() const;

    // The stored spelling of a user kit name (ignoring case), or "".
    juce::String findStoredKitName (const juce::String& name) const;

    // Makes "Factory Zelto" current without touching any parameter (the caller resets them).
    void resetToFactoryKit();

    // Restores the descriptor saved with the processor state, without touching any parameter.
    void restoreKitDescriptor (const juce::String& kind, const juce::String& name, bool edited);

    static const juce::StringArray& factoryKitNames();

    // --- The store underneath ----------------------------------------------------------------

    // The folder of user kits; juce::File() when the library has none.
    juce::File kitFolder() const { return folder_; }
    // The file of a user kit in the kit folder; juce::File() when the library has no folder.
    juce::File kitFileFor (const juce::String& name) const;
    KitReadResult readKitFile (const juce::String& name) const;
    bool writeKitFile (const juce::String& name, const KitValues& values);
    bool removeKitFile (const juce::String& name);

    // The completed values of a factory row; empty for a row that does not exist.
    KitValues factoryKitValues (int row) const;

    // One whole-number value per sound parameter in registration order: the last entry of that
    // id when it is finite (clamped to the range), else the default.
    KitValues completeKitValues (const KitValues& values) const;

    // Sets the parameters to the completed values, each changed one inside its own gesture.
    void applyKitValues (const KitValues& values);

    // The current value of every sound parameter, rounded to a whole number.
    KitValues captureKitValues() const;

private:
    struct SoundParameter
    {
        juce::String id;
        juce::RangedAudioParameter* parameter = nullptr;
        float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
    };

    struct Descriptor
    {
        juce::String kind, name;
        bool hasReference = false;
        KitValues reference;
        bool forcedEdited = false;
    };

    void setDescriptor (Descriptor descriptor);
    static Descriptor custom();
    int soundIndex (const juce::String& id) const;

    std::vector<SoundParameter> sound_;
    std::unordered_map<juce::String, int> index_;
    const juce::File folder_;

    juce::CriticalSection lock_;
    Descriptor current_;

    JUCE_DECLARE_NON_COPYABLE (KitLibrary)
};

} // namespace zelto
