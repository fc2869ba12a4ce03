// open and openat for folders, opendir, fdopendir and readdir.
#include "platform/Folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

Descriptor openFolder(const std::string &path, Links links)
{
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Follow ? 0 : O_NOFOLLOW));
    return {UniqueFd(fd), fd < 0 ? errno : 0};
}

Descriptor openFolderToChange(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return {UniqueFd(fd), fd < 0 ? errno : 0};
}

Descriptor openFolderAt(int parentFd, const std::string &name)
{
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return {UniqueFd(fd), fd < 0 ? errno : 0};
}

FolderStream openFolderStream(const std::string &path)
{
    DirHandle dir(::opendir(path.c_str()));
    const int error = dir ? 0 : errno;
    return {std::move(dir), error};
}

FolderStream folderStream(int folder)
{
    // fdopendir takes the descriptor it is given, and a duplicate shares the position, so the stream
    // starts from the top.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return {nullptr, errno};
    DirHandle dir(::fdopendir(own));
    if (!dir) {
        const int error = errno;
        ::close(own);
        return {nullptr, error};
    }
    ::rewinddir(dir.get());
    return {std::move(dir), 0};
}

int folderOfStream(DIR *dir)
{
    return ::dirfd(dir);
}

NextEntry nextEntry(DIR *dir)
{
    // readdir tells its end from a failure only by errno.
    errno = 0;
    const dirent *entry = ::readdir(dir);
    return {entry, entry ? 0 : errno};
}
