// The set-aside folder: made and taken only as the user's own, entries moved in and out without replacing.
#include "platform/SetAside.h"

#include "platform/Exceptions.h"
#include "platform/Folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace {

SetAsideFolder failed(int error, std::string reason)
{
    return {UniqueFd(), error, std::move(reason)};
}

// The set-aside folder of `folderFd` when it is there and this user's alone; none otherwise.
UniqueFd ownSetAsideFolder(int folderFd)
{
    UniqueFd fd(::openat(folderFd, kSetAsideFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return UniqueFd();
    return fd;
}

} // namespace

SetAsideFolder openSetAsideFolder(int folderFd)
{
    if (::mkdirat(folderFd, kSetAsideFolder, 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return failed(error, systemErrorText(error)); // as an unlink in that folder would have failed
    }
    UniqueFd fd = ownSetAsideFolder(folderFd);
    if (!fd)
        return failed(EPERM,
                      std::string(kSetAsideFolder) +
                          " beside it is not a folder of this user's alone, and nothing is moved into it");
    return {std::move(fd), 0, {}};
}

void removeSetAsideFolder(const std::string &folderPath)
{
    // By its path: all it can remove is an empty folder of that name, wherever the path leads now.
    ::rmdir((folderPath + (folderPath.ends_with('/') ? "" : "/") + kSetAsideFolder).c_str());
}

Examination examineSetAside(int asideFd, const std::string &name, int folderFd)
{
    const Examination entry = examineAt(asideFd, name.c_str(), Links::DoNotFollow);
    if (entry.error != 0 || !S_ISLNK(entry.mode)) return entry;
    std::string text(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlinkat(asideFd, name.c_str(), text.data(), text.size());
    if (length < 0) return {errno, 0, {}};
    if (static_cast<std::size_t>(length) == text.size()) return {ENAMETOOLONG, 0, {}};
    text.resize(static_cast<std::size_t>(length));
    return examineAt(folderFd, text.c_str(), Links::Follow);
}

void removeSetAsideFolderAt(int folderFd)
{
    ::unlinkat(folderFd, kSetAsideFolder, AT_REMOVEDIR);
}

int moveWithoutReplacing(int fromFd, const std::string &name, int toFd)
{
    if (::renameat2(fromFd, name.c_str(), toFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    struct stat linked {};
    if (::linkat(fromFd, name.c_str(), toFd, name.c_str(), 0) != 0) return errno;
    struct stat left {};
    // Only the file just linked goes from its old name: another may have taken that name in between.
    if (::fstatat(toFd, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(fromFd, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0 || left.st_dev != linked.st_dev ||
        left.st_ino != linked.st_ino) {
        ::unlinkat(toFd, name.c_str(), 0);
        return EBUSY;
    }
    return ::unlinkat(fromFd, name.c_str(), 0) == 0 ? 0 : errno;
}

void putBackWhatWasSetAside(int folderFd)
{
    struct stat info {};
    if (::fstatat(folderFd, kSetAsideFolder, &info, AT_SYMLINK_NOFOLLOW) != 0) return; // the common case
    const UniqueFd aside = ownSetAsideFolder(folderFd);
    if (!aside) return;
    std::vector<std::string> names;
    {
        const FolderStream stream = folderStream(aside.get());
        if (!stream.dir) return;
        for (NextEntry next = nextEntry(stream.dir.get()); next.entry; next = nextEntry(stream.dir.get())) {
            const std::string_view name = next.entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }
    for (const std::string &name : names)
        moveWithoutReplacing(aside.get(), name, folderFd);
    ::unlinkat(folderFd, kSetAsideFolder, AT_REMOVEDIR);
}
