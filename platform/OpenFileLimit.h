// How many more files the process may open: the open-file limit (ulimit -n) less those open now.
#pragma once

// The soft RLIMIT_NOFILE less the descriptors open at the call; a very large number when there is no
// limit. Counted from /proc/self/fd, or from the lowest free descriptors where that cannot be read.
int descriptorsFree();
