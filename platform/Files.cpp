// File access over POSIX: whole-file reads, whole-stream writes, deletion.
#include "platform/Files.h"

#include "platform/Exceptions.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

std::vector<std::uint8_t> readWholeFile(const std::string &path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw EFOpenError(path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw EFOpenError(path, errno);
    if (S_ISDIR(info.st_mode)) throw EFOpenError(path, EISDIR);

    std::vector<std::uint8_t> bytes;
    try {
        // The size is a hint only: a file that grows or shrinks while it is read is taken as read. One byte
        // of room beyond it lets the end show without growing the buffer, which would copy a large file
        // and hold it twice.
        bytes.resize((S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0) + 1);
        std::size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 64 * 1024));
            const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw EReadError();
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        // Only a file that grew while it was read leaves much room behind; shrinking copies, so only then.
        if (bytes.capacity() - bytes.size() > 64 * 1024) bytes.shrink_to_fit();
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    return bytes;
}

namespace {

bool refusedAsReadOnly(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Writes every byte of the pieces; false when the file takes no more.
bool writeAll(int fd, std::span<const std::span<const std::uint8_t>> pieces)
{
    std::size_t piece = 0;
    std::size_t offset = 0;
    while (piece < pieces.size()) {
        if (offset == pieces[piece].size()) {
            ++piece;
            offset = 0;
            continue;
        }
        iovec vectors[64];
        int count = 0;
        for (std::size_t i = piece; i < pieces.size() && count < 64; ++i) {
            const std::size_t skip = i == piece ? offset : 0;
            if (pieces[i].size() == skip) continue;
            vectors[count].iov_base = const_cast<std::uint8_t *>(pieces[i].data() + skip);
            vectors[count].iov_len = pieces[i].size() - skip;
            ++count;
        }
        const ssize_t written = ::writev(fd, vectors, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        auto left = static_cast<std::size_t>(written);
        while (left > 0) {
            const std::size_t room = pieces[piece].size() - offset;
            const std::size_t step = std::min(room, left);
            offset += step;
            left -= step;
            if (offset == pieces[piece].size()) {
                ++piece;
                offset = 0;
            }
        }
    }
    return true;
}

} // namespace

void writeWholeFile(const std::string &path, std::span<const std::span<const std::uint8_t>> pieces,
                    Durability durability)
{
    // POSIX lets root write a file without write permission; the file counts as read-only all the same.
    if (refusedAsReadOnly(path)) throw EFCreateError(path, EACCES);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) throw EFCreateError(path, errno);
    struct stat written {};
    const bool regular = ::fstat(fd.get(), &written) == 0 && S_ISREG(written.st_mode);

    bool complete = writeAll(fd.get(), pieces);
    if (complete && durability == Durability::Synced) complete = ::fsync(fd.get()) == 0;
    if (complete) complete = fd.close() == 0;
    if (!complete) {
        fd.close();
        // Only the partial file this call wrote goes: a device (the path may name /dev/full) or a file
        // that another program put in its place meanwhile is left alone.
        struct stat named {};
        if (regular && ::lstat(path.c_str(), &named) == 0 && named.st_dev == written.st_dev &&
            named.st_ino == written.st_ino)
            ::unlink(path.c_str());
        throw EWriteError();
    }
}

bool deleteFile(const std::string &path)
{
    return ::unlink(path.c_str()) == 0;
}
