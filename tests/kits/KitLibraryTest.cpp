// The kit library on a real processor's parameter tree: factory kits, user kit files, the
// current-kit descriptor, stepping, saving, deleting, importing and restoring.

#include "KitFixture.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sys/resource.h>
#include <thread>

using namespace zelto;
using namespace zelto::test;

namespace
{
// The kinds a descriptor can carry. Only factory and user kits can be selected by name here;
// custom is what the library reports when the sound belongs to no kit, and it always reads as
// "Custom" and edited.
const char* const kFactory = "factory";
const char* const kUser = "user";
const char* const kCustom = "custom";

// Lets files grow to a few bytes only, like a disk that fills up mid-write.
class FileSizeLimit
{
public:
    // The limit and the signal handler belong to the whole process, so while an instance lives
    // every file write is capped, including writes by other threads. Keep its scope down to the
    // one call under test.
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &saved_);
        auto limit = saved_;
        // Only the soft limit moves. The hard limit stays as it was, because a process without
        // privileges could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit returns an error instead, which is the failure the library has to handle.
        previousHandler_ = std::signal (SIGXFSZ, SIG_IGN);
    }

    // The limit goes back before the handler does, so there is no moment in which the low limit is
    // active and the signal can end the test run.
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &saved_);
        std::signal (SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_ {};
    void (*previousHandler_) (int) = nullptr;
};

// The params go in as raw XML, unescaped and directly before the SEQUENCER element, so callers
// bring their own indentation and line ends. The product attribute is the one place where Zelto is
// followed by a quote, which lets a test swap the product without touching the ZeltoState tag.
juce::String presetText (const juce::String& params)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\" version=\"1.4.7\">\n"
           "  <ZeltoState version=\"2\">\n"
           + params + "    <SEQUENCER bpm=\"120\"/>\n  </ZeltoState>\n</Fennick>\n";
}
} // namespace

// Compares two libraries: the processor's own, which shares the home's kit folder, and that of a
// render copy, whose folder is an empty juce::File. Without a folder, lookups come back empty and
// every operation that needs a user file reports its usual error.
TEST_F (KitTest, KitsLiveInTheSettingsFolderAndARenderCopyHasNone)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (kits.kitFolder(), home.getChildFile (".config/Fennick/Zelto/Kits"));
    EXPECT_EQ (processor.kits().kitFolder(), kits.kitFolder()) << "a processor without a wrapper uses its home's kits";

    // The library's calls return their error as text, and an empty string means success. ASSERT is
    // used because the rest of the test needs a stored kit that the copy could wrongly see.
    ASSERT_EQ (kits.saveKitAs ("Mine"), "");
    const auto before = folderContents();
    // Counted before the copy is made, so a file left by building the copy shows up as well as one
    // left by its failed saves.
    const auto tempBefore = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNumberOfChildFiles (juce::File::findFilesAndDirectories);

    const auto copy = processor.makeRenderCopy (120.0);
    auto* zelto = dynamic_cast<ZeltoProcessor*> (copy.get());
    ASSERT_NE (zelto, nullptr);
    auto& renderKits = zelto->kits();
    EXPECT_EQ (renderKits.kitFolder(), juce::File());
    EXPECT_EQ (renderKits.kitFileFor ("Mine"), juce::File());
    EXPECT_TRUE (renderKits.listUserKits().isEmpty()) << "the user's kits are not the copy's";
    EXPECT_EQ (renderKits.findStoredKitName ("Mine"), "");
    EXPECT_EQ (renderKits.selectKit (kUser, "Mine"), "Kit not found");
    EXPECT_EQ (renderKits.saveKitAs ("Render"), "Can't save the kit");
    EXPECT_EQ (renderKits.deleteKit ("Mine"), "Can't delete the kit");
    juce::String finalName;
    EXPECT_EQ (renderKits.importKitData ("Groove.kit", bytesOf (kitText ("\"bd_tune\": 1")), finalName), "Can't save the kit");
    EXPECT_EQ (renderKits.selectKit (kFactory, "Dry Room"), "") << "factory kits need no folder";

    EXPECT_EQ (folderContents(), before);
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory).getNumberOfChildFiles (juce::File::findFilesAndDirectories),
               tempBefore)
        << "nothing in the shared temporary folder";
}

// The library is built while HOME is still the real one. If kitFolder() looked the folder up on
// each call, both threads would get a path below "elsewhere".
TEST_F (KitTest, TheKitFolderIsSettledWhenTheLibraryIsMadeAndReadsTheSameFromAnyThread)
{
    const juce::String savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const auto home = juce::File (savedHome);
    KitLibrary library (processor.parameters(), processor.soundParameterIds(), KitFolder::standard);

    // a host restoring state later, on another thread, with the environment changed meanwhile
    setenv ("HOME", home.getChildFile ("elsewhere").getFullPathName().toRawUTF8(), 1);
    // Each thread writes its own slot and the slots are read only after both joins, so the test
    // needs no lock.
    juce::File seen[2];
    std::thread first ([&] { seen[0] = library.kitFolder(); });
    std::thread second ([&] { seen[1] = library.kitFolder(); });
    // Both threads must have ended before HOME is set again, since changing the environment while
    // another thread may be reading it is not thread-safe.
    first.join();
    second.join();
    // HOME is shared by the whole process; later tests build their folders from it, so it is put
    // back before anything is checked.
    setenv ("HOME", savedHome.toRawUTF8(), 1);

    const auto expected = home.getChildFile (".config/Fennick/Zelto/Kits");
    EXPECT_EQ (seen[0], expected);
    EXPECT_EQ (seen[1], expected);
    EXPECT_EQ (library.kitFolder(), expected);
}

// Edited is not a flag that sticks once a value has moved: putting bd_tune back to its first value
// makes the kit read as unedited again. Parameters outside the sound list have no effect on it.
TEST_F (KitTest, StartsOnFactoryZeltoAndReadsAsEditedOnlyWhileASoundValueDiffers)
{
    expectDescriptor (kits.currentKit(), kFactory, "Factory Zelto", false);

    const float tune = raw ("bd_tune");
    setRaw ("bd_tune", tune + 6);
    expectDescriptor (kits.currentKit(), kFactory, "Factory Zelto", true);

    setRaw ("bd_tune", tune);
    setRaw ("rhy_style", 3); // rhythm, note map, mutes and fills are not part of a kit
    setRaw ("note_map", 1);
    setRaw ("mute_sd", 1);
    expectDescriptor (kits.currentKit(), kFactory, "Factory Zelto", false);
}

// completeKitValues turns any list of entries into a full set, one value for each sound parameter
// in the order of soundParameterIds(). Other tests compare such sets position by position, so that
// order matters.
TEST_F (KitTest, CompletionGivesEverySoundParameterOnceInOrderAsAWholeNumberInRange)
{
    const auto& ids = processor.soundParameterIds();
    const auto defaults = kits.completeKitValues ({});
    ASSERT_EQ (ids.size(), 128u);
    ASSERT_EQ (defaults.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
    {
        EXPECT_EQ (defaults[i].id, ids[i]);
        // The processor is untouched at this point, so its live values are the defaults. Exact
        // float comparison works because the values are whole numbers.
        EXPECT_EQ (defaults[i].value, raw (ids[i])) << ids[i];
    }

    // The -1 for an unknown id lies outside the range of the parameters asked for here, so a
    // misspelt id makes a case fail instead of matching by accident.
    const auto defaultOf = [&] (const juce::String& id) {
        for (const auto& v : defaults)
            if (v.id == id)
                return v.value;
        return -1.0f;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each row gives the entries, the id to look at and the value expected there. The later entry
    // is picked before it is checked: 20 followed by NaN gives the default, not 20. Halves go to
    // the even neighbour, so 12.5 becomes 12 and 13.5 becomes 14. Values out of range are clamped,
    // so 300 becomes 127 and -5 becomes 0.
    const struct
    {
        const char* label;
        KitValues entries;
        const char* id;
        float expected;
    } cases[] = {
        { "the later entry wins", { { "bd_tune", 10 }, { "bd_tune", 20 } }, "bd_tune", 20 },
        { "a last entry that is not finite keeps the default", { { "bd_tune", 20 }, { "bd_tune", nan } }, "bd_tune", defaultOf ("bd_tune") },
        { "infinity keeps the default", { { "bd_tune", -inf } }, "bd_tune", defaultOf ("bd_tune") },
        { "clamped to the top", { { "bd_tune", 300 } }, "bd_tune", 127 },
        { "clamped to the bottom", { { "bd_tune", -5 } }, "bd_tune", 0 },
        { "half to even, down", { { "bd_tune", 12.5f } }, "bd_tune", 12 },
        { "half to even, up", { { "bd_tune", 13.5f } }, "bd_tune", 14 },
        { "choice index clamped", { { "bd_dist_type", 9 } }, "bd_dist_type", 6 },
        { "master distortion has eight choices", { { "master_dist", 9 } }, "master_dist", 7 },
        { "ids are case-sensitive", { { "BD_TUNE", 10 } }, "bd_tune", defaultOf ("bd_tune") },
    };
    for (const auto& c : cases)
    {
        const auto completed = kits.completeKitValues (c.entries);
        ASSERT_EQ (completed.size(), ids.size()) << c.label;
        // The completed set has the order of ids, so the position of an id in one list is the
        // index into the other. The size check above keeps that index in range.
        EXPECT_EQ (completed[size_t (std::find (ids.begin(), ids.end(), juce::String (c.id)) - ids.begin())].value, c.expected)
            << c.label;
    }

    // Ids that are not sound parameters are dropped and not appended, so a list of nothing but
    // such ids completes to the plain defaults.
    const auto withForeign = kits.completeKitValues ({ { "note_map", 1 }, { "rhy_style", 3 }, { "mute_bd", 1 }, { "nonsense", 5 } });
    EXPECT_TRUE (sameKitValues (withForeign, defaults));
    // The five factory kits are rows 0 to 4. A row on either side of that range gives an empty
    // list, while row 0 equals the defaults.
    EXPECT_TRUE (kits.factoryKitValues (5).empty());
    EXPECT_TRUE (kits.factoryKitValues (-1).empty());
    EXPECT_TRUE (sameKitValues (kits.factoryKitValues (0), defaults));
}

TEST_F (KitTest, SelectingAFactoryKitSetsOnlyDifferingParametersEachInItsOwnGesture)
{
    const auto defaults = kits.completeKitValues ({});
    const auto disco = kits.factoryKitValues (2);
    // Built in sound parameter order from the sets themselves. A fresh processor holds the
    // defaults, so these are exactly the parameters that selecting the kit has to move.
    juce::StringArray differing;
    for (size_t i = 0; i < disco.size(); ++i)
        if (disco[i].value != defaults[i].value)
            differing.add (disco[i].id);

    HostEar ear (processor);
    EXPECT_EQ (kits.selectKit (kFactory, "Tape Disco"), "");
    expectDescriptor (kits.currentKit(), kFactory, "Tape Disco", false);
    // StringArray equality also compares order and repeats, so this proves one change per
    // differing parameter in library order. The two checks after it prove the same for the opening
    // and closing of gestures.
    EXPECT_EQ (ear.changed, differing);
    EXPECT_EQ (ear.begun, differing);
    EXPECT_EQ (ear.ended, differing);
    EXPECT_FALSE (differing.contains ("dly_time")); // already at 7: not touched

    // choices are set by index, integers by raw value
    EXPECT_EQ (text ("dly_time"), "1/8.");
    EXPECT_EQ (raw ("master_dist"), 3.0f);
    EXPECT_EQ (text ("bd_dist_type"), "SAT");
    EXPECT_EQ (text ("dly_pp"), "On");
    EXPECT_EQ (raw ("volume"), 98.0f);
    EXPECT_EQ (raw ("bd_tune"), 58.0f);

    // The sound already matches the kit, so selecting it again finds nothing that differs and the
    // host hears no value change.
    ear.changed.clear();
    EXPECT_EQ (kits.selectKit (kFactory, "Tape Disco"), "");
    EXPECT_TRUE (ear.changed.isEmpty());
}

TEST_F (KitTest, EveryFactoryKitSelectsByItsExactNameAndReadsAsUnedited)
{
    EXPECT_EQ (KitLibrary::factoryKitNames(),
               juce::StringArray ({ "Factory Zelto", "Dry Room", "Tape Disco", "Bossa Night", "Iron Rhythm" }));
    // The position of a name in factoryKitNames() is also the row that factoryKitValues() takes.
    // Reordering one without the other breaks the comparison in this loop.
    for (int row = 0; row < KitLibrary::kFactoryKitCount; ++row)
    {
        const auto name = KitLibrary::factoryKitNames()[row];
        EXPECT_EQ (kits.selectKit (kFactory, name), "");
        expectDescriptor (kits.currentKit(), kFactory, name, false);
        EXPECT_TRUE (sameKitValues (kits.captureKitValues(), kits.factoryKitValues (row))) << name;
    }

    HostEar ear (processor);
    // Factory names must match letter for letter, unlike user kit names. A failed selection leaves
    // the current kit alone, which is still the last one the loop selected.
    EXPECT_EQ (kits.selectKit (kFactory, "iron rhythm"), "Kit not found");
    EXPECT_EQ (kits.selectKit (kFactory, "Groove"), "Kit not found");
    EXPECT_TRUE (ear.changed.isEmpty());
    expectDescriptor (kits.currentKit(), kFactory, "Iron Rhythm", false);
}

TEST_F (KitTest, ASavedKitIsFennickKitTextAndSelectsBackByAnyLetterCase)
{
    setRaw ("bd_tune", 70);
    setRaw ("sd_dist_type", 4);
    setRaw ("volume", 50);
    // Taken before saving, as the reference for what the file must contain.
    const auto saved = kits.captureKitValues();
    EXPECT_EQ (kits.saveKitAs ("Groove"), "");
    expectDescriptor (kits.currentKit(), kUser, "Groove", false);

    juce::MemoryBlock bytes;
    // Loaded as bytes so that the checks on the start of the file and on its line ends look at
    // what is really on disk.
    ASSERT_TRUE (folder().getChildFile ("Groove.kit").loadFileAsData (bytes));
    const auto fileText = bytes.toString();
    EXPECT_TRUE (fileText.startsWith ("{\n")) << "no byte-order mark";
    EXPECT_TRUE (fileText.endsWith ("}\n"));
    EXPECT_FALSE (fileText.containsChar ('\r'));
    const auto parsed = parseKitText (fileText);
    EXPECT_EQ (parsed.error, "");
    EXPECT_EQ (parsed.name, "Groove");
    EXPECT_EQ (parsed.values, saved);

    // Moves the sound away first; otherwise selecting Groove would have nothing to set and the
    // value checks would prove nothing.
    EXPECT_EQ (kits.selectKit (kFactory, "Factory Zelto"), "");
    EXPECT_NE (raw ("bd_tune"), 70.0f);
    // User kits are found in any letter case, but the descriptor takes the spelling of the stored
    // file.
    EXPECT_EQ (kits.selectKit (kUser, "gROOVE"), "");
    expectDescriptor (kits.currentKit(), kUser, "Groove", false);
    EXPECT_EQ (raw ("bd_tune"), 70.0f);
    EXPECT_EQ (raw ("sd_dist_type"), 4.0f);
    EXPECT_EQ (raw ("volume"), 50.0f);

    // a file with a few values: the rest are defaults, and the kit reads as unedited
    putFile ("Sparse.kit", kitText ("\"bd_tune\": 300, \"bd_tune\": 40.5, \"sd_level\": \"9\""));
    // The second bd_tune wins over the 300, and 40.5 rounds to the even 40. The sd_level given as
    // a string is not taken as a number and stays at its default, so the sound equals a completion
    // of bd_tune 40 alone. The name in the text is empty, and the descriptor takes "Sparse" from
    // the file.
    EXPECT_EQ (kits.selectKit (kUser, "Sparse"), "");
    expectDescriptor (kits.currentKit(), kUser, "Sparse", false);
    EXPECT_EQ (raw ("bd_tune"), 40.0f);
    EXPECT_EQ (kits.captureKitValues(), kits.completeKitValues ({ { "bd_tune", 40 } }));
}

TEST_F (KitTest, AKitThatCannotBeReadChangesNothingAndSaysWhy)
{
    // The padding alone is as long as the limit, so together with the text the file is over it.
    // Trailing blanks are valid in JSON, which leaves size as the only reason for refusal.
    const auto big = kitText ("") + juce::String::repeatedString (" ", int (kMaxKitFileBytes));
    const auto justBigEnough = kitText ("\"bd_tune\": 1");
    putFile ("Damaged.kit", kitText ("").replace ("\"version\": 1", "\"version\": 0"));
    putFile ("Foreign.kit", kitText ("").replace ("Zelto", "Other"));
    putFile ("Newer.kit", kitText ("").replace ("\"version\": 1", "\"version\": 2"));
    putFile ("Big.kit", big);
    // Padded to exactly kMaxKitFileBytes. The text is plain ASCII, so its length in characters is
    // also its length in bytes.
    putFile ("Edge.kit", justBigEnough + juce::String::repeatedString (" ", int (kMaxKitFileBytes) - justBigEnough.length()));
    // A folder with a kit's file name must count as no kit at all.
    folder().getChildFile ("Folder.kit").createDirectory();

    const struct
    {
        const char* name;
        const char* error;
    } cases[] = {
        { "Damaged", "Damaged kit" },
        { "Foreign", "This kit is for Other, not Zelto" },
        { "Newer", "Made by a newer Zelto" },
        { "Big", "Kit not found" },
        { "Folder", "Kit not found" },
        { "Missing", "Kit not found" },
        { "", "Kit not found" },
        { "..", "Kit not found" },
    };
    // Starts from an edited kit, so a failed selection that reset the descriptor or the sound
    // would be noticed. It comes before the HostEar so that this change is not counted.
    setRaw ("bd_tune", 33);
    HostEar ear (processor);
    for (const auto& c : cases)
    {
        EXPECT_EQ (kits.selectKit (kUser, c.name), c.error) << c.name;
        expectDescriptor (kits.currentKit(), kFactory, "Factory Zelto", true);
    }
    EXPECT_TRUE (ear.changed.isEmpty());

    EXPECT_EQ (kits.selectKit (kUser, "Edge"), "") << "exactly the size limit still reads";
    EXPECT_EQ (raw ("bd_tune"), 1.0f);
}

// Numbers inside names compare by value: "kit 2" comes before "Kit 10", though character by
// character the 1 would sort before the 2.
TEST_F (KitTest, UserKitsListInNaturalOrderIgnoringCaseWithoutHiddenOrOtherFiles)
{
    for (auto name : { "Kit 10", "kit 2", "Alpha", "beta" })
        putFile (juce::String (name) + ".kit", kitText (""));
    putFile (".hidden.kit", kitText (""));
    putFile ("notes.txt", "x");
    folder().getChildFile ("Dir.kit").createDirectory();
    EXPECT_EQ (kits.listUserKits(), juce::StringArray ({ "Alpha", "beta", "kit 2", "Kit 10" }));
    EXPECT_EQ (kits.findStoredKitName ("KIT 10"), "Kit 10");
    // The lookup trims blanks around the name and returns the stored spelling, or an empty string
    // when there is no such kit.
    EXPECT_EQ (kits.findStoredKitName ("  kit 2 "), "kit 2");
    EXPECT_EQ (kits.findStoredKitName ("hidden"), "");
    EXPECT_EQ (kits.findStoredKitName (""), "");
}

// Only the sign of the direction counts: positive moves one kit forward, zero or negative one kit
// back. So 7 goes from "kit 2" to "Kit 10" and -5 goes back again, one place each.
TEST_F (KitTest, SteppingRunsThroughFactoryThenUserKitsAndWrapsBothWays)
{
    struct Step
    {
        int direction;
        const char* kind;
        const char* name;
    };
    // The steps build on each other, as each starts from the kit the one before selected. Kind and
    // name are joined so that a failure shows both.
    const auto walk = [this] (std::initializer_list<Step> steps) {
        for (const auto& s : steps)
        {
            EXPECT_EQ (kits.stepKit (s.direction), "");
            const auto kit = kits.currentKit();
            EXPECT_EQ (kit.kind + " " + kit.name, juce::String (s.kind) + " " + s.name) << "stepping " << s.direction;
        }
    };

    // There are no user kits yet, so the ring is the five factory kits and one step back from the
    // first lands on Iron Rhythm.
    walk ({ { 0, kFactory, "Iron Rhythm" }, { 1, kFactory, "Factory Zelto" }, { 1, kFactory, "Dry Room" }, { -3, kFactory, "Factory Zelto" } });

    for (auto name : { "Kit 10", "kit 2", "Alpha" })
        putFile (juce::String (name) + ".kit", kitText (""));
    // Starts at the last factory kit, so the next step has to cross into the user kits.
    EXPECT_EQ (kits.selectKit (kFactory, "Iron Rhythm"), "");
    walk ({ { 1, kUser, "Alpha" },
            { 1, kUser, "kit 2" },
            { 7, kUser, "Kit 10" },
            { 1, kFactory, "Factory Zelto" },
            { 0, kUser, "Kit 10" },
            { -5, kUser, "kit 2" } });

    // from a kit that is not in the list: forward to the first, back to the last
    kits.restoreKitDescriptor (kCustom, "", false);
    walk ({ { 1, kFactory, "Factory Zelto" } });
    // The step before has made Factory Zelto current, so the custom state has to be set up again.
    kits.restoreKitDescriptor (kCustom, "", false);
    walk ({ { 0, kUser, "Kit 10" } });
}

TEST_F (KitTest, SaveOverwritesOnlyUserKitsAndSaveAsReplacesTheKitInAnyLetterCase)
{
    // saveKit() writes only to a current user kit. Being refused here, or for a name that
    // sanitises to nothing, must not even create the kit folder.
    EXPECT_EQ (kits.saveKit(), "Save as new");
    EXPECT_FALSE (folder().exists());
    EXPECT_EQ (kits.saveKitAs ("  .. "), "Name the kit");
    EXPECT_EQ (kits.saveKitAs (""), "Name the kit");
    EXPECT_FALSE (folder().exists());

    // A user kit may share its name with a factory kit. This file differs from the name saved
    // below only in letter case, so saving has to replace it instead of leaving two files that the
    // lookup could not tell apart.
    putFile ("dry room.kit", kitText ("\"bd_tune\": 1"));
    setRaw ("bd_tune", 90);
    EXPECT_EQ (kits.saveKitAs ("Dry Room"), "");
    EXPECT_EQ (kits.listUserKits(), juce::StringArray ({ "Dry Room" }));
    expectDescriptor (kits.currentKit(), kUser, "Dry Room", false);

    setRaw ("bd_tune", 91);
    expectDescriptor (kits.currentKit(), kUser, "Dry Room", true);
    EXPECT_EQ (kits.saveKit(), "");
    expectDescriptor (kits.currentKit(), kUser, "Dry Room", false);
    // Reads the file back by the other spelling to show that saveKit() stored the new value 91,
    // not just cleared the edited state.
    EXPECT_EQ (kits.readKitFile ("dry room").values, kits.captureKitValues());
    EXPECT_EQ (folderContents(), juce::StringArray ({ "Dry Room.kit" })) << "no temporary file is left behind";
}

// Each case sets up a state in which saving must fail, then checks that the old file's bytes, the
// current kit, the list, the folder contents and the sound are all as they were.
TEST_F (KitTest, AFailedSaveKeepsThePreviousFileAndSaysSo)
{
    struct Case
    {
        const char* label;
        std::function<juce::File()> prepare; // gives the file that must survive
        bool diskFills;
        const char* saveAs;
    };
    const Case cases[] = {
        { "the kit folder cannot be made",
          [this] {
              settingsFolder().createDirectory();
              // A plain file sits where the folder has to go, so creating the folder fails. That
              // file is also the one that must survive.
              auto blocker = settingsFolder().getChildFile ("Kits");
              blocker.replaceWithText ("not a folder");
              return blocker;
          },
          false, "Groove" },
        { "the disk fills up while writing",
          [this] {
              setRaw ("bd_tune", 70);
              kits.saveKitAs ("Groove");
              return folder().getChildFile ("Groove.kit");
          },
          true, "Groove" },
        { "the target is a folder and the old spelling would be replaced",
          [this] {
              setRaw ("bd_tune", 70);
              kits.saveKitAs ("groove");
              // create() also makes the parent folders, so Groove.kit becomes a folder that is not
              // empty and cannot simply be replaced by a file. Removing the old groove.kit before
              // the new file is in place would lose the kit.
              folder().getChildFile ("Groove.kit").getChildFile ("inside").create();
              return folder().getChildFile ("groove.kit");
          },
          false, "Groove" },
    };

    for (const auto& c : cases)
    {
        settingsFolder().deleteRecursively();
        // The case before may have left a user kit current whose file was just deleted, so each
        // case begins on the factory kit.
        kits.resetToFactoryKit();
        const auto survivor = c.prepare();
        juce::MemoryBlock before;
        ASSERT_TRUE (survivor.loadFileAsData (before)) << c.label;
        const auto kitBefore = kits.currentKit();
        const auto listBefore = kits.listUserKits();
        // In the first case the kit folder's path is a plain file, so there are no contents to
        // list.
        const auto contentsBefore = folder().isDirectory() ? folderContents() : juce::StringArray();

        // Differs from the 70 stored by the prepare steps, so an overwrite that slipped through
        // would change the file's bytes.
        setRaw ("bd_tune", 90);
        juce::String result;
        {
            // The limit ends with this block, before any result is checked, so the test's own
            // output is not cut off. A full kit is far longer than 64 bytes, so the write stops
            // partway.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.diskFills)
                limit = std::make_unique<FileSizeLimit> (64);
            result = kits.saveKitAs (c.saveAs);
        }

        EXPECT_EQ (result, "Can't save the kit") << c.label;
        juce::MemoryBlock after;
        EXPECT_TRUE (survivor.loadFileAsData (after) && after == before) << c.label << ": the previous file changed";
        // Kind and name are compared but not edited, because setting bd_tune to 90 above has
        // rightly changed that state.
        EXPECT_EQ (kits.currentKit().kind, kitBefore.kind) << c.label;
        EXPECT_EQ (kits.currentKit().name, kitBefore.name) << c.label;
        EXPECT_EQ (kits.listUserKits(), listBefore) << c.label;
        if (folder().isDirectory())
        {
            EXPECT_EQ (folderContents(), contentsBefore) << c.label << ": something was left in the kit folder";
        }
        EXPECT_EQ (raw ("bd_tune"), 90.0f) << c.label;
    }
}

// Whatever the name contains, it has to end up as a single file name directly inside the kit
// folder, and saving under it still works.
TEST_F (KitTest, NamesCannotLeadOutOfTheKitFolder)
{
    // A name taken as a relative path would resolve against the working directory, so that is
    // where stray files are looked for at the end.
    const auto outside = juce::File::getCurrentWorkingDirectory();
    for (auto hostile : { "../../evil", "~", "~/x", "~root", "/etc/passwd", "..\\..\\win", ".hidden", "a/../../b", "C:\\x" })
    {
        const auto file = kits.kitFileFor (hostile);
        EXPECT_EQ (file.getParentDirectory(), folder()) << hostile;
        // A leading dot would make the file hidden, and the list leaves hidden files out, so the
        // user would never see the kit again.
        EXPECT_FALSE (file.getFileName().startsWithChar ('.')) << hostile;
        EXPECT_EQ (kits.saveKitAs (hostile), "") << hostile;
        EXPECT_TRUE (file.existsAsFile()) << hostile;
        EXPECT_TRUE (kits.listUserKits().contains (sanitiseKitName (hostile))) << hostile;
    }
    EXPECT_FALSE (outside.getChildFile ("~.kit").exists());
    EXPECT_FALSE (outside.getChildFile ("-.kit").exists());
}

TEST_F (KitTest, DeletingTheCurrentKitKeepsTheSoundAndMakesItCustom)
{
    setRaw ("bd_tune", 77);
    // Both kits hold the same sound and Groove, saved last, is current. Deleting Other must
    // therefore not affect the descriptor, although the values match it too.
    EXPECT_EQ (kits.saveKitAs ("Other"), "");
    EXPECT_EQ (kits.saveKitAs ("Groove"), "");

    EXPECT_EQ (kits.deleteKit ("Other"), "");
    expectDescriptor (kits.currentKit(), kUser, "Groove", false);

    HostEar ear (processor);
    EXPECT_EQ (kits.deleteKit ("GROOVE"), "");
    EXPECT_FALSE (folder().getChildFile ("Groove.kit").exists());
    expectDescriptor (kits.currentKit(), kCustom, "Custom", true);
    EXPECT_EQ (raw ("bd_tune"), 77.0f);
    EXPECT_TRUE (ear.changed.isEmpty());

    EXPECT_EQ (kits.deleteKit ("Groove"), "Can't delete the kit");
    EXPECT_EQ (kits.deleteKit (""), "Can't delete the kit");
    // Once its file is gone there is no kit to overwrite, so saving asks for a new name instead of
    // bringing Groove back.
    EXPECT_EQ (kits.saveKit(), "Save as new");
}

// An import compares its values with the stored kit of the same name. Equal values reuse that kit
// without a second file; different values get the next free number.
TEST_F (KitTest, ImportingTheSameKitTwiceSelectsItAndAChangedOneBecomesGroove2)
{
    juce::String finalName;
    EXPECT_EQ (kits.importKitData ("Groove.kit", bytesOf (kitText ("\"bd_tune\": 70")), finalName), "");
    EXPECT_EQ (finalName, "Groove");
    expectDescriptor (kits.currentKit(), kUser, "Groove", false);
    EXPECT_EQ (raw ("bd_tune"), 70.0f);

    // Leaves Groove first, so the second import has to select it again and set the sound, not
    // merely find it.
    EXPECT_EQ (kits.selectKit (kFactory, "Dry Room"), "");
    EXPECT_EQ (kits.importKitData ("Groove.kit", bytesOf (kitText ("\"bd_tune\": 70")), finalName), "");
    EXPECT_EQ (finalName, "Groove");
    EXPECT_EQ (kits.listUserKits(), juce::StringArray ({ "Groove" }));
    expectDescriptor (kits.currentKit(), kUser, "Groove", false);
    EXPECT_EQ (raw ("bd_tune"), 70.0f);

    EXPECT_EQ (kits.importKitData ("Groove.kit", bytesOf (kitText ("\"bd_tune\": 71")), finalName), "");
    EXPECT_EQ (finalName, "Groove 2");
    EXPECT_EQ (kits.listUserKits(), juce::StringArray ({ "Groove", "Groove 2" }));
    expectDescriptor (kits.currentKit(), kUser, "Groove 2", false);
    EXPECT_EQ (raw ("bd_tune"), 71.0f);

    // the kit's own name wins over the file name
    EXPECT_EQ (kits.importKitData ("Groove.kit", bytesOf (kitText ("", "Night")), finalName), "");
    EXPECT_EQ (finalName, "Night");
}

TEST_F (KitTest, AnImportNeverOverwritesAStoredKitHoweverManyNumbersAreTaken)
{
    // Groove, Groove 2 … Groove 9999 are all taken
    ASSERT_TRUE (folder().createDirectory().wasOk());
    const auto original = kitText ("\"bd_tune\": 5", "Groove");
    ASSERT_TRUE (folder().getChildFile ("Groove.kit").replaceWithText (original));
    // These files are empty: a number counts as taken because the file exists, whatever it holds.
    // Together with Groove.kit that makes 9999 names, so the import gets 10000 and the list ends
    // up with 10000 entries.
    for (int i = 2; i <= 9999; ++i)
        ASSERT_TRUE (folder().getChildFile ("Groove " + juce::String (i) + ".kit").create().wasOk());

    juce::String finalName;
    EXPECT_EQ (kits.importKitData ("Groove.kit", bytesOf (kitText ("\"bd_tune\": 80", "Groove")), finalName), "");
    EXPECT_EQ (finalName, "Groove 10000");
    EXPECT_EQ (folder().getChildFile ("Groove.kit").loadFileAsString(), original) << "the stored kit is untouched";
    expectDescriptor (kits.currentKit(), kUser, "Groove 10000", false);
    EXPECT_EQ (raw ("bd_tune"), 80.0f);
    EXPECT_EQ (kits.listUserKits().size(), 10000);
}

TEST_F (KitTest, ImportedKitsAreNamedAfterTheFileWhenTheyCarryNoName)
{
    // The name is what follows the last slash or backslash, less its kit extension, so
    // "two.dots.kit" keeps its first dot. When nothing usable is left, "Imported kit" stands in.
    // Sanitising still applies afterwards, which turns "~home" into "-home".
    const struct
    {
        const char* fileName;
        const char* expected;
    } cases[] = {
        { "/home/someone/Deep.kit", "Deep" },
        { "C:\\kits\\Wide.kit", "Wide" },
        { "a/b/../Evil.kit", "Evil" },
        { "noextension", "noextension" },
        { "two.dots.kit", "two.dots" },
        { ".kit", "Imported kit" },
        { "...", "Imported kit" },
        { "", "Imported kit" },
        { "~home.kit", "-home" },
    };
    int value = 1;
    for (const auto& c : cases)
    {
        juce::String finalName;
        EXPECT_EQ (kits.importKitData (c.fileName, bytesOf (kitText ("\"bd_tune\": " + juce::String (value++))), finalName), "")
            << c.fileName;
        EXPECT_EQ (finalName, c.expected) << c.fileName;
        EXPECT_TRUE (folder().getChildFile (juce::String (c.expected) + ".kit").existsAsFile()) << c.fileName;
        // Frees the name for the next row. Several rows expect "Imported kit" and carry different
        // values, so without this the second of them would get a number.
        kits.deleteKit (c.expected);
    }
}

// The preset extension is recognised in any letter case. The preset gives only two sound values,
// yet the stored kit has the full set, the rest filled from the defaults.
TEST_F (KitTest, APresetImportsAsAKitNamedAfterItsFileWithOnlyItsSoundValues)
{
    const auto before = kits.captureKitValues();
    juce::String finalName;
    EXPECT_EQ (kits.importKitData ("/music/My Beat.ZELTOPRESET",
                                   bytesOf (presetText ("    <PARAM id=\"bd_tune\" value=\"90\"/>\n"
                                                        "    <PARAM id=\"sd_level\" value=\"20\"/>\n"
                                                        "    <PARAM id=\"note_map\" value=\"1\"/>\n"
                                                        "    <PARAM id=\"rhy_style\" value=\"3\"/>\n"
                                                        "    <PARAM id=\"mute_bd\" value=\"1\"/>\n")),
                                   finalName),
               "");
    EXPECT_EQ (finalName, "My Beat");
    expectDescriptor (kits.currentKit(), kUser, "My Beat", false);
    EXPECT_EQ (raw ("bd_tune"), 90.0f);
    EXPECT_EQ (raw ("sd_level"), 20.0f);
    // The preset carries other values for these three; they keep what the processor started with,
    // since they are not part of a kit.
    EXPECT_EQ (raw ("note_map"), 0.0f);
    EXPECT_EQ (raw ("rhy_style"), 11.0f);
    EXPECT_EQ (raw ("mute_bd"), 0.0f);

    const auto stored = kits.readKitFile ("My Beat");
    EXPECT_EQ (stored.values.size(), before.size());
    for (const auto& v : stored.values)
        EXPECT_FALSE (v.id == "note_map" || v.id == "rhy_style" || v.id == "mute_bd") << v.id;
}

TEST_F (KitTest, AnImportThatFailsStoresNothingAndChangesNothing)
{
    // The extension decides which reader is used, not the content: kit text named as a preset
    // fails, and so does preset text named as a kit. A preset without any parameter counts as
    // damaged.
    const struct
    {
        const char* fileName;
        juce::String content;
        const char* error;
    } cases[] = {
        { "x.kit", "junk", "Not a kit file" },
        { "x.zeltopreset", kitText ("\"bd_tune\": 1"), "Not a kit file" },
        { "x.kit", presetText ("<PARAM id=\"bd_tune\" value=\"1\"/>"), "Not a kit file" },
        { "x.kit", kitText ("").replace ("Zelto", "Other"), "This kit is for Other, not Zelto" },
        { "x.zeltopreset", presetText (""), "Damaged preset" },
        { "x.zeltopreset", presetText ("").replace ("Zelto\"", "Other\""), "This preset is for Other, not Zelto" },
    };
    setRaw ("bd_tune", 33);
    HostEar ear (processor);
    for (const auto& c : cases)
    {
        // A leftover value shows that a failed import clears the name and does not just leave it
        // unset.
        juce::String finalName = "stale";
        EXPECT_EQ (kits.importKitData (c.fileName, bytesOf (c.content), finalName), c.error) << c.fileName;
        EXPECT_EQ (finalName, "") << c.fileName;
    }
    EXPECT_FALSE (folder().exists());
    EXPECT_TRUE (ear.changed.isEmpty());
    expectDescriptor (kits.currentKit(), kFactory, "Factory Zelto", true);

    // a kit that reads but cannot be stored
    settingsFolder().createDirectory();
    // Blocks the folder with a file, so the text reads well but storing it fails. The sound must
    // stay as it is then, so the kit has to be stored before its values are applied.
    settingsFolder().getChildFile ("Kits").replaceWithText ("in the way");
    juce::String finalName;
    EXPECT_EQ (kits.importKitData ("Groove.kit", bytesOf (kitText ("\"bd_tune\": 1")), finalName), "Can't save the kit");
    EXPECT_EQ (finalName, "");
    EXPECT_TRUE (ear.changed.isEmpty());
}

TEST_F (KitTest, RestoringTheSavedDescriptorNeverTouchesParameters)
{
    // a stored user kit, and parameters that match Dry Room
    setRaw ("bd_tune", 70);
    ASSERT_EQ (kits.saveKitAs ("Groove"), "");
    // Groove was saved with a bd_tune of 70. The parameters now hold Dry Room's values, so the
    // restored Groove reads as edited.
    ASSERT_EQ (kits.selectKit (kFactory, "Dry Room"), "");

    // For a factory kit or an existing user kit, edited is worked out from the values and the
    // saved flag is ignored. When the file is gone there is nothing to compare with, so the saved
    // flag stands. With nothing usable saved, the kit is found by its values.
    const struct
    {
        const char* label;
        const char* kind;
        const char* name;
        bool edited;
        const char* expectedKind;
        const char* expectedName;
        bool expectedEdited;
    } cases[] = {
        { "a factory kit by its exact name", kFactory, "Dry Room", false, kFactory, "Dry Room", false },
        { "a factory kit whose values differ", kFactory, "Bossa Night", false, kFactory, "Bossa Night", true },
        { "a factory name in other letters", kFactory, "dry room", false, kCustom, "Custom", true },
        { "a user kit that exists", kUser, "groove", false, kUser, "Groove", true },
        { "a user kit whose file is gone, saved edited", kUser, "Gone", true, kUser, "Gone", true },
        { "a user kit whose file is gone, saved unedited", kUser, "Gone", false, kUser, "Gone", false },
        { "a gone kit's name is sanitised", kUser, " ../Gone ", false, kUser, "-Gone", false },
        { "custom", kCustom, "anything", false, kCustom, "Custom", true },
        { "nothing saved: the factory kit with these values", "", "", false, kFactory, "Dry Room", false },
        { "an unknown kind counts as nothing saved", "other", "Groove", true, kFactory, "Dry Room", false },
        { "a user kit without a name counts as nothing saved", kUser, " .. ", true, kFactory, "Dry Room", false },
    };

    // One listener spans the whole table, so a single parameter change in any row fails the check
    // after the loop.
    HostEar ear (processor);
    for (const auto& c : cases)
    {
        kits.restoreKitDescriptor (c.kind, c.name, c.edited);
        const auto kit = kits.currentKit();
        EXPECT_EQ (kit.kind, c.expectedKind) << c.label;
        EXPECT_EQ (kit.name, c.expectedName) << c.label;
        EXPECT_EQ (kit.edited, c.expectedEdited) << c.label;
    }
    EXPECT_TRUE (ear.changed.isEmpty());

    // a gone kit restored as unedited reads as edited once a value changes
    kits.restoreKitDescriptor (kUser, "Gone", false);
    setRaw ("bd_tune", 3);
    expectDescriptor (kits.currentKit(), kUser, "Gone", true);

    // nothing saved, values of a user kit: that kit; values of no kit: custom
    ASSERT_EQ (kits.selectKit (kUser, "Groove"), "");
    kits.restoreKitDescriptor ("", "", false);
    expectDescriptor (kits.currentKit(), kUser, "Groove", false);
    // With 4 in bd_tune the sound matches neither a factory kit nor Groove, so the search by
    // values ends at custom.
    setRaw ("bd_tune", 4);
    kits.restoreKitDescriptor ("", "", false);
    expectDescriptor (kits.currentKit(), kCustom, "Custom", true);
}

TEST_F (KitTest, ResetAndKitTextDescribeTheCurrentSound)
{
    ASSERT_EQ (kits.selectKit (kFactory, "Bossa Night"), "");
    setRaw ("bd_tune", 99);
    // The text carries the current kit's name together with the live values, edits included, so it
    // is not a copy of the factory kit it names.
    const auto text = parseKitText (kits.kitFileText());
    EXPECT_EQ (text.error, "");
    EXPECT_EQ (text.name, "Bossa Night");
    EXPECT_EQ (text.values, kits.captureKitValues());

    HostEar ear (processor);
    // Only the descriptor is reset. The parameters still hold the edited Bossa Night sound, which
    // is why Factory Zelto reads as edited straight afterwards.
    kits.resetToFactoryKit();
    expectDescriptor (kits.currentKit(), kFactory, "Factory Zelto", true); // the caller resets the parameters
    EXPECT_TRUE (ear.changed.isEmpty());
}
