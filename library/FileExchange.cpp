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
juce::String extensionOf (const juce::String& patterns)
{
    const int star = patterns.indexOfChar ('*');
    return star < 0 ? juce::String() : patterns.substring (star + 1);
}

juce::var argument (const juce::var& args, int index)
{
    if (const auto* list = args.getArray())
        if (index < list->size())
            return list->getReference (index);
    return {};
}
} // namespace

FileExchange::FileExchange (PanelEngine& engine, std::unique_ptr<FileChooserSeam> choosers)
    : engine_ (engine), session_ (std::move (choosers)), alive_ (std::make_shared<std::atomic<bool>> (true))
{
}

FileExchange::~FileExchange()
{
    alive_->store (false);
    cancel_.store (true);
    if (renderThread_.joinable())
        renderThread_.join();
}

void FileExchange::run (const juce::var& args, Reply reply)
{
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
              [this] (const juce::MemoryBlock& bytes) { return parsePreset (engine_, bytes); }, reply);
    else if (action == "soundSave")
        soundSave (args, reply);
    else if (action == "soundLoad")
        open ("Load sound", juce::String ("*") + kSoundFileExtension,
              [this] (const juce::MemoryBlock& bytes) { return parseSound (engine_, bytes); }, reply);
    else if (action == "midiExport")
    {
        const auto midi = makeMidiExport (engine_);
        save (kMidiExportTitle, midi.fileName, kMidiExportPatterns, midi.bytes, reply);
    }
    else if (action == "midiImport")
        open (kMidiImportTitle, kMidiImportPatterns,
              [this] (const juce::MemoryBlock& bytes) { return parseMidi (engine_, bytes); }, reply);
    else if (action == "wav")
        startRender (args, reply);
    else
        reply (messageReply ({}));
}

void FileExchange::presetSave (const Reply& reply)
{
    save ("Save preset", defaultPresetFileName(), juce::String ("*") + kPresetFileExtension, presetDocument (engine_),
          reply);
}

void FileExchange::soundSave (const juce::var& args, const Reply& reply)
{
    const int voice = pageInt (argument (args, 1)).value_or (-1);
    if (voice < 0 || voice >= engine_.voiceCount())
    {
        reply (messageReply ({}));
        return;
    }
    save ("Save sound", defaultSoundFileName (engine_, voice), juce::String ("*") + kSoundFileExtension,
          soundDocument (engine_, voice), reply);
}

void FileExchange::save (const juce::String& title, const juce::String& fileName, const juce::String& patterns,
                         const juce::MemoryBlock& bytes, Reply reply)
{
    if (bytes.isEmpty())
    {
        reply (messageReply ("Nothing to save"));
        return;
    }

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

void FileExchange::startRender (const juce::var& args, const Reply& reply)
{
    const int bars = clampLoopBars (pageInt (argument (args, 1)).value_or (kLoopMinBars));
    // The copy plays at most the sequencer's tempo range; a host tempo outside it would make a loop
    // whose length does not match what plays in it.
    const double bpm = juce::jlimit (kMinBpm, kMaxBpm, engine_.patternExport().bpm);
    const double liveRate = engine_.processor().getSampleRate();
    const double sampleRate = liveRate > 0.0 ? liveRate : kLoopDefaultSampleRate;

    std::shared_ptr<juce::AudioProcessor> copy = engine_.makeRenderCopy (bpm);
    if (copy == nullptr)
    {
        reply (messageReply ("Can't render"));
        return;
    }
    const auto fileName = loopFileName (bars, bpm);

    rendering_ = true;
    cancel_.store (false);
    if (renderThread_.joinable())
        renderThread_.join();

    renderThread_ = std::thread ([this, alive = alive_, copy, sampleRate, bpm, bars, reply, fileName]() mutable {
        juce::MemoryBlock bytes;
        try
        {
            const auto loop = renderLoop (*copy, engine_, sampleRate, bpm, bars, cancel_);
            bytes = loopWavBytes (loop, sampleRate);
        }
        catch (...)
        {
            bytes.reset(); // out of memory: reported as a failed render
        }

        juce::MessageManager::callAsync (
            [this, alive, copy = std::move (copy), reply = std::move (reply), fileName, bytes = std::move (bytes)]() mutable {
                copy.reset(); // normally the last share: the copy goes here, on the message thread
                if (! alive->load())
                    return;
                rendering_ = false;
                if (bytes.isEmpty())
                {
                    reply (messageReply ("Can't render"));
                    return;
                }
                save ("Export loop", fileName, "*.wav", bytes, std::move (reply));
            });
    });
}

} // namespace zelto
