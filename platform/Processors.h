// How many processors the process may use, and how many of the machine's threads are runnable now.
#pragma once

// The processors of the process's affinity mask, fewer where its cgroups' cpu.max quota allows fewer (a
// quota of 1.5 periods gives 2); at least 1.
int usableProcessors();

// The threads of the whole machine that are running or waiting for a processor at this instant, the
// caller's included (the kernel's nr_running, /proc/loadavg's fourth field); -1 where it cannot be read.
int runnableThreads();
