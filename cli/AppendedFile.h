// A file that the batch command appends lines to: the --log and the --manifest.
#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <string>

class AppendedFile {
public:
    // Opens the file for appending, created as needed, so that earlier runs and parallel slots sharing
    // it keep their lines. EFCreateError when it cannot be opened. A FIFO waits for its reader, until
    // `stopRequest` is non-zero (EFCreateError with EINTR).
    explicit AppendedFile(const std::string &path, const std::atomic<int> *stopRequest = nullptr);

    // Writes the line with one write, so that lines of processes sharing the file stay whole. Returns 0,
    // or the errno of a write that failed: EINTR for one that a stop request ended.
    int append(const std::string &line);

    const std::string &path() const { return m_path; }
    // Whether the path still names the file opened, which a rotation renames away.
    bool stillAtItsPath() const;

private:
    bool stopped() const { return m_stopRequest && m_stopRequest->load() != 0; }

    std::string m_path;
    const std::atomic<int> *m_stopRequest;
    UniqueFd m_fd;
};

// The manifest's line for a JPEG, as `sha256sum` writes it and `sha256sum -c` checks it: the digest, two
// spaces and the name; a name holding a backslash or a newline is escaped as sha256sum escapes it (the
// line led by a backslash, each of them written as "\\" and "\n").
std::string manifestLine(const std::string &sha256, const std::string &path);
