// Flushes to the disk and drops from the page cache.
#include "platform/Flush.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int flushFileSystem(int fd)
{
    return ::syncfs(fd) == 0 ? 0 : errno;
}

int flushFile(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int flushFolder(int folderFd)
{
    // A folder held for its path only (O_PATH) cannot be flushed; opened for reading it can.
    const UniqueFd readable(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable || ::fsync(readable.get()) != 0) return errno;
    return 0;
}

void dropCachedPages(int fd)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}
