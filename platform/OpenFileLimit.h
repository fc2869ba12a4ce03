// How many more files the process may open and threads it may start: the open-file limit (ulimit -n) and
// the task limit (ulimit -u) less what it has now.
#pragma once

// The soft RLIMIT_NOFILE less the descriptors open at the call; a very large number when there is no
// limit. Counted from /proc/self/fd, or from the lowest free descriptors where that cannot be read.
int descriptorsFree();
// The soft RLIMIT_NOFILE itself, counted at no cost: nothing is read or allocated.
int descriptorLimit();

// The soft RLIMIT_NPROC less the threads of this process at the call, counted from /proc/self/task (1
// where that cannot be read); a very large number when there is no limit. The limit counts every process
// and thread of the user, so fewer may be had: a start that fails must still be borne.
int threadsFree();

// Under an address-space limit (ulimit -v) every thread allocates from the one heap: a heap of a thread's
// own reserves 64 MB of address space that is never given back, which would leave a run that gave up on
// its workers without the room one job needs. Without a limit each thread keeps its own, for speed.
void shareOneHeapUnderAnAddressLimit();
// Whether the address space or the data segment is limited (ulimit -v, -d).
bool addressSpaceLimited();
