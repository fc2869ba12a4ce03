// The affinity mask, the cgroup v2 quotas along the process's cgroup and the kernel's count of runnable
// threads, each read with one small file or call.
#include "platform/Processors.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

namespace {

// A small file of /proc or /sys whole; empty where it cannot be read.
std::string smallFile(const std::string &path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    char buffer[4096];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer - 1);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

int affinityProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::clamp(::sysconf(_SC_NPROCESSORS_ONLN), 1L, long{INT_MAX}));
    return std::max(1, CPU_COUNT(&set));
}

// The least quota along the cgroup and its parents, in processors rounded up; INT_MAX where none is set.
// Only cgroup v2 ("0::/path" in /proc/self/cgroup) is looked at.
int quotaProcessors()
{
    const std::string cgroups = smallFile("/proc/self/cgroup");
    const std::size_t at = cgroups.find("0::");
    if (at == std::string::npos) return INT_MAX;
    std::string path = cgroups.substr(at + 3, cgroups.find('\n', at) - at - 3);
    long long least = INT_MAX;
    for (;;) {
        long long quota = 0;
        long long period = 0;
        const std::string limit = smallFile("/sys/fs/cgroup" + path + "/cpu.max");
        if (std::sscanf(limit.c_str(), "%lld %lld", &quota, &period) == 2 && quota > 0 && period > 0)
            least = std::min(least, (quota + period - 1) / period);
        if (path.empty() || path == "/") break;
        path.erase(path.rfind('/'));
    }
    return static_cast<int>(least);
}

} // namespace

int usableProcessors()
{
    return std::max(1, std::min(affinityProcessors(), quotaProcessors()));
}

int runnableThreads()
{
    const std::string load = smallFile("/proc/loadavg");
    double minute = 0;
    double five = 0;
    double fifteen = 0;
    int running = 0;
    int total = 0;
    if (std::sscanf(load.c_str(), "%lf %lf %lf %d/%d", &minute, &five, &fifteen, &running, &total) != 5)
        return -1;
    return running;
}
