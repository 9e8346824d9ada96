/*
 * Shows the desktop's file dialogs and, on top of them, tracks the requests of one owner.
 * ChooserSession wraps the owner's completion in a guard that marks the session busy and drops the
 * answer if the session has gone by then. An answer to an open request goes straight to that
 * guard. A save takes a longer way: the extension is settled first, an existing file leads to the
 * overwrite question, and the guarded completion ends whichever path was taken.
 */
#include "FileChooserSeam.h"

#include "UserFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelto
{

namespace
{
class NativeFileChoosers final : public FileChooserSeam
{
public:
    void chooseFileToSave (const juce::String& title, const juce::File& initialFile, const juce::String& patterns,
                           Completion done) override
    {
        // no overwrite warning here: it would be about the name before its extension is added
        launch (title, initialFile, patterns,
                juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, std::move (done));
    }

    void chooseFileToOpen (const juce::String& title, const juce::File& folder, const juce::String& patterns,
                           Completion done) override
    {
        launch (title, folder, patterns,
                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, std::move (done));
    }

    void confirmOverwrite (const juce::File& file, Answer done) override
    {
        // This object keeps no hold on the window, so the answer may come after the object has
        // gone; the callback captures done alone. Result 1 is "Replace", and any other result
        // counts as no.
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("Replace file?")
                                          .withMessage ("\"" + file.getFileName() + "\" already exists in \""
                                                        + file.getParentDirectory().getFileName()
                                                        + "\". Do you want to replace it?")
                                          .withButton ("Replace")
                                          .withButton ("Cancel"),
                                      [done = std::move (done)] (int button) { done (button == 1); });
    }

private:
    void launch (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                 Completion done)
    {
        // a new dialog replaces the one before (and drops its callback); JUCE has already let go
        // of a chooser whose callback is running, so a completion may ask for the next file
        chooser_ = std::make_unique<juce::FileChooser> (title, start, patterns, true);
        chooser_->launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& chooser) {
            const auto result = chooser.getResult();
            // JUCE reports a cancelled dialog as an empty File, turned into nullopt here so that
            // callers need not test for an empty path.
            if (result == juce::File())
                done (std::nullopt);
            else
                done (result);
        });
    }

    std::unique_ptr<juce::FileChooser> chooser_;
};
} // namespace

std::unique_ptr<FileChooserSeam> makeNativeFileChoosers()
{
    return std::make_unique<NativeFileChoosers>();
}

ChooserSession::ChooserSession (std::unique_ptr<FileChooserSeam> choosers)
    : choosers_ (std::move (choosers)), alive_ (std::make_shared<bool> (true))
{
}

ChooserSession::~ChooserSession()
{
    *alive_ = false;
    // The flag is already false at this point, so a callback set off by closing the dialog finds
    // the session gone.
    choosers_.reset();
}

FileChooserSeam::Completion ChooserSession::guarded (FileChooserSeam::Completion done)
{
    busy_ = true;
    // The callback holds its own share of the flag, so it can still read it once the session is
    // destroyed, and it does so before touching any member.
    return [this, alive = alive_, done = std::move (done)] (std::optional<juce::File> chosen) {
        if (! *alive)
            return;
        // Cleared before done runs, so that done may ask for another file without finding the
        // session busy.
        busy_ = false;
        done (std::move (chosen));
    };
}

void ChooserSession::chooseFileToSave (const juce::String& title, const juce::File& initialFile,
                                       const juce::String& patterns, const juce::String& extension,
                                       FileChooserSeam::Completion done)
{
    // Only finish clears busy_, so the session stays busy through both dialogs when the chosen
    // file exists.
    auto finish = guarded (std::move (done));
    choosers_->chooseFileToSave (
        title, initialFile, patterns,
        [this, alive = alive_, extension, finish] (std::optional<juce::File> chosen) {
            // Tested here as well as in finish, because the overwrite question below goes through
            // the member choosers_.
            if (! *alive)
                return;
            if (! chosen)
            {
                finish (std::nullopt);
                return;
            }
            // the question is about the file that will be written, extension and all
            const auto file = withExtension (*chosen, extension);
            if (! file.existsAsFile())
            {
                finish (file);
                return;
            }
            choosers_->confirmOverwrite (file, [file, finish] (bool replace) {
                finish (replace ? std::optional<juce::File> (file) : std::nullopt);
            });
        });
}

void ChooserSession::chooseFileToOpen (const juce::String& title, const juce::File& folder,
                                       const juce::String& patterns, FileChooserSeam::Completion done)
{
    choosers_->chooseFileToOpen (title, folder, patterns, guarded (std::move (done)));
}

} // namespace zelto
