#pragma once

// KitPorter: kit files to and from any place the user picks. One per editor; at most one
// chooser open at a time. Export writes the text it is given; import hands back the bytes of
// the chosen file for the kit library to store.
//
// Threads: message thread. Replies come from the chooser's completion, after the call returned,
// and exactly once per call, unless the KitPorter is destroyed while its chooser is open: a
// shared alive flag then drops the late completion and no reply is made.

#include "FileChooserSeam.h"

#include <functional>
#include <memory>

namespace zelto
{

class KitPorter
{
public:
    using ExportReply = std::function<void (const juce::String& message)>;
    using ImportReply = std::function<void (const juce::String& fileName, const juce::MemoryBlock& bytes,
                                            const juce::String& error)>;

    explicit KitPorter (std::unique_ptr<FileChooserSeam> choosers = makeNativeFileChoosers());

    // Asks where to write text (the kit file text of the kit called name), as a ".kit" file;
    // an existing file is replaced only when the user agrees. Replies "" when the user cancelled
    // or would not replace the file, "Exported " + name, "Can't write the file" or "Busy".
    void exportKit (const juce::String& name, const juce::String& text, ExportReply reply);

    // Asks for a kit file (or a file matching extraPatterns, such as "*.zeltopreset") and replies
    // with its name (with extension, without folder) and bytes; or ("", {}, "") when the user
    // cancelled, or an error: "Busy", "Can't read the file".
    void importKit (const juce::String& extraPatterns, ImportReply reply);

    bool busy() const { return session_.busy(); }

private:
    ChooserSession session_;

    JUCE_DECLARE_NON_COPYABLE (KitPorter)
};

} // namespace zelto
