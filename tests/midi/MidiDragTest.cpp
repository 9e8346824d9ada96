// The file written for a drag out of the window: its private folder in the temporary directory, its
// name, its content, and that each drag replaces the previous one.

#include "MidiTestSupport.h"
#include "ScratchFolder.h"

#include <cstdlib>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

using namespace zelto;
using namespace zelto::test;

namespace
{

// Points the temporary directory at a folder of the test's own for the test's duration.
class MidiDrag : public ::testing::Test
{
protected:
    ScratchFolder scratch { "zelto-midi-drag" }; // made first and gone last: the drag folders are in it
    juce::File temp { scratch.path() };
    // Starts out empty; the first writeDragMidi call fills it in, and later calls find the path
    // here and reuse it.
    juce::File dragFolder;
    ZeltoProcessor processor;

    void SetUp() override
    {
        // The value is copied into a juce::String before setTemp runs, because setenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv ("TMPDIR"))
            oldTemp = old;
        setTemp (temp);
    }

    void TearDown() override
    {
        // EachDragLeavesOnlyItsOwnFile has already removed its folder by now, so this call must
        // also cope with a folder that is gone.
        removeDragFolder (dragFolder);
        if (oldTemp.isNotEmpty())
            ::setenv ("TMPDIR", oldTemp.toRawUTF8(), 1);
        else
            ::unsetenv ("TMPDIR");
    }

    // The last argument makes setenv replace an existing value; with 0 a TMPDIR that was already
    // set would stay in force.
    static void setTemp (const juce::File& folder) { ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1); }

private:
    // Empty when TMPDIR was not set, in which case TearDown unsets it instead of restoring it.
    juce::String oldTemp;
};

} // namespace

TEST_F (MidiDrag, WritesThePatternIntoAPrivateFolder)
{
    setLane (processor, 0, { 0, 4, 8, 12 }, { 0 });
    processor.sequencer().setTempo (98.6);

    // writeDragMidi returns the full path as text, and an empty text when no file could be
    // written.
    const juce::File file (writeDragMidi (processor, dragFolder));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), "Zelto pattern 99 BPM.mid");
    EXPECT_EQ (file.getParentDirectory(), dragFolder);
    EXPECT_EQ (dragFolder.getParentDirectory(), temp);
    const auto name = dragFolder.getFileName();
    EXPECT_TRUE (name.startsWith ("Fennick Zelto ")) << name;
    // The suffix may be shorter than 16 hex digits, so its length is checked as an upper bound and
    // not as an exact count.
    const auto suffix = name.fromFirstOccurrenceOf ("Fennick Zelto ", false, false);
    EXPECT_TRUE (suffix.isNotEmpty() && suffix.length() <= 16 && suffix.containsOnly ("0123456789abcdef")) << name;

    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_EQ (written, makeMidiExport (processor).bytes);

#if ! JUCE_WINDOWS
    struct stat info {};
    // lstat reports on the path itself; stat would follow a link, and a link to a directory would
    // then pass the check below.
    ASSERT_EQ (::lstat (dragFolder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u) << "only this user may look into the drag folder";
#endif
}

TEST_F (MidiDrag, EachDragLeavesOnlyItsOwnFile)
{
    processor.sequencer().setTempo (120.0);
    const juce::File first (writeDragMidi (processor, dragFolder));
    ASSERT_TRUE (first.existsAsFile());
    const auto folder = dragFolder;
    // A file that no drag wrote: the count of 1 below holds only if the whole folder is emptied,
    // not just the previous pattern file.
    dragFolder.getChildFile ("left over.txt").replaceWithText ("x");

    // The new tempo gives the second file another name. With equal names it would overwrite the
    // first, and first.exists() would be true.
    processor.sequencer().setTempo (140.0);
    const juce::File second (writeDragMidi (processor, dragFolder));
    EXPECT_EQ (dragFolder, folder) << "the folder is chosen once";
    EXPECT_EQ (second.getFileName(), "Zelto pattern 140 BPM.mid");
    EXPECT_FALSE (first.exists());
    EXPECT_EQ (dragFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    removeDragFolder (dragFolder);
    EXPECT_FALSE (dragFolder.exists());

    ZeltoProcessor other;
    juce::File otherFolder;
    ASSERT_TRUE (writeDragMidi (other, otherFolder).isNotEmpty());
    EXPECT_NE (otherFolder, dragFolder) << "every owner has its own folder";
    // TearDown knows only the fixture's own folder, so this one has to be removed here.
    removeDragFolder (otherFolder);
}

TEST_F (MidiDrag, NameCarriesTheTempoRoundedHalfToEven)
{
    // The two ties tell the rounding apart from rounding half up: 120.5 goes down to the even 120,
    // where half up would give 121, while 121.5 goes up to 122.
    const std::pair<double, const char*> cases[] = {
        { 98.6, "Zelto pattern 99 BPM.mid" },   { 120.0, "Zelto pattern 120 BPM.mid" },
        { 120.5, "Zelto pattern 120 BPM.mid" }, { 121.5, "Zelto pattern 122 BPM.mid" },
        { 120.4, "Zelto pattern 120 BPM.mid" },
    };
    for (const auto& [bpm, name] : cases)
    {
        processor.sequencer().setTempo (bpm);
        EXPECT_EQ (juce::File (writeDragMidi (processor, dragFolder)).getFileName(), name) << bpm;
    }
}

#if ! JUCE_WINDOWS
TEST_F (MidiDrag, LinkAtTheFolderPathIsRemovedNotFollowed)
{
    // This first drag is needed only to have the folder's path chosen, so that a link can then be
    // put at that path.
    ASSERT_TRUE (writeDragMidi (processor, dragFolder).isNotEmpty());
    const auto elsewhere = temp.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto keep = elsewhere.getChildFile ("keep.txt");
    ASSERT_TRUE (keep.replaceWithText ("keep"));

    ASSERT_TRUE (dragFolder.deleteRecursively());
    // The link is created at dragFolder and points to elsewhere; false means an existing entry is
    // not overwritten, which is why the folder is deleted first.
    ASSERT_TRUE (elsewhere.createSymbolicLink (dragFolder, false));

    const juce::File file (writeDragMidi (processor, dragFolder));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_FALSE (dragFolder.isSymbolicLink());
    EXPECT_TRUE (keep.existsAsFile());
    // Still one entry: nothing was written through the link, and keep.txt shows that clearing the
    // folder did not reach the link's target.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
#endif

TEST_F (MidiDrag, FolderThatCannotBeCreatedGivesNoFile)
{
    // No directory can be created beneath a regular file. dragFolder is still empty here, so its
    // path is chosen under the new TMPDIR.
    const auto notAFolder = temp.getChildFile ("plain file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    setTemp (notAFolder);
    EXPECT_EQ (writeDragMidi (processor, dragFolder), "");
}
