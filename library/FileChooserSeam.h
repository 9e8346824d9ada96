#pragma once

// The one place where a user picks a file. Everything that follows the choice (busy and alive
// flags, the extension, the overwrite question's timing, the remembered folder, messages) lives
// with the caller, so that a test can stand in for the dialogs and run exactly the code the
// product runs.
//
// Threads: message thread. The completion runs on the message thread, once per request, after
// the request returned (the native dialog is asynchronous). A request replaces the previous
// one; a seam destroyed while a dialog is open may never complete it.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace zelto
{

class FileChooserSeam
{
public:
    // The chosen file, or nothing when the user cancelled.
    using Completion = std::function<void (std::optional<juce::File>)>;
    // true: replace the file.
    using Answer = std::function<void (bool)>;

    virtual ~FileChooserSeam() = default;

    // Asks for a file to write, suggesting initialFile (folder and name). Asks nothing about
    // overwriting: the name typed may still get its extension, so the question comes after,
    // through confirmOverwrite. patterns: wildcards separated by ";" ("*.kit").
    virtual void chooseFileToSave (const juce::String& title, const juce::File& initialFile,
                                   const juce::String& patterns, Completion done) = 0;

    // Asks for one existing file to read, starting in folder.
    virtual void chooseFileToOpen (const juce::String& title, const juce::File& folder,
                                   const juce::String& patterns, Completion done) = 0;

    // Asks whether the existing file may be replaced.
    virtual void confirmOverwrite (const juce::File& file, Answer done) = 0;
};

// The desktop's own dialogs (juce::FileChooser and an alert window, shown asynchronously). The
// file dialog is kept until the next request replaces it or this object goes.
std::unique_ptr<FileChooserSeam> makeNativeFileChoosers();

// The choosers of one owner (the kit porter, the file exchange): a request makes it busy until its
// completion runs, and completions arriving after the session is gone are dropped (a shared alive
// flag), so they never touch a destroyed owner. Whether to refuse a request while busy is the
// owner's call; its message differs.
class ChooserSession
{
public:
    explicit ChooserSession (std::unique_ptr<FileChooserSeam> choosers);
    ~ChooserSession(); // drops late completions, closes an open dialog

    bool busy() const { return busy_; }

    // The file to write, its name settled before anything is asked about it: extension (".kit",
    // with the dot) replaces the chosen one unless the name ends with it already (any letter
    // case), and only then, when that file exists, is the user asked whether to replace it.
    // done receives the final file, or nothing when the user cancelled or would not replace.
    void chooseFileToSave (const juce::String& title, const juce::File& initialFile, const juce::String& patterns,
                           const juce::String& extension, FileChooserSeam::Completion done);
    void chooseFileToOpen (const juce::String& title, const juce::File& folder, const juce::String& patterns,
                           FileChooserSeam::Completion done);

private:
    FileChooserSeam::Completion guarded (FileChooserSeam::Completion done);
    void askBeforeReplacing (const juce::File& file, FileChooserSeam::Completion done);

    std::unique_ptr<FileChooserSeam> choosers_;
    std::shared_ptr<bool> alive_;
    bool busy_ = false;

    JUCE_DECLARE_NON_COPYABLE (ChooserSession)
};

} // namespace zelto
