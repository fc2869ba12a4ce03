// fork, _exit and waitpid for exitStatusOfChild.
#include "tests/support/Child.h"

#include <sys/wait.h>
#include <unistd.h>

int exitStatusOfChild(const std::function<int()> &work)
{
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // In the child, _exit ends it with work's result without running atexit handlers or flushing
    // the stdio buffers copied from the parent.
    if (child == 0) ::_exit(work());
    int status = 0;
    // A child ended by a signal gives -1, and only the low eight bits of work's result reach the
    // parent.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
