// fork, then waitpid for that one child; the child leaves by _exit.
#include "platform/Apart.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

ApartOutcome runApart(const std::function<int()> &work)
{
    const pid_t child = fork();
    // A failed fork gives the default outcome, NotRun.
    if (child < 0) return {};
    if (child == 0) {
        // 125 is the status when the work throws; _exit skips exit handlers and the flushing of
        // stdio buffers the child shares with the parent.
        int status = 125;
        try {
            status = work();
        } catch (...) {
        }
        _exit(status);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // An interrupted wait is retried; any other failure gives NotRun.
        if (errno != EINTR) return {};
    }
    if (WIFEXITED(status)) return {ApartOutcome::Kind::Exited, WEXITSTATUS(status)};
    // Only fault signals count as a crash, with the signal in status; any other signal gives
    // NotRun.
    switch (WTERMSIG(status)) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
        return {ApartOutcome::Kind::Crashed, WTERMSIG(status)};
    default:
        return {};
    }
}
