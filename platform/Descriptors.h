// Files opened as plain descriptors, and the single reads, writes and waits on them, each outcome with the
// errno value of its failure.
#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Opens the file at `path` for reading, following links. A FIFO waits for its writer; a signal's handler
// ends the wait with EINTR.
Descriptor openForReading(const std::string &path);
// Opens the file at `path` for reading without waiting: never through a link at the name, and a FIFO
// opens at once. Reading it leaves its access time as it was, where the caller owns it (O_NOATIME).
Descriptor openForReadingAtOnce(const std::string &path);
// Opens the entry `name` of an open folder for reading, never through a link; its access time as above.
Descriptor openForReadingAt(int folderFd, const std::string &name);
// Opens what the entry `name` of an open folder leads to, through a link, for reading without waiting: a
// FIFO opens at once, and a file with another process's lease on it fails with EWOULDBLOCK.
Descriptor openForReadingThroughAt(int folderFd, const std::string &name);
// Opens the file at `path` for appending, made with mode 0666 (less the umask) when missing. A FIFO waits
// for its reader, as openForReading waits.
Descriptor openForAppending(const std::string &path);

// A second descriptor, close-on-exec, of the same open file: it shares the position.
Descriptor duplicate(int fd);

// How many bytes one call moved (0 at the end of a file), or the errno value of its failure.
struct Transfer {
    std::size_t bytes = 0;
    int error = 0;
};
// One read, one read at `offset` and one write: each may move fewer bytes than asked.
Transfer readSome(int fd, void *into, std::size_t size);
Transfer readSomeAt(int fd, std::uint64_t offset, void *into, std::size_t size);
Transfer writeSome(int fd, const void *from, std::size_t size);

// Whether there is something to read, or the errno value of a wait that failed (EINTR for one a signal
// ended).
struct Readiness {
    bool ready = false;
    int error = 0;
};
// Waits up to `milliseconds` for `fd` to have something to read; with a negative `fd` it only waits.
Readiness waitUntilReadable(int fd, int milliseconds);
