// Signals taken by a thread that waits for them instead of by handlers, and the dispositions around that.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

// Those of `signals` that are not ignored now, as a program started under nohup finds SIGHUP.
sigset_t notIgnored(std::initializer_list<int> signals);
// A write that the signal would end fails with its errno instead (EPIPE for SIGPIPE, EFBIG for SIGXFSZ).
void ignoreSignal(int signal);
// A handler that does nothing, installed without SA_RESTART: a blocking call of a thread the signal is
// sent to returns EINTR.
void interruptWith(int signal);
// Blocks the signals in the calling thread and in every thread it starts from now on.
void blockSignals(const sigset_t &set);
// The signal of `set` taken within `nanoseconds`, or -1 when none came (or the wait was interrupted).
int waitForSignal(const sigset_t &set, long nanoseconds);
// Sends `signal` to one thread of the process.
void signalThread(pthread_t thread, int signal);
