// How many more files the process may open and threads it may start: the open-file limit (ulimit -n) and
// the task limit (ulimit -u) less what it has now.
#pragma once

// The soft RLIMIT_NOFILE less the descriptors open at the call; a very large number when there is no
// limit. Counted from /proc/self/fd, or from the lowest free descriptors where that cannot be read.
int descriptorsFree();

// The soft RLIMIT_NPROC less the threads of this process at the call, counted from /proc/self/task (1
// where that cannot be read); a very large number when there is no limit. The limit counts every process
// and thread of the user, so fewer may be had: a start that fails must still be borne.
int threadsFree();
