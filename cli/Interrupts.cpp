// The watcher thread behind watchInterrupts.
#include "cli/Interrupts.h"

#include "platform/Files.h"
#include "platform/Signals.h"

#include <thread>

namespace {

// Static: the detached watcher may still run while the program exits.
std::atomic<int> g_signal{0};

// Sent to the thread that started the watcher, which is the thread doing the run's blocking opens, reads
// and writes; it makes such a call return EINTR.
constexpr int kWakeSignal = SIGURG;
constexpr long kWakeEveryNanoseconds = 100'000'000;

} // namespace

const std::atomic<int> &watchInterrupts()
{
    // A reader that went away (`| head`) or a file-size limit must fail a write, not kill the run with its
    // temporaries left behind: EPIPE ends only the messages, EFBIG fails the file ("File too large").
    ignoreSignal(SIGPIPE);
    ignoreSignal(SIGXFSZ);
    interruptWith(kWakeSignal);
    // The stop signals the program takes: those not ignored when it started (as nohup ignores SIGHUP).
    const sigset_t set = notIgnored({SIGINT, SIGTERM, SIGHUP});
    blockSignals(set);
    const pthread_t runThread = ::pthread_self();
    std::thread([set, runThread] {
        for (;;) {
            // Once a stop is asked, a FIFO that no one opens or a pipe that no one drains must not hold
            // the run: its waits are woken until it ends.
            const int signal = waitForSignal(set, kWakeEveryNanoseconds);
            if (signal < 0) {
                if (g_signal.load() != 0) signalThread(runThread, kWakeSignal);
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
