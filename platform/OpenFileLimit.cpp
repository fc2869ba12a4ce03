// Counting the open descriptors or the threads costs one short folder read, done once per run.
#include "platform/OpenFileLimit.h"

#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

// The entries of a folder of /proc other than "." and ".."; -1 when it cannot be read.
int entriesOf(const char *folder)
{
    const DirHandle dir(::opendir(folder));
    if (!dir) return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir.get()))
        if (entry->d_name[0] != '.') ++count;
    return count;
}

// The soft limit `resource`, or nothing where there is none (or more than an int holds).
std::optional<int> softLimit(int resource)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return std::nullopt;
    return static_cast<int>(limit.rlim_cur);
}

} // namespace

int descriptorLimit()
{
    return softLimit(RLIMIT_NOFILE).value_or(INT_MAX);
}

int descriptorsFree()
{
    const std::optional<int> limit = softLimit(RLIMIT_NOFILE);
    if (!limit) return INT_MAX;
    const int cap = *limit;
    // Less the one that the reading opens.
    int open = entriesOf("/proc/self/fd");
    if (open > 0) --open;
    if (open < 0) {
        // Without /proc: the descriptors below the first free one are surely open.
        const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        open = lowestFree < 0 ? cap : lowestFree;
        if (lowestFree >= 0) ::close(lowestFree);
    }
    return cap > open ? cap - open : 0;
}

int threadsFree()
{
    const std::optional<int> limit = softLimit(RLIMIT_NPROC);
    if (!limit) return INT_MAX;
    const int threads = std::max(1, entriesOf("/proc/self/task"));
    return *limit > threads ? *limit - threads : 0;
}

bool addressSpaceLimited()
{
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

void shareOneHeapUnderAnAddressLimit()
{
    // glibc's own initial threshold, which it otherwise raises after a large block is freed.
    constexpr int kOwnMappingFrom = 128 * 1024;
    if (!addressSpaceLimited()) return;
    ::mallopt(M_ARENA_MAX, 1);
    // A fixed threshold: every large block is mapped on its own and unmapped when freed, so that what a
    // failed attempt held is address space again, not a heap left grown by it.
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}
