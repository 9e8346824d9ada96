#pragma once

// Files as zelto-render reads and writes them: paths from the command line (relative to the
// working folder, "~" for the home folder), inputs read whole with the reason when they can't be,
// and outputs written beside their targets and moved into place together, so that a render leaves
// all of its files or none.
//
// Threads: the tool's main thread.

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace zelto
{

// A path given on the command line: relative to the working folder; "~" and "~/..." are the home
// folder.
juce::File fileFromArgument (const juce::String& path);

// The system's words for an errno value ("Permission denied").
juce::String errorText (int error);

// Reads a whole regular file of at most maxBytes. "" or why not: "No such file or directory",
// "Is a directory", "Permission denied", "too large: 3 MiB, the limit is 1 MiB" ...
juce::String readInputFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& out);

// "512 bytes", "12.5 KiB", "3 MiB".
juce::String sizeText (juce::int64 bytes);

// An output stream into a file that it has just created (never an existing one), which keeps the
// first error it meets in a status that outlives it: a WAV writer owns and deletes its stream.
struct WriteStatus
{
    juce::String error; // "" while all is well
};

// The files one run writes. Each is first written to a hidden temporary file beside its target;
// commit() moves all of them into place, or, when one move fails, puts back what was there before.
// Whatever is left uncommitted is removed when the set goes.
class OutputFiles
{
public:
    OutputFiles() = default;
    ~OutputFiles();
    OutputFiles (const OutputFiles&) = delete;
    OutputFiles& operator= (const OutputFiles&) = delete;

    // Creates the temporary file for target. "" or why it can't be written ("Is a directory",
    // "Permission denied", "No such file or directory" for a missing folder ...).
    juce::String add (const juce::File& target);

    size_t size() const { return entries_.size(); }

    // A stream into the temporary file of the index-th target added; its errors go to status.
    std::unique_ptr<juce::OutputStream> open (size_t index, WriteStatus& status);

    // Moves every temporary file over its target. "" or what went wrong; then no target changed.
    juce::String commit();

private:
    struct Entry
    {
        juce::File target, temporary, previous;
        bool placed = false;
    };
    std::vector<Entry> entries_;

    void rollBack();
};

// Whether two paths lead to the same file (links and "." and ".." resolved), whether it exists or not.
bool sameFile (const juce::File& a, const juce::File& b);

} // namespace zelto
