// The watcher thread behind watchInterrupts.
#include "cli/Interrupts.h"

#include "platform/Files.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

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

// Sent to the thread that started the watcher, which is the thread doing the run's blocking opens, reads
// and writes. Its handler does nothing; installed without SA_RESTART, it makes such a call return EINTR.
constexpr int kWakeSignal = SIGURG;
constexpr long kWakeEveryNanoseconds = 100'000'000;

void wake(int) {}

void installWakeHandler()
{
    struct sigaction action {};
    action.sa_handler = wake;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(kWakeSignal, &action, nullptr);
}

} // namespace

const std::atomic<int> &watchInterrupts()
{
    // A reader that went away (`| head`) or a file-size limit must fail a write, not kill the run with its
    // temporaries left behind: EPIPE ends only the messages, EFBIG fails the file ("File too large").
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    installWakeHandler();
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const pthread_t runThread = ::pthread_self();
    std::thread([set, runThread] {
        for (;;) {
            // Once a stop is asked, a FIFO that no one opens or a pipe that no one drains must not hold
            // the run: its waits are woken until it ends.
            const timespec every{0, kWakeEveryNanoseconds};
            const int signal = ::sigtimedwait(&set, nullptr, &every);
            if (signal < 0) {
                if (g_signal.load() != 0) ::pthread_kill(runThread, kWakeSignal);
                continue;
            }
            int none = 0;
            if (g_signal.compare_exchange_strong(none, signal)) continue;
            // A second stop signal: the user will not wait for the run to wind down. Nothing half-written
            // stays behind, and no source has been deleted that is not safe in its JPEG.
            removeOpenTemporariesAndExit(128 + g_signal.load());
        }
    }).detach();
    return g_signal;
}
