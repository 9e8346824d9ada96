#include "KitPorter.h"

#include "KitFiles.h"
#include "UserFiles.h"

namespace zelto
{

KitPorter::KitPorter (std::unique_ptr<FileChooserSeam> choosers)
    : choosers_ (std::move (choosers)), alive_ (std::make_shared<std::atomic<bool>> (true))
{
}

KitPorter::~KitPorter()
{
    alive_->store (false);
    choosers_.reset(); // closes an open dialog
}

void KitPorter::exportKit (const juce::String& name, const juce::String& text, ExportReply reply)
{
    if (busy_)
    {
        reply ("Busy");
        return;
    }

    const auto initial = lastFolder().getChildFile (sanitiseKitName (name) + kKitExtension);
    busy_ = true;
    choosers_->chooseFileToSave (
        "Export kit", initial, juce::String ("*") + kKitExtension,
        [this, alive = alive_, name, text, reply = std::move (reply)] (std::optional<juce::File> chosen) {
            if (! alive->load())
                return;
            busy_ = false;
            if (! chosen)
            {
                reply ({});
                return;
            }
            const auto file = withExtension (*chosen, kKitExtension);
            rememberLastFolder (file.getParentDirectory());
            reply (replaceFileWithText (file, text) ? "Exported " + name : juce::String ("Can't write the file"));
        });
}

void KitPorter::importKit (const juce::String& extraPatterns, ImportReply reply)
{
    if (busy_)
    {
        reply ({}, {}, "Busy");
        return;
    }

    auto patterns = juce::String ("*") + kKitExtension;
    if (extraPatterns.isNotEmpty())
        patterns << ";" << extraPatterns;
    busy_ = true;
    choosers_->chooseFileToOpen (
        "Import kit", lastFolder(), patterns,
        [this, alive = alive_, reply = std::move (reply)] (std::optional<juce::File> chosen) {
            if (! alive->load())
                return;
            busy_ = false;
            if (! chosen)
            {
                reply ({}, {}, {});
                return;
            }
            rememberLastFolder (chosen->getParentDirectory());
            juce::MemoryBlock bytes;
            if (! readWholeFile (*chosen, kMaxKitFileBytes, bytes))
                reply (chosen->getFileName(), {}, "Can't read the file");
            else
                reply (chosen->getFileName(), bytes, {});
        });
}

} // namespace zelto
