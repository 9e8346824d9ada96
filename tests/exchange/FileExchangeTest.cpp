// FileExchange through a scripted chooser: every action, its reply, the busy rule and the alive flag.
// The test plays the user; everything after the choice is the product's own code.

#include "ExchangeFixture.h"
#include "LoopRender.h"
#include "MidiPatternFile.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zelto;
using zelto::test::ExchangeTest;

namespace
{
// Each test follows one pattern: run() hands an action to the exchange, the scripted chooser
// records a request instead of showing a window, and the test calls that request's done with a
// file, or with nullopt for a cancel. The exchange's answer then lands in replies. Where a save
// would replace a file, a second callback in overwriteQuestions has to be answered before the
// reply comes.
class FileExchangeTest : public ExchangeTest
{
protected:
    // The folder where choosers start as long as no file has been chosen.
    juce::File documents() const
    {
        return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Fennick/Zelto");
    }

    // Saves the current preset to `name` in the folder elsewhere.
    void savePresetAs (const juce::String& name)
    {
        run ({ "presetSave" });
        lastRequest().done (elsewhere.getChildFile (name));
    }

    // Waits until `count` choosers have been requested in total, counting those already answered.
    // A reply ends the wait too, so that a failed render shows its message; true alone therefore
    // does not prove that a chooser opened.
    bool waitForChooser (size_t count)
    {
        return test::pumpMessagesUntil ([&] { return script->requests.size() >= count || ! replies.empty(); });
    }
};
} // namespace

TEST_F (FileExchangeTest, PresetSaveGivesTheFileThePresetExtension)
{
    const struct
    {
        const char* chosen;
        const char* written;
        // The order of the cases matters: the first one writes groove.zeltopreset, which is why
        // the second, with .txt swapped for the preset extension, has to ask. The last case shows
        // that the extension is matched without regard to case and the user's spelling is kept.
        bool replaces; // the written file exists already: the user is asked first
    } cases[] = {
        { "groove", "groove.zeltopreset", false },
        { "groove.txt", "groove.zeltopreset", true },
        { "Beat.zeltopreset", "Beat.zeltopreset", false },
        { "Loud.ZELTOPRESET", "Loud.ZELTOPRESET", false },
    };
    for (const auto& c : cases)
    {
        replies.clear();
        run ({ "presetSave" });
        auto& request = lastRequest();
        EXPECT_TRUE (request.save);
        EXPECT_EQ (request.title, "Save preset");
        EXPECT_EQ (request.patterns, "*.zeltopreset");
        EXPECT_TRUE (replies.empty()) << "no reply before the user chose";
        EXPECT_TRUE (exchange->busy());

        request.done (elsewhere.getChildFile (c.chosen));
        if (c.replaces)
        {
            ASSERT_EQ (script->overwriteQuestions.size(), 1u) << c.chosen;
            EXPECT_EQ (script->overwriteQuestions[0].file.getFullPathName(), elsewhere.getChildFile (c.written).getFullPathName());
            script->overwriteQuestions[0].done (true);
            // Emptied so that the check below holds for this case too, and so that the next case
            // finds its own question at index 0.
            script->overwriteQuestions.clear();
        }
        EXPECT_TRUE (script->overwriteQuestions.empty()) << c.chosen;
        EXPECT_EQ (lastMsg(), "Saved") << c.chosen;
        EXPECT_FALSE (exchange->busy());
        const auto written = elsewhere.getChildFile (c.written);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (written.loadFileAsData (bytes)) << c.written;
        // Nothing changes the processor between the save and this line, so a freshly made document
        // must match the file byte for byte.
        EXPECT_EQ (bytes, presetDocument (processor)) << c.chosen;
        // Where the name was changed on the way, the name as chosen must not exist as a file of
        // its own.
        EXPECT_FALSE (juce::String (c.chosen) != c.written && elsewhere.getChildFile (c.chosen).exists()) << c.chosen;
    }
}

TEST_F (FileExchangeTest, EverySaveAsksAboutTheFileWithItsExtensionBeforeReplacingIt)
{
    const struct
    {
        juce::var action;
        const char* written;
    } cases[] = {
        { juce::Array<juce::var> { "presetSave" }, "beat.zeltopreset" },
        { juce::Array<juce::var> { juce::var ("soundSave"), juce::var (2) }, "beat.zeltosound" },
        { juce::Array<juce::var> { "midiExport" }, "beat.mid" },
    };
    // The fixture starts with an empty pattern; these steps give the MIDI export some notes.
    setLane (processor, 0, { 0, 4 });
    for (const auto& c : cases)
    {
        const auto existing = fileElsewhere (c.written, "old");
        // Refusing comes first because it leaves "old" in the file for the second pass. The other
        // way round, the file would already be replaced when the refusal is checked.
        for (const bool replace : { false, true })
        {
            replies.clear();
            script->overwriteQuestions.clear();
            // The action is already an argument array. The fixture's run() would wrap it in
            // another one.
            exchange->run (c.action, [this] (const juce::var& reply) { replies.push_back (reply); });
            lastRequest().done (elsewhere.getChildFile ("beat")); // the user types the name alone
            ASSERT_EQ (script->overwriteQuestions.size(), 1u) << c.written;
            EXPECT_EQ (script->overwriteQuestions[0].file.getFullPathName(), existing.getFullPathName());
            EXPECT_TRUE (replies.empty()) << "no reply before the user answered: " << lastMsg();
            EXPECT_TRUE (exchange->busy());

            script->overwriteQuestions[0].done (replace);
            // Refusing to replace is answered like a cancelled chooser, with an empty message.
            EXPECT_EQ (lastMsg(), replace ? "Saved" : "") << c.written;
            EXPECT_FALSE (exchange->busy());
            EXPECT_EQ (existing.loadFileAsString() == "old", ! replace) << c.written;
        }
    }
    EXPECT_FALSE (elsewhere.getChildFile ("beat").exists());

    // the question outlives the exchange: the late answer writes nothing
    const auto preset = fileElsewhere ("late.zeltopreset", "old");
    replies.clear();
    script->overwriteQuestions.clear();
    run ({ "presetSave" });
    lastRequest().done (elsewhere.getChildFile ("late"));
    ASSERT_EQ (script->overwriteQuestions.size(), 1u);
    // The callback is copied, and the script belongs to the test as well, so the answer can still
    // be given after the exchange is gone.
    auto answer = script->overwriteQuestions[0].done;
    exchange.reset();
    answer (true);
    EXPECT_TRUE (replies.empty());
    EXPECT_EQ (preset.loadFileAsString(), "old");
}

TEST_F (FileExchangeTest, ChoosersStartInTheLastFolderAndRememberTheChosenOne)
{
    run ({ "presetSave" });
    EXPECT_EQ (lastRequest().start, documents().getChildFile ("Zelto preset.zeltopreset"));
    // Choosing a file in another folder is what moves the start folder for the choosers that
    // follow, whatever their action.
    lastRequest().done (elsewhere.getChildFile ("a"));

    run ({ "soundSave", 0 });
    EXPECT_EQ (lastRequest().start, elsewhere.getChildFile ("Zelto Bass Drum.zeltosound"));
    EXPECT_EQ (lastRequest().title, "Save sound");
    EXPECT_EQ (lastRequest().patterns, "*.zeltosound");
    // A cancel leaves the remembered folder alone, as the load below still starts in elsewhere.
    lastRequest().done (std::nullopt);
    EXPECT_EQ (lastMsg(), "");

    run ({ "presetLoad" });
    EXPECT_FALSE (lastRequest().save);
    EXPECT_EQ (lastRequest().title, "Load preset");
    // A load has no name to suggest, so it starts at the folder itself, while a save starts at a
    // file name inside it.
    EXPECT_EQ (lastRequest().start, elsewhere);
}

TEST_F (FileExchangeTest, ASecondPressWhileTheChooserIsOpenIsBusy)
{
    run ({ "presetSave" });
    // The busy check comes before the action is looked at: even an unknown action gets "Busy"
    // here, though it gets an empty message when the exchange is idle.
    for (const char* action : { "presetSave", "presetLoad", "soundLoad", "midiExport", "midiImport", "wav", "nonsense" })
    {
        run ({ action });
        EXPECT_EQ (lastMsg(), "Busy") << action;
    }
    EXPECT_EQ (script->requests.size(), 1u) << "no second chooser";

    // Only the answer to the first chooser ends the busy state; the refused presses did not
    // disturb it.
    script->requests.front().done (std::nullopt);
    EXPECT_EQ (lastMsg(), "") << "cancelled";
    EXPECT_FALSE (exchange->busy());
    run ({ "presetSave" });
    EXPECT_EQ (script->requests.size(), 2u);
}

TEST_F (FileExchangeTest, ActionsThatNeedNoChooserReplyAtOnce)
{
    // (an Array of a text and a number needs both as vars: {"soundSave", 14} would take 14 characters of the text)
    const juce::var cases[] = {
        juce::var(),
        juce::var (juce::Array<juce::var>()),
        juce::var (juce::Array<juce::var> { "soundSave" }),
        juce::var (juce::Array<juce::var> { juce::var ("soundSave"), juce::var (-1) }),
        juce::var (juce::Array<juce::var> { juce::var ("soundSave"), juce::var (14) }),
        // numbers beyond an int, and what is no finite number, name no voice
        juce::var (juce::Array<juce::var> { juce::var ("soundSave"), juce::var (1e308) }),
        juce::var (juce::Array<juce::var> { juce::var ("soundSave"), juce::var (-1e308) }),
        juce::var (juce::Array<juce::var> { juce::var ("soundSave"), juce::var (std::numeric_limits<double>::quiet_NaN()) }),
        juce::var (juce::Array<juce::var> { juce::var ("soundSave"), juce::var (std::numeric_limits<double>::infinity()) }),
        juce::var (juce::Array<juce::var> { juce::var ("soundSave"), juce::var ("nan") }),
        juce::var (juce::Array<juce::var> { juce::var ("soundSave"), juce::var ("1e999") }),
        juce::var (juce::Array<juce::var> { "presetsave" }),
        juce::var (juce::Array<juce::var> { "explode" }),
    };
    for (const auto& args : cases)
    {
        replies.clear();
        exchange->run (args, [this] (const juce::var& reply) { replies.push_back (reply); });
        ASSERT_EQ (replies.size(), 1u) << juce::JSON::toString (args);
        EXPECT_EQ (lastMsg(), "") << juce::JSON::toString (args);
    }
    EXPECT_TRUE (script->requests.empty());
    EXPECT_FALSE (exchange->busy());

    // This goes to save() directly, since the test needs to pass a document with no bytes. The
    // refusal must come before the chooser, so that the user is not asked for a name in vain.
    exchange->save ("Save preset", "x.zeltopreset", "*.zeltopreset", {}, [this] (const juce::var& reply) { replies.push_back (reply); });
    EXPECT_EQ (lastMsg(), "Nothing to save");
    EXPECT_TRUE (script->requests.empty()) << "no chooser for an empty document";
    EXPECT_FALSE (exchange->busy());
}

TEST_F (FileExchangeTest, SavedPresetLoadsBackAndAsksThePanelToReload)
{
    setRaw (processor, "cb_tune", 30.0f);
    savePresetAs ("mine");
    // Moving the value away from 30 after saving makes sure that the final check can only pass if
    // the load really set it.
    setRaw (processor, "cb_tune", 90.0f);

    run ({ "presetLoad" });
    lastRequest().done (elsewhere.getChildFile ("mine.zeltopreset"));
    EXPECT_EQ (lastMsg(), "Loaded");
    EXPECT_TRUE (bool (replies.back().getProperty ("reload", false)));
    EXPECT_EQ (raw (processor, "cb_tune"), 30.0f);
}

TEST_F (FileExchangeTest, FilesTooLargeMissingOrUnreadableCannotBeRead)
{
    const auto big = elsewhere.getChildFile ("big.zeltopreset");
    {
        // The inner block closes the stream, and so writes out what it still buffers, before the
        // file is loaded. 5000000 bytes lie above the limit of 4 MiB, which is 4194304.
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.writeRepeatedByte (' ', 5000000));
    }
    const auto limit = elsewhere.getChildFile ("limit.zeltopreset");
    {
        juce::FileOutputStream out (limit);
        ASSERT_TRUE (out.openedOk());
        // A file of exactly the limit pins down the comparison: it must get past the size check
        // and fail only on its content, which the different message shows.
        ASSERT_TRUE (out.writeRepeatedByte (' ', size_t (FileExchange::kMaxReadBytes)));
    }
    const struct
    {
        juce::File file;
        const char* msg;
    } cases[] = {
        { big, "Can't read the file" },
        { elsewhere.getChildFile ("missing.zeltopreset"), "Can't read the file" },
        { elsewhere, "Can't read the file" }, // a folder
        { limit, "Not a Zelto preset" },      // exactly 4 MiB is read (and is not a preset)
    };
    for (const auto& c : cases)
    {
        run ({ "presetLoad" });
        lastRequest().done (c.file);
        EXPECT_EQ (lastMsg(), c.msg) << c.file.getFileName();
    }
}

TEST_F (FileExchangeTest, SoundSaveAndLoadGoThroughTheVoiceOfTheFile)
{
    setRaw (processor, "sd_tune", 11.0f);
    run ({ "soundSave", 1 });
    EXPECT_EQ (lastRequest().start.getFileName(), "Zelto Snare Drum.zeltosound");
    lastRequest().done (elsewhere.getChildFile ("snare"));
    EXPECT_EQ (lastMsg(), "Saved");
    // A different value in between shows that the load restores the saved one.
    setRaw (processor, "sd_tune", 100.0f);

    run ({ "soundLoad" });
    EXPECT_EQ (lastRequest().title, "Load sound");
    EXPECT_EQ (lastRequest().patterns, "*.zeltosound");
    lastRequest().done (elsewhere.getChildFile ("snare.zeltosound"));
    EXPECT_EQ (lastMsg(), "Loaded");
    // The load request names no voice. The number comes back in the reply, taken from the file
    // that was saved for voice 1.
    EXPECT_EQ (int (replies.back().getProperty ("voice", -1)), 1);
    EXPECT_EQ (raw (processor, "sd_tune"), 11.0f);
}

TEST_F (FileExchangeTest, MidiExportSavesThePatternAndMidiImportReadsItBack)
{
    setLane (processor, 0, { 0, 4, 8, 12 });
    processor.sequencer().setTempo (98.6);
    run ({ "midiExport" });
    EXPECT_EQ (lastRequest().title, "Export MIDI");
    EXPECT_EQ (lastRequest().patterns, "*.mid");
    EXPECT_EQ (lastRequest().start.getFileName(), "Zelto pattern 98.6 BPM.mid");
    // An extension that does not fit is replaced, not extended: beat.txt becomes beat.mid.
    lastRequest().done (elsewhere.getChildFile ("beat.txt"));
    EXPECT_EQ (lastMsg(), "Saved");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (elsewhere.getChildFile ("beat.mid").loadFileAsData (bytes));
    EXPECT_EQ (bytes, makeMidiExport (processor).bytes);

    run ({ "midiImport" });
    EXPECT_EQ (lastRequest().title, "Import MIDI");
    EXPECT_EQ (lastRequest().patterns, "*.mid;*.midi");
    lastRequest().done (elsewhere.getChildFile ("beat.mid"));
    EXPECT_EQ (lastMsg(), "Imported");
    const auto seq = replies.back().getProperty ("seq", {});
    // A lane comes back as text with one character for each step, so steps 0, 4, 8 and 12 put a 1
    // at the start of each group of four. Only the first 16 characters are compared.
    EXPECT_EQ (seq.getProperty ("lanes", {})[0].toString().substring (0, 16), "1000100010001000");
}

TEST_F (FileExchangeTest, AFileThatCannotBeWrittenIsReported)
{
    // A plain file stands where the path needs a folder, so the file inside it cannot be created.
    const auto blocker = fileElsewhere ("blocker", "x");
    run ({ "presetSave" });
    lastRequest().done (blocker.getChildFile ("inside.zeltopreset")); // a folder that is a file
    EXPECT_EQ (lastMsg(), "Can't write the file");
    EXPECT_FALSE (exchange->busy());

    // a folder with the file's name is never replaced, even when the user says so
    const auto folder = elsewhere.getChildFile ("kept.zeltopreset");
    ASSERT_TRUE (folder.createDirectory());
    script->overwriteQuestions.clear();
    run ({ "presetSave" });
    lastRequest().done (folder);
    // The test accepts both ways of getting there, with or without a question first. What counts
    // is that a yes does not remove the folder.
    if (! script->overwriteQuestions.empty())
        script->overwriteQuestions[0].done (true);
    EXPECT_EQ (lastMsg(), "Can't write the file");
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_FALSE (exchange->busy());
}

TEST_F (FileExchangeTest, AnExchangeDestroyedWithItsChooserOpenNeverReplies)
{
    run ({ "presetSave" });
    // Copied before the exchange goes away, to play a user who answers a chooser that has outlived
    // it.
    auto done = lastRequest().done;
    exchange.reset();
    done (elsewhere.getChildFile ("late"));
    EXPECT_TRUE (replies.empty());
    // The chosen name has no extension, so a file written by mistake would carry the preset
    // extension; that is the name to look for.
    EXPECT_FALSE (elsewhere.getChildFile ("late.zeltopreset").exists());
}

TEST_F (FileExchangeTest, WavRendersOffTheMessageThreadIsBusyMeanwhileAndOffersTheLoop)
{
    setLane (processor, 0, { 0, 8 });
    processor.sequencer().setTempo (98.6);

    run ({ "wav", 4 });
    EXPECT_TRUE (exchange->busy());
    EXPECT_TRUE (script->requests.empty()) << "the chooser opens only once the loop is rendered";
    run ({ "presetSave" });
    EXPECT_EQ (lastMsg(), "Busy");
    // The "Busy" reply has to go, because waitForChooser() stops at any reply and would return
    // before the render is done.
    replies.clear();

    ASSERT_TRUE (waitForChooser (1));
    ASSERT_TRUE (replies.empty()) << lastMsg();
    auto& request = lastRequest();
    EXPECT_TRUE (request.save);
    EXPECT_EQ (request.title, "Export loop");
    EXPECT_EQ (request.patterns, "*.wav");
    EXPECT_EQ (request.start.getFileName(), "Zelto loop 4 bars 98.6 BPM.wav");
    EXPECT_TRUE (exchange->busy()) << "busy again while the save chooser is open";

    request.done (elsewhere.getChildFile ("loop"));
    EXPECT_EQ (lastMsg(), "Saved");
    const auto wav = elsewhere.getChildFile ("loop.wav");
    // no audio device has run the processor: the loop is rendered at 44100 Hz
    const auto info = test::soxInfo (wav);
    EXPECT_EQ (info.rate, "44100");
    EXPECT_EQ (info.channels, "2");
    EXPECT_EQ (info.bits, "32");
    EXPECT_EQ (info.encoding, "Floating Point PCM");
    // 4 bars are 16 beats, and 16 * 60 / 98.6 s at 44100 Hz makes 429371.2 frames, rounded to
    // 429371.
    EXPECT_EQ (info.frames, "429371");
}

TEST_F (FileExchangeTest, WavBarsAreKeptBetweenOneAndSixteen)
{
    // At this tempo a bar lasts 0.8 s, so even the 16 bar cases render only 12.8 s each.
    processor.sequencer().setTempo (300.0); // short renders
    const struct
    {
        juce::var bars;
        const char* fileName;
    } cases[] = {
        { juce::var(), "Zelto loop 1 bar 300 BPM.wav" },
        { 0, "Zelto loop 1 bar 300 BPM.wav" },
        { -3, "Zelto loop 1 bar 300 BPM.wav" },
        { 1, "Zelto loop 1 bar 300 BPM.wav" },
        { 2, "Zelto loop 2 bars 300 BPM.wav" },
        { 16, "Zelto loop 16 bars 300 BPM.wav" },
        { 40, "Zelto loop 16 bars 300 BPM.wav" },
        { 1e308, "Zelto loop 16 bars 300 BPM.wav" },
        { -1e308, "Zelto loop 1 bar 300 BPM.wav" },
        { "3", "Zelto loop 3 bars 300 BPM.wav" },
        // what is no finite number counts as no number
        { std::numeric_limits<double>::quiet_NaN(), "Zelto loop 1 bar 300 BPM.wav" },
        { std::numeric_limits<double>::infinity(), "Zelto loop 1 bar 300 BPM.wav" },
        { "inf", "Zelto loop 1 bar 300 BPM.wav" },
        { "1e999", "Zelto loop 1 bar 300 BPM.wav" },
    };
    for (const auto& c : cases)
    {
        replies.clear();
        // The void case stands for a call without the second argument, not for one that passes an
        // empty value.
        if (c.bars.isVoid())
            run ({ "wav" });
        else
            run ({ "wav", c.bars });
        // Counted after run() but before any message is dispatched. The chooser opens only once
        // the render has finished and messages are pumped, so the request awaited here is one more
        // than this count.
        const auto count = script->requests.size();
        ASSERT_TRUE (waitForChooser (count + 1));
        EXPECT_EQ (lastRequest().start.getFileName(), c.fileName) << juce::JSON::toString (c.bars);
        // Cancelling writes no file and ends the busy state, without which the next case would be
        // refused.
        lastRequest().done (std::nullopt);
        EXPECT_EQ (lastMsg(), "");
        EXPECT_FALSE (exchange->busy());
    }
}

TEST_F (FileExchangeTest, AnExchangeDestroyedDuringARenderStopsItAndNeverReplies)
{
    // 64 beats of 2 s make 128 s of audio, enough for the render to be still under way when the
    // exchange is destroyed.
    processor.sequencer().setTempo (30.0); // 16 bars: over two minutes of audio
    run ({ "wav", 16 });
    EXPECT_TRUE (exchange->busy());
    exchange.reset(); // cancels and waits for the worker
    // A completion that was posted before the reset would arrive here, so the messages are
    // dispatched before checking that nothing came of it.
    for (int i = 0; i < 50; ++i)
        test::dispatchOneMessage(); // the completion, if posted, only lets go of the copy
    EXPECT_TRUE (replies.empty());
    EXPECT_TRUE (script->requests.empty());
}

namespace
{
// A host transport at a fixed tempo, stopped.
class HostAt : public juce::AudioPlayHead
{
public:
    explicit HostAt (double bpm) : bpm_ (bpm) {}

    // Reports the same position on each call; the tempo is what the test is after.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm_);
        info.setPpqPosition (0.0);
        info.setIsPlaying (false);
        return info;
    }

private:
    double bpm_;
};
} // namespace

TEST_F (FileExchangeTest, WavRendersAtTheDeviceRateAndAHostTempoWithinTheSequencersRange)
{
    // a host at 400 BPM: the copy can only play at 300, and the loop is as long as what it plays
    HostAt host (400.0);
    processor.setPlayHead (&host);
    // The rate is set and the processor prepared before the block runs, as a host would do it. The
    // export then takes 48000 Hz from here, not the 44100 Hz used when no device has run.
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    // A play head may be asked for its position only during a block, so one block has to run
    // before the processor can know the host's tempo.
    processor.processBlock (block, midi);
    ASSERT_TRUE (processor.tempoFollowsHost());
    setLane (processor, 0, { 0, 4, 8, 12 });

    run ({ "wav", 2 });
    ASSERT_TRUE (waitForChooser (1));
    EXPECT_EQ (lastRequest().start.getFileName(), "Zelto loop 2 bars 300 BPM.wav");
    lastRequest().done (elsewhere.getChildFile ("fast.wav"));
    EXPECT_EQ (lastMsg(), "Saved");
    const auto info = test::soxInfo (elsewhere.getChildFile ("fast.wav"));
    EXPECT_EQ (info.rate, "48000");
    // A length taken from the host's 400 BPM would be 1.2 s, or 57600 frames.
    EXPECT_EQ (info.frames, "76800"); // 2 bars at 300 BPM: 1.6 s
    // The host is local to this test while the processor belongs to the fixture and lives longer,
    // so it must not keep the pointer.
    processor.setPlayHead (nullptr);
}

TEST_F (FileExchangeTest, StemsRenderOffTheMessageThreadThenGoIntoTheChosenFolder)
{
    // Only these two lanes have steps, and the export below yields a stem for each of them plus
    // the main mix.
    setLane (processor, 0, { 0, 8 });
    setLane (processor, 1, { 4, 12 });
    processor.sequencer().setTempo (98.6);

    run ({ "stems", 2 });
    EXPECT_TRUE (exchange->busy());
    ASSERT_TRUE (waitForChooser (1));
    ASSERT_TRUE (replies.empty()) << lastMsg();
    auto& request = lastRequest();
    EXPECT_TRUE (request.save);
    EXPECT_EQ (request.title, "Export stems");
    EXPECT_EQ (request.start.getFileName(), "Zelto stems 2 bars 98.6 BPM") << "a folder: no extension";

    // The chosen name becomes a folder, and the stems are written into it.
    request.done (elsewhere.getChildFile ("Zelto stems 2 bars 98.6 BPM"));
    EXPECT_EQ (lastMsg(), "Saved 3 stems: Main, Bass Drum, Snare Drum");
    const auto folder = elsewhere.getChildFile ("Zelto stems 2 bars 98.6 BPM");
    // The pointer stays valid although getProperty() returns a temporary, because the reply kept
    // in replies still holds the same array.
    const auto* listed = replies.back().getProperty ("stems", {}).getArray();
    ASSERT_NE (listed, nullptr);
    EXPECT_EQ (listed->size(), 3);
    // The numbers in the names are the lane plus one, with 00 for the main mix. All stems have the
    // same length: 8 beats at 98.6 BPM and 44100 Hz are 214685.6 frames, rounded to 214686.
    for (const auto& name : { "00 Main.wav", "01 Bass Drum.wav", "02 Snare Drum.wav" })
        EXPECT_EQ (test::soxInfo (folder.getChildFile (name)).frames, "214686") << name;
    // Counting the files shows that the silent lanes left none behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 3);
    EXPECT_FALSE (exchange->busy());

    run ({ "stems", 1 });
    ASSERT_TRUE (waitForChooser (2));
    lastRequest().done (std::nullopt);
    EXPECT_EQ (lastMsg(), "") << "cancelled";
}
