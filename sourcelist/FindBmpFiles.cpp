// The folder scan over opendir/readdir: every non-folder entry whose name ends in ".bmp", in any case.
#include "sourcelist/FindBmpFiles.h"

#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

bool endsInBmpAnyCase(std::string_view name)
{
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'b' && lower(tail[2]) == 'm' && lower(tail[3]) == 'p';
}

// Folders are skipped, also when reached through a link. A dangling link or an entry that cannot be
// examined is no folder, so it is listed like a file: the scan never opens what it lists, and a path
// that does not load fails later with its own error, as a dropped path would.
bool isFolder(const std::string &folderText, const dirent &entry)
{
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
#endif
    struct stat info {};
    const std::string path = folderText + entry.d_name;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// isFolder, relative to the open folder.
bool isFolderIn(int folder, const dirent &entry)
{
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
#endif
    struct stat info {};
    return ::fstatat(folder, entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void FindBmpFiles(const std::string &folderText, SourceList &list)
{
    // A folder that is missing or unreadable adds nothing and reports nothing.
    const DirHandle dir(::opendir(folderText.c_str()));
    if (!dir) return;
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (!endsInBmpAnyCase(name) || isFolder(folderText, *entry)) continue;
        list.append(folderText + entry->d_name);
    }
}

int FindBmpFilesIn(int folder, const std::string &folderText, SourceList &list)
{
    // A stream of its own: fdopendir takes the descriptor it is given, and a duplicate shares the
    // position, so the stream starts from the top.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return errno;
    const DirHandle dir(::fdopendir(own));
    if (!dir) {
        const int error = errno;
        ::close(own);
        return error;
    }
    ::rewinddir(dir.get());
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry) return errno;
        const std::string_view name = entry->d_name;
        if (!endsInBmpAnyCase(name) || isFolderIn(folder, *entry)) continue;
        list.append(folderText + entry->d_name);
    }
}
