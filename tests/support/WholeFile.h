#pragma once

// A file's whole content as bytes ("" when it cannot be read): /proc entries included, whose size
// the file system does not tell. Standard library only.

#include <cstdio>
#include <string>

namespace zelto::test
{

inline std::string readWholeFile (const std::string& path)
{
    std::string text;
    if (auto* f = std::fopen (path.c_str(), "rb"))
    {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread (chunk, 1, sizeof chunk, f)) > 0)
            text.append (chunk, n);
        std::fclose (f);
    }
    return text;
}

} // namespace zelto::test
