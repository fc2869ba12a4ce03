// open, fcntl, read, pread, write and poll, each failure returned with its errno value.
#include "platform/Descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

Descriptor made(int fd)
{
    return {UniqueFd(fd), fd < 0 ? errno : 0};
}

// A look at a JPEG's bytes is no access by its user, and must not take from it the access time that
// --keep-dates gave it. O_NOATIME is the owner's alone (EPERM otherwise): then the file is opened as usual.
Descriptor madeWithoutAccessTime(int folderFd, const char *path, int flags)
{
    const int fd = ::openat(folderFd, path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return made(fd);
    return made(::openat(folderFd, path, flags));
}

Transfer moved(ssize_t count)
{
    if (count < 0) return {0, errno};
    return {static_cast<std::size_t>(count), 0};
}

} // namespace

Descriptor openForReading(const std::string &path)
{
    return made(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

Descriptor openForReadingAtOnce(const std::string &path)
{
    return madeWithoutAccessTime(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

Descriptor openForReadingAt(int folderFd, const std::string &name)
{
    return madeWithoutAccessTime(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

Descriptor openForReadingThroughAt(int folderFd, const std::string &name)
{
    return made(::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

Descriptor openForAppending(const std::string &path)
{
    return made(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
}

Descriptor duplicate(int fd)
{
    return made(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

Transfer readSome(int fd, void *into, std::size_t size)
{
    return moved(::read(fd, into, size));
}

Transfer readSomeAt(int fd, std::uint64_t offset, void *into, std::size_t size)
{
    return moved(::pread(fd, into, size, static_cast<off_t>(offset)));
}

Transfer writeSome(int fd, const void *from, std::size_t size)
{
    return moved(::write(fd, from, size));
}

Readiness waitUntilReadable(int fd, int milliseconds)
{
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, fd >= 0 ? 1 : 0, milliseconds);
    return {ready > 0, ready < 0 ? errno : 0};
}
