/*
 * Opens a chooser through the shared session and does the disk work in its completion, export
 * replacing the chosen file and import reading it whole. Both calls refuse while the session is
 * busy, and that reply is made before the call returns. Both start from the last used folder and
 * update it.
 */
#include "KitPorter.h"

#include "KitFiles.h"
#include "UserFiles.h"

namespace zelto
{

KitPorter::KitPorter (std::unique_ptr<FileChooserSeam> choosers) : session_ (std::move (choosers))
{
}

void KitPorter::exportKit (const juce::String& name, const juce::String& text, ExportReply reply)
{
    if (session_.busy())
    {
        reply ("Busy");
        return;
    }

    const auto initial = lastFolder().getChildFile (sanitiseKitName (name) + kKitExtension);
    // The callback holds its own copies of name and text, so the file gets the kit as it was when
    // the chooser opened.
    session_.chooseFileToSave (
        "Export kit", initial, juce::String ("*") + kKitExtension, kKitExtension,
        [name, text, reply = std::move (reply)] (std::optional<juce::File> file) {
            if (! file)
            {
                reply ({});
                return;
            }
            // Remembered before the write, so a failed export still moves the next chooser here.
            rememberLastFolder (file->getParentDirectory());
            reply (replaceFileWithText (*file, text) ? "Exported " + name : juce::String ("Can't write the file"));
        });
}

void KitPorter::importKit (const juce::String& extraPatterns, ImportReply reply)
{
    if (session_.busy())
    {
        reply ({}, {}, "Busy");
        return;
    }

    auto patterns = juce::String ("*") + kKitExtension;
    // For example "*.kit;*.zeltopreset".
    if (extraPatterns.isNotEmpty())
        patterns << ";" << extraPatterns;
    session_.chooseFileToOpen (
        "Import kit", lastFolder(), patterns, [reply = std::move (reply)] (std::optional<juce::File> chosen) {
            if (! chosen)
            {
                reply ({}, {}, {});
                return;
            }
            rememberLastFolder (chosen->getParentDirectory());
            juce::MemoryBlock bytes;
            // A failed read still passes the file name, so the caller must test the error and not
            // the name.
            if (! readWholeFile (*chosen, kMaxKitFileBytes, bytes))
                reply (chosen->getFileName(), {}, "Can't read the file");
            else
                reply (chosen->getFileName(), bytes, {});
        });
}

} // namespace zelto
