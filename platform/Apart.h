// A computation in a child process of its own (fork), so that what it allocates, and a crash, stay there.
#pragma once

#include <functional>

struct ApartOutcome {
    enum class Kind {
        Exited,  // `status` is what the work returned
        Crashed, // a signal of a fault ended it (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
        NotRun,  // no child could be made (a task limit), or another signal ended it
    };
    Kind kind = Kind::NotRun;
    int status = 0;
};

// Runs `work` in a copy of this process and waits for it. The copy has only the calling thread: the work
// must not wait for another. Its return value (0 to 125) is the child's exit status; the child ends there,
// without running exit handlers or flushing the parent's buffers.
ApartOutcome runApart(const std::function<int()> &work);
