/*
 * Offers the user's kits to LV2 hosts as presets. userKitPresets collects names and values from
 * the library, lv2KitPresetManifest turns them into one Turtle text, and syncLv2KitPresets brings
 * the bundle on disk in line with it. Each preset also carries a state block from kitStateBlock,
 * whose XML kitChoiceOf reads back as a kind and a name.
 */
#include "Lv2KitPresets.h"

#include "KitLibrary.h"
#include "UserFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zelto
{

namespace
{
const char* const kKitTag = "ZeltoKit";

// A string for a Turtle literal between double quotes.
juce::String turtleString (const juce::String& text)
{
    juce::String out;
    for (const auto c : text)
    {
        if (c == '\\' || c == '"')
            out << '\\' << juce::String::charToString (c);
        else if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '\t')
            out << "\\t";
        else if (c < 0x20)
            out << "\\u" << juce::String::toHexString (int (c)).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out;
}
} // namespace

juce::MemoryBlock kitStateBlock (const juce::String& kind, const juce::String& name)
{
    juce::XmlElement kit (kKitTag);
    kit.setAttribute ("kind", kind);
    kit.setAttribute ("name", name);
    juce::MemoryBlock block;
    // JUCE's binary wrapping of XML, so getXmlFromBinary gives back the element that kitChoiceOf
    // expects.
    juce::AudioProcessor::copyXmlToBinary (kit, block);
    return block;
}

std::optional<KitChoice> kitChoiceOf (const juce::XmlElement& state)
{
    // Another tag means this is not a kit choice, which the caller can tell from a choice with an
    // empty kind.
    if (! state.hasTagName (kKitTag))
        return std::nullopt;
    const auto kind = state.getStringAttribute ("kind");
    // An unknown kind becomes empty, while the name is passed on unchecked.
    return KitChoice { kind == "factory" || kind == "user" ? kind : juce::String(), state.getStringAttribute ("name") };
}

juce::File lv2KitPresetBundle()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2/Zelto-kits.lv2");
}

std::vector<KitPreset> userKitPresets (const KitLibrary& kits)
{
    std::vector<KitPreset> presets;
    for (const auto& name : kits.listUserKits())
    {
        const auto read = kits.readKitFile (name);
        // Completed values give each preset a port line for every sound parameter, even when the
        // kit file lacks some. A kit that can't be read stays listed without values, so its preset
        // has only a label and state.
        presets.push_back ({ name, read.error.isEmpty() ? kits.completeKitValues (read.values) : KitValues() });
    }
    return presets;
}

juce::String lv2KitPresetManifest (const juce::String& pluginUri, const std::vector<KitPreset>& userKits)
{
    juce::String text;
    text << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
            "# The user's kits, written by Zelto; chosen as a preset, a kit is chosen as in the panel.\n";
    for (const auto& kit : userKits)
    {
        // the preset's address carries the kit's name, so a host that stored it finds the same kit
        const auto block = kitStateBlock ("user", kit.name);
        // Spaces are not allowed in a Turtle address, so "Kit 2" ends in "Kit%202".
        text << "\n<" << pluginUri << ":user-kit/" << juce::URL::addEscapeChars (kit.name, false) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:label \"" << turtleString (kit.name) << "\" ;\n";
        // a decimal number: hosts read a preset's port value only as a float
        for (const auto& value : kit.values)
            text << "\tlv2:port [ lv2:symbol \"" << value.id << "\" ; pset:value " << juce::String (value.value, 6) << " ] ;\n";
        // This line ends the preset's statement with a full stop, so the port lines must come
        // before it. The text is JUCE's own base64 form, which starts with the size and needs
        // fromBase64Encoding to read.
        text << "\tstate:state [ <" << pluginUri << ":StateString> \"" << block.toBase64Encoding() << "\" ] .\n";
    }
    return text;
}

bool syncLv2KitPresets (const juce::File& bundle, const juce::String& pluginUri, const std::vector<KitPreset>& userKits)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (userKits.empty())
    {
        // only what this program writes there goes; a folder holding anything else stays
        if (manifest.existsAsFile() && ! manifest.deleteFile())
            return false;
        // deleteFile removes a directory only when it is empty; a refusal is ignored and still
        // counts as success.
        if (bundle.isDirectory())
            bundle.deleteFile();
        return true;
    }
    const auto text = lv2KitPresetManifest (pluginUri, userKits);
    // The same kits in the same order give the same text, so an unchanged manifest is not written
    // again.
    if (manifest.existsAsFile() && manifest.loadFileAsString() == text)
        return true;
    if (! bundle.isDirectory() && ! bundle.createDirectory())
        return false;
    return replaceFileWithText (manifest, text);
}

} // namespace zelto
