/*
 * Reads whole input files under a size limit, and writes a set of outputs that are put in place
 * together. For outputs the order is add(), which creates a temporary file, then open(), which
 * streams into it, then commit(), which renames them all and undoes the renames if one fails. A
 * stream holds bytes back in a buffer, so it must be destroyed, and its WriteStatus checked,
 * before commit(). System errors are passed back as text, and an empty string means success.
 */
#include "ToolFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zelto
{

namespace
{
std::string nativePath (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// A buffered stream into a file descriptor. Seeks (a WAV writer goes back to complete its header)
// flush first. The first error is kept in the status, which outlives the stream.
class DescriptorStream : public juce::OutputStream
{
public:
    DescriptorStream (int fd, WriteStatus& status) : fd_ (fd), status_ (status) { buffer_.reserve (kBufferBytes); }

    // The last buffered bytes are written here, and close can itself report a failed write. The
    // status is therefore final only once the stream is gone.
    ~DescriptorStream() override
    {
        flushBuffer();
        if (::close (fd_) != 0)
            fail (errno);
    }

    void flush() override { flushBuffer(); }

    bool setPosition (juce::int64 position) override
    {
        // The buffered bytes belong at the old offset, so they must be written before the
        // descriptor moves.
        if (! flushBuffer())
            return false;
        if (::lseek (fd_, off_t (position), SEEK_SET) < 0)
            return fail (errno);
        position_ = position;
        return true;
    }

    // position_ counts only what the descriptor has taken. With 65536 bytes written and 100 still
    // buffered, the position is 65636.
    juce::int64 getPosition() override { return position_ + juce::int64 (buffer_.size()); }

    bool write (const void* data, size_t bytes) override
    {
        if (status_.error.isNotEmpty())
            return false;
        // With 60000 bytes held, a block of 10000 would pass 65536, so the 60000 are written first
        // and the new block is then buffered.
        if (buffer_.size() + bytes > kBufferBytes && ! flushBuffer())
            return false;
        // A block this large skips the buffer. The order is kept, because anything held before it
        // was flushed by the test above.
        if (bytes >= kBufferBytes)
            return writeAll (data, bytes);
        const auto* p = static_cast<const char*> (data);
        buffer_.insert (buffer_.end(), p, p + bytes);
        return true;
    }

private:
    static constexpr size_t kBufferBytes = 1 << 16;
    int fd_;
    WriteStatus& status_;
    std::vector<char> buffer_;
    juce::int64 position_ = 0;

    bool fail (int error)
    {
        // Later errors are often only consequences, so the first one stays. The result is false in
        // either case, which lets callers return it directly.
        if (status_.error.isEmpty())
            status_.error = errorText (error);
        return false;
    }

    bool flushBuffer()
    {
        const bool ok = writeAll (buffer_.data(), buffer_.size());
        // Emptied even after a failure: the status then refuses further writes, so the lost bytes
        // can't be followed by later ones.
        buffer_.clear();
        return ok;
    }

    bool writeAll (const void* data, size_t bytes)
    {
        if (status_.error.isNotEmpty())
            return false;
        const auto* p = static_cast<const char*> (data);
        while (bytes > 0)
        {
            // write may take fewer bytes than it was given, so the loop moves on by what was taken
            // and offers the rest again. An interrupted call is simply repeated.
            const auto n = ::write (fd_, p, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail (errno);
            // Zero bytes taken sets no errno and would keep the loop spinning, so it counts as an
            // I/O error.
            if (n == 0)
                return fail (EIO);
            p += n;
            bytes -= size_t (n);
            position_ += n;
        }
        return true;
    }
};

juce::String sizeIn (juce::int64 bytes, juce::int64 unit, const char* name)
{
    // Exact multiples are shown without a decimal: 3145728 bytes are "3 MiB", while 12800 are
    // "12.5 KiB".
    if (bytes % unit == 0)
        return juce::String (bytes / unit) + " " + name;
    return juce::String (double (bytes) / double (unit), 1) + " " + name;
}

// A hidden name beside target that nothing uses yet.
juce::File unusedSibling (const juce::File& target, const char* kind)
{
    auto& random = juce::Random::getSystemRandom();
    for (;;)
    {
        const auto name = "." + target.getFileName() + "." + kind + "-" + juce::String::toHexString (random.nextInt64());
        const auto sibling = target.getSiblingFile (name);
        // exists() follows links, so a dangling link would look like a free name without the
        // second test. The name is not reserved here, which is why add() creates its file with
        // O_EXCL.
        if (! sibling.exists() && ! sibling.isSymbolicLink())
            return sibling;
    }
}
} // namespace

juce::File fileFromArgument (const juce::String& path)
{
    // JUCE reads a leading "~" as the home folder
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::String errorText (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

juce::String sizeText (juce::int64 bytes)
{
    constexpr juce::int64 kib = 1024, mib = kib * 1024;
    if (bytes >= mib)
        return sizeIn (bytes, mib, "MiB");
    if (bytes >= kib)
        return sizeIn (bytes, kib, "KiB");
    return juce::String (bytes) + (bytes == 1 ? " byte" : " bytes");
}

juce::String readInputFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    // not blocking: a pipe or a device would wait for a writer
    const int fd = ::open (nativePath (file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errorText (errno);

    juce::String error;
    // The open descriptor is examined rather than the path, so the checks and the read concern the
    // same file.
    struct stat info {};
    if (::fstat (fd, &info) != 0)
        error = errorText (errno);
    else if (S_ISDIR (info.st_mode))
        error = errorText (EISDIR);
    else if (! S_ISREG (info.st_mode))
        error = "not a regular file";
    else if (info.st_size > maxBytes)
    {
        // just over the limit, a rounded size would look like the limit itself
        const auto over = juce::int64 (info.st_size) - maxBytes;
        // Below five percent over, the exact count is given: with a limit of 1 MiB, 1048577 bytes
        // would otherwise be shown as "1.0 MiB".
        const auto size = over < maxBytes / 20 ? juce::String (juce::int64 (info.st_size)) + " bytes" : sizeText (info.st_size);
        error = "too large: " + size + ", the limit is " + sizeText (maxBytes);
    }
    else
    {
        // the file may grow while it is read: never more than the limit
        out.setSize (size_t (info.st_size));
        size_t have = 0;
        for (;;)
        {
            // A full buffer doesn't prove the end of the file, only a read of zero does, so it
            // grows and reads again. It stops at one byte over the limit, which is enough to tell
            // a file that just fits from one that doesn't.
            if (have == out.getSize())
            {
                if (juce::int64 (have) >= maxBytes + 1)
                    break;
                // The added 4096 gets a file reported as empty started, where doubling alone would
                // stay at zero.
                out.setSize (size_t (std::min<juce::int64> (maxBytes + 1, juce::int64 (have) * 2 + 4096)));
            }
            const auto n = ::read (fd, static_cast<char*> (out.getData()) + have, out.getSize() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                error = errorText (errno);
                break;
            }
            if (n == 0)
                break;
            have += size_t (n);
        }
        // Cuts off the unused part of the buffer, which also covers a file that shrank.
        out.setSize (have);
        if (error.isEmpty() && juce::int64 (have) > maxBytes)
            error = "too large: it grew while it was read, the limit is " + sizeText (maxBytes);
    }
    ::close (fd);
    if (error.isNotEmpty())
        out.reset();
    return error;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    std::error_code ea, eb;
    // weakly_canonical resolves the part of the path that exists and tidies the rest, so an output
    // not yet created can be compared.
    const auto x = std::filesystem::weakly_canonical (std::filesystem::u8path (nativePath (a)), ea);
    const auto y = std::filesystem::weakly_canonical (std::filesystem::u8path (nativePath (b)), eb);
    if (ea || eb)
        return a == b;
    return x == y;
}

OutputFiles::~OutputFiles()
{
    // A placed entry's temporary name is already gone, and one that was rolled back has an empty
    // one.
    for (const auto& e : entries_)
        if (! e.placed && e.temporary != juce::File())
            ::unlink (nativePath (e.temporary).c_str());
}

juce::String OutputFiles::add (const juce::File& target)
{
    struct stat info {};
    if (::stat (nativePath (target).c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        return errorText (EISDIR);

    Entry entry;
    entry.target = target;
    entry.temporary = unusedSibling (target, "part");
    // created here and now, so the folder's faults (missing, not writable) show before any work
    const int fd = ::open (nativePath (entry.temporary).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errorText (errno);
    ::close (fd);
    // Stored only once its temporary file exists, so a refused target takes up no index.
    entries_.push_back (entry);
    return {};
}

std::unique_ptr<juce::OutputStream> OutputFiles::open (size_t index, WriteStatus& status)
{
    // There is no O_CREAT, since add() made the file, and O_TRUNC makes a second open start
    // afresh. An index out of range is reported as EBADF by the same path as a failed open.
    const int fd = index < entries_.size()
                       ? ::open (nativePath (entries_[index].temporary).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)
                       : (errno = EBADF, -1);
    if (fd < 0)
    {
        status.error = errorText (errno);
        return nullptr;
    }
    return std::make_unique<DescriptorStream> (fd, status);
}

juce::String OutputFiles::commit()
{
    // what is there now stays reachable under a second name until every new file is in place
    for (auto& e : entries_)
    {
        struct stat info {};
        // lstat looks at the name itself, so a link counts as something to keep even when it leads
        // nowhere.
        if (::lstat (nativePath (e.target).c_str(), &info) == 0 && ! S_ISDIR (info.st_mode))
        {
            const auto previous = unusedSibling (e.target, "previous");
            if (::link (nativePath (e.target).c_str(), nativePath (previous).c_str()) == 0)
                e.previous = previous;
        }
    }

    juce::String error;
    for (auto& e : entries_)
    {
        // Both names are in one folder, so the rename replaces the target in a single step. After
        // a failure the remaining entries keep their temporary files, which the destructor
        // removes.
        if (::rename (nativePath (e.temporary).c_str(), nativePath (e.target).c_str()) != 0)
        {
            error = e.target.getFullPathName() + ": " + errorText (errno);
            break;
        }
        e.placed = true;
    }
    if (error.isNotEmpty())
        rollBack();

    // a second name that could not be moved back is the only copy left: it stays
    for (const auto& e : entries_)
        if (e.previous != juce::File() && (error.isEmpty() || ! e.placed))
            ::unlink (nativePath (e.previous).c_str());
    if (error.isEmpty())
        entries_.clear();
    return error;
}

void OutputFiles::rollBack()
{
    for (auto& e : entries_)
    {
        if (! e.placed)
            continue;
        if (e.previous == juce::File())
            ::unlink (nativePath (e.target).c_str());
        else if (::rename (nativePath (e.previous).c_str(), nativePath (e.target).c_str()) != 0)
            continue;
        // Marks the entry as undone. One that couldn't be moved back skips this and stays placed,
        // which tells commit() to leave its second name alone.
        e.previous = juce::File();
        e.placed = false;
        // the temporary has become the target and is gone
        e.temporary = juce::File();
    }
}

} // namespace zelto
