// Appending whole lines, and the manifest's form of one.
#include "cli/AppendedFile.h"

#include "platform/Descriptors.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <cerrno>

AppendedFile::AppendedFile(const std::string &path, const std::atomic<int> *stopRequest)
    : m_path(path), m_stopRequest(stopRequest)
{
    // An open interrupted by EINTR is retried, as a FIFO waiting for its reader is, until a stop
    // is requested; then EINTR is thrown as EFCreateError.
    for (;;) {
        Descriptor opened = openForAppending(path);
        m_fd = std::move(opened.fd);
        if (m_fd) return;
        if (opened.error != EINTR || stopped()) throw EFCreateError(path, opened.error);
    }
}

int AppendedFile::append(const std::string &line)
{
    // A partial write is continued from the byte it stopped at.
    for (std::size_t written = 0; written < line.size();) {
        const Transfer wrote = writeSome(m_fd.get(), line.data() + written, line.size() - written);
        // EINTR is retried unless a stop was requested; then the next line returns it.
        if (wrote.error == EINTR && !stopped()) continue;
        if (wrote.error != 0) return wrote.error;
        // A write that makes no progress would loop for ever; a full disk shows as ENOSPC on the next.
        if (wrote.bytes == 0) return ENOSPC;
        written += wrote.bytes;
    }
    return 0;
}

bool AppendedFile::stillAtItsPath() const
{
    const Examination atPath = examine(m_path, Links::Follow);
    // False when the path cannot be examined, or when it now names a file other than the open
    // descriptor's, links followed.
    return atPath.error == 0 && atPath.identity.sameFile(examine(m_fd.get()).identity);
}

std::string manifestLine(const std::string &sha256, const std::string &path)
{
    // Where escaping is needed, "a\nb" becomes a backslash, the digest, two spaces and "a\\nb".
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
