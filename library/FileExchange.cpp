/*
 * Carries out the panel's file actions, each ending in a reply. A save builds its bytes first and
 * then asks where to put them; a load asks first, then reads the file and hands the bytes to a
 * parse function. A render takes a detour: a worker thread plays a private copy of the instrument,
 * then posts the result to the message thread, where it goes on as a save. The busy state passes
 * from rendering_ to the chooser session on the way.
 */
#include "FileExchange.h"

#include "LoopRender.h"
#include "MidiPatternFile.h"
#include "PageNumbers.h"
#include "PresetFiles.h"
#include "UserFiles.h"

#include <juce_events/juce_events.h>

namespace zelto
{

namespace
{
// Takes what follows the first star: "*.wav" gives ".wav", while "*" and a pattern without a star
// give an empty string.
juce::String extensionOf (const juce::String& patterns)
{
    const int star = patterns.indexOfChar ('*');
    return star < 0 ? juce::String() : patterns.substring (star + 1);
}

// A missing argument, or args that are not an array, gives a void var, so callers can convert it
// or fall back without checking the length themselves.
juce::var argument (const juce::var& args, int index)
{
    if (const auto* list = args.getArray())
        if (index < list->size())
            return list->getReference (index);
    return {};
}
} // namespace

FileExchange::FileExchange (Instrument& instrument, std::unique_ptr<FileChooserSeam> choosers)
    : instrument_ (instrument), session_ (std::move (choosers)), alive_ (std::make_shared<std::atomic<bool>> (true))
{
}

FileExchange::~FileExchange()
{
    // Both flags are set before the join: cancel_ lets the worker leave its render early, and a
    // completion still waiting in the message queue finds alive_ false and touches no member.
    alive_->store (false);
    cancel_.store (true);
    if (renderThread_.joinable())
        renderThread_.join();
}

void FileExchange::run (const juce::var& args, Reply reply)
{
    // A second chooser would replace the open one and drop its callback, leaving the earlier run
    // call without a reply.
    if (busy())
    {
        reply (messageReply ("Busy"));
        return;
    }

    const auto action = argument (args, 0).toString();
    if (action == "presetSave")
        presetSave (reply);
    else if (action == "presetLoad")
        open ("Load preset", juce::String ("*") + kPresetFileExtension,
              [this] (const juce::MemoryBlock& bytes) { return parsePreset (instrument_, bytes); }, reply);
    else if (action == "soundSave")
        soundSave (args, reply);
    else if (action == "soundLoad")
        open ("Load sound", juce::String ("*") + kSoundFileExtension,
              [this] (const juce::MemoryBlock& bytes) { return parseSound (instrument_, bytes); }, reply);
    else if (action == "midiExport")
    {
        const auto midi = makeMidiExport (instrument_);
        save (kMidiExportTitle, midi.fileName, kMidiExportPatterns, midi.bytes, reply);
    }
    else if (action == "midiImport")
        open (kMidiImportTitle, kMidiImportPatterns,
              [this] (const juce::MemoryBlock& bytes) { return parseMidi (instrument_, bytes); }, reply);
    else if (action == "wav")
        startRender (args, false, reply);
    else if (action == "stems")
        startRender (args, true, reply);
    else
        reply (messageReply ({}));
}

void FileExchange::presetSave (const Reply& reply)
{
    save ("Save preset", defaultPresetFileName(), juce::String ("*") + kPresetFileExtension, presetDocument (instrument_),
          reply);
}

void FileExchange::soundSave (const juce::var& args, const Reply& reply)
{
    // An index that can't be read becomes -1 and so fails the same range check as one past the
    // last voice.
    const int voice = pageInt (argument (args, 1)).value_or (-1);
    if (voice < 0 || voice >= instrument_.voiceCount())
    {
        reply (messageReply ({}));
        return;
    }
    save ("Save sound", defaultSoundFileName (instrument_, voice), juce::String ("*") + kSoundFileExtension,
          soundDocument (instrument_, voice), reply);
}

void FileExchange::save (const juce::String& title, const juce::String& fileName, const juce::String& patterns,
                         const juce::MemoryBlock& bytes, Reply reply)
{
    if (bytes.isEmpty())
    {
        reply (messageReply ("Nothing to save"));
        return;
    }

    // The completion keeps its own copy of bytes, since the caller's block may be gone by the time
    // the user answers.
    session_.chooseFileToSave (
        title, lastFolder().getChildFile (fileName), patterns, extensionOf (patterns),
        [bytes, reply = std::move (reply)] (std::optional<juce::File> file) {
            if (! file)
            {
                reply (messageReply ({}));
                return;
            }
            rememberLastFolder (file->getParentDirectory());
            reply (messageReply (replaceFileWithData (*file, bytes) ? "Saved" : "Can't write the file"));
        });
}

void FileExchange::open (const juce::String& title, const juce::String& patterns, Parse parse, Reply reply)
{
    session_.chooseFileToOpen (
        title, lastFolder(), patterns,
        [parse = std::move (parse), reply = std::move (reply)] (std::optional<juce::File> chosen) {
            if (! chosen)
            {
                reply (messageReply ({}));
                return;
            }
            // Remembered before the read, so the next dialog starts in this folder even when the
            // file can't be read or parsed.
            rememberLastFolder (chosen->getParentDirectory());
            juce::MemoryBlock bytes;
            if (! readWholeFile (*chosen, kMaxReadBytes, bytes))
            {
                reply (messageReply ("Can't read the file"));
                return;
            }
            reply (parse (bytes));
        });
}

void FileExchange::startRender (const juce::var& args, bool stems, const Reply& reply)
{
    const int bars = clampLoopBars (pageInt (argument (args, 1)).value_or (kLoopMinBars));
    // The copy plays at most the sequencer's tempo range; a host tempo outside it would make a loop
    // whose length does not match what plays in it.
    const double bpm = juce::jlimit (kMinBpm, kMaxBpm, instrument_.patternExport().bpm);
    const double liveRate = instrument_.processor().getSampleRate();
    // The processor's rate is 0 until it has been prepared, and a loop can still be rendered then,
    // at the default rate.
    const double sampleRate = liveRate > 0.0 ? liveRate : kLoopDefaultSampleRate;

    // Shared rather than unique because the copy travels inside the callback given to callAsync,
    // which must be copyable.
    std::shared_ptr<juce::AudioProcessor> copy = instrument_.makeRenderCopy (bpm, stems);
    if (copy == nullptr)
    {
        reply (messageReply ("Can't render"));
        return;
    }
    const auto fileName = stems ? stemsFolderName (bars, bpm) : loopFileName (bars, bpm);

    rendering_ = true;
    cancel_.store (false);
    // Assigning to a std::thread that is still joinable would end the program. The wait is short:
    // the earlier worker has already posted its completion, or busy() would have refused this
    // call.
    if (renderThread_.joinable())
        renderThread_.join();

    renderThread_ = std::thread ([this, alive = alive_, copy, sampleRate, bpm, bars, stems, reply, fileName]() mutable {
        auto loop = std::make_shared<juce::AudioBuffer<float>>();
        juce::MemoryBlock bytes;
        // An exception that left the thread's function would end the program, so none may pass
        // this block.
        try
        {
            *loop = renderLoop (*copy, instrument_, sampleRate, bpm, bars, cancel_);
            if (! stems)
            {
                bytes = loopWavBytes (*loop, sampleRate);
                // The WAV bytes are all that the save needs, so the samples are freed before the
                // dialog opens.
                loop.reset();
            }
        }
        catch (...)
        {
            // out of memory: reported as a failed render
            bytes.reset();
            loop.reset();
        }

        juce::MessageManager::callAsync ([this, alive, copy = std::move (copy), reply = std::move (reply), fileName, stems,
                                          sampleRate, loop = std::move (loop), bytes = std::move (bytes)]() mutable {
            copy.reset(); // normally the last share: the copy goes here, on the message thread
            if (! alive->load())
                return;
            // Cleared in the same callback that opens the save dialog, so no other run call can
            // slip in before the session becomes busy.
            rendering_ = false;
            // Only one of the two results is filled: stems arrive as samples in loop, a plain loop
            // as WAV bytes. A failed render leaves both empty.
            if (stems ? loop == nullptr || loop->getNumSamples() == 0 : bytes.isEmpty())
            {
                reply (messageReply ("Can't render"));
                return;
            }
            if (stems)
                saveStems (fileName, std::move (loop), sampleRate, std::move (reply));
            else
                save ("Export loop", fileName, "*.wav", bytes, std::move (reply));
        });
    });
}

void FileExchange::saveStems (const juce::String& folderName, std::shared_ptr<juce::AudioBuffer<float>> stems,
                              double sampleRate, Reply reply)
{
    // The name chosen here is that of a folder, so no extension is passed. The samples are shared,
    // so copying the completion does not copy the audio.
    session_.chooseFileToSave (
        "Export stems", lastFolder().getChildFile (folderName), "*", {},
        [this, stems = std::move (stems), sampleRate, reply = std::move (reply)] (std::optional<juce::File> folder) {
            if (! folder)
            {
                reply (messageReply ({}));
                return;
            }
            rememberLastFolder (folder->getParentDirectory());
            const auto written = writeStems (*stems, sampleRate, *folder, instrument_);
            if (written.error.isNotEmpty())
            {
                reply (messageReply (written.error));
                return;
            }
            juce::Array<juce::var> files;
            juce::StringArray names;
            for (const auto& name : written.files)
            {
                files.add (name);
                // Keeps what lies between the first space and the last dot, for the message only:
                // "01 Closed Hat.wav" would give "Closed Hat". The reply's list holds the full
                // names.
                names.add (name.fromFirstOccurrenceOf (" ", false, false).upToLastOccurrenceOf (".", false, false));
            }
            auto result = messageReply ("Saved " + juce::String (written.files.size()) + " stems: " + names.joinIntoString (", "));
            result.getDynamicObject()->setProperty ("stems", files);
            reply (result);
        });
}

} // namespace zelto
