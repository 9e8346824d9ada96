// KitPorter through a scripted chooser: the test plays the user, choosing a file or cancelling
// whenever it likes; everything after the choice is the product's own code.

#include "KitFiles.h"
#include "Printers.h"
#include "KitPorter.h"
#include "ScriptedChoosers.h"
#include "UserFiles.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

using namespace zelto;

namespace
{
using test::ChooserScript;
using test::ScriptedChoosers;

// One reply to an import as the porter gave it. A cancel leaves all three members empty; a refusal
// or a failed read puts its message in error.
struct ImportReplyRecord
{
    juce::String fileName;
    juce::MemoryBlock bytes;
    juce::String error;
};

// Wires a porter to a script that records each dialog it opens. Nothing moves on until a test
// calls done on a recorded request or overwrite question, so a test can look at the porter between
// steps. Replies pile up in the two lists below; tests that need a fresh count clear them.
class KitPorterTest : public ::testing::Test
{
protected:
    // Declared before porter, whose initialiser passes it on. Sharing it lets a test still reach
    // the recorded callbacks after the porter is destroyed.
    std::shared_ptr<ChooserScript> script = std::make_shared<ChooserScript>();
    std::unique_ptr<KitPorter> porter = std::make_unique<KitPorter> (std::make_unique<ScriptedChoosers> (script));
    juce::StringArray exportReplies;
    std::vector<ImportReplyRecord> importReplies;
    juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::File documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Fennick/Zelto");
    juce::File elsewhere = home.getChildFile ("Elsewhere");

    // Each test begins without stored settings or a documents folder and with an empty Elsewhere,
    // so checks for a created default folder or an absent settings file can't be met by an earlier
    // test's leftovers.
    void SetUp() override
    {
        settingsFolder().deleteRecursively();
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).deleteRecursively();
        elsewhere.deleteRecursively();
        ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    }

    void exportKit (const juce::String& name, const juce::String& text)
    {
        porter->exportKit (name, text, [this] (const juce::String& message) { exportReplies.add (message); });
    }

    void importKit (const juce::String& extraPatterns = "*.zeltopreset")
    {
        porter->importKit (extraPatterns, [this] (const juce::String& fileName, const juce::MemoryBlock& bytes, const juce::String& error) {
            importReplies.push_back ({ fileName, bytes, error });
        });
    }

    // The newest request, so call it again after each exportKit or importKit that should have
    // opened a dialog.
    ChooserScript::Request& lastRequest()
    {
        // A fatal ASSERT is only allowed in functions returning void, hence EXPECT here.
        EXPECT_FALSE (script->requests.empty());
        return script->requests.back();
    }

    // Opens the settings file afresh each time, so it sees what has reached the disk and not a
    // value the porter merely holds in memory. The result is empty when no folder is stored.
    static juce::String storedFolder()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Files";
        options.filenameSuffix = ".settings";
        return juce::PropertiesFile (fileSettingsFile(), options).getValue ("folder");
    }
};
} // namespace

TEST_F (KitPorterTest, ExportWritesTheTextToTheChosenFileWithTheKitExtension)
{
    // The order matters: "groove" creates groove.kit, which is why the next case, "groove.txt",
    // has its extension swapped and then meets an existing file. "Loud.KIT" shows that the
    // extension is recognised in either case and kept as typed.
    const struct
    {
        const char* chosen;
        const char* written;
        bool replaces; // the written file exists already: the user is asked first
    } cases[] = {
        { "Groove.kit", "Groove.kit", false },
        { "groove", "groove.kit", false },
        { "groove.txt", "groove.kit", true },
        { "Loud.KIT", "Loud.KIT", false },
    };
    for (const auto& c : cases)
    {
        exportReplies.clear();
        // The CRLF line ends are deliberate: the check on the bytes below expects plain LF.
        exportKit ("Groove", "{\r\n  \"a\": 1\r\n}\n");
        auto& request = lastRequest();
        EXPECT_TRUE (request.save);
        EXPECT_EQ (request.title, "Export kit");
        EXPECT_EQ (request.patterns, "*.kit");
        EXPECT_TRUE (exportReplies.isEmpty()) << "no reply before the user chose";

        request.done (elsewhere.getChildFile (c.chosen));
        if (c.replaces)
        {
            ASSERT_EQ (script->overwriteQuestions.size(), 1u) << c.chosen;
            EXPECT_EQ (script->overwriteQuestions[0].file, elsewhere.getChildFile (c.written));
            // Answer before clearing, as the callback lives in the list. Emptying the list lets
            // the check after this block hold for every case, asked or not.
            script->overwriteQuestions[0].done (true);
            script->overwriteQuestions.clear();
        }
        EXPECT_TRUE (script->overwriteQuestions.empty()) << c.chosen;
        // The message carries the kit's name, not the file's: choosing "groove.txt" still gives
        // "Exported Groove".
        EXPECT_EQ (exportReplies, juce::StringArray ({ "Exported Groove" })) << c.chosen;
        juce::MemoryBlock bytes;
        EXPECT_TRUE (elsewhere.getChildFile (c.written).loadFileAsData (bytes)) << c.chosen;
        EXPECT_EQ (bytes.toString(), "{\n  \"a\": 1\n}\n") << c.chosen;
        // Where the extension was added or swapped, nothing may appear under the name as typed.
        // For cases with equal names the first half is false and the check passes by itself.
        EXPECT_FALSE (juce::String (c.chosen) != c.written && elsewhere.getChildFile (c.chosen).exists()) << c.chosen;
        EXPECT_FALSE (porter->busy());
    }
    // Four exports leave three files, Groove.kit, groove.kit and Loud.KIT, because the third wrote
    // over the second. The count relies on a file system that tells Groove from groove.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 3)
        << "no temporary files left";
}

TEST_F (KitPorterTest, TheOverwriteQuestionIsAboutTheFileWithItsExtension)
{
    const auto drums = elsewhere.getChildFile ("drums.kit");
    ASSERT_TRUE (drums.replaceWithText ("old"));

    // the user types "drums"; what would be written is drums.kit, and that is what is asked about
    exportKit ("Drums", "new");
    lastRequest().done (elsewhere.getChildFile ("drums"));
    ASSERT_EQ (script->overwriteQuestions.size(), 1u);
    EXPECT_EQ (script->overwriteQuestions[0].file, drums);
    EXPECT_TRUE (exportReplies.isEmpty()) << "no reply before the user answered";
    // The export is still under way while the question is open, so the porter must stay busy past
    // the file choice.
    EXPECT_TRUE (porter->busy());

    script->overwriteQuestions[0].done (false);
    EXPECT_EQ (exportReplies, juce::StringArray ({ "" })) << "not replacing is a cancel";
    EXPECT_EQ (drums.loadFileAsString(), "old");
    EXPECT_FALSE (porter->busy());
    // The folder is remembered only once an export has gone through, not when a file is merely
    // picked.
    EXPECT_FALSE (fileSettingsFile().exists()) << "nothing written, nothing remembered";

    exportReplies.clear();
    script->overwriteQuestions.clear();
    exportKit ("Drums", "new");
    lastRequest().done (elsewhere.getChildFile ("drums"));
    ASSERT_EQ (script->overwriteQuestions.size(), 1u);
    script->overwriteQuestions[0].done (true);
    EXPECT_EQ (exportReplies, juce::StringArray ({ "Exported Drums" }));
    EXPECT_EQ (drums.loadFileAsString(), "new");

    // a file named as typed but without the extension is not the one written: nothing to ask
    const auto snare = elsewhere.getChildFile ("snare");
    ASSERT_TRUE (snare.replaceWithText ("keep"));
    exportReplies.clear();
    script->overwriteQuestions.clear();
    exportKit ("Snare", "kit");
    lastRequest().done (snare);
    EXPECT_TRUE (script->overwriteQuestions.empty());
    EXPECT_EQ (exportReplies, juce::StringArray ({ "Exported Snare" }));
    EXPECT_EQ (elsewhere.getChildFile ("snare.kit").loadFileAsString(), "kit");
    EXPECT_EQ (snare.loadFileAsString(), "keep");

    // an answer arriving after the porter went is dropped
    exportReplies.clear();
    exportKit ("Drums", "late");
    lastRequest().done (elsewhere.getChildFile ("drums"));
    ASSERT_EQ (script->overwriteQuestions.size(), 1u);
    // Copied out so that the callback can be called after the porter is gone.
    auto answer = script->overwriteQuestions[0].done;
    porter.reset();
    answer (true);
    EXPECT_TRUE (exportReplies.isEmpty());
    // Still the text from the accepted replacement above, not "late".
    EXPECT_EQ (drums.loadFileAsString(), "new");
}

TEST_F (KitPorterTest, BothChoosersStartInTheLastFolderRememberedInFilesSettings)
{
    exportKit ("Night: Two", "x");
    // The suggested file name comes from the kit name, with the colon, which not every file system
    // accepts, turned into a dash.
    EXPECT_EQ (lastRequest().start, documents.getChildFile ("Night- Two.kit"));
    EXPECT_TRUE (documents.isDirectory()) << "the default folder is made when missing";

    lastRequest().done (elsewhere.getChildFile ("Night.kit"));
    EXPECT_EQ (fileSettingsFile(), home.getChildFile (".config/Fennick/Zelto/Files.settings"));
    EXPECT_EQ (storedFolder(), elsewhere.getFullPathName());

    importKit();
    // An import starts in the folder itself, with no file name suggested, and shares the folder
    // the export stored.
    EXPECT_EQ (lastRequest().start, elsewhere);
    lastRequest().done (std::nullopt);
    EXPECT_EQ (storedFolder(), elsewhere.getFullPathName()) << "a cancelled choice changes nothing";

    // a remembered folder that has gone: back to the default
    elsewhere.deleteRecursively();
    // The settings still name Elsewhere at this point, so the porter has to check that the folder
    // exists before using it.
    exportKit ("Kit", "x");
    EXPECT_EQ (lastRequest().start, documents.getChildFile ("Kit.kit"));
}

TEST_F (KitPorterTest, CancellingRepliesWithNothingAndFreesThePorter)
{
    exportKit ("Groove", "text");
    lastRequest().done (std::nullopt);
    EXPECT_EQ (exportReplies, juce::StringArray ({ "" }));
    EXPECT_FALSE (porter->busy());
    // Hidden files count here too, so any leftover would show.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    importKit();
    lastRequest().done (std::nullopt);
    ASSERT_EQ (importReplies.size(), 1u);
    EXPECT_EQ (importReplies[0].fileName, "");
    EXPECT_EQ (importReplies[0].bytes.getSize(), 0u);
    EXPECT_EQ (importReplies[0].error, "");
    EXPECT_FALSE (porter->busy());
    EXPECT_FALSE (fileSettingsFile().exists()) << "nothing chosen, nothing remembered";
}

TEST_F (KitPorterTest, OneChooserAtATimeTheOthersHearBusy)
{
    exportKit ("First", "one");
    ASSERT_EQ (script->requests.size(), 1u);
    EXPECT_TRUE (porter->busy());

    // The first dialog is still unanswered, so both calls are refused at once, each through its
    // own callback.
    exportKit ("Second", "two");
    importKit();
    EXPECT_EQ (script->requests.size(), 1u) << "no second dialog";
    EXPECT_EQ (exportReplies, juce::StringArray ({ "Busy" }));
    ASSERT_EQ (importReplies.size(), 1u);
    EXPECT_EQ (importReplies[0].error, "Busy");

    script->requests[0].done (elsewhere.getChildFile ("First.kit"));
    // The refusals did not disturb the open export: its reply arrives second, after the "Busy"
    // given in between.
    EXPECT_EQ (exportReplies, juce::StringArray ({ "Busy", "Exported First" }));

    importKit();
    EXPECT_EQ (script->requests.size(), 2u);
}

TEST_F (KitPorterTest, ExportThatCannotWriteSaysSo)
{
    const auto blocker = elsewhere.getChildFile ("plain file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // Two ways for the parent folder to fail: it does not exist, which the porter must not mend by
    // creating it, or it is a plain file.
    for (const auto& chosen : { elsewhere.getChildFile ("missing folder/Groove.kit"), blocker.getChildFile ("Groove.kit") })
    {
        exportReplies.clear();
        exportKit ("Groove", "text");
        lastRequest().done (chosen);
        EXPECT_EQ (exportReplies, juce::StringArray ({ "Can't write the file" })) << chosen.getFullPathName();
        EXPECT_FALSE (porter->busy());
    }
}

TEST_F (KitPorterTest, ImportHandsBackTheChosenFilesNameAndBytes)
{
    importKit ("*.zeltopreset");
    EXPECT_FALSE (lastRequest().save);
    EXPECT_EQ (lastRequest().title, "Import kit");
    EXPECT_EQ (lastRequest().patterns, "*.kit;*.zeltopreset");

    const juce::MemoryBlock content ("{\"bytes\": \"\xff\x00\"}", 17);
    const auto file = elsewhere.getChildFile ("Deep Night.zeltopreset");
    ASSERT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
    lastRequest().done (file);
    ASSERT_EQ (importReplies.size(), 1u);
    EXPECT_EQ (importReplies[0].fileName, "Deep Night.zeltopreset");
    EXPECT_EQ (importReplies[0].bytes, content);
    EXPECT_EQ (importReplies[0].error, "");
    // Importing remembers the folder as exporting does.
    EXPECT_EQ (storedFolder(), elsewhere.getFullPathName());

    // With no extra patterns the list has no trailing semicolon.
    importKit ("");
    EXPECT_EQ (lastRequest().patterns, "*.kit");
}

TEST_F (KitPorterTest, ImportOfAFileThatCannotBeReadSaysSo)
{
    const auto exact = elsewhere.getChildFile ("Exact.kit");
    const auto big = elsewhere.getChildFile ("Big.kit");
    juce::MemoryBlock block;
    // Both sides of the limit: exactly kMaxKitFileBytes is still read, one byte more is refused.
    block.setSize (size_t (kMaxKitFileBytes), true);
    ASSERT_TRUE (exact.replaceWithData (block.getData(), block.getSize()));
    block.setSize (size_t (kMaxKitFileBytes) + 1, true);
    ASSERT_TRUE (big.replaceWithData (block.getData(), block.getSize()));
    // A folder can carry the extension too, so the name alone proves nothing.
    const auto folderChosen = elsewhere.getChildFile ("Folder.kit");
    ASSERT_TRUE (folderChosen.createDirectory().wasOk());

    const struct
    {
        juce::File chosen;
        const char* error;
        size_t bytes;
    } cases[] = {
        { exact, "", size_t (kMaxKitFileBytes) },
        { big, "Can't read the file", 0 },
        { folderChosen, "Can't read the file", 0 },
        { elsewhere.getChildFile ("Gone.kit"), "Can't read the file", 0 },
    };
    for (const auto& c : cases)
    {
        importReplies.clear();
        importKit();
        lastRequest().done (c.chosen);
        ASSERT_EQ (importReplies.size(), 1u);
        // The name is handed back even when reading fails, unlike on a cancel, where it is empty.
        EXPECT_EQ (importReplies[0].fileName, c.chosen.getFileName());
        EXPECT_EQ (importReplies[0].error, c.error) << c.chosen.getFileName();
        EXPECT_EQ (importReplies[0].bytes.getSize(), c.bytes) << c.chosen.getFileName();
    }
}

TEST_F (KitPorterTest, AChoiceArrivingAfterThePorterWentIsDropped)
{
    exportKit ("Groove", "text");
    auto exportDone = script->requests.back().done;
    porter.reset();
    exportDone (elsewhere.getChildFile ("Groove.kit"));
    EXPECT_TRUE (exportReplies.isEmpty());
    EXPECT_FALSE (elsewhere.getChildFile ("Groove.kit").exists());
    EXPECT_FALSE (fileSettingsFile().exists());

    // A new porter on the same script; the old export request stays in the list, so the import's
    // is the last one.
    porter = std::make_unique<KitPorter> (std::make_unique<ScriptedChoosers> (script));
    importKit();
    auto importDone = script->requests.back().done;
    porter.reset();
    importDone (elsewhere.getChildFile ("Groove.kit"));
    // Groove.kit was never written, and a living porter would answer a missing file with "Can't
    // read the file". An empty list shows that not even an error is sent.
    EXPECT_TRUE (importReplies.empty());
}
