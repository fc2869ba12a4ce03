// Appending whole lines, and the manifest's form of one.
#include "cli/AppendedFile.h"

#include "platform/Exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

AppendedFile::AppendedFile(const std::string &path, const std::atomic<int> *stopRequest)
    : m_path(path), m_stopRequest(stopRequest)
{
    for (;;) {
        m_fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (m_fd) return;
        if (errno != EINTR || stopped()) throw EFCreateError(path, errno);
    }
}

int AppendedFile::append(const std::string &line)
{
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t wrote = ::write(m_fd.get(), line.data() + written, line.size() - written);
        if (wrote < 0 && errno == EINTR && !stopped()) continue;
        if (wrote < 0) return errno;
        // A write that makes no progress would loop for ever; a full disk shows as ENOSPC on the next.
        if (wrote == 0) return ENOSPC;
        written += static_cast<std::size_t>(wrote);
    }
    return 0;
}

std::string manifestLine(const std::string &sha256, const std::string &path)
{
    if (path.find_first_of("\\\n") == std::string::npos) return sha256 + "  " + path + "\n";
    std::string escaped;
    for (const char c : path) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return "\\" + sha256 + "  " + escaped + "\n";
}
