#pragma once

// Starting another program from inside a plug-in host or the application. The child gets the
// standard descriptors it is given and none of ours (a host may hold descriptors without
// close-on-exec), no blocked signal, and every signal's action back to the default.
//
// Threads: any.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zelto
{

struct SpawnOptions
{
    std::vector<std::pair<int, int>> standard; // { our descriptor, the child's standard number }
    bool newSession = false;                   // for a program that outlives ours (a browser)
};

// Starts the program at path with args (args[0] included): the child's pid, or -1 with errno set.
pid_t spawnClean (const std::string& path, const std::vector<std::string>& args, const SpawnOptions& options = {});

} // namespace zelto
