// The watcher thread behind watchInterrupts.
#include "cli/Interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace {

// Static: the detached watcher may still run while the program exits.
std::atomic<int> g_signal{0};

sigset_t stopSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    ::sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

const std::atomic<int> &watchInterrupts()
{
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) == 0) {
                int none = 0;
                // Later signals change nothing: the run is stopping already.
                g_signal.compare_exchange_strong(none, signal);
            }
        }
    }).detach();
    return g_signal;
}
