#pragma once

// FileExchange: the panel's file menu. Saves and loads presets and single-voice sounds, exports and
// imports MIDI pattern files, and renders the pattern to a WAV loop. One per editor; one operation at
// a time (while a chooser is open or a render runs, every action replies "Busy").
//
// Every action answers with a reply object {msg: text shown to the user, and for some actions
// "reload", "voice" or "seq"}; msg is "" when the user cancelled.
//
// Threads:
// - message thread: run, save, open, the chooser completions, the parse functions, the render's
//   completion (posted with MessageManager::callAsync).
// - one worker thread per loop render: plays the render copy (see LoopRender.h); it reads cancel_
//   and shares alive_ with the completion.
// Replies come exactly once per run call, on the message thread, unless the FileExchange is
// destroyed while its chooser is open or its render runs: the shared alive flag then drops the late
// callbacks and no reply is made.

#include "FileChooserSeam.h"
#include "Instrument.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace zelto
{

class FileExchange
{
public:
    using Reply = std::function<void (const juce::var& reply)>;
    using Parse = std::function<juce::var (const juce::MemoryBlock& bytes)>;

    // Files larger than this are not read.
    static constexpr juce::int64 kMaxReadBytes = 4194304;

    explicit FileExchange (Instrument& instrument, std::unique_ptr<FileChooserSeam> choosers = makeNativeFileChoosers());
    // Drops pending replies, stops a running render after its current block and waits for it.
    ~FileExchange();

    // args[0] names the action: "presetSave", "presetLoad", "soundSave" (args[1]: voice index),
    // "soundLoad", "midiExport", "midiImport", "wav" (args[1]: bars, 1 .. 16), "stems" (the same,
    // written as a folder of stems; the reply's "stems" lists the files written). Anything else
    // replies {msg: ""}.
    void run (const juce::var& args, Reply reply);

    // Offers a save chooser (last folder / fileName) and writes bytes to the chosen file, its
    // extension made that of patterns ("*.mid" gives ".mid") before the user is asked whether an
    // existing file may be replaced. "Saved", "Can't write the file", "Nothing to save" or ""
    // (cancelled, or the user would not replace the file).
    void save (const juce::String& title, const juce::String& fileName, const juce::String& patterns,
               const juce::MemoryBlock& bytes, Reply reply);

    // Offers an open chooser and replies parse(bytes of the chosen file), or "Can't read the file"
    // (missing, unreadable or larger than 4 MiB), or "".
    void open (const juce::String& title, const juce::String& patterns, Parse parse, Reply reply);

    bool busy() const { return session_.busy() || rendering_; }

private:
    void presetSave (const Reply& reply);
    void soundSave (const juce::var& args, const Reply& reply);
    void startRender (const juce::var& args, bool stems, const Reply& reply);
    void saveStems (const juce::String& folderName, std::shared_ptr<juce::AudioBuffer<float>> stems, double sampleRate,
                    Reply reply);

    Instrument& instrument_;
    ChooserSession session_;
    std::thread renderThread_;
    std::atomic<bool> cancel_ { false };
    std::shared_ptr<std::atomic<bool>> alive_; // for the render's completion
    bool rendering_ = false;

    JUCE_DECLARE_NON_COPYABLE (FileExchange)
};

} // namespace zelto
