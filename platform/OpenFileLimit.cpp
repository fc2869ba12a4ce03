// Counting the open descriptors costs one short folder read, done once per run.
#include "platform/OpenFileLimit.h"

#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>

namespace {

// The entries of /proc/self/fd, less the one that the reading opens; -1 when it cannot be read.
int descriptorsOpen()
{
    const DirHandle dir(::opendir("/proc/self/fd"));
    if (!dir) return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir.get()))
        if (entry->d_name[0] != '.') ++count;
    return count - 1;
}

} // namespace

int descriptorsFree()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return INT_MAX;
    const int cap = static_cast<int>(limit.rlim_cur);
    int open = descriptorsOpen();
    if (open < 0) {
        // Without /proc: the descriptors below the first free one are surely open.
        const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        open = lowestFree < 0 ? cap : lowestFree;
        if (lowestFree >= 0) ::close(lowestFree);
    }
    return cap > open ? cap - open : 0;
}
