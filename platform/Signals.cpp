// sigaction, signal, pthread_sigmask, sigtimedwait and pthread_kill.
#include "platform/Signals.h"

#include <time.h>

namespace {

// The handler interruptWith installs; it does nothing itself, so its only effect is that a
// blocking call in the signalled thread returns EINTR.
void doNothing(int) {}

} // namespace

sigset_t notIgnored(std::initializer_list<int> signals)
{
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : signals) {
        struct sigaction current {};
        // A signal ignored now stays out of the set; one whose disposition cannot be read is added
        // all the same.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaddset(&set, signal);
    }
    return set;
}

void ignoreSignal(int signal)
{
    ::signal(signal, SIG_IGN);
}

void interruptWith(int signal)
{
    struct sigaction action {};
    action.sa_handler = doNothing;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
}

void blockSignals(const sigset_t &set)
{
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForSignal(const sigset_t &set, long nanoseconds)
{
    // Split into whole seconds and the rest: 1'500'000'000 gives 1 s and 500'000'000 ns.
    const timespec within{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
    // -1 with errno EAGAIN when the time runs out.
    return ::sigtimedwait(&set, nullptr, &within);
}

void signalThread(pthread_t thread, int signal)
{
    ::pthread_kill(thread, signal);
}
