/*
 * Puts a processor into the state a command line asks for: a preset file, or a preset rhythm with
 * a kit; it can also turn a rhythm into MIDI bytes. Names are first looked up as indices, with -1
 * for no match, and playStyle and styleMidi work from such indices. The loaders answer with a
 * string that is empty on success and otherwise holds the reason.
 */
#include "LoopSetup.h"

#include "FileExchange.h"
#include "KitFiles.h"
#include "MidiPatternFile.h"
#include "ParameterSet.h"
#include "PresetFiles.h"
#include "RhythmPatterns.h"
#include "ToolFiles.h"
#include "UserFiles.h"

#include <algorithm>
#include <cstring>

namespace zelto
{

namespace
{
// The parameter takes a value from 0 to 1, so the index is normalised first: in a choice of 17
// entries, index 4 becomes 0.25. An id the processor doesn't have is passed over silently.
void setChoice (ZeltoProcessor& processor, const char* id, int index)
{
    if (auto* p = processor.parameters().getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (float (index)));
}
} // namespace

ScopedMessageManager::ScopedMessageManager()
{
    juce::MessageManager::getInstance();
}

ScopedMessageManager::~ScopedMessageManager()
{
    // These objects go first, as their destructors may still need the message manager.
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
}

int styleIndexForName (const juce::String& name)
{
    for (int i = 0; i < kStyleCount; ++i)
        if (name.equalsIgnoreCase (kStyleNames[i]))
            return i;
    return -1;
}

int secondStyleIndexForName (const juce::String& name)
{
    if (name.equalsIgnoreCase ("Off"))
        return 0;
    const int style = styleIndexForName (name);
    // "Off" takes index 0, so style 3 becomes 4. The -1 is tested separately because adding one to
    // it would give 0, and a misspelt name would pass as "Off".
    return style < 0 ? -1 : style + 1;
}

juce::String styleNameList()
{
    juce::StringArray names;
    for (const auto* name : kStyleNames)
        names.add (name);
    return names.joinIntoString (" ");
}

juce::String loadPresetFile (ZeltoProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (const auto error = readInputFile (file, FileExchange::kMaxReadBytes, bytes); error.isNotEmpty())
        return "can't read the file: " + error;
    const auto reply = parsePreset (processor, bytes);
    const auto msg = reply.getProperty ("msg", {}).toString();
    // The reply carries success as a message too, so "Loaded" is turned into the empty string
    // callers test for.
    return msg == "Loaded" ? juce::String() : msg;
}

void playStyle (ZeltoProcessor& processor, int style, int secondStyle, int variation)
{
    for (int lane = 0; lane < kVoiceCount; ++lane)
    {
        LaneEdit empty;
        empty.lane = lane;
        processor.sequencer().setLane (empty);
    }
    setChoice (processor, "rhy_mode", 1);
    setChoice (processor, "rhy_style", style);
    setChoice (processor, "rhy_style2", secondStyle);
    setChoice (processor, "rhy_ab", variation);
}

bool isKitFileName (const juce::String& nameOrFile)
{
    return nameOrFile.endsWithIgnoreCase (kKitExtension);
}

juce::String applyKit (ZeltoProcessor& processor, const juce::String& nameOrFile)
{
    auto& kits = processor.kits();
    if (! isKitFileName (nameOrFile))
    {
        // "dry room" is "Dry Room", as style names ignore case too
        for (const auto& name : KitLibrary::factoryKitNames())
            if (name.equalsIgnoreCase (nameOrFile))
                return kits.selectKit ("factory", name);
        // An unmatched name is still passed on, so that selectKit's own answer is what the caller
        // gets.
        return kits.selectKit ("factory", nameOrFile);
    }

    juce::MemoryBlock bytes;
    if (const auto error = readInputFile (fileFromArgument (nameOrFile), kMaxKitFileBytes, bytes); error.isNotEmpty())
        return "can't read the file: " + error;
    const auto kit = parseKitText (textFromBytes (bytes.getData(), bytes.getSize()));
    if (kit.error.isNotEmpty())
        return kit.error;

    // a kit that sets nothing this program knows would quietly render the default sound
    juce::StringArray known;
    for (const auto& value : kits.captureKitValues())
        known.add (value.id);
    // One known id is enough. A kit without values is refused here as well, since any_of is false
    // for an empty range.
    const bool recognised = std::any_of (kit.values.begin(), kit.values.end(),
                                         [&known] (const KitValue& value) { return known.contains (value.id); });
    if (! recognised)
        return "the kit sets none of Zelto's sound parameters";
    kits.applyKitValues (kits.completeKitValues (kit.values));
    return {};
}

juce::MemoryBlock styleMidi (ZeltoProcessor& processor, int style, int secondStyle, int variation, double bpm)
{
    const auto lanes = rhythmToLanes (style, secondStyle, variation);
    // This is a copy: the lanes written into it below don't reach the sequencer.
    auto state = processor.sequencer().snapshot();
    for (int v = 0; v < kVoiceCount; ++v)
    {
        state.lane[v] = lanes.lane[v];
        state.accent[v] = lanes.accent[v];
        state.length[v] = lanes.length[v];
        state.rate[v] = lanes.rate[v];
        std::memcpy (state.vel[v], lanes.vel[v], sizeof (state.vel[v]));
    }
    state.bpm = bpm;
    sanitise (state);
    const bool gm = processor.isNoteMapGm();
    return writeMidiPattern (makePatternExport (state, false, 0.0),
                             [&processor, gm] (int lane) { return processor.noteOfVoice (lane, gm); });
}

} // namespace zelto
