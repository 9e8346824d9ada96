/*
 * Launches a program through posix_spawn. The file actions and attributes are filled in first,
 * because they describe what happens in the child before the new program starts.
 */
#include "CleanSpawn.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <unistd.h>

namespace zelto
{

pid_t spawnClean (const std::string& path, const std::vector<std::string>& args, const SpawnOptions& options)
{
    std::vector<std::string> copies (args);
    std::vector<char*> argv;
    for (auto& arg : copies)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    for (const auto& [ours, standard] : options.standard)
        posix_spawn_file_actions_adddup2 (&actions, ours, standard);
    // Has to follow the dup2 actions, which still need our descriptors open: { 7, 1 } puts 7 on
    // the child's 1, then everything from 3 up closes.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags (&attributes, flags);

    pid_t pid = -1;
    const int error = ::posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    if (error != 0)
    {
        // posix_spawn returns its error instead of setting errno. It is stored after the destroy
        // calls, so they can't overwrite it.
        errno = error;
        return -1;
    }
    return pid;
}

} // namespace zelto
