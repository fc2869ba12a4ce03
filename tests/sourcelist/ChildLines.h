// A piece of a test run in a child process that changes what only a whole process can change (its user,
// its root, its limits), and the lines of text it hands back.
#pragma once

#include "platform/UniqueFd.h"
#include "tests/support/Child.h"

#include <grp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

enum class Privileges { Kept, Dropped };

struct ChildLines {
    int status = -1; // the child's exit status; -1 when it did not exit by itself
    std::vector<std::string> lines;
};

// Exit statuses of the child's own failures, apart from those its work returns.
constexpr int kCannotDropPrivileges = 120;
constexpr int kCannotHandBack = 121;

// Nobody's user and group on Debian, as which a test runs what root would do past every permission.
constexpr uid_t kNobody = 65534;

// A memory file for lines from a child: any length fits without the child waiting for a reader, and
// the child may write it after giving up its user.
inline UniqueFd lineChannel()
{
    return UniqueFd(::memfd_create("lines", MFD_CLOEXEC));
}

// Writes `lines` to the channel, each ended by a NUL; false when it could not.
inline bool handBack(int channel, const std::vector<std::string> &lines)
{
    std::string bytes;
    for (const std::string &line : lines)
        bytes.append(line).push_back('\0');
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(channel, bytes.data() + done, bytes.size() - done);
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// What the child wrote to the channel, once it has ended.
inline std::vector<std::string> linesHandedBack(int channel)
{
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::pread(channel, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
        lines.push_back(bytes.substr(at, end - at));
    return lines;
}

// Runs `work` in a child, as kNobody with Privileges::Dropped where the test runs as root, and ends the
// child with the status `work` returns.
inline ChildLines linesOfChild(Privileges privileges,
                               const std::function<int(std::vector<std::string> &)> &work)
{
    ChildLines result;
    const UniqueFd channel = lineChannel();
    if (!channel) return result;
    result.status = exitStatusOfChild([&] {
        if (privileges == Privileges::Dropped && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return kCannotDropPrivileges;
        std::vector<std::string> lines;
        const int status = work(lines);
        return handBack(channel.get(), lines) ? status : kCannotHandBack;
    });
    result.lines = linesHandedBack(channel.get());
    return result;
}
