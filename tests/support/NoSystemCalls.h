#pragma once

// Runs work in a child process that the kernel kills at its first system call other than read,
// write and exit (seccomp strict mode). True when the work finished: it made no system call.

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelto::test
{

template <class Work>
bool runWithoutSystemCalls (Work work)
{
    int pipeFds[2];
    if (pipe (pipeFds) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        close (pipeFds[0]);
        if (prctl (PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
            syscall (SYS_exit, 3);
        work();
        const char ok = 'k';
        if (write (pipeFds[1], &ok, 1) != 1)
            syscall (SYS_exit, 4);
        syscall (SYS_exit, 0); // exit_group is not allowed in strict mode
    }
    close (pipeFds[1]);
    int status = 0;
    waitpid (child, &status, 0);
    char reply = 0;
    const bool said = read (pipeFds[0], &reply, 1) == 1 && reply == 'k';
    close (pipeFds[0]);
    return said && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

} // namespace zelto::test
