// The user's kits as LV2 presets: the bundle an LV2 host reads them from, and the kit block a preset
// restores, which chooses the kit as the panel does.

#include "KitFixture.h"
#include "Lv2KitPresets.h"
#include "ScratchFolder.h"

#include <cstdio>
#include <set>
#include <string>

using namespace zelto;
using namespace zelto::test;

namespace
{
// What lv2info says of the plug-in with LV2_PATH set to folders.
std::string lv2info (const std::string& folders)
{
    const std::string command = "LV2_PATH='" + folders + "' '" + ZELTO_LV2INFO + "' '" + JucePlugin_LV2URI + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen (command.c_str(), "r"))
    {
        char buffer[4096];
        while (std::fgets (buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose (pipe);
    }
    return out;
}
} // namespace

TEST_F (KitTest, UserKitsAreLv2PresetsBesideTheFactoryKits)
{
    const juce::StringArray names { "Night", "Dry \"Q\" Kit", juce::String::fromUTF8 ("Stra\xc3\x9f" "e 2") };
    for (const auto& name : names)
    {
        setRaw ("bd_decay", float (90 + names.indexOf (name)));
        ASSERT_EQ (processor.kits().saveKitAs (name), "") << name;
    }
    const ScratchFolder scratch ("zelto-kit-presets");
    const auto bundle = juce::File (scratch.path()).getChildFile ("Zelto-kits.lv2");
    ASSERT_TRUE (syncLv2KitPresets (bundle, JucePlugin_LV2URI, userKitPresets (processor.kits())));

    const auto folders = juce::File (ZELTO_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() + ":" + scratch.path();
    const auto info = lv2info (folders);
    for (const auto& name : KitLibrary::factoryKitNames())
        EXPECT_NE (info.find (name.toStdString()), std::string::npos) << name << " among the presets\n" << info;
    const auto stored = processor.kits().listUserKits(); // as the kit files are named
    ASSERT_EQ (stored.size(), names.size());
    for (const auto& name : stored)
        EXPECT_NE (info.find (name.toStdString()), std::string::npos) << name << " among the presets\n" << info;

    // each preset also sets the host's ports to its kit's values (the kits' bass drum decays were
    // 90, 91 and 92)
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    std::set<int> decays;
    for (const auto& name : processor.kits().listUserKits())
    {
        const auto at = manifest.indexOf ("rdfs:label \"" + name.replace ("\"", "\\\"") + "\"");
        ASSERT_GE (at, 0) << name;
        const auto preset = manifest.substring (at, manifest.indexOf (at, "state:state"));
        EXPECT_EQ (preset.length() - preset.replace ("lv2:port", "").length(), int (processor.soundParameterIds().size() * 8)) << preset;
        const auto decay = preset.fromFirstOccurrenceOf ("lv2:symbol \"bd_decay\" ; pset:value ", false, false);
        EXPECT_TRUE (decay.startsWith ("9") && decay.upToFirstOccurrenceOf (" ", false, false).endsWith (".000000")) << preset;
        decays.insert (decay.getIntValue());
    }
    EXPECT_EQ (decays, (std::set<int> { 90, 91, 92 }));

    // the same kits again write nothing; none left removes the bundle
    const auto written = bundle.getChildFile ("manifest.ttl").getLastModificationTime();
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").setLastModificationTime (written - juce::RelativeTime::hours (1)));
    ASSERT_TRUE (syncLv2KitPresets (bundle, JucePlugin_LV2URI, userKitPresets (processor.kits())));
    EXPECT_EQ (bundle.getChildFile ("manifest.ttl").getLastModificationTime(), written - juce::RelativeTime::hours (1));
    ASSERT_TRUE (syncLv2KitPresets (bundle, JucePlugin_LV2URI, {}));
    EXPECT_FALSE (bundle.exists());
}

TEST_F (KitTest, AKitBlockChoosesTheKitAndNothingElse)
{
    ASSERT_EQ (processor.kits().selectKit ("factory", "Tape Disco"), "");
    ASSERT_EQ (processor.kits().saveKitAs ("Night"), "");
    ASSERT_EQ (processor.kits().selectKit ("factory", "Factory Zelto"), "");
    setRaw ("note_map", 1.0f);
    processor.sequencer().setTempo (133.0);

    struct Case
    {
        juce::String kind, name;
        bool taken;
        juce::String kitAfter;
    };
    const Case cases[] = {
        { "user", "Night", true, "Night" },
        { "factory", "Bossa Night", true, "Bossa Night" },
        { "user", "Nobody's", false, "Bossa Night" },
        { "custom", "Night", false, "Bossa Night" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind + " " + c.name);
        const auto block = kitStateBlock (c.kind, c.name);
        EXPECT_EQ (processor.loadState (block.getData(), int (block.getSize())), c.taken);
        EXPECT_EQ (processor.kits().currentKit().name, c.kitAfter);
        EXPECT_EQ (raw ("note_map"), 1.0f) << "the note map is not the kit's";
        EXPECT_EQ (processor.sequencer().snapshot().bpm, 133.0) << "nor the pattern";
    }
    const auto night = kitStateBlock ("user", "Night");
    ASSERT_TRUE (processor.loadState (night.getData(), int (night.getSize())));
    EXPECT_EQ (processor.kits().currentKit().kind, "user");
    EXPECT_FALSE (processor.kits().currentKit().edited) << "the kit's own values";
}
