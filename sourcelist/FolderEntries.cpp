// readdir with its d_type shortcut, and fstatat where the file system leaves the type unknown.
#include "sourcelist/FolderEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

namespace {

bool endsInBmpAnyCase(std::string_view name)
{
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'b' && lower(tail[2]) == 'm' && lower(tail[3]) == 'p';
}

bool leadsToFolder(int folder, const char *name)
{
    struct stat info {};
    return ::fstatat(folder, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// What the entry is to a scan, or nothing when the scan has no use for it.
std::optional<FoundKind> kindOf(int folder, const dirent &entry, SubFolders subFolders)
{
    const std::string_view name = entry.d_name;
    const bool wantFolders = subFolders == SubFolders::Yield && name != "." && name != "..";
    const bool bitmapName = endsInBmpAnyCase(name);
    if (!wantFolders && !bitmapName) return std::nullopt;
    unsigned char type = DT_UNKNOWN;
#ifdef _DIRENT_HAVE_D_TYPE
    type = entry.d_type;
#endif
    // d_type tells what the entry itself is, as lstat does; a walk needs that where it is unknown, the
    // window's scan only what a bitmap's name leads to.
    struct stat info {};
    if (type == DT_UNKNOWN && wantFolders && ::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = static_cast<unsigned char>(IFTODT(info.st_mode));
    if (type == DT_DIR) return wantFolders ? std::optional(FoundKind::SubFolder) : std::nullopt;
    if (!bitmapName) return std::nullopt;
    // Folders are not listed, also when reached through a link. A dangling link or an entry that cannot
    // be examined is no folder, so it is listed like a file: the scan never opens what it lists, and a
    // path that does not load fails later with its own error, as a dropped path would.
    if ((type == DT_LNK || type == DT_UNKNOWN) && leadsToFolder(folder, entry.d_name)) return std::nullopt;
    return FoundKind::Bitmap;
}

} // namespace

int readFolderEntries(DIR *dir, SubFolders subFolders,
                      const std::function<void(const char *name, FoundKind kind)> &found)
{
    const int folder = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) return errno;
        if (const std::optional<FoundKind> kind = kindOf(folder, *entry, subFolders))
            found(entry->d_name, *kind);
    }
}

DirHandle folderStream(int folder)
{
    // fdopendir takes the descriptor it is given, and a duplicate shares the position, so the stream
    // starts from the top.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    DirHandle dir(::fdopendir(own));
    if (!dir) {
        const int error = errno;
        ::close(own);
        errno = error;
        return nullptr;
    }
    ::rewinddir(dir.get());
    return dir;
}
