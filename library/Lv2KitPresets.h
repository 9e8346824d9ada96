#pragma once

// The user's kits as LV2 presets. An LV2 host lists a plug-in's presets from bundles: the factory kits
// are in Zelto's own bundle (its programs, written when it is built); the user's kits get a bundle of
// their own in ~/.lv2, which each LV2 instance brings up to date. A preset there holds a kit block,
// a state that names a kit: restoring it is the panel's kit choice and changes nothing else. It also
// holds the kit's values as port values, so that a host's controls show what the kit set.
//
// Threads: whichever thread prepares the plug-in (not the audio thread: LV2 activates its plug-ins
// outside it); the bundle is written beside itself and moved into place.

#include "KitFiles.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace zelto
{

// The state block that selects a kit: <ZeltoKit kind="user" name="..."/> in JUCE's binary XML form.
juce::MemoryBlock kitStateBlock (const juce::String& kind, const juce::String& name);

// The kit a state block names, when it is a kit block: kind "factory" or "user" (empty for any other
// kind: such a block chooses nothing) and a name.
struct KitChoice
{
    juce::String kind, name;
};
std::optional<KitChoice> kitChoiceOf (const juce::XmlElement& state);

// "~/.lv2/Zelto-kits.lv2".
juce::File lv2KitPresetBundle();

class KitLibrary;

// A user kit as a preset: its name and the values it sets (each sound parameter's, by identifier,
// which is the parameter's port symbol).
struct KitPreset
{
    juce::String name;
    KitValues values;
};

// The library's user kits as presets, in its order; a kit whose file cannot be read has no values.
std::vector<KitPreset> userKitPresets (const KitLibrary& kits);

// The bundle's manifest: one preset per user kit, labelled with its name, for the plug-in pluginUri.
juce::String lv2KitPresetManifest (const juce::String& pluginUri, const std::vector<KitPreset>& userKits);

// Makes the bundle hold exactly the user's kits: written only when it differs, removed when there are
// none. False when it could not be written.
bool syncLv2KitPresets (const juce::File& bundle, const juce::String& pluginUri, const std::vector<KitPreset>& userKits);

} // namespace zelto
