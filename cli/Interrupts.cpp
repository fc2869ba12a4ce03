// The watcher thread behind watchInterrupts.
#include "cli/Interrupts.h"

#include "platform/Files.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace {

// Static: the detached watcher may still run while the program exits.
std::atomic<int> g_signal{0};

// The stop signals the program takes: those not ignored when it started (as nohup ignores SIGHUP).
sigset_t stopSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaddset(&set, signal);
    }
    return set;
}

} // namespace

const std::atomic<int> &watchInterrupts()
{
    // A reader that went away (`| head`) or a file-size limit must fail a write, not kill the run with its
    // temporaries left behind: EPIPE ends only the messages, EFBIG fails the file ("File too large").
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0) continue;
            int none = 0;
            if (g_signal.compare_exchange_strong(none, signal)) continue;
            // A second stop signal: the user will not wait for the run to wind down. Nothing half-written
            // stays behind, and no source has been deleted that is not safe in its JPEG.
            removeOpenTemporariesAndExit(128 + g_signal.load());
        }
    }).detach();
    return g_signal;
}
