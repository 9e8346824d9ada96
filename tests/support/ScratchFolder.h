#pragma once

// A folder of the caller's own in the temporary directory ($TMPDIR, else /tmp): made by mkdtemp, so
// no other process (tests run side by side) can have the same one, and removed with everything in it
// when the object goes. Standard library only, for the tests with and without JUCE.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zelto::test
{

class ScratchFolder
{
public:
    // `prefix` starts the folder's name, so that one left behind by a killed test says whose it was.
    explicit ScratchFolder (const std::string& prefix = "zelto-test")
    {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a folder " + pattern + ": " + std::strerror (errno));
        path_ = pattern;
    }

    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path_, ignored);
    }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

    // The path of `name` inside the folder (not made).
    std::string operator/ (const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace zelto::test
