// The JPEG that appears whole at its name: its temporary, the refusals, the rename, and the temporaries
// removed at an abrupt end.
#include "platform/Files.h"

#include "platform/Exceptions.h"
#include "platform/TemporaryName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

namespace {

constexpr const char *kNotRegular = "Not a regular file";

// Which temporaries are open now, so that a program about to end at once can remove them. A temporary is
// registered before it is made; `making` is held shared while one is made, and taken whole by the end,
// which thus waits for the temporaries being made. A list's own lock is held only to change it, so that
// threads that make temporaries at once do not wait for each other's openat; the owners are spread over a
// few lists, so that the run's thread, which renames one temporary after another, seldom waits for the
// workers that make them.
struct OpenTemporaries {
    struct Temporary {
        int folderFd = -1;
        std::string name;
        bool made = false; // set by its owner with `making` held: only a file of its own is removed
    };
    struct List {
        std::mutex mutex;
        std::map<const void *, Temporary> byOwner;
    };
    std::shared_mutex making;
    std::array<List, 16> lists;

    List &of(const void *owner)
    {
        // Owners are objects of the heap, a few dozen bytes apart: the low bits carry no spread.
        return lists[(reinterpret_cast<std::uintptr_t>(owner) >> 6) % lists.size()];
    }
};

OpenTemporaries &openTemporaries()
{
    static OpenTemporaries registry;
    return registry;
}

// Writes every byte of the pieces; 0, or the errno value when the file takes no more.
int writeAll(int fd, std::span<const std::span<const std::uint8_t>> pieces)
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
        if (written < 0) return errno;
        if (written == 0) return ENOSPC; // no progress: the file takes no more
        auto left = static_cast<std::size_t>(written);
        while (left > 0) {
            const std::size_t step = std::min(pieces[piece].size() - offset, left);
            offset += step;
            left -= step;
            if (offset == pieces[piece].size()) {
                ++piece;
                offset = 0;
            }
        }
    }
    return 0;
}

// Whether two open files hold the same `size` bytes from their start; a read that fails counts as a
// difference.
bool sameBytes(int a, int b, std::uint64_t size)
{
    constexpr std::size_t kPiece = 64 * 1024;
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[2 * kPiece]);
    if (!buffer) return false;
    std::uint8_t *const fromA = buffer.get();
    std::uint8_t *const fromB = buffer.get() + kPiece;
    try {
        for (std::uint64_t at = 0; at < size; at += kPiece) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
            if (readAt(a, at, fromA, piece) != piece || readAt(b, at, fromB, piece) != piece ||
                std::memcmp(fromA, fromB, piece) != 0)
                return false;
        }
    } catch (const EReadError &) {
        return false;
    }
    return true;
}

} // namespace

ReplacingFile::ReplacingFile(int folderFd, std::string name, std::string path)
    : m_folderFd(folderFd), m_name(std::move(name)), m_path(std::move(path))
{
    // The checks come before the temporary, so that a folder at the name is reported as such also in a
    // folder that takes no new file.
    const mode_t existing = examineName();
    createTemporary();
    keepPermissions(existing);
}

ReplacingFile::ReplacingFile(int folderFd, std::string name, std::string path, const Examination &atName)
    : m_folderFd(folderFd), m_name(std::move(name)), m_path(std::move(path))
{
    const mode_t existing = refusalsOf(atName);
    createTemporary();
    keepPermissions(existing);
}

ReplacingFile::ReplacingFile(int folderFd, std::string name, std::string path, Ahead)
    : m_folderFd(folderFd), m_name(std::move(name)), m_path(std::move(path))
{
    createTemporary();
}

void ReplacingFile::refuseUnreplaceable()
{
    keepPermissions(examineName());
}

void ReplacingFile::refuseUnreplaceable(const Examination &atName)
{
    keepPermissions(refusalsOf(atName));
}

mode_t ReplacingFile::examineName() const
{
    return refusalsOf(examineAt(m_folderFd, m_name.c_str(), Links::DoNotFollow));
}

mode_t ReplacingFile::refusalsOf(const Examination &atName) const
{
    if (atName.error == 0) {
        const mode_t mode = atName.mode;
        if (S_ISDIR(mode)) throw EFCreateError(m_path, EISDIR);
        // POSIX lets root replace a file without write permission; it counts as read-only all the same.
        if (S_ISREG(mode) && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) throw EFCreateError(m_path, EACCES);
        if (!S_ISREG(mode) && !S_ISLNK(mode)) throw EFCreateError(m_path, kNotRegular);
        return mode;
    }
    if (atName.error != ENOENT) throw EFCreateError(m_path, atName.error);
    return 0;
}

void ReplacingFile::keepPermissions(mode_t existing)
{
    // A replaced file keeps its permissions, as it would when written over in place.
    if (!S_ISREG(existing)) return;
    if (m_fd) {
        ::fchmod(m_fd.get(), existing & 0777);
        return;
    }
    // Closed ahead of its turn: opened again, and only while it is the very file that was written, unless
    // it has the permissions already, as a JPEG that replaces one the run wrote before mostly has.
    if (m_finished && (m_finished->st_mode & 0777) == (existing & 0777)) return;
    const UniqueFd again(
        ::openat(m_folderFd, m_temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (again && m_finished && ::fstat(again.get(), &info) == 0 && info.st_dev == m_finished->st_dev &&
        info.st_ino == m_finished->st_ino)
        ::fchmod(again.get(), existing & 0777);
}

void ReplacingFile::createTemporary()
{
    OpenTemporaries &registry = openTemporaries();
    OpenTemporaries::List &list = registry.of(this);
    for (int attempt = 0;; ++attempt) {
        std::string temporary = temporaryName(m_name);
        // Registered before it exists, and made while `making` is held, so that
        // removeOpenTemporariesAndExit sees every temporary there is or will be. `making` is taken under the
        // list's lock, which the end holds first: no temporary is begun once the end waits for `making`.
        std::shared_lock<std::shared_mutex> making;
        OpenTemporaries::Temporary *registered = nullptr;
        {
            const std::lock_guard lock(list.mutex);
            registered = &(list.byOwner[this] = {m_folderFd, temporary});
            making = std::shared_lock(registry.making);
        }
        m_fd = UniqueFd(::openat(m_folderFd, temporary.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        registered->made = static_cast<bool>(m_fd);
        making.unlock();
        if (m_fd) {
            m_temporary = std::move(temporary);
            return;
        }
        const int error = errno;
        {
            const std::lock_guard lock(list.mutex);
            list.byOwner.erase(this);
        }
        if (error != EEXIST || attempt >= 100) throw EFCreateError(m_path, error);
    }
}

ReplacingFile::~ReplacingFile()
{
    if (m_temporary.empty()) return;
    m_fd.close();
    ::unlinkat(m_folderFd, m_temporary.c_str(), 0);
    OpenTemporaries::List &list = openTemporaries().of(this);
    const std::lock_guard lock(list.mutex);
    list.byOwner.erase(this);
}

void ReplacingFile::write(std::span<const std::span<const std::uint8_t>> pieces)
{
    if (const int error = writeAll(m_fd.get(), pieces); error != 0) throw EWriteError(error);
}

void ReplacingFile::write(std::span<const std::uint8_t> bytes)
{
    const std::span<const std::uint8_t> pieces[] = {bytes};
    write(pieces);
}

UniqueFd ReplacingFile::closeForCommit(const FileTimes *times, struct stat &info)
{
    // The last close reports what a network file system could not store; a duplicate is kept for flushing.
    UniqueFd kept(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!kept) throw EWriteError(errno);
    if (m_fd.close() != 0) throw EWriteError(errno);
    // After the close, which on NFS sends the last writes that would otherwise set the modification time
    // again on the server; before the stat, so that the identity the run keeps of the JPEG has them.
    if (times) {
        const struct timespec both[2] = {times->accessed, times->modified};
        if (::futimens(kept.get(), both) != 0) throw EWriteError(errno);
    }
    if (::fstat(kept.get(), &info) != 0) throw EWriteError(errno);
    return kept;
}

void ReplacingFile::finishWriting(const FileTimes *times, Kept kept)
{
    struct stat info {};
    m_fd = closeForCommit(times, info);
    if (kept == Kept::None && m_fd.close() != 0) throw EWriteError(errno);
    m_finished = info;
}

UniqueFd ReplacingFile::finishedForCommit(const FileTimes *times, struct stat &info)
{
    if (!m_finished) return closeForCommit(times, info);
    info = *m_finished;
    return std::move(m_fd);
}

std::pair<FileIdentity, UniqueFd> ReplacingFile::renamed(UniqueFd kept, const struct stat &info)
{
    m_temporary.clear();
    {
        OpenTemporaries::List &list = openTemporaries().of(this);
        const std::lock_guard lock(list.mutex);
        list.byOwner.erase(this);
    }
    return {identityFrom(info), std::move(kept)};
}

std::pair<FileIdentity, UniqueFd> ReplacingFile::commit(const FileTimes *times)
{
    struct stat info {};
    UniqueFd kept = finishedForCommit(times, info);
    if (::renameat(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str()) != 0)
        throw EFCreateError(m_path, errno);
    return renamed(std::move(kept), info);
}

std::optional<std::pair<FileIdentity, UniqueFd>> ReplacingFile::commitOntoFreeName(const FileTimes *times)
{
    struct stat info {};
    UniqueFd kept = finishedForCommit(times, info);
    // A file that comes to the name between the look and the rename is looked at in its turn; a name that
    // files keep coming to and going from is left alone.
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat atName {};
        if (::fstatat(m_folderFd, m_name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0)
            return sameFileAtName(kept.get());
        if (errno != ENOENT) throw EFCreateError(m_path, errno);
        if (::renameat2(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str(), RENAME_NOREPLACE) == 0)
            return renamed(std::move(kept), info);
        if (errno == EEXIST) continue;
        // NFS and FUSE servers without RENAME_NOREPLACE refuse the flag: the look just taken is all there is.
        if (errno != EINVAL && errno != ENOSYS) throw EFCreateError(m_path, errno);
        if (::renameat(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str()) != 0)
            throw EFCreateError(m_path, errno);
        return renamed(std::move(kept), info);
    }
    return std::nullopt;
}

std::optional<std::pair<FileIdentity, UniqueFd>> ReplacingFile::commitIfNothingAtName()
{
    if (!m_finished ||
        ::renameat2(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str(), RENAME_NOREPLACE) != 0)
        return std::nullopt;
    return renamed(std::move(m_fd), *m_finished);
}

std::optional<std::pair<FileIdentity, UniqueFd>> ReplacingFile::sameFileAtName(int temporary) const
{
    // Only a regular file can hold a JPEG's bytes: nothing else is opened, a link is not followed.
    struct stat found {};
    if (::fstatat(m_folderFd, m_name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode))
        return std::nullopt;
    UniqueFd other(::openat(m_folderFd, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat written {};
    if (!other || ::fstat(other.get(), &found) != 0 || !S_ISREG(found.st_mode) ||
        ::fstat(temporary, &written) != 0 || found.st_size != written.st_size ||
        !sameBytes(temporary, other.get(), static_cast<std::uint64_t>(written.st_size)))
        return std::nullopt;
    return std::pair{identityFrom(found), std::move(other)};
}
void removeOpenTemporariesAndExit(int status) noexcept
{
    OpenTemporaries &registry = openTemporaries();
    // Held until the end: a thread about to make a temporary waits for its list's lock, and never gets it;
    // one making a temporary now has it registered, made, once `making` is had.
    for (OpenTemporaries::List &list : registry.lists)
        list.mutex.lock();
    registry.making.lock();
    for (const OpenTemporaries::List &list : registry.lists) {
        for (const auto &[owner, temporary] : list.byOwner) {
            if (temporary.made) ::unlinkat(temporary.folderFd, temporary.name.c_str(), 0);
        }
    }
    ::_exit(status);
}
