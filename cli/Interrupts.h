// SIGINT, SIGTERM and SIGHUP as a request to stop, which the run reads between its steps.
#pragma once

#include <atomic>

// Blocks the three signals and takes them on one watcher thread, which records the first one (no work is
// done in a signal handler); a second ends the program at once, removing its temporary files. Call it first
// in main, before any other thread exists, so that every thread inherits the blocked mask. A signal that
// was ignored when the program started stays ignored.
// Once a stop is recorded, the calling thread's blocking calls (an open of a FIFO, a read of a pipe, a
// write to a pipe that no one drains) are interrupted with EINTR every tenth of a second, so that each
// loop that retries on EINTR must give up once the stop is recorded.
// Also ignores SIGPIPE and SIGXFSZ, so that a write they would end fails with EPIPE or EFBIG instead.
const std::atomic<int> &watchInterrupts();
